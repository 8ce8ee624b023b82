// The deep index: every entry found on a catalogued diskette (every
// directory, every archive member) in a database of its own beside the
// catalogue.  The catalogue's file, records and indexes never change for it;
// a catalogue without a deep index works as before.
//
// Its name is the catalogue's with the base name ended by "~" (ZORBEL ->
// ZORBEL~): "ZORBEL~.DB" and "ZORBEL~.IDX" in the catalogue's folder.  An
// eight-letter base keeps its first six letters, then "~" and a letter of a
// sum over the whole base, so it stays a DOS name.
//
// Record layout, version 2 (values each ended by its NUL, in this order):
// | #  | field    | width | meaning                                                   |
// |----|----------|-------|-----------------------------------------------------------|
// | 0  | diskno   | 3     | the diskette's number, as the catalogue's header holds it |
// | 1  | disktray | 3     | its tray                                                  |
// | 2  | kind     | 1     | F file, D directory, V volume label, M archive member,    |
// |    |          |       | E end of a diskette's set, I the index's own info record; |
// |    |          |       | f, d, m: the long name of the F, D or M entry (below)     |
// | 3  | dir      | 255   | DOS path of the directory from the root ("\" at the root, |
// |    |          |       | "\DOCS\OLD"); for a member the archive's directory        |
// | 4  | name     | 80    | 8.3 name; a member's base name (f, d, m: the long name)   |
// | 5  | sum      | 3-17  | size, then the CRC-32 when known, then a tag, packed      |
// | 6  | meta     | 2-6   | attribute byte, then the DOS date and time when known     |
// | 7  | more     | ...   | the rarer texts, each ended by 0x01 but the last, trailing|
// |    |          |       | empty ones left out, in this order: the long name where   |
// |    |          |       | the diskette carries one (f, d, m: the 8.3 name); for     |
// |    |          |       | members the archive's name in dir ("OUTER.ZIP>INNER.ZIP"  |
// |    |          |       | for one held in an archive) and the member's path in its |
// |    |          |       | archive ("\" separated); the description (FILE_ID.DIZ,   |
// |    |          |       | DESCRIPT.ION, CP437).  Each at most 255 bytes (the long   |
// |    |          |       | name 80); a NUL or 0x01 in a text is kept as "?".         |
//
// Packed numbers hold no NUL and no capital letter, so the engine's folding
// keys keep them apart: sum is the size in 6-bit groups, low group first,
// 0xC0|bits while more follow and 0x80|bits for the last, then the CRC-32 as
// five 7-bit groups 0x80|bits, high group first (absent when not known);
// a tag byte may follow the sum: 0xFF on a long-name record, 0xFE on an E
// record, so the size index's keys tell them from files and members; the
// sum's length (0, 5 or 6 bytes after the size) tells whether a CRC and a tag
// are there.  meta is a 42-bit number (attributes << 32 | date << 16 | time) as six
// 7-bit groups, high first, or the attributes alone as two groups when the
// stamp is not known.
//
// An entry with a long name has a second record of the lower-case kind with
// the two names swapped, so that one name index finds both names; readers
// give that record back as the entry it stands for.
//
// The info record (kind I, disk and tray empty) holds the layout version as
// its size and the generation in meta (five groups): every opening that
// changes the deep index counts it up before its first change, which tells
// the name list beside it (catalog/deep_names.h) whether it is in step.  An
// E record's sum holds the entries of its set as size and, in the CRC's
// place, how many of them are files or members with a size and a CRC.
//
// Version 1 held size, stamp, attr and crc as text (decimal and hex) and a
// separate long-name index; a file of it is told by its field names, opened
// for reading it is refused as old (never misread), and `zorbel-db
// deepreindex` (or any change, as cataloguing makes) writes it again as
// version 2.  A later field is added at the end with a higher version:
// readers take the values a record has and leave the missing ones empty.
//
// Indexes: Dname (name), Dsize (sum), Ddisk (diskno, disktray, kind).
// The engine folds letters in keys, so a name is found in any case.
//
// A diskette's set is written entries first and its E record last, and
// removed E record first: a set without its E record was cut off and is what
// deep_check reports and deep_mend removes.  Sets are removed before the
// catalogue's records of the same diskette, so a catalogue never lacks a
// diskette the deep index still holds except after a cut in between, which
// deep_check reports too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalog/store.h"

struct DbHandle;
struct IndexHandle;

enum DeepField : int {
    DEEP_DISKNO = 0,
    DEEP_DISKTRAY,
    DEEP_KIND,
    DEEP_DIR,
    DEEP_NAME,
    DEEP_SUM,
    DEEP_META,
    DEEP_MORE,
    DEEP_FIELDS,
};
inline constexpr const char* DEEP_FIELD_NAMES[DEEP_FIELDS + 1] = {
    "diskno", "disktray", "kind", "dir", "name", "sum", "meta", "more", nullptr,
};
static_assert(DEEP_FIELD_NAMES[DEEP_FIELDS] == nullptr && DEEP_FIELD_NAMES[DEEP_MORE] != nullptr);
constexpr int DEEP_LAYOUT_VERSION = 2;
// Version 1's fields, as its files name them.
enum DeepFieldV1 : int {
    DEEP_V1_LNAME = 5,
    DEEP_V1_SIZE,
    DEEP_V1_STAMP,
    DEEP_V1_ATTR,
    DEEP_V1_CRC,
    DEEP_V1_ARCHIVE,
    DEEP_V1_MEMBER,
    DEEP_V1_DESC,
    DEEP_V1_FIELDS
};
inline constexpr const char* DEEP_V1_FIELD_NAMES[DEEP_V1_FIELDS + 1] = {
    "diskno", "disktray", "kind", "dir",     "name",   "lname", "size",
    "stamp",  "attr",     "crc",  "archive", "member", "desc",  nullptr,
};
static_assert(DEEP_V1_FIELD_NAMES[DEEP_V1_FIELDS] == nullptr && DEEP_V1_FIELD_NAMES[DEEP_V1_DESC] != nullptr);

enum DeepIndexId : int { DEEP_BY_NAME = 0, DEEP_BY_SIZE, DEEP_BY_DISK, DEEP_INDEXES };
struct DeepIndexDef {
    const char* name;
    DeepField keys[3];
    int key_count;
};
inline constexpr DeepIndexDef DEEP_INDEX_DEFS[DEEP_INDEXES] = {
    {"Dname", {DEEP_NAME}, 1},
    {"Dsize", {DEEP_SUM}, 1},
    {"Ddisk", {DEEP_DISKNO, DEEP_DISKTRAY, DEEP_KIND}, 3},
};

enum class DeepKind : char { file = 'F', directory = 'D', label = 'V', member = 'M', end = 'E', info = 'I' };

struct DeepEntry {
    std::string diskno, disktray;
    DeepKind kind = DeepKind::file;
    std::string dir = "\\";
    std::string name, long_name;
    uint64_t size = 0;
    bool stamp_known = true;
    uint16_t date = 0, time = 0;
    uint8_t attributes = 0;
    bool crc_known = false;
    uint32_t crc = 0;
    std::string archive, member, description;
};

// The deep index's database name for a catalogue's name.
std::string deep_name_of(const std::string& catalog_name);

struct DeepIndex {
    DbHandle* db = nullptr;
    IndexHandle* index[DEEP_INDEXES] = {};
    IndexHandle* physical = nullptr;
    std::string name;
    bool read_only = false;
    // The generation the info record holds; a change counts it up once.
    uint32_t generation = 0;
    bool changed = false;
    // The name list was in step when the change began, and every change
    // since reached it.
    bool names_in_step = false;
    // The name list last searched, of `names_generation`.
    std::string names;
    uint32_t names_generation = 0;
};

enum DeepResult : int {
    DEEP_DONE = 0,
    DEEP_FAILED = -1,  // the engine failed: DbError
    DEEP_ABSENT = -5,  // there is no deep index (and none was to be made)
    DEEP_OLD = -6,     // the file is of an older layout: zorbel-db deepreindex writes it anew
};

// Opens the deep index of a catalogue; with create, makes an empty one
// when there is none.  read_only opens it without ever writing (a file of an
// older layout is then DEEP_OLD); otherwise such a file is written anew in
// this layout first.
int deep_open(const std::string& catalog_name, bool create, bool read_only, DeepIndex* deep);
int deep_close(DeepIndex* deep);
// Opens for reading as the program's screens do: a file of an older layout
// is written anew in this one first (as zorbel-db deepreindex does).
int deep_open_reading(const std::string& catalog_name, DeepIndex* deep);
// The data file is there.
bool deep_exists(const std::string& catalog_name);

// Removes a diskette's set (its E record first).
int deep_remove_diskette(DeepIndex& deep, const std::string& diskno, const std::string& disktray);
// Replaces a diskette's set by these entries (their diskno and disktray are
// set here), its E record last.
int deep_store_diskette(DeepIndex& deep, const std::string& diskno, const std::string& disktray,
                        std::vector<DeepEntry> entries);
// Opens (making it when absent), stores or removes, closes: what cataloguing
// and the browser call.  A failure leaves DbError.
int deep_store_for(const std::string& catalog_name, const std::string& diskno, const std::string& disktray,
                   const std::vector<DeepEntry>& entries);
int deep_remove_for(const std::string& catalog_name, const std::string& diskno, const std::string& disktray);

// The record the index stands on: 1, or the engine's state (-3 at the end, -1).
int deep_read(DeepIndex& deep, IndexHandle* index, DeepEntry* entry);

// The entry's date as MM-DD-YY (with another separator if given); "" unknown.
std::string deep_date_text(const DeepEntry& entry, char separator = '-');
// "A:\DOCS\LETTER.TXT"; a member "A:\GAMES.ZIP>DOOM\README.TXT".
std::string deep_full_path(const DeepEntry& entry, char drive = 'A');

// True when the pattern holds a DOS wildcard (* or ?).
bool deep_is_wildcard(const std::string& pattern);
// A name against a DOS wildcard pattern ("*DOOM*", "READ?.*"), or without
// wildcards a piece of the name; letters in any case.
bool deep_name_matches(const std::string& pattern, const std::string& name);
// Every entry (labels, end and info records aside) whose 8.3 name, long name
// or member base name matches, in name order; visit returns false to stop.
// A pattern's letters before its first wildcard are sought in the name
// index; a piece of a name, or a pattern starting with a wildcard, walks it
// whole.
int deep_find(DeepIndex& deep, const std::string& pattern, const std::function<bool(const DeepEntry&)>& visit);
// The record addresses of every entry deep_find visits, in no order, from
// the name list (made again first when it is not in step).
int deep_find_refs(DeepIndex& deep, const std::string& pattern, std::vector<int32_t>* refs);
// The same addresses in the order deep_find visits their entries (by the
// name as the list holds it, folded), sorted on the list's names: no record
// is read.
int deep_find_refs_by_name(DeepIndex& deep, const std::string& pattern, std::vector<int32_t>* refs);
// The entry of a record address deep_find_refs gave: 1, or -1.
int deep_read_at(DeepIndex& deep, int32_t ref, DeepEntry* entry);
// Every entry of exactly this name (any case), through the name index.
int deep_find_exact(DeepIndex& deep, const std::string& name, const std::function<bool(const DeepEntry&)>& visit);

struct DeepDupeGroup {
    uint64_t size = 0;
    uint32_t crc = 0;
    std::vector<DeepEntry> entries;
    uint64_t wasted() const { return size * (entries.size() - 1); }
};
struct DeepDupes {
    std::vector<DeepDupeGroup> groups;  // largest wasted space first
    // "diskno/disktray" of diskettes whose every file is also on another one.
    std::vector<std::pair<std::string, std::string>> reusable;
};
// Files and members with a CRC and a size above zero that share both with an
// entry of another diskette.
int deep_dupes(DeepIndex& deep, DeepDupes* dupes);

// Agreement of the catalogue and its deep index.  Each fault is a line that
// names what to run.
struct DeepCheck {
    std::vector<std::string> faults;
    long records = 0, diskettes = 0;
};
int deep_check(const std::string& catalog_name, DeepCheck* check);
// Removes cut-off sets and the sets of diskettes the catalogue does not hold.
// *removed counts the diskettes whose set went.
int deep_mend(const std::string& catalog_name, long* removed);

// Rebuilds: a fresh index file; a data file without holes, then a fresh
// index file; every whole record into a new deep index (old files kept as
// .DB1/.IX1 ...), as the catalogue's.
int deep_reindex(const std::string& catalog_name);
int deep_compact(const std::string& catalog_name);

// ---- reading a diskette ----------------------------------------------------------

struct ArchiveLimits;
struct DeepReadResult {
    std::vector<DeepEntry> entries;
    int dos_error = 0;       // the first DOS error met (what could be read is kept)
    long unreadable = 0;     // files whose contents could not be read (no CRC)
    long archives = 0;       // archives listed
    bool truncated = false;  // the entry or depth limit was reached
};
// Limits of one reading: directories this deep and this many entries.
constexpr int DEEP_MAX_DEPTH = 24;
constexpr size_t DEEP_MAX_ENTRIES = 200000;
// Every entry of a drive through DOS: the volume label, every directory and
// file whatever its attributes, each file's CRC-32, the members of every
// archive (read whole within the archive limits), FILE_ID.DIZ at the root
// and DESCRIPT.ION in each directory as descriptions.  drive 0 = A.
DeepReadResult deep_read_drive(int drive);
// The volume label a reading found, "NO LABEL" (as the catalogue's header
// stores a diskette without one) when there is none.
std::string deep_label_of(const DeepReadResult& read);
// The volume label the catalogue's header of a diskette holds: DEEP_DONE,
// DEEP_ABSENT when the catalogue has no such diskette, DEEP_FAILED.
int deep_cataloged_label(const std::string& catalog_name, const std::string& diskno, const std::string& disktray,
                         std::string* label);
// Every whole record of a damaged deep data file into a new deep index; the
// old files are kept under the first free backup names (.DB1/.IX1 ...).
int deep_salvage(const std::string& catalog_name, SalvageResult* result);
