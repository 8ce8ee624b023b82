// Catalogue records for tests, and a catalogue file holding them: header and
// file records with the 27 fields in order, written straight through the
// engine under "C:\zorbel" of a host folder.  For tests that link the
// catalogue layer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/record.h"
#include "db/database.h"
#include "platform/platform.h"

using CatalogValues = std::vector<std::string>;

inline CatalogValues catalog_header(const std::string& disk, const std::string& tray, const std::string& kind,
                                    const std::string& title) {
    CatalogValues v(CATALOG_FIELDS);
    v[FIELD_DISKNO] = disk;
    v[FIELD_DISKTRAY] = tray;
    v[FIELD_DISKTITLE] = title;
    v[FIELD_DISK_CAT] = "UTILITIES";
    v[FIELD_DISK_SUB] = "Tools";
    v[FIELD_DATEMO] = "05";
    v[FIELD_DATEDA] = "03";
    v[FIELD_DATEYR] = "90";
    v[FIELD_VOLUMEID] = "VOL" + disk;
    v[FIELD_NO_FILES] = "6";
    v[FIELD_NO_DIR] = "1";
    v[FIELD_USED] = "123456";
    v[FIELD_AVAIL] = "234567";
    v[FIELD_LABELDATE] = "05/03/90";
    v[FIELD_COMMENT1] = "Label comment of disk " + disk;
    v[FIELD_HEADER] = "H";
    v[FIELD_REC_TYPE] = kind;
    return v;
}

inline CatalogValues catalog_file(const std::string& disk, const std::string& tray, const std::string& name,
                                  const std::string& type) {
    CatalogValues v(CATALOG_FIELDS);
    v[FIELD_DISKNO] = disk;
    v[FIELD_DISKTRAY] = tray;
    v[FIELD_FILENAME] = name;
    v[FIELD_TYPE] = type;
    v[FIELD_SIZE] = type == "D" ? "<DIR>" : type == "V" ? "<VOLID>" : "100";
    v[FIELD_DATE] = "05/01/90";
    v[FIELD_TIME] = "12:00 pm";
    v[FIELD_REC_TYPE] = "R";
    return v;
}

// Creates the catalogue with its eleven indexes and adds the records, on an
// engine that db_init has started; the settings must map C: to c_root.
inline void catalog_write(const std::vector<CatalogValues>& records) {
    std::vector<const char*> fields;
    for (const CatalogFieldDef& def : CATALOG_FIELD_DEFS) fields.push_back(def.name);
    fields.push_back(nullptr);
    DbHandle* db = db_create("C:\\zorbel", 0, fields.data());
    ASSERT_NE(db, nullptr);
    for (const CatalogIndexDef& def : CATALOG_INDEX_DEFS) {
        const char* keys[INDEX_MAX_KEYS + 1] = {};
        for (int k = 0; k < def.key_count; ++k) keys[k] = CATALOG_FIELD_DEFS[def.keys[k]].name;
        ASSERT_EQ(db_add_index(db, def.name, keys), 1);
    }
    for (const CatalogValues& v : records) {
        std::vector<const char*> list;
        for (const std::string& value : v) list.push_back(value.c_str());
        ASSERT_EQ(db_add(db, nullptr, list.data()), 1);
    }
    ASSERT_EQ(db_close(db), 1);
}

// The same for a program run that starts later: the catalogue is written
// under c_root with an engine of its own, shut down afterwards.
inline void catalog_write_under(const std::string& c_root, const std::vector<CatalogValues>& records) {
    PlatformSettings settings;
    settings.drive_root[2] = c_root;
    platform_use_settings(settings);
    ASSERT_EQ(db_init(22, 512), 1);
    catalog_write(records);
    db_shutdown();
    platform_use_settings(PlatformSettings{});
}
