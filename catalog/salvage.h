// Finding the whole records in a damaged catalogue data file.
//
// The catalogue's field list is fixed, so its data file always starts with
// the same header and name area and its first slot lies at
// CATALOG_DATA_START, whatever the header bytes say now.  From there the
// slots are walked by their length words.  A slot is taken only when it is
// whole: a length word L of at least 27, its L bytes inside the file, exactly
// 27 NUL-ended values in them with at most 2 bytes after the last (as the
// engine leaves them when a record takes a hole), and header and rec_type
// as the catalogue writes them ("H" with "S" or "D", or "" with "R").
// A hole is stepped over when its length fits and a slot or the end follows
// it.  Anything else starts a damaged stretch, which ends at the next offset
// holding a whole record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalog/record.h"

// Bytes before the first slot: N and F, then the 27 names with their NULs.
constexpr long catalog_name_area_bytes() {
    long bytes = 0;
    for (const CatalogFieldDef& def : CATALOG_FIELD_DEFS)
        bytes += static_cast<long>(std::string_view(def.name).size()) + 1;
    return bytes;
}
constexpr long CATALOG_DATA_START = 4 + catalog_name_area_bytes();

struct SalvageScan {
    std::vector<std::string> records;  // each record's 27 values with their NULs
    long damaged = 0;                  // damaged stretches
    long damaged_bytes = 0;
};

// Scans the whole data file.
SalvageScan salvage_scan(std::string_view file);

// Another database's fixed layout: where its first slot lies, its number of
// fields (at most SALVAGE_MAX_FIELDS), whether its last value is never
// empty, and whether a record's values are of its kinds.
constexpr int SALVAGE_MAX_FIELDS = 32;
static_assert(CATALOG_FIELDS <= SALVAGE_MAX_FIELDS);
struct SalvageLayout {
    long data_start;
    int fields;
    bool last_value_set;
    bool (*accept)(const std::string_view* values);
};
SalvageScan salvage_scan(std::string_view file, const SalvageLayout& layout);
