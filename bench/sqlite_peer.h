// The SQLite side of the benchmarks: the catalogue's table with its eleven
// indexes under a collation that folds as the engine's keys compare, and
// the small helpers around statements.
#pragma once

#include <cstdio>
#include <string>

#include <sqlite3.h>

#include "db/btree.h"

#include "bench/catalog_workload.h"

namespace {

// Folds exactly as the engine's keys compare.
int fold_collation(void*, int length_a, const void* a, int length_b, const void* b) {
    return key_compare_folding(static_cast<const uint8_t*>(a), length_a, static_cast<const uint8_t*>(b), length_b);
}

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s: %s\n", sql.c_str(), error ? error : "?");
        sqlite3_free(error);
    }
}

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        std::fprintf(stderr, "sqlite: %s: %s\n", sql.c_str(), sqlite3_errmsg(db));
    return statement;
}

void bind_text(sqlite3_stmt* statement, int at, const std::string& text) {
    sqlite3_bind_text(statement, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The catalogue's table "cat" and its indexes.
[[maybe_unused]] void create_catalog_table(sqlite3* db) {
    std::string columns;
    for (int i = 0; i < FIELD_COUNT; ++i) columns += std::string(i ? ", " : "") + FIELDS[i] + " TEXT COLLATE FOLD";
    exec(db, "CREATE TABLE cat (" + columns + ")");
    for (const IndexDef& index : INDEXES) {
        std::string keys;
        for (const char* key : index.keys) keys += std::string(keys.empty() ? "" : ", ") + key;
        exec(db, std::string("CREATE INDEX ") + index.name + " ON cat(" + keys + ")");
    }
}

// "INSERT INTO cat VALUES (?, ...)" for every field.
[[maybe_unused]] std::string insert_statement() {
    std::string marks;
    for (int i = 0; i < FIELD_COUNT; ++i) marks += i ? ", ?" : "?";
    return "INSERT INTO cat VALUES (" + marks + ")";
}

}  // namespace
