// Loading the current record into the 27 field buffers: values in field
// order, nothing left from the record before, nothing written past a
// buffer, whatever the record and the database look like.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.h"

#include "screens/catalog.h"

#include "tests/support/drive_fixture.h"

namespace {

struct LoadCase {
    const char* what;
    int field_count;
    int value_bytes;  // every value this long
};

std::string value_for(int field, int bytes) {
    return std::string(static_cast<size_t>(bytes), static_cast<char>('a' + field % 26));
}

// Drive C: on a temporary folder and the engine started as the program starts it.
struct CatalogDrive : TempDriveFixture {
    void SetUp() override {
        TempDriveFixture::SetUp();
        db_init(CATALOG_BUFFER_COUNT, CATALOG_BUFFER_BYTES);
    }
    void TearDown() override {
        TempDriveFixture::TearDown();
        db_shutdown();
    }
};

}  // namespace

TEST_F(CatalogDrive, Load_AnyRecord_FillsEveryBufferWithinItsSizeNothingStale) {
    const LoadCase cases[] = {
        {"catalogue record", CATALOG_FIELDS, 5},
        {"empty values", CATALOG_FIELDS, 0},
        {"record of 376 bytes or more", CATALOG_FIELDS, 60},
        {"value longer than a buffer", CATALOG_FIELDS, CATALOG_FIELD_BYTES},
        {"more fields than the catalogue's", 30, 4},
        {"fewer fields", 5, 7},
        {"short record with values longer than a buffer", 5, 70},
    };
    int n = 0;
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "C:\\load" + std::to_string(n++);
        std::vector<std::string> names, values;
        for (int f = 0; f < c.field_count; ++f) {
            names.push_back("f" + std::to_string(f));
            values.push_back(value_for(f, c.value_bytes));
        }
        std::vector<const char*> name_list, value_list;
        for (const std::string& s : names) name_list.push_back(s.c_str());
        for (const std::string& s : values) value_list.push_back(s.c_str());
        name_list.push_back(nullptr);
        DbHandle* db = db_create(name.c_str(), 0, name_list.data());
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(db_add(db, nullptr, value_list.data()), 1);
        catalog_db.db = db;
        IndexHandle* physical = db_index(db, DB_PHYSICAL_INDEX);
        ASSERT_EQ(ix_first(db, physical), 1);
        for (int f = 0; f < CATALOG_FIELDS; ++f) std::strcpy(catalog_fields[f], "stale");

        EXPECT_EQ(catalog_load(physical), 1);
        for (int f = 0; f < CATALOG_FIELDS; ++f) {
            const std::string expected =
                f < c.field_count ? values[static_cast<size_t>(f)].substr(0, CATALOG_FIELD_BYTES - 1) : "";
            EXPECT_EQ(std::string(catalog_fields[f]), expected) << "field " << f;
        }
        // Past the last record: the end, without a message.
        EXPECT_EQ(ix_next(db, physical), DB_AFTER_LAST);
        EXPECT_EQ(catalog_load(physical), DB_AFTER_LAST);
        catalog_db = OpenCatalog{};
        EXPECT_EQ(db_close(db), 1);
    }
}

TEST_F(CatalogDrive, Destroy_LeftoverRebuildCopy_RemovedTooNothingComesBack) {
    const char* const fields[] = {"a", nullptr};
    for (const char* name : {"C:\\ZORBEL", "C:\\ZORBEL1"}) {
        DbHandle* db = db_create(name, 512, fields);
        ASSERT_NE(db, nullptr) << name;
        db_close(db);
    }
    EXPECT_EQ(catalog_destroy("C:\\ZORBEL"), 0);
    for (const char* file : {"ZORBEL.DB", "ZORBEL.IDX", "ZORBEL1.DB", "ZORBEL1.IDX"})
        EXPECT_FALSE(dir.exists(file)) << file;
}

// Catalogues written before file dates kept two year digits hold "01/01/100"
// for 2000: such a date loads with the year's last two digits, so that it
// fits its eight columns and reads right; anything else loads as stored.
TEST_F(CatalogDrive, Load_ThreeDigitFileYear_LoadsWithTwo) {
    const struct {
        const char* stored;
        const char* loaded;
    } cases[] = {
        {"01/01/100", "01/01/00"},
        {"02/29/124", "02/29/24"},
        {"12/31/207", "12/31/07"},
        {"12/31/99", "12/31/99"},
        {"", ""},
        {"01/01/1x0", "01/01/1x0"},
        {"1/01/1000", "1/01/1000"},
    };
    std::vector<std::string> names;
    for (int f = 0; f < CATALOG_FIELDS; ++f) names.push_back("f" + std::to_string(f));
    std::vector<const char*> name_list;
    for (const std::string& s : names) name_list.push_back(s.c_str());
    name_list.push_back(nullptr);
    DbHandle* db = db_create("C:\\DATES", 0, name_list.data());
    ASSERT_NE(db, nullptr);
    catalog_db.db = db;
    IndexHandle* physical = db_index(db, DB_PHYSICAL_INDEX);
    for (const auto& c : cases) {
        std::vector<const char*> values(CATALOG_FIELDS + 1, "");
        values[FIELD_DATE] = c.stored;
        values[FIELD_FILENAME] = "X.TXT";
        values[CATALOG_FIELDS] = nullptr;
        ASSERT_EQ(db_add(db, nullptr, values.data()), 1);
    }
    int at = ix_first(db, physical);
    for (const auto& c : cases) {
        ASSERT_EQ(at, 1);
        EXPECT_EQ(catalog_load(physical), 1);
        EXPECT_STREQ(catalog_fields[FIELD_DATE], c.loaded) << c.stored;
        EXPECT_STREQ(catalog_fields[FIELD_FILENAME], "X.TXT");
        at = ix_next(db, physical);
    }
    catalog_db = OpenCatalog{};
    EXPECT_EQ(db_close(db), 1);
}
