// The consistency check of an open database: its data file against its
// index file, and the index file's tree structure.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "db/database.h"

struct DbCheckSummary {
    long records = 0;
    long holes = 0;
    std::vector<std::pair<std::string, long>> entries;  // per index, by index number
};

// Every live record has exactly its key in every index and nothing else is
// there; the free-space map equals the data file's holes; the tree is sound.
// Returns true when no fault was found; each fault is one line in *faults.
bool db_check(DbHandle* db, std::vector<std::string>* faults, DbCheckSummary* summary);
