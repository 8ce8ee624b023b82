// A drive C: on a temporary folder with the engine's pool, and helpers for
// databases: value lists, reading records, looking at files.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/fault.h"
#include "platform/host/platform.h"

#include "db/database.h"
#include "db/dbcheck.h"

#include "tests/support/drive_fixture.h"

struct DatabaseFixture : TempDriveFixture {
    void SetUp() override {
        TempDriveFixture::SetUp();
        db_set_progress(nullptr);
    }
    void TearDown() override {
        TempDriveFixture::TearDown();
        db_shutdown();
    }
    std::string bytes_of(const std::string& name) const { return dir.read_file(name); }
};

// A null-terminated list of C strings over a vector of strings.
struct Values {
    std::vector<std::string> texts;
    std::vector<const char*> list;
    Values(std::initializer_list<std::string> items) : texts(items) { build(); }
    explicit Values(std::vector<std::string> items) : texts(std::move(items)) { build(); }
    void build() {
        for (const std::string& text : texts) list.push_back(text.c_str());
        list.push_back(nullptr);
    }
    const char* const* get() const { return list.data(); }
};

// The values of the record the index stands on, or "<state>" when none.
inline std::vector<std::string> read_record(DbHandle* db, IndexHandle* index) {
    int count = db_field_count(db);
    std::vector<char> buffer(DB_MAX_RECORD + 2);
    std::vector<char*> fields(static_cast<size_t>(count) + 1);
    int result = ix_read(db, index, fields.data(), buffer.data(), static_cast<int>(buffer.size()));
    if (result != 1) return {"<" + std::to_string(result) + ">"};
    std::vector<std::string> values;
    for (int i = 0; i < count; ++i)
        values.emplace_back(fields[static_cast<size_t>(i)] ? fields[static_cast<size_t>(i)] : "<null>");
    return values;
}

inline ::testing::AssertionResult DatabaseSound(DbHandle* db) {
    std::vector<std::string> faults;
    DbCheckSummary summary;
    if (db_check(db, &faults, &summary)) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const std::string& fault : faults) failure << fault << "\n";
    return failure;
}

inline int16_t le16(const std::string& bytes, size_t at) {
    return static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}
