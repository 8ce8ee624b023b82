/*
 * Checks that the index definitions, the field table and the global field buffers of a catalogue
 * record agree. A key list holds pointers into those buffers, so a value written to a field is at
 * once the key value an index sees, and clearing the record empties both.
 */
#include "catalog/record.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

TEST(CatalogKeyList_Indexes_PointAtTheirFieldsBuffers, InKeyOrder) {
    struct Case {
        CatalogIndex index;
        const char* name;
        const char* keys;  // field names joined by blanks
    };
    const Case cases[] = {
        {IDEX1, "Idex1", "diskno disktray header"},
        {IDEX1A, "Idex1a", "diskno disktray rec_type"},
        {IDEX6A, "Idex6a", "disk_cat rec_type"},
        {IDEX4, "Idex4", "filename rec_type"},
        {IDEX8, "Idex8", "header"},
        {IDEX5, "Idex5", "labeldate header"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(CATALOG_INDEX_DEFS[c.index].name, c.name);
        std::string names;
        const auto key_list = catalog_key_list(c.index);  // the loop must not outlive it
        for (char* buffer : key_list.list()) {
            // The distance from the first buffer, divided by the buffer stride, gives the field
            // number. The division would round a pointer into the middle of a buffer down, so the
            // next line compares the addresses exactly.
            const int field = static_cast<int>((buffer - catalog_fields[0]) / CATALOG_FIELD_BYTES);
            ASSERT_EQ(buffer, catalog_fields[field]);
            names += (names.empty() ? "" : " ") + std::string(CATALOG_FIELD_DEFS[field].name);
        }
        EXPECT_EQ(names, c.keys) << c.name;
    }
}

TEST(CatalogRecord_FillAndClear_BuffersInFieldOrder, ClearEmptiesAll) {
    for (int f = 0; f < CATALOG_FIELDS; ++f) {
        ASSERT_EQ(catalog_record[f], catalog_fields[f]);
        // Fills each field to its full width and ends it at index width, so a buffer needs at
        // least width + 1 bytes.
        std::memset(catalog_fields[f], 'x', CATALOG_FIELD_DEFS[f].width);
        catalog_fields[f][CATALOG_FIELD_DEFS[f].width] = '\0';
    }
    std::strcpy(catalog_fields[FIELD_HEADER], HEADER_MARK);
    std::strcpy(catalog_fields[FIELD_DISKNO], "12");
    CatalogKeyList idex1 = catalog_key_list(IDEX1);
    EXPECT_STREQ(idex1.buffers[0], "12");
    EXPECT_STREQ(idex1.buffers[2], "H");
    EXPECT_STREQ(catalog_fields[FIELD_COMMENT2], std::string(55, 'x').c_str());
    catalog_clear_record();
    for (char* buffer : catalog_record) EXPECT_STREQ(buffer, "");
    EXPECT_STREQ(CATALOG_FIELD_DEFS[FIELD_REC_TYPE].name, "rec_type");
    EXPECT_STREQ(CATALOG_FIELD_DEFS[FIELD_DISKNO].name, "diskno");
}
