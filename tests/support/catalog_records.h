// Catalogue records for tests: diskettes of one header record and four file
// records each, every value within its field's width and distinct per record;
// header and file records built from a few values; and a catalogue file
// holding records, written straight through the engine under "C:\zorbel".
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/platform.h"

#include "db/database.h"

#include "catalog/record.h"

// The 27 values of record i.
inline std::vector<std::string> sample_record(int i) {
    const int disk = i / 5, entry = i % 5;
    char text[32];
    std::vector<std::string> v(CATALOG_FIELDS);
    std::snprintf(text, sizeof text, "%03d", disk % 1000);
    v[FIELD_DISKNO] = text;
    std::snprintf(text, sizeof text, "%03d", disk / 1000 + 1);
    v[FIELD_DISKTRAY] = text;
    if (entry == 0) {
        v[FIELD_DISKTITLE] = "Diskette " + std::to_string(disk);
        v[FIELD_DISK_CAT] = disk % 3 == 0 ? "Games" : "Tools";
        v[FIELD_DISK_SUB] = "Subject " + std::to_string(disk % 7);
        v[FIELD_VOLUMEID] = "VOL" + std::to_string(disk);
        v[FIELD_NO_FILES] = "4";
        v[FIELD_NO_DIR] = "0";
        v[FIELD_USED] = std::to_string(1000 + disk);
        v[FIELD_AVAIL] = "362496";
        v[FIELD_LABELDATE] = "05/03/90";
        v[FIELD_COMMENT1] = "Label comment " + std::to_string(disk);
        v[FIELD_HEADER] = HEADER_MARK;
        v[FIELD_REC_TYPE] = REC_DETAIL;
    } else {
        v[FIELD_FILENAME] = "FILE" + std::to_string(i) + ".TXT";
        v[FIELD_TYPE] = "F";
        v[FIELD_DATE] = "05/03/90";
        v[FIELD_TIME] = "12:05 pm";
        v[FIELD_SIZE] = std::to_string(100 * i);
        v[FIELD_ARCHIVE] = "*";
        v[FIELD_COMMENT2] = entry == 1 ? "File comment " + std::to_string(i) : "";
        v[FIELD_REC_TYPE] = REC_FILE;
    }
    return v;
}

// Adds records 0 to count - 1 to an open database; false when one fails.
inline bool add_sample_records(DbHandle* db, int count) {
    for (int i = 0; i < count; ++i) {
        const std::vector<std::string> values = sample_record(i);
        std::vector<const char*> list;
        for (const std::string& value : values) list.push_back(value.c_str());
        if (db_add(db, nullptr, list.data()) != 1) return false;
    }
    return true;
}

// A record's values as one line, for comparing sets of records.
inline std::string record_line(const std::vector<std::string>& values) {
    std::string line;
    for (const std::string& value : values) line += value + '|';
    return line;
}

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
