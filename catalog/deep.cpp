#include "catalog/deep.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "db/database.h"
#include "db/dbcheck.h"
#include "db/dbname.h"
#include "catalog/salvage.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_path_split.h"

namespace {

// The pool the catalogue starts holds blocks of this size, no larger.
constexpr int DEEP_INDEX_BLOCK_BYTES = CATALOG_INDEX_BLOCK_BYTES;
// A key must fit a block several times over: a name (a member's may be
// long) or long name beyond this is cut.
constexpr size_t DEEP_NAME_KEY = 80;
// Texts an archive supplies are cut here, so that a record always fits.
constexpr size_t DEEP_TEXT_MAX = 255;

std::string hex(uint32_t value, int digits) {
    char text[12];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

bool parse_hex(const char* text, uint32_t* value) {
    if (text == nullptr || *text == '\0' || std::strlen(text) > 8) return false;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text, &end, 16);
    if (*end != '\0') return false;
    *value = static_cast<uint32_t>(parsed);
    return true;
}

// The values of an entry as the engine takes them.
struct Values {
    std::string text[DEEP_FIELDS];
    const char* list[DEEP_FIELDS];
    explicit Values(const DeepEntry& e) {
        text[DEEP_DISKNO] = e.diskno;
        text[DEEP_DISKTRAY] = e.disktray;
        text[DEEP_KIND] = std::string(1, static_cast<char>(e.kind));
        text[DEEP_DIR] = e.dir.substr(0, DEEP_TEXT_MAX);
        text[DEEP_NAME] = e.name.substr(0, DEEP_NAME_KEY);
        text[DEEP_LNAME] = e.long_name.substr(0, DEEP_NAME_KEY);
        text[DEEP_SIZE] = std::to_string(e.size);
        text[DEEP_STAMP] = e.stamp_known ? hex(static_cast<uint32_t>(e.date) << 16 | e.time, 8) : "";
        text[DEEP_ATTR] = hex(e.attributes, 2);
        text[DEEP_CRC] = e.crc_known ? hex(e.crc, 8) : "";
        text[DEEP_ARCHIVE] = e.archive.substr(0, DEEP_TEXT_MAX);
        text[DEEP_MEMBER] = e.member.substr(0, DEEP_TEXT_MAX);
        text[DEEP_DESC] = e.description.substr(0, DEEP_TEXT_MAX);
        for (int f = 0; f < DEEP_FIELDS; ++f) {
            // A NUL an archive's name carries would end the value early.
            std::erase(text[f], '\0');
            list[f] = text[f].c_str();
        }
    }
};

// Keys of the disk index for one diskette: (diskno, disktray, kind).
struct DiskKey {
    std::string diskno, disktray, kind;
    const char* list[3];
    DiskKey(const std::string& d, const std::string& t, char k) : diskno(d), disktray(t), kind(1, k) {
        list[0] = diskno.c_str();
        list[1] = disktray.c_str();
        list[2] = kind.c_str();
    }
};

template <class Cleanup>
int fail_keeping_error(int result, Cleanup cleanup) {
    const int error = DbError;
    cleanup();
    DbError = error;
    return result;
}

int add_indexes(DbHandle* db) {
    for (const DeepIndexDef& def : DEEP_INDEX_DEFS) {
        const char* keys[4] = {};
        for (int k = 0; k < def.key_count; ++k) keys[k] = DEEP_FIELD_NAMES[def.keys[k]];
        if (db_add_index(db, def.name, keys) != DB_OK) return -1;
    }
    return 0;
}

int look_up_indexes(DeepIndex* deep) {
    for (int i = 0; i < DEEP_INDEXES; ++i) {
        deep->index[i] = db_index(deep->db, DEEP_INDEX_DEFS[i].name);
        if (deep->index[i] == nullptr) return -1;
    }
    return 0;
}

// The record telling the layout's version.
DeepEntry info_record() {
    DeepEntry info;
    info.kind = DeepKind::info;
    info.dir.clear();
    info.size = DEEP_LAYOUT_VERSION;
    info.stamp_known = false;
    return info;
}

int make(const std::string& name) {
    DbHandle* db = db_create(name.c_str(), DEEP_INDEX_BLOCK_BYTES, DEEP_FIELD_NAMES);
    if (db == nullptr) return DEEP_FAILED;
    if (db_add(db, nullptr, Values(info_record()).list) != DB_OK || add_indexes(db) != 0)
        return fail_keeping_error(DEEP_FAILED, [&] {
            db_close(db);
            db_destroy(name.c_str());
        });
    return db_close(db) == DB_OK ? DEEP_DONE : DEEP_FAILED;
}

// The walk of one index from a key (or from the first entry) while `more`.
template <class Visit>
int walk(DeepIndex& deep, IndexHandle* index, const char* const* from, Visit visit) {
    int state = from != nullptr ? ix_find(deep.db, index, from) : ix_first(deep.db, index);
    if (state == DB_FOUND || state == DB_NEAREST) state = DB_ON_RECORD;
    DeepEntry entry;
    // Nearest after the last: nothing there.
    int read_state = DB_ON_RECORD;
    while (state == DB_ON_RECORD) {
        read_state = deep_read(deep, index, &entry);
        if (read_state != DB_OK) break;
        if (!visit(entry)) return DEEP_DONE;
        state = ix_next(deep.db, index);
    }
    if (read_state == DB_AFTER_LAST || state == DB_AFTER_LAST) return DEEP_DONE;
    return state == -1 || read_state == -1 ? DEEP_FAILED : DEEP_DONE;
}

// The name a compaction copies to: the last letter of the base becomes "$".
std::string temp_name_of(const std::string& name) {
    std::string temp = name;
    temp.back() = temp.back() == '$' ? '#' : '$';
    return temp;
}

std::string disk_label(const std::string& diskno, const std::string& disktray) { return diskno + "/" + disktray; }

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool wild_match(const char* p, const char* s) {
    // Iterative match with one back-track point for the last "*".
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*s) {
        if (*p == '*') {
            star = p++;
            resume = s;
        } else if (*p == '?' || (*p && fold(*p) == fold(*s))) {
            ++p;
            ++s;
        } else if (star) {
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

}  // namespace

std::string deep_name_of(const std::string& catalog_name) {
    const std::string folder = dos_path_folder(catalog_name);
    std::string base = catalog_name.substr(folder.size());
    const size_t dot = base.find('.');
    if (dot != std::string::npos) base.erase(dot);
    if (base.size() <= 7) return folder + base + "~";
    unsigned sum = 0;
    for (char c : base) sum = sum * 31 + static_cast<unsigned char>(fold(c));
    return folder + base.substr(0, 6) + "~" + static_cast<char>('A' + sum % 26);
}

// A compaction cut off after the old data file was removed leaves the
// whole copy under the temporary name: it takes the name back.
bool deep_exists(const std::string& catalog_name) {
    const std::string name = deep_name_of(catalog_name);
    if (catalog_file_there(catalog_file_path(name, false))) return true;
    const std::string temp = temp_name_of(name);
    if (!catalog_file_there(catalog_file_path(temp, false))) return false;
    db_destroy(name.c_str());
    return db_rename(temp.c_str(), name.c_str()) == DB_OK;
}

int deep_open(const std::string& catalog_name, bool create, bool read_only, DeepIndex* deep) {
    *deep = DeepIndex{};
    const std::string name = deep_name_of(catalog_name);
    if (!deep_exists(catalog_name)) {
        if (!create) return DbError = DBERR_NONE, DEEP_ABSENT;
        if (make(name) != DEEP_DONE) return DEEP_FAILED;
    }
    DbHandle* db = read_only ? db_open_read_only(name.c_str()) : db_open(name.c_str());
    if (db == nullptr) return DEEP_FAILED;
    deep->db = db;
    deep->name = name;
    if (DbError == DBERR_INDEX_DAMAGED || look_up_indexes(deep) != 0) {
        if (DbError == DBERR_NONE) DbError = DBERR_INDEX_DAMAGED;
        return fail_keeping_error(DEEP_FAILED, [&] { deep_close(deep); });
    }
    return DEEP_DONE;
}

int deep_close(DeepIndex* deep) {
    const int result = deep->db == nullptr || db_close(deep->db) == DB_OK ? DEEP_DONE : DEEP_FAILED;
    *deep = DeepIndex{};
    return result;
}

int deep_read(DeepIndex& deep, IndexHandle* index, DeepEntry* entry) {
    static std::vector<char> buffer(DB_MAX_RECORD + 2);
    const int count = db_field_count(deep.db);
    if (count < 0) return -1;
    std::vector<char*> values(static_cast<size_t>(count) + 1, nullptr);
    const int read = ix_read(deep.db, index, values.data(), buffer.data(), static_cast<int>(buffer.size()));
    if (read != DB_OK) return read;
    // A file of an older layout has fewer fields: those it lacks stay empty.
    const auto value = [&](int f) -> const char* {
        return f < count && values[static_cast<size_t>(f)] != nullptr ? values[static_cast<size_t>(f)] : "";
    };
    *entry = DeepEntry{};
    entry->diskno = value(DEEP_DISKNO);
    entry->disktray = value(DEEP_DISKTRAY);
    entry->kind = static_cast<DeepKind>(value(DEEP_KIND)[0]);
    entry->dir = value(DEEP_DIR);
    entry->name = value(DEEP_NAME);
    entry->long_name = value(DEEP_LNAME);
    entry->size = std::strtoull(value(DEEP_SIZE), nullptr, 10);
    uint32_t stamp = 0, attributes = 0, crc = 0;
    entry->stamp_known = parse_hex(value(DEEP_STAMP), &stamp);
    entry->date = static_cast<uint16_t>(stamp >> 16);
    entry->time = static_cast<uint16_t>(stamp);
    parse_hex(value(DEEP_ATTR), &attributes);
    entry->attributes = static_cast<uint8_t>(attributes);
    entry->crc_known = parse_hex(value(DEEP_CRC), &crc);
    entry->crc = crc;
    entry->archive = value(DEEP_ARCHIVE);
    entry->member = value(DEEP_MEMBER);
    entry->description = value(DEEP_DESC);
    return 1;
}

int deep_remove_diskette(DeepIndex& deep, const std::string& diskno, const std::string& disktray) {
    IndexHandle* index = deep.index[DEEP_BY_DISK];
    // The end record first: from then on the set counts as cut off.
    const char order[] = {static_cast<char>(DeepKind::end), static_cast<char>(DeepKind::directory),
                          static_cast<char>(DeepKind::file), static_cast<char>(DeepKind::member),
                          static_cast<char>(DeepKind::label)};
    for (char kind : order) {
        const DiskKey key(diskno, disktray, kind);
        for (;;) {
            const int found = ix_find(deep.db, index, key.list);
            if (found == -1) return DEEP_FAILED;
            if (found != DB_FOUND) break;
            if (ix_delete(deep.db, index) != DB_OK) return DEEP_FAILED;
        }
    }
    // Any other kind a damaged or later file holds for the diskette: the
    // entries from (diskno, disktray, "") on while both are exactly its own
    // (a prefix match would take disk 10 for disk 1).
    const DiskKey any(diskno, disktray, '\0');
    DeepEntry entry;
    for (;;) {
        const int found = ix_find(deep.db, index, any.list);
        if (found == -1) return DEEP_FAILED;
        if (found != DB_FOUND && found != DB_NEAREST) break;
        const int read = deep_read(deep, index, &entry);
        if (read == -1) return DEEP_FAILED;
        if (read != 1 || entry.diskno != diskno || entry.disktray != disktray) break;
        if (ix_delete(deep.db, index) != DB_OK) return DEEP_FAILED;
    }
    return DEEP_DONE;
}

int deep_store_diskette(DeepIndex& deep, const std::string& diskno, const std::string& disktray,
                        std::vector<DeepEntry> entries) {
    if (deep_remove_diskette(deep, diskno, disktray) != DEEP_DONE) return DEEP_FAILED;
    DeepEntry end;
    end.kind = DeepKind::end;
    end.stamp_known = false;
    end.size = entries.size();
    entries.push_back(end);
    for (DeepEntry& entry : entries) {
        entry.diskno = diskno;
        entry.disktray = disktray;
        const Values values(entry);
        if (db_add(deep.db, nullptr, values.list) != DB_OK) return DEEP_FAILED;
    }
    return DEEP_DONE;
}

int deep_store_for(const std::string& catalog_name, const std::string& diskno, const std::string& disktray,
                   const std::vector<DeepEntry>& entries) {
    DeepIndex deep;
    if (deep_open(catalog_name, true, false, &deep) != DEEP_DONE) return DEEP_FAILED;
    const int result = deep_store_diskette(deep, diskno, disktray, entries);
    return fail_keeping_error(result, [&] {
        if (deep_close(&deep) != DEEP_DONE && result == DEEP_DONE) DbError = DBERR_DATA_IO;
    });
}

int deep_remove_for(const std::string& catalog_name, const std::string& diskno, const std::string& disktray) {
    DeepIndex deep;
    const int opened = deep_open(catalog_name, false, false, &deep);
    if (opened == DEEP_ABSENT) return DEEP_DONE;
    if (opened != DEEP_DONE) return DEEP_FAILED;
    const int result = deep_remove_diskette(deep, diskno, disktray);
    return fail_keeping_error(result, [&] { deep_close(&deep); });
}

std::string deep_date_text(const DeepEntry& e, char separator) {
    if (!e.stamp_known || e.date == 0) return "";
    char text[16];
    std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", (e.date >> 5) & 15, separator, e.date & 31, separator,
                  (1980 + (e.date >> 9)) % 100);
    return text;
}

std::string deep_full_path(const DeepEntry& entry, char drive) {
    std::string path(1, drive);
    path += ':';
    path += entry.dir.empty() ? "\\" : entry.dir;
    if (path.back() != '\\') path += '\\';
    if (entry.kind == DeepKind::member) return path + entry.archive + ">" + entry.member;
    return path + entry.name;
}

bool deep_is_wildcard(const std::string& pattern) { return pattern.find_first_of("*?") != std::string::npos; }

bool deep_name_matches(const std::string& pattern, const std::string& name) {
    if (deep_is_wildcard(pattern)) {
        // DOS takes "*.*" and a name without an extension's full stop as one.
        if (wild_match(pattern.c_str(), name.c_str())) return true;
        return name.find('.') == std::string::npos && wild_match(pattern.c_str(), (name + ".").c_str());
    }
    if (pattern.empty()) return false;
    const auto hit = std::search(name.begin(), name.end(), pattern.begin(), pattern.end(),
                                 [](char a, char b) { return fold(a) == fold(b); });
    return hit != name.end();
}

namespace {

// The walks of the name and long-name indexes from `prefix` (every name the
// pattern matches starts with it) to past it, `matches` telling a hit.
int find_from(DeepIndex& deep, const std::string& prefix, bool (*matches)(const std::string&, const std::string&),
              const std::string& pattern, const std::function<bool(const DeepEntry&)>& visit) {
    const auto listed = [](const DeepEntry& e) {
        return e.kind == DeepKind::file || e.kind == DeepKind::directory || e.kind == DeepKind::member;
    };
    const auto pass = [&](DeepIndexId id, const std::string& start, bool long_names) {
        const char* const from[1] = {start.c_str()};
        return walk(deep, deep.index[id], start.empty() ? nullptr : from, [&](const DeepEntry& e) {
            const std::string& name = long_names ? e.long_name : e.name;
            if (!start.empty() && (name.size() < start.size() || !std::equal(start.begin(), start.end(), name.begin(),
                                                                              [](char a, char b) { return fold(a) == fold(b); })))
                return false;
            if (!listed(e) || !matches(pattern, name)) return true;
            if (long_names && matches(pattern, e.name)) return true;  // given by the 8.3 pass
            return visit(e);
        });
    };
    if (pass(DEEP_BY_NAME, prefix, false) != DEEP_DONE) return DEEP_FAILED;
    return pass(DEEP_BY_LONG, prefix, true);
}

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

int deep_find(DeepIndex& deep, const std::string& pattern, const std::function<bool(const DeepEntry&)>& visit) {
    // The letters before the first wildcard of a pattern start every name
    // it matches: the walk starts there and ends past them.
    std::string prefix;
    if (deep_is_wildcard(pattern)) prefix = pattern.substr(0, pattern.find_first_of("*?"));
    return find_from(deep, prefix, deep_name_matches, pattern, visit);
}

int deep_find_exact(DeepIndex& deep, const std::string& name, const std::function<bool(const DeepEntry&)>& visit) {
    if (name.empty()) return DEEP_DONE;
    return find_from(deep, name, same_name, name, visit);
}

int deep_dupes(DeepIndex& deep, DeepDupes* dupes) {
    *dupes = DeepDupes{};
    DeepDupeGroup group;
    // Files per diskette, and those of them that are also elsewhere.
    std::map<std::pair<std::string, std::string>, std::pair<long, long>> per_disk;
    const auto close_group = [&] {
        std::set<std::pair<std::string, std::string>> disks;
        for (const DeepEntry& e : group.entries) disks.insert({e.diskno, e.disktray});
        for (const DeepEntry& e : group.entries) {
            auto& counts = per_disk[{e.diskno, e.disktray}];
            ++counts.first;
            if (disks.size() > 1) ++counts.second;
        }
        if (disks.size() > 1) dupes->groups.push_back(std::move(group));
        group = DeepDupeGroup{};
    };
    const int result = walk(deep, deep.index[DEEP_BY_SIZE], nullptr, [&](const DeepEntry& e) {
        if ((e.kind != DeepKind::file && e.kind != DeepKind::member) || e.size == 0 || !e.crc_known) return true;
        if (!group.entries.empty() && (group.size != e.size || group.crc != e.crc)) close_group();
        group.size = e.size;
        group.crc = e.crc;
        group.entries.push_back(e);
        return true;
    });
    if (!group.entries.empty()) close_group();
    std::stable_sort(dupes->groups.begin(), dupes->groups.end(),
                     [](const DeepDupeGroup& a, const DeepDupeGroup& b) { return a.wasted() > b.wasted(); });
    for (const auto& [disk, counts] : per_disk)
        if (counts.first > 0 && counts.first == counts.second) dupes->reusable.push_back(disk);
    return result;
}

namespace {

// The diskettes of the catalogue: (diskno, disktray) of every header.
int catalogue_diskettes(const std::string& catalog_name, std::set<std::pair<std::string, std::string>>* disks) {
    DbHandle* db = db_open_read_only(catalog_name.c_str());
    if (db == nullptr) return DEEP_FAILED;
    IndexHandle* index = db_index(db, CATALOG_INDEX_DEFS[IDEX8].name);
    if (index == nullptr) return fail_keeping_error(DEEP_FAILED, [&] { db_close(db); });
    const char* const header[1] = {HEADER_MARK};
    int state = ix_find(db, index, header);
    std::vector<char> buffer(DB_MAX_RECORD + 2);
    std::vector<char*> values(static_cast<size_t>(std::max(0, db_field_count(db))) + 1);
    while (state == DB_FOUND || state == DB_ON_RECORD) {
        if (ix_matches(db, index, header) != DB_OK) break;
        if (ix_read(db, index, values.data(), buffer.data(), static_cast<int>(buffer.size())) != DB_OK) break;
        if (values[FIELD_DISKNO] && values[FIELD_DISKTRAY]) disks->insert({values[FIELD_DISKNO], values[FIELD_DISKTRAY]});
        state = ix_next(db, index);
    }
    const bool failed = state == -1;
    const int error = DbError;
    db_close(db);
    DbError = error;
    return failed ? DEEP_FAILED : DEEP_DONE;
}

struct DiskSets {
    std::map<std::pair<std::string, std::string>, long> entries;  // records per diskette
    std::set<std::pair<std::string, std::string>> ended;          // with their E record
    long records = 0;
};

int deep_sets(DeepIndex& deep, DiskSets* sets) {
    return walk(deep, deep.index[DEEP_BY_DISK], nullptr, [&](const DeepEntry& e) {
        ++sets->records;
        if (e.kind == DeepKind::info) return true;
        ++sets->entries[{e.diskno, e.disktray}];
        if (e.kind == DeepKind::end) sets->ended.insert({e.diskno, e.disktray});
        return true;
    });
}

}  // namespace

int deep_check(const std::string& catalog_name, DeepCheck* check) {
    *check = DeepCheck{};
    DeepIndex deep;
    const int opened = deep_open(catalog_name, false, true, &deep);
    if (opened == DEEP_ABSENT) return DEEP_ABSENT;
    const std::string name = deep_name_of(catalog_name);
    if (opened != DEEP_DONE) {
        if (DbError == DBERR_INDEX_DAMAGED) {
            check->faults.push_back("deep index " + name + ": the index file is missing or damaged");
            check->faults.push_back("run zorbel-db deepreindex " + catalog_name);
        } else {
            check->faults.push_back("deep index " + name + " cannot be opened (DbError " + std::to_string(DbError) + ")");
            check->faults.push_back("run zorbel-db deepsalvage " + catalog_name);
        }
        return DEEP_DONE;
    }
    std::vector<std::string> faults;
    DbCheckSummary summary;
    const bool sound = db_check(deep.db, &faults, &summary) && faults.empty();
    for (const std::string& fault : faults) check->faults.push_back("deep index " + name + ": " + fault);
    if (!sound) {
        check->faults.push_back("run zorbel-db deepreindex " + catalog_name);
        deep_close(&deep);
        return DEEP_DONE;
    }
    DiskSets sets;
    const int walked = deep_sets(deep, &sets);
    deep_close(&deep);
    if (walked != DEEP_DONE) return DEEP_FAILED;
    std::set<std::pair<std::string, std::string>> disks;
    if (catalogue_diskettes(catalog_name, &disks) != DEEP_DONE) {
        check->faults.push_back("deep index: not compared with the catalogue, which cannot be read (DbError " +
                                std::to_string(DbError) + "): mend the catalogue first");
        return DEEP_DONE;
    }
    check->records = sets.records;
    bool mend = false;
    for (const auto& [disk, count] : sets.entries) {
        if (!sets.ended.count(disk)) {
            check->faults.push_back("deep index: diskette " + disk_label(disk.first, disk.second) +
                                    " was cut off while it was stored (" + std::to_string(count) + " records)");
            mend = true;
        } else if (!disks.count(disk)) {
            check->faults.push_back("deep index: diskette " + disk_label(disk.first, disk.second) +
                                    " is not in the catalogue (" + std::to_string(count) + " records)");
            mend = true;
        } else {
            ++check->diskettes;
        }
    }
    if (mend) check->faults.push_back("run zorbel-db deepmend " + catalog_name);
    return DEEP_DONE;
}

int deep_mend(const std::string& catalog_name, long* removed) {
    *removed = 0;
    std::set<std::pair<std::string, std::string>> disks;
    if (catalogue_diskettes(catalog_name, &disks) != DEEP_DONE) return DEEP_FAILED;
    DeepIndex deep;
    const int opened = deep_open(catalog_name, false, false, &deep);
    if (opened != DEEP_DONE) return opened;
    DiskSets sets;
    int result = deep_sets(deep, &sets);
    for (const auto& [disk, count] : sets.entries) {
        if (result != DEEP_DONE) break;
        if (sets.ended.count(disk) && disks.count(disk)) continue;
        result = deep_remove_diskette(deep, disk.first, disk.second);
        if (result == DEEP_DONE) ++*removed;
    }
    return fail_keeping_error(result, [&] {
        if (deep_close(&deep) != DEEP_DONE && result == DEEP_DONE) result = DEEP_FAILED;
    });
}

int deep_reindex(const std::string& catalog_name) {
    const std::string name = deep_name_of(catalog_name);
    DbHandle* db = db_open(name.c_str());
    if (db == nullptr) return DEEP_FAILED;
    if (db_new_index_file(db, DEEP_INDEX_BLOCK_BYTES, 1) == DB_OK && add_indexes(db) == 0)
        return db_close(db) == DB_OK ? DEEP_DONE : DEEP_FAILED;
    // A half-built index file would hide records: it is left empty, and the
    // deep index refuses to open until it is rebuilt.
    return fail_keeping_error(DEEP_FAILED, [&] {
        db_new_index_file(db, DEEP_INDEX_BLOCK_BYTES, 1);
        db_close(db);
    });
}

int deep_compact(const std::string& catalog_name) {
    const std::string name = deep_name_of(catalog_name);
    const std::string temp = temp_name_of(name);
    db_destroy(temp.c_str());
    if (db_copy(name.c_str(), temp.c_str(), nullptr, 0) != DB_OK)
        return fail_keeping_error(DEEP_FAILED, [&] { db_destroy(temp.c_str()); });
    // The deep index can be made again from its diskettes; its copy is whole
    // here, so the old files give way to it.
    if (db_destroy(name.c_str()) != DB_OK && catalog_file_there(catalog_file_path(name, false)))
        return fail_keeping_error(DEEP_FAILED, [&] { db_destroy(temp.c_str()); });
    if (db_rename(temp.c_str(), name.c_str()) != DB_OK) return DEEP_FAILED;
    return deep_reindex(catalog_name);
}

int deep_catalogued_label(const std::string& catalog_name, const std::string& diskno, const std::string& disktray,
                          std::string* label) {
    DbHandle* db = db_open_read_only(catalog_name.c_str());
    if (db == nullptr) return DEEP_FAILED;
    IndexHandle* index = db_index(db, CATALOG_INDEX_DEFS[IDEX1].name);
    int result = DEEP_FAILED;
    if (index != nullptr) {
        const char* const key[3] = {diskno.c_str(), disktray.c_str(), HEADER_MARK};
        const int found = ix_find(db, index, key);
        std::vector<char> buffer(DB_MAX_RECORD + 2);
        std::vector<char*> values(static_cast<size_t>(std::max(0, db_field_count(db))) + 1);
        if (found == DB_FOUND &&
            ix_read(db, index, values.data(), buffer.data(), static_cast<int>(buffer.size())) == DB_OK) {
            *label = values.size() > FIELD_VOLUMEID + 1 && values[FIELD_VOLUMEID] ? values[FIELD_VOLUMEID] : "";
            result = DEEP_DONE;
        } else if (found == DB_NEAREST) {
            result = DEEP_ABSENT;
        }
    }
    return fail_keeping_error(result, [&] { db_close(db); });
}

namespace {

bool deep_kind(const std::string_view* values) {
    const std::string_view kind = values[DEEP_KIND];
    return kind.size() == 1 && std::string_view("FDVMEI").find(kind[0]) != std::string_view::npos;
}

constexpr long deep_data_start() {
    long bytes = 4;
    for (int f = 0; f < DEEP_FIELDS; ++f) bytes += static_cast<long>(std::string_view(DEEP_FIELD_NAMES[f]).size()) + 1;
    return bytes;
}

}  // namespace

int deep_salvage(const std::string& catalog_name, SalvageResult* result) {
    *result = SalvageResult{};
    DbError = DBERR_NONE;
    const std::string name = deep_name_of(catalog_name);
    const std::string data = catalog_file_path(name, false), index = catalog_file_path(name, true);
    if (data.empty() || index.empty()) return DbError = DBERR_BAD_NAME, DEEP_FAILED;
    if (DbHandle* db = db_open(name.c_str())) {
        db_close(db);
    } else if (DbError == DBERR_OPEN) {
        return DEEP_FAILED;
    }
    std::string bytes;
    if (!catalog_read_whole_file(data, &bytes)) return DEEP_FAILED;
    const SalvageScan scan = salvage_scan(bytes, SalvageLayout{deep_data_start(), DEEP_FIELDS, false, deep_kind});
    bytes = std::string();
    std::string data_backup, index_backup;
    if (!catalog_free_backup(data, &data_backup, &index_backup)) return CATALOG_NO_BACKUP;

    // Made whole under the compaction's name first; the old files keep theirs until then.
    const std::string temp = temp_name_of(name);
    db_destroy(temp.c_str());
    DbHandle* db = db_create(temp.c_str(), DEEP_INDEX_BLOCK_BYTES, DEEP_FIELD_NAMES);
    if (db == nullptr) return DEEP_FAILED;
    const auto abandon = [&] {
        db_close(db);
        db_destroy(temp.c_str());
    };
    bool has_info = false;
    for (const std::string& record : scan.records) {
        const char* values[DEEP_FIELDS];
        size_t at = 0;
        for (int f = 0; f < DEEP_FIELDS; ++f) {
            values[f] = record.c_str() + at;
            at += std::strlen(values[f]) + 1;
        }
        has_info = has_info || values[DEEP_KIND][0] == static_cast<char>(DeepKind::info);
        if (db_add(db, nullptr, values) != DB_OK) return fail_keeping_error(DEEP_FAILED, abandon);
    }
    if (!has_info && db_add(db, nullptr, Values(info_record()).list) != DB_OK)
        return fail_keeping_error(DEEP_FAILED, abandon);
    if (add_indexes(db) != 0) return fail_keeping_error(DEEP_FAILED, abandon);
    if (db_close(db) != DB_OK) return fail_keeping_error(DEEP_FAILED, [&] { db_destroy(temp.c_str()); });

    // The catalogue's results: done and failed are the deep index's too.
    static_assert(int {DEEP_DONE} == int {CATALOG_DONE} && int {DEEP_FAILED} == int {CATALOG_FAILED});
    return catalog_salvage_swap(name, temp, data_backup, index_backup, scan, result);
}
