// What the catalogue stores: 27 text fields per record, in this order, the
// two kinds of record, and the eleven indexes with their key fields.
//
// A header record (header "H", rec_type "S" summary or "D" detail) stands for
// one catalogued diskette, identified by (diskno, disktray).  A detail
// catalogue follows it with one file record per directory entry (header
// empty, rec_type "R") carrying the diskette's diskno and disktray; the
// descriptive fields of the other kind stay empty.
#pragma once

#include <array>
#include <span>

enum CatalogField : int {
    FIELD_DISKNO = 0,
    FIELD_DISKTRAY,
    FIELD_DISKTITLE,
    FIELD_DISK_CAT,
    FIELD_DISK_SUB,
    FIELD_DATEMO,
    FIELD_DATEDA,
    FIELD_DATEYR,
    FIELD_VOLUMEID,
    FIELD_NO_FILES,
    FIELD_NO_DIR,
    FIELD_USED,
    FIELD_AVAIL,
    FIELD_FILENAME,
    FIELD_TYPE,
    FIELD_DATE,
    FIELD_TIME,
    FIELD_SIZE,
    FIELD_READ,
    FIELD_HIDDEN,
    FIELD_SYSTEM,
    FIELD_ARCHIVE,
    FIELD_LABELDATE,
    FIELD_COMMENT1,
    FIELD_COMMENT2,
    FIELD_HEADER,
    FIELD_REC_TYPE,
    CATALOG_FIELDS,
};

struct CatalogFieldDef {
    const char* name;  // as stored in the database
    int width;         // longest value, in characters
};

// Decimal counts and sizes are 32-bit: at most 10 digits.
inline constexpr CatalogFieldDef CATALOG_FIELD_DEFS[CATALOG_FIELDS] = {
    {"diskno", 3},    {"disktray", 3},  {"disktitle", 30}, {"disk_cat", 15}, {"disk_sub", 15}, {"datemo", 2},
    {"dateda", 2},    {"dateyr", 2},    {"volumeid", 12},  {"no_files", 10}, {"no_dir", 10},   {"used", 10},
    {"avail", 10},    {"filename", 12}, {"type", 1},       {"date", 8},      {"time", 8},      {"size", 10},
    {"read", 1},      {"hidden", 1},    {"system", 1},     {"archive", 1},   {"labeldate", 8}, {"comment1", 55},
    {"comment2", 55}, {"header", 1},    {"rec_type", 1},
};

// Values of header and rec_type.
inline constexpr char HEADER_MARK[] = "H";
inline constexpr char REC_SUMMARY[] = "S";
inline constexpr char REC_DETAIL[] = "D";
inline constexpr char REC_FILE[] = "R";

// The indexes in the order they are created.
enum CatalogIndex : int {
    IDEX1 = 0,
    IDEX1A,
    IDEX6,
    IDEX6A,
    IDEX7,
    IDEX7A,
    IDEX4,
    IDEX8,
    IDEX2,
    IDEX3,
    IDEX5,
    CATALOG_INDEXES,
};

constexpr int INDEX_MAX_KEYS = 3;

struct CatalogIndexDef {
    const char* name;
    int key_count;
    CatalogField keys[INDEX_MAX_KEYS];
};

inline constexpr CatalogIndexDef CATALOG_INDEX_DEFS[CATALOG_INDEXES] = {
    {"Idex1", 3, {FIELD_DISKNO, FIELD_DISKTRAY, FIELD_HEADER}},
    {"Idex1a", 3, {FIELD_DISKNO, FIELD_DISKTRAY, FIELD_REC_TYPE}},
    {"Idex6", 2, {FIELD_DISK_CAT, FIELD_HEADER}},
    {"Idex6a", 2, {FIELD_DISK_CAT, FIELD_REC_TYPE}},
    {"Idex7", 2, {FIELD_DISK_SUB, FIELD_HEADER}},
    {"Idex7a", 2, {FIELD_DISK_SUB, FIELD_REC_TYPE}},
    {"Idex4", 2, {FIELD_FILENAME, FIELD_REC_TYPE}},
    {"Idex8", 1, {FIELD_HEADER}},
    {"Idex2", 2, {FIELD_DISKTRAY, FIELD_HEADER}},
    {"Idex3", 2, {FIELD_DISKTITLE, FIELD_HEADER}},
    {"Idex5", 2, {FIELD_LABELDATE, FIELD_HEADER}},
};

// The field buffers: one per field, each large enough for the widest field
// and its NUL.  Forms, prompts and reports read and write them directly.
constexpr int CATALOG_FIELD_BYTES = 56;
extern char catalog_fields[CATALOG_FIELDS][CATALOG_FIELD_BYTES];

// The record as the engine takes it: the 27 buffers in field order.
extern const std::array<char*, CATALOG_FIELDS> catalog_record;

// An index's key list: its key fields' buffers in key order.
struct CatalogKeyList {
    std::array<char*, INDEX_MAX_KEYS> buffers{};
    int count = 0;
    std::span<char* const> list() const { return {buffers.data(), static_cast<size_t>(count)}; }
};
CatalogKeyList catalog_key_list(CatalogIndex index);

// Sets all 27 buffers to the empty string.
void catalog_clear_record();
