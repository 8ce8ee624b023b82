// One fuzz run of the database engine: the bytes are a data file and an
// index file (a 4-byte little-endian length of the data file, its bytes, then
// the index file's bytes) on drive C: at folder.  They are opened, walked
// through every index, read, changed, checked, rebuilt and copied; every
// call must come back with a result or an error code.  Shared by the
// libFuzzer target (fuzz/database_fuzz.cpp) and the test that replays the
// corpus (tests/db/database_fuzz_replay_test.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/platform.h"

#include "db/database.h"
#include "db/dbcheck.h"

inline void database_fuzz_write_host(const std::string& path, const uint8_t* bytes, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

inline void database_fuzz_exercise(DbHandle* db) {
    int field_count = db_field_count(db);
    if (field_count < 1) return;
    std::vector<char> buffer(DB_MAX_RECORD + 2);
    std::vector<char*> fields(static_cast<size_t>(field_count) + 1);
    std::vector<std::string> texts(static_cast<size_t>(field_count), "fuzz");
    std::vector<const char*> values;
    for (const std::string& text : texts) values.push_back(text.c_str());
    // Every index, walked both ways for a bounded number of steps.
    std::vector<IndexHandle*> indexes;
    for (const char* name : {DB_PHYSICAL_INDEX, "Idex1", "a", "b", "i1", "i2"})
        if (IndexHandle* index = db_index(db, name)) indexes.push_back(index);
    for (IndexHandle* index : indexes) {
        int length = 0;
        int steps = 0;
        for (int state = ix_first(db, index); state == 1 && steps < 5000; state = ix_next(db, index), ++steps) {
            ix_record_length(db, index, &length);
            ix_read(db, index, fields.data(), buffer.data(), static_cast<int>(buffer.size()));
        }
        for (int state = ix_last(db, index); state == 1 && steps < 10000; state = ix_prev(db, index), ++steps) {}
        ix_find(db, index, values.data());
        ix_matches(db, index, values.data());
    }
    db_add(db, nullptr, values.data());
    for (IndexHandle* index : indexes) {
        if (ix_first(db, index) != DB_ON_RECORD) continue;
        ix_update(db, index, values.data());
        ix_delete(db, index);
    }
    std::vector<std::string> faults;
    DbCheckSummary summary;
    db_check(db, &faults, &summary);
}

inline void database_fuzz_one(const std::string& folder, const uint8_t* data, size_t size) {
    if (platform_settings().drive_root[2] != folder) {
        PlatformSettings settings;
        settings.drive_root[2] = folder;
        platform_use_settings(settings);
    }
    if (size < 4) return;
    size_t data_size =
        static_cast<size_t>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24);
    if (data_size > size - 4) data_size = size - 4;
    database_fuzz_write_host(folder + "/FZ.DB", data + 4, data_size);
    database_fuzz_write_host(folder + "/FZ.IDX", data + 4 + data_size, size - 4 - data_size);
    db_shutdown();
    if (db_init(5, 512) != DB_OK) return;
    if (DbHandle* db = db_open("C:\\FZ")) {
        database_fuzz_exercise(db);
        db_close(db);
    }
    db_new_index_file(nullptr, 512, 1);
    db_copy("C:\\FZ", "C:\\FZCOPY", nullptr, 0);
    db_destroy("C:\\FZCOPY");
    db_shutdown();
}
