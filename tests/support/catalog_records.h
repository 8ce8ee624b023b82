// Catalogue records for tests: diskettes of one header record and four file
// records each, every value within its field's width and distinct per record.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "catalog/record.h"
#include "db/database.h"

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
