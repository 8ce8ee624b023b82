#include "catalog/deep.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "platform/dos/dos.h"
#include "platform/dos/dos_path_split.h"

#include "db/database.h"
#include "db/dbcheck.h"
#include "db/dbname.h"

#include "catalog/deep_names.h"
#include "catalog/salvage.h"

namespace {

// The pool the catalogue starts holds blocks of this size, no larger.
constexpr int DEEP_INDEX_BLOCK_BYTES = CATALOG_INDEX_BLOCK_BYTES;
// A key must fit a block several times over: a name (a member's may be
// long) or long name beyond this is cut.
constexpr size_t DEEP_NAME_KEY = 80;
// Texts an archive supplies are cut here, so that a record always fits.
constexpr size_t DEEP_TEXT_MAX = 255;

bool parse_hex(const char* text, uint32_t* value) {
    if (text == nullptr || *text == '\0' || std::strlen(text) > 8) return false;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text, &end, 16);
    if (*end != '\0') return false;
    *value = static_cast<uint32_t>(parsed);
    return true;
}

// ---- packed numbers (see the layout in deep.h) ----
constexpr uint8_t GROUP_LAST = 0x80, GROUP_MORE = 0xC0;
constexpr int CRC_GROUPS = 5, STAMP_GROUPS = 6, ATTR_GROUPS = 2, GENERATION_GROUPS = 5;
static_assert(CRC_GROUPS * 7 >= 32 && STAMP_GROUPS * 7 >= 40 && ATTR_GROUPS * 7 >= 8 && GENERATION_GROUPS * 7 >= 32);

void put_groups(std::string* out, uint64_t value, int groups) {
    for (int g = groups - 1; g >= 0; --g) *out += static_cast<char>(GROUP_LAST | ((value >> (7 * g)) & 0x7F));
}
bool get_groups(std::string_view* in, int groups, uint64_t* value) {
    if (in->size() < static_cast<size_t>(groups)) return false;
    *value = 0;
    for (int g = 0; g < groups; ++g) {
        const auto byte = static_cast<uint8_t>((*in)[static_cast<size_t>(g)]);
        if ((byte & 0x80) == 0) return false;
        *value = *value << 7 | (byte & 0x7F);
    }
    in->remove_prefix(static_cast<size_t>(groups));
    return true;
}

// Tags after a sum (see deep.h).
constexpr char SUM_TAG_LONG = '\xFF', SUM_TAG_END = '\xFE';

std::string pack_sum(uint64_t size, bool crc_known, uint32_t crc, char tag = '\0') {
    std::string out;
    do {
        const uint64_t bits = size & 0x3F;
        size >>= 6;
        out += static_cast<char>((size != 0 ? GROUP_MORE : GROUP_LAST) | bits);
    } while (size != 0);
    if (crc_known) put_groups(&out, crc, CRC_GROUPS);
    if (tag != '\0') out += tag;
    return out;
}
bool unpack_sum(std::string_view in, uint64_t* size, bool* crc_known, uint32_t* crc, char* tag = nullptr) {
    *size = 0;
    for (int shift = 0;; shift += 6) {
        if (in.empty() || shift > 63) return false;
        const auto byte = static_cast<uint8_t>(in.front());
        in.remove_prefix(1);
        if ((byte & 0x80) == 0) return false;
        *size |= static_cast<uint64_t>(byte & 0x3F) << shift;
        if ((byte & 0xC0) == GROUP_LAST) break;
    }
    char found = '\0';
    if (in.size() == 1 || in.size() == CRC_GROUPS + 1) {
        found = in.back();
        in.remove_suffix(1);
        if (found != SUM_TAG_LONG && found != SUM_TAG_END) return false;
    }
    if (tag != nullptr) *tag = found;
    uint64_t value = 0;
    *crc_known = !in.empty();
    if (*crc_known && (!get_groups(&in, CRC_GROUPS, &value) || !in.empty())) return false;
    *crc = static_cast<uint32_t>(value);
    return true;
}

std::string pack_meta(const DeepEntry& e) {
    std::string out;
    if (e.stamp_known)
        put_groups(&out, static_cast<uint64_t>(e.attributes) << 32 | static_cast<uint32_t>(e.date) << 16 | e.time,
                   STAMP_GROUPS);
    else put_groups(&out, e.attributes, ATTR_GROUPS);
    return out;
}
void unpack_meta(std::string_view in, DeepEntry* e) {
    uint64_t value = 0;
    e->stamp_known = in.size() == STAMP_GROUPS && get_groups(&in, STAMP_GROUPS, &value);
    if (e->stamp_known) {
        e->attributes = static_cast<uint8_t>(value >> 32);
        e->date = static_cast<uint16_t>(value >> 16);
        e->time = static_cast<uint16_t>(value);
    } else if (in.size() == ATTR_GROUPS && get_groups(&in, ATTR_GROUPS, &value)) {
        e->attributes = static_cast<uint8_t>(value);
    }
}

char lower_kind(DeepKind kind) { return static_cast<char>(static_cast<char>(kind) + ('a' - 'A')); }
// The kinds an entry found by a name can have, and their long-name records.
bool listed(char kind) { return kind == 'F' || kind == 'D' || kind == 'M'; }
bool long_name_record(char kind) { return kind == 'f' || kind == 'd' || kind == 'm'; }
// Files and members that take part in the duplicate report.
bool counts_for_dupes(const DeepEntry& e) {
    return (e.kind == DeepKind::file || e.kind == DeepKind::member) && e.size > 0 && e.crc_known;
}

// The rarer texts in `more`: each ended by this but the last.
constexpr char MORE_END = '\x01';
enum MorePart : int { MORE_LONG_NAME = 0, MORE_ARCHIVE, MORE_MEMBER, MORE_DESC, MORE_PARTS };

// The first `most` bytes of a text, or fewer so that a UTF-8 character that
// would straddle the cut goes whole: a long name is never left with half a
// character.  Bytes that do not form UTF-8 there (CP437) are cut at `most`.
std::string cut_whole(const std::string& text, size_t most) {
    if (text.size() <= most) return text;
    size_t start = most;
    // Back over at most three continuation bytes to the character's first byte.
    while (start > 0 && most - start < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const unsigned char lead = static_cast<unsigned char>(text[start]);
    const size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 1;
    // The character starting there runs past the cut: it goes whole.
    if (start < most && length > 1 && start + length > most) {
        bool sequence = start + length <= text.size();
        for (size_t k = 1; sequence && k < length; ++k)
            sequence = (static_cast<unsigned char>(text[start + k]) & 0xC0) == 0x80;
        if (sequence) return text.substr(0, start);
    }
    return text.substr(0, most);
}
// A name as the name index and the name list hold it.
std::string name_key(const std::string& name) { return cut_whole(name, DEEP_NAME_KEY); }

// A text as a value holds it: cut, and without the bytes that end values or parts.
std::string value_text(const std::string& text, size_t most) {
    std::string out = cut_whole(text, most);
    for (char& c : out)
        if (c == '\0' || c == MORE_END) c = '?';
    return out;
}

// The values of an entry as the engine takes them (as_long: its long-name record).
struct Values {
    std::string text[DEEP_FIELDS];
    const char* list[DEEP_FIELDS];
    explicit Values(const DeepEntry& e, bool as_long = false) {
        text[DEEP_DISKNO] = value_text(e.diskno, DEEP_TEXT_MAX);
        text[DEEP_DISKTRAY] = value_text(e.disktray, DEEP_TEXT_MAX);
        text[DEEP_KIND] = std::string(1, as_long ? lower_kind(e.kind) : static_cast<char>(e.kind));
        text[DEEP_DIR] = value_text(e.dir, DEEP_TEXT_MAX);
        const std::string name = value_text(e.name, DEEP_NAME_KEY), long_name = value_text(e.long_name, DEEP_NAME_KEY);
        text[DEEP_NAME] = as_long ? long_name : name;
        const char tag = as_long ? SUM_TAG_LONG : e.kind == DeepKind::end ? SUM_TAG_END : '\0';
        text[DEEP_SUM] = pack_sum(e.size, e.crc_known, e.crc, tag);
        text[DEEP_META] = pack_meta(e);
        if (e.kind == DeepKind::info) {
            text[DEEP_SUM] = pack_sum(e.size, false, 0);
            text[DEEP_META].clear();
            put_groups(&text[DEEP_META], e.crc, GENERATION_GROUPS);
        }
        const std::string parts[MORE_PARTS] = {as_long ? name : long_name, value_text(e.archive, DEEP_TEXT_MAX),
                                               value_text(e.member, DEEP_TEXT_MAX),
                                               value_text(e.description, DEEP_TEXT_MAX)};
        int used = MORE_PARTS;
        while (used > 0 && parts[used - 1].empty()) --used;
        for (int p = 0; p < used; ++p) {
            if (p > 0) text[DEEP_MORE] += MORE_END;
            text[DEEP_MORE] += parts[p];
        }
        for (int f = 0; f < DEEP_FIELDS; ++f) list[f] = text[f].c_str();
    }
};

// An entry from a record's values (count of them, missing ones empty);
// *as_long tells a long-name record, given back as the entry it stands for.
void entry_of(const char* const* values, int count, DeepEntry* entry, bool* as_long) {
    const auto value = [&](int f) -> const char* { return f < count && values[f] != nullptr ? values[f] : ""; };
    *entry = DeepEntry{};
    entry->diskno = value(DEEP_DISKNO);
    entry->disktray = value(DEEP_DISKTRAY);
    char kind = value(DEEP_KIND)[0];
    *as_long = long_name_record(kind);
    if (*as_long) kind = static_cast<char>(kind - ('a' - 'A'));
    entry->kind = static_cast<DeepKind>(kind);
    entry->dir = value(DEEP_DIR);
    std::string parts[MORE_PARTS];
    std::string_view more = value(DEEP_MORE);
    for (int p = 0; p < MORE_PARTS && !more.empty(); ++p) {
        const size_t end = p + 1 < MORE_PARTS ? more.find(MORE_END) : std::string_view::npos;
        parts[p] = more.substr(0, end);
        more.remove_prefix(end == std::string_view::npos ? more.size() : end + 1);
    }
    entry->name = *as_long ? parts[MORE_LONG_NAME] : value(DEEP_NAME);
    entry->long_name = *as_long ? value(DEEP_NAME) : parts[MORE_LONG_NAME];
    if (!unpack_sum(value(DEEP_SUM), &entry->size, &entry->crc_known, &entry->crc)) {
        entry->size = 0;
        entry->crc_known = false;
        entry->crc = 0;
    }
    if (entry->kind == DeepKind::info) {
        std::string_view meta = value(DEEP_META);
        uint64_t generation = 0;
        entry->crc = meta.size() == GENERATION_GROUPS && get_groups(&meta, GENERATION_GROUPS, &generation)
                         ? static_cast<uint32_t>(generation)
                         : 0;
        entry->stamp_known = false;
    } else {
        unpack_meta(value(DEEP_META), entry);
    }
    entry->archive = parts[MORE_ARCHIVE];
    entry->member = parts[MORE_MEMBER];
    entry->description = parts[MORE_DESC];
}

// An entry from a version 1 record.
void entry_of_v1(const char* const* values, int count, DeepEntry* entry) {
    const auto value = [&](int f) -> const char* { return f < count && values[f] != nullptr ? values[f] : ""; };
    *entry = DeepEntry{};
    entry->diskno = value(DEEP_DISKNO);
    entry->disktray = value(DEEP_DISKTRAY);
    entry->kind = static_cast<DeepKind>(value(DEEP_KIND)[0]);
    entry->dir = value(DEEP_DIR);
    entry->name = value(DEEP_NAME);
    entry->long_name = value(DEEP_V1_LNAME);
    entry->size = std::strtoull(value(DEEP_V1_SIZE), nullptr, 10);
    uint32_t stamp = 0, attributes = 0, crc = 0;
    entry->stamp_known = parse_hex(value(DEEP_V1_STAMP), &stamp);
    entry->date = static_cast<uint16_t>(stamp >> 16);
    entry->time = static_cast<uint16_t>(stamp);
    parse_hex(value(DEEP_V1_ATTR), &attributes);
    entry->attributes = static_cast<uint8_t>(attributes);
    entry->crc_known = parse_hex(value(DEEP_V1_CRC), &crc);
    entry->crc = crc;
    entry->archive = value(DEEP_V1_ARCHIVE);
    entry->member = value(DEEP_V1_MEMBER);
    entry->description = value(DEEP_V1_DESC);
}

// The layout a data file's field names tell: 2, 1, or 0 for neither.
int layout_of(DbHandle* db) {
    const char* const* names = db_field_names(db);
    const int count = db_field_count(db);
    if (names == nullptr || count < 0) return 0;
    const auto same = [&](const char* const* wanted, int fields) {
        if (count < fields) return false;
        for (int f = 0; f < fields; ++f)
            if (names[f] == nullptr || std::strcmp(names[f], wanted[f]) != 0) return false;
        return true;
    };
    if (same(DEEP_FIELD_NAMES, DEEP_FIELDS)) return 2;
    if (same(DEEP_V1_FIELD_NAMES, DEEP_V1_FIELDS)) return 1;
    return 0;
}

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

// The record telling the layout's version; its generation rides in crc.
DeepEntry info_record(uint32_t generation) {
    DeepEntry info;
    info.kind = DeepKind::info;
    info.dir.clear();
    info.size = DEEP_LAYOUT_VERSION;
    info.stamp_known = false;
    info.crc = generation;
    return info;
}

int make(const std::string& name) {
    DbHandle* db = db_create(name.c_str(), DEEP_INDEX_BLOCK_BYTES, DEEP_FIELD_NAMES);
    if (db == nullptr) return DEEP_FAILED;
    if (db_add(db, nullptr, Values(info_record(1)).list) != DB_OK || add_indexes(db) != 0)
        return db_fail_keeping_error(DEEP_FAILED, [&] {
            db_close(db);
            db_destroy(name.c_str());
        });
    if (db_close(db) != DB_OK) return DEEP_FAILED;
    // An empty name list in step, which every change then keeps in step.
    names_write_bytes(names_path(name), names_bytes(1, {}));
    return DEEP_DONE;
}

// The record an index stands on, or at an address: 1, or the engine's state.
int read_raw(DeepIndex& deep, IndexHandle* index, DeepEntry* entry, bool* as_long) {
    static std::vector<char> buffer(DB_MAX_RECORD + 2);
    const int count = db_field_count(deep.db);
    if (count < 0) return -1;
    std::vector<char*> values(static_cast<size_t>(count) + 1, nullptr);
    const int read = ix_read(deep.db, index, values.data(), buffer.data(), static_cast<int>(buffer.size()));
    if (read != DB_OK) return read;
    entry_of(values.data(), count, entry, as_long);
    return 1;
}
int read_at(DeepIndex& deep, int32_t ref, DeepEntry* entry, bool* as_long) {
    static std::vector<char> buffer(DB_MAX_RECORD + 2);
    const int count = db_field_count(deep.db);
    if (count < 0) return -1;
    std::vector<char*> values(static_cast<size_t>(count) + 1, nullptr);
    if (db_read_at(deep.db, ref, values.data(), buffer.data(), static_cast<int>(buffer.size())) != DB_OK) return -1;
    entry_of(values.data(), count, entry, as_long);
    return 1;
}

template <class Visit>
int walk(DeepIndex& deep, IndexHandle* index, const char* const* from, Visit visit) {
    int state = from != nullptr ? ix_find(deep.db, index, from) : ix_first(deep.db, index);
    if (state == DB_FOUND || state == DB_NEAREST) state = DB_ON_RECORD;
    DeepEntry entry;
    // Nearest after the last: nothing there.
    int read_state = DB_ON_RECORD;
    bool as_long = false;
    while (state == DB_ON_RECORD) {
        read_state = read_raw(deep, index, &entry, &as_long);
        if (read_state != DB_OK) break;
        if (!visit(entry, as_long)) return DEEP_DONE;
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

namespace {

// The generation of the open deep index (0 when its info record is missing).
int read_generation(DeepIndex& deep, bool* found) {
    const DiskKey key("", "", static_cast<char>(DeepKind::info));
    IndexHandle* index = deep.index[DEEP_BY_DISK];
    const int state = ix_find(deep.db, index, key.list);
    *found = false;
    if (state == -1) return DEEP_FAILED;
    if (state != DB_FOUND) return DEEP_DONE;
    DeepEntry info;
    bool as_long = false;
    if (read_raw(deep, index, &info, &as_long) != 1) return DEEP_FAILED;
    *found = info.kind == DeepKind::info;
    if (*found) deep.generation = info.crc;
    return DEEP_DONE;
}

// Before the first change of an opening: counts the generation up, so that
// a name list of the old one is stale from here on until it is stamped.
int begin_change(DeepIndex& deep) {
    if (deep.changed) return DEEP_DONE;
    bool found = false;
    if (read_generation(deep, &found) != DEEP_DONE) return DEEP_FAILED;
    uint32_t listed_generation = 0;
    deep.names_in_step =
        found && names_generation(names_path(deep.name), &listed_generation) && listed_generation == deep.generation;
    const Values next(info_record(deep.generation + 1));
    const int written =
        found ? ix_update(deep.db, deep.index[DEEP_BY_DISK], next.list) : db_add(deep.db, nullptr, next.list);
    if (written != 1) return DEEP_FAILED;
    deep.generation += 1;
    deep.changed = true;
    deep.names.clear();
    return DEEP_DONE;
}

// Writes a version 1 file anew in this layout: under the compaction's name
// first, the old files giving way once it is whole (deep_exists takes a
// cut-off swap back).
int upgrade(const std::string& name) {
    DbHandle* old = db_open_read_only(name.c_str());
    if (old == nullptr) return DEEP_FAILED;
    IndexHandle* physical = db_index(old, DB_PHYSICAL_INDEX);
    const int count = db_field_count(old);
    std::vector<char> buffer(DB_MAX_RECORD + 2);
    std::vector<char*> values(static_cast<size_t>(std::max(count, 0)) + 1);
    // Each pass hands every record's entry to `each`; false when the walk failed.
    const auto pass = [&](const auto& each) {
        int state = ix_first(old, physical);
        DeepEntry e;
        for (; state == DB_ON_RECORD; state = ix_next(old, physical)) {
            if (ix_read(old, physical, values.data(), buffer.data(), static_cast<int>(buffer.size())) != DB_OK)
                return false;
            entry_of_v1(values.data(), count, &e);
            if (!each(e)) return false;
        }
        return state == DB_AFTER_LAST;
    };
    std::map<std::pair<std::string, std::string>, uint32_t> files;
    const bool counted = physical != nullptr && pass([&](const DeepEntry& e) {
                             if (counts_for_dupes(e)) ++files[{e.diskno, e.disktray}];
                             return true;
                         });
    if (!counted) return db_fail_keeping_error(DEEP_FAILED, [&] { db_close(old); });
    const std::string temp = temp_name_of(name);
    db_destroy(temp.c_str());
    DbHandle* db = db_create(temp.c_str(), DEEP_INDEX_BLOCK_BYTES, DEEP_FIELD_NAMES);
    if (db == nullptr) return db_fail_keeping_error(DEEP_FAILED, [&] { db_close(old); });
    const auto abandon = [&] {
        db_close(old);
        db_close(db);
        db_destroy(temp.c_str());
    };
    bool ok = db_add(db, nullptr, Values(info_record(1)).list) == DB_OK && pass([&](DeepEntry e) {
                  if (e.kind == DeepKind::info) return true;
                  if (e.kind == DeepKind::end) {
                      e.crc_known = true;
                      e.crc = files[{e.diskno, e.disktray}];
                  }
                  if (db_add(db, nullptr, Values(e).list) != DB_OK) return false;
                  return e.long_name.empty() || !listed(static_cast<char>(e.kind)) ||
                         db_add(db, nullptr, Values(e, true).list) == DB_OK;
              });
    ok = ok && add_indexes(db) == 0;
    if (!ok) return db_fail_keeping_error(DEEP_FAILED, abandon);
    db_close(old);
    if (db_close(db) != DB_OK) return db_fail_keeping_error(DEEP_FAILED, [&] { db_destroy(temp.c_str()); });
    names_drop(names_path(name));
    if (db_destroy(name.c_str()) != DB_OK && catalog_file_there(catalog_file_path(name, false))) return DEEP_FAILED;
    return db_rename(temp.c_str(), name.c_str()) == DB_OK ? DEEP_DONE : DEEP_FAILED;
}

int open_named(const std::string& name, bool read_only, DeepIndex* deep) {
    DbHandle* db = read_only ? db_open_read_only(name.c_str()) : db_open(name.c_str());
    if (db == nullptr) return DEEP_FAILED;
    deep->db = db;
    deep->name = name;
    deep->read_only = read_only;
    const int layout = layout_of(db);
    if (layout != 2) {
        deep_close(deep);
        DbError = layout == 1 ? DBERR_NONE : DBERR_NOT_A_FIELD;
        return layout == 1 ? DEEP_OLD : DEEP_FAILED;
    }
    deep->physical = db_index(db, DB_PHYSICAL_INDEX);
    if (DbError == DBERR_INDEX_DAMAGED || deep->physical == nullptr || look_up_indexes(deep) != 0) {
        if (DbError == DBERR_NONE) DbError = DBERR_INDEX_DAMAGED;
        return db_fail_keeping_error(DEEP_FAILED, [&] { deep_close(deep); });
    }
    bool found = false;
    if (read_generation(*deep, &found) != DEEP_DONE)
        return db_fail_keeping_error(DEEP_FAILED, [&] { deep_close(deep); });
    return DEEP_DONE;
}

}  // namespace

int deep_open(const std::string& catalog_name, bool create, bool read_only, DeepIndex* deep) {
    *deep = DeepIndex{};
    const std::string name = deep_name_of(catalog_name);
    if (!deep_exists(catalog_name)) {
        if (!create) return DbError = DBERR_NONE, DEEP_ABSENT;
        if (make(name) != DEEP_DONE) return DEEP_FAILED;
    }
    const int opened = open_named(name, read_only, deep);
    if (opened != DEEP_OLD || read_only) return opened;
    if (upgrade(name) != DEEP_DONE) return DEEP_FAILED;
    return open_named(name, read_only, deep);
}

int deep_open_reading(const std::string& catalog_name, DeepIndex* deep) {
    const int opened = deep_open(catalog_name, false, true, deep);
    if (opened != DEEP_OLD) return opened;
    if (deep_reindex(catalog_name) != DEEP_DONE) return DEEP_FAILED;
    return deep_open(catalog_name, false, true, deep);
}

int deep_close(DeepIndex* deep) {
    const int result = deep->db == nullptr || db_close(deep->db) == DB_OK ? DEEP_DONE : DEEP_FAILED;
    // The list is stamped only once the deep index's changes are whole.
    if (result == DEEP_DONE && deep->changed && deep->names_in_step)
        names_stamp(names_path(deep->name), deep->generation);
    *deep = DeepIndex{};
    return result;
}

int deep_read(DeepIndex& deep, IndexHandle* index, DeepEntry* entry) {
    bool as_long = false;
    return read_raw(deep, index, entry, &as_long);
}

int deep_read_at(DeepIndex& deep, int32_t ref, DeepEntry* entry) {
    bool as_long = false;
    return read_at(deep, ref, entry, &as_long);
}

int deep_remove_diskette(DeepIndex& deep, const std::string& diskno, const std::string& disktray) {
    if (begin_change(deep) != DEEP_DONE) return DEEP_FAILED;
    IndexHandle* index = deep.index[DEEP_BY_DISK];
    long removed = 0;
    // Until the list has the change too it is not in step (a failure on the
    // way leaves it so, and closing then leaves it unstamped).
    const bool list_was_in_step = deep.names_in_step;
    deep.names_in_step = false;
    // The end record first: from then on the set counts as cut off.  The
    // engine folds the kind in the key, so "F" takes the long-name records
    // "f" too.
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
            ++removed;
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
        ++removed;
    }
    // A list in step holds a block of the diskette only when the deep index held its records.
    if (list_was_in_step) deep.names_in_step = removed == 0 || names_remove(names_path(deep.name), diskno, disktray);
    return DEEP_DONE;
}

int deep_store_diskette(DeepIndex& deep, const std::string& diskno, const std::string& disktray,
                        std::vector<DeepEntry> entries) {
    if (deep_remove_diskette(deep, diskno, disktray) != DEEP_DONE) return DEEP_FAILED;
    DeepEntry end;
    end.kind = DeepKind::end;
    end.stamp_known = false;
    end.size = entries.size();
    end.crc_known = true;
    end.crc = static_cast<uint32_t>(std::count_if(entries.begin(), entries.end(), counts_for_dupes));
    entries.push_back(end);
    const bool list_was_in_step = deep.names_in_step;
    deep.names_in_step = false;
    NameBlock block;
    block.diskno = diskno;
    block.disktray = disktray;
    for (DeepEntry& entry : entries) {
        entry.diskno = diskno;
        entry.disktray = disktray;
        const Values values(entry);
        int32_t address = 0;
        if (db_add(deep.db, deep.physical, values.list) != DB_OK ||
            ix_current(deep.db, deep.physical, &address) != DB_ON_RECORD)
            return DEEP_FAILED;
        if (!listed(static_cast<char>(entry.kind))) continue;
        names_add(&block, values.text[DEEP_NAME], address);
        if (entry.long_name.empty()) continue;
        const Values long_values(entry, true);
        names_add(&block, long_values.text[DEEP_NAME], address);
        if (db_add(deep.db, nullptr, long_values.list) != DB_OK) return DEEP_FAILED;
    }
    if (list_was_in_step) deep.names_in_step = names_append(names_path(deep.name), block);
    return DEEP_DONE;
}

int deep_store_for(const std::string& catalog_name, const std::string& diskno, const std::string& disktray,
                   const std::vector<DeepEntry>& entries) {
    DeepIndex deep;
    if (deep_open(catalog_name, true, false, &deep) != DEEP_DONE) return DEEP_FAILED;
    const int result = deep_store_diskette(deep, diskno, disktray, entries);
    return db_fail_keeping_error(result, [&] {
        if (deep_close(&deep) != DEEP_DONE && result == DEEP_DONE) DbError = DBERR_DATA_IO;
    });
}

int deep_remove_for(const std::string& catalog_name, const std::string& diskno, const std::string& disktray) {
    DeepIndex deep;
    const int opened = deep_open(catalog_name, false, false, &deep);
    if (opened == DEEP_ABSENT) return DEEP_DONE;
    if (opened != DEEP_DONE) return DEEP_FAILED;
    const int result = deep_remove_diskette(deep, diskno, disktray);
    return db_fail_keeping_error(result, [&] { deep_close(&deep); });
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

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

// The longest run of a pattern's letters without a wildcard or a full stop
// (DOS lets "*." take a name without one): every name it matches holds it,
// folded as the name list holds names.
std::string piece_of(const std::string& pattern) {
    if (!deep_is_wildcard(pattern)) return names_fold(pattern);
    std::string best, run;
    for (char c : pattern + "*") {
        if (c == '*' || c == '?' || c == '.') {
            if (run.size() > best.size()) best = run;
            run.clear();
        } else {
            run += c;
        }
    }
    return names_fold(best);
}

// The name list of the open deep index, in step with it: loaded, or made
// again from the deep index's records (and written when it can be).
int names_in_step(DeepIndex& deep) {
    if (!deep.names.empty() && deep.names_generation == deep.generation) return DEEP_DONE;
    const std::string path = names_path(deep.name);
    if (names_load(path, deep.generation, &deep.names) && !names_mostly_removed(deep.names)) {
        deep.names_generation = deep.generation;
        return DEEP_DONE;
    }
    // A block a diskette, in the deep index's storage order.
    std::map<std::pair<std::string, std::string>, NameBlock> blocks;
    const int count = db_field_count(deep.db);
    std::vector<char> buffer(DB_MAX_RECORD + 2);
    std::vector<char*> values(static_cast<size_t>(std::max(count, 0)) + 1);
    int state = ix_first(deep.db, deep.physical);
    for (; state == DB_ON_RECORD; state = ix_next(deep.db, deep.physical)) {
        int32_t address = 0;
        if (ix_read(deep.db, deep.physical, values.data(), buffer.data(), static_cast<int>(buffer.size())) != DB_OK ||
            ix_current(deep.db, deep.physical, &address) != DB_ON_RECORD)
            return DEEP_FAILED;
        if (count <= DEEP_KIND || values[DEEP_KIND] == nullptr || !listed(values[DEEP_KIND][0])) continue;
        DeepEntry e;
        bool as_long = false;
        entry_of(values.data(), count, &e, &as_long);
        NameBlock& block = blocks[{e.diskno, e.disktray}];
        names_add(&block, name_key(e.name), address);
        if (!e.long_name.empty()) names_add(&block, name_key(e.long_name), address);
    }
    if (state != DB_AFTER_LAST) return DEEP_FAILED;
    std::vector<NameBlock> list;
    list.reserve(blocks.size());
    for (auto& [disk, block] : blocks) {
        block.diskno = disk.first;
        block.disktray = disk.second;
        list.push_back(std::move(block));
    }
    deep.names = names_bytes(deep.generation, list);
    deep.names_generation = deep.generation;
    // A list that cannot be written (a read-only folder) serves from memory.
    names_write_bytes(path, deep.names);
    return DEEP_DONE;
}

// The hits of a pattern in the list, each entry once, in list order.
int find_hits(DeepIndex& deep, const std::string& pattern, std::vector<NameHit>* hits) {
    hits->clear();
    if (pattern.empty()) return DEEP_DONE;
    if (names_in_step(deep) != DEEP_DONE) return DEEP_FAILED;
    const std::string piece = piece_of(pattern);
    const bool wild = deep_is_wildcard(pattern);
    std::string name;
    const auto matches = [&](std::string_view listed_name) {
        if (!wild) return true;  // memmem found the piece
        name.assign(listed_name);
        return deep_name_matches(pattern, name);
    };
    if (!names_scan(deep.names, piece, matches, hits)) {
        // Blocks that do not add up: the list is made again, never used.
        deep.names.clear();
        names_drop(names_path(deep.name));
        if (names_in_step(deep) != DEEP_DONE) return DEEP_FAILED;
        hits->clear();
        if (!names_scan(deep.names, piece, matches, hits)) return DbError = DBERR_DATA_IO, DEEP_FAILED;
    }
    // An entry whose two names both match is listed once (its names lie together).
    hits->erase(
        std::unique(hits->begin(), hits->end(), [](const NameHit& a, const NameHit& b) { return a.ref == b.ref; }),
        hits->end());
    return DEEP_DONE;
}

}  // namespace

int deep_find_refs(DeepIndex& deep, const std::string& pattern, std::vector<int32_t>* refs) {
    std::vector<NameHit> hits;
    const int result = find_hits(deep, pattern, &hits);
    refs->clear();
    refs->reserve(hits.size());
    for (const NameHit& hit : hits) refs->push_back(hit.ref);
    return result;
}

int deep_find_refs_by_name(DeepIndex& deep, const std::string& pattern, std::vector<int32_t>* refs) {
    std::vector<NameHit> hits;
    const int result = find_hits(deep, pattern, &hits);
    // Stable: hits of one name keep the list's order, as deep_find gives them.
    std::stable_sort(hits.begin(), hits.end(), [](const NameHit& a, const NameHit& b) { return a.name < b.name; });
    refs->clear();
    refs->reserve(hits.size());
    for (const NameHit& hit : hits) refs->push_back(hit.ref);
    return result;
}

int deep_find(DeepIndex& deep, const std::string& pattern, const std::function<bool(const DeepEntry&)>& visit) {
    // The letters before the first wildcard of a pattern start every name
    // it matches: the name index is walked from there to past them.
    const std::string prefix = deep_is_wildcard(pattern) ? pattern.substr(0, pattern.find_first_of("*?")) : "";
    if (!prefix.empty()) {
        const char* const from[1] = {prefix.c_str()};
        return walk(deep, deep.index[DEEP_BY_NAME], from, [&](const DeepEntry& e, bool as_long) {
            const std::string& found = as_long ? e.long_name : e.name;
            if (found.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), found.begin(),
                                                            [](char a, char b) { return fold(a) == fold(b); }))
                return false;
            if (!listed(static_cast<char>(e.kind)) || !deep_name_matches(pattern, name_key(found))) return true;
            // An entry whose 8.3 name matches too is given by its own record.
            if (as_long && deep_name_matches(pattern, e.name)) return true;
            return visit(e);
        });
    }
    std::vector<NameHit> hits;
    for (int attempt = 0;; ++attempt) {
        if (find_hits(deep, pattern, &hits) != DEEP_DONE) return DEEP_FAILED;
        // Every hit must lead to an entry of that name; a list that does not is stale.
        std::vector<DeepEntry> entries(hits.size());
        bool sound = true;
        for (size_t i = 0; i < hits.size() && sound; ++i) {
            bool as_long = false;
            const DeepEntry& e = entries[i];
            sound = read_at(deep, hits[i].ref, &entries[i], &as_long) == 1 && !as_long &&
                    listed(static_cast<char>(e.kind)) &&
                    (names_fold(name_key(e.name)) == hits[i].name || names_fold(name_key(e.long_name)) == hits[i].name);
        }
        if (!sound) {
            if (attempt > 0) return DbError = DBERR_DATA_IO, DEEP_FAILED;
            deep.names.clear();
            names_drop(names_path(deep.name));
            continue;
        }
        // In name order, as the name index would give them.
        std::vector<size_t> order(hits.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return hits[a].name < hits[b].name; });
        for (size_t i : order)
            if (!visit(entries[i])) break;
        return DEEP_DONE;
    }
}

int deep_find_exact(DeepIndex& deep, const std::string& name, const std::function<bool(const DeepEntry&)>& visit) {
    if (name.empty()) return DEEP_DONE;
    const std::string key = name_key(name);
    const char* const from[1] = {key.c_str()};
    return walk(deep, deep.index[DEEP_BY_NAME], from, [&](const DeepEntry& e, bool as_long) {
        const std::string& found = as_long ? e.long_name : e.name;
        if (!same_name(found, key)) return false;
        if (!listed(static_cast<char>(e.kind))) return true;
        // An entry whose 8.3 name is this one too is given by its own record.
        if (as_long && same_name(e.name, name)) return true;
        return visit(e);
    });
}

int deep_dupes(DeepIndex& deep, DeepDupes* dupes) {
    *dupes = DeepDupes{};
    // Files per diskette (from its E record), and those of them that are also elsewhere.
    std::map<std::pair<std::string, std::string>, std::pair<long, long>> per_disk;
    // The walk reads keys only; records are read for the groups of two and more.
    IndexHandle* index = deep.index[DEEP_BY_SIZE];
    std::vector<char> key(DB_MAX_RECORD + 2);
    std::vector<int32_t> group;
    uint64_t group_size = 0;
    uint32_t group_crc = 0;
    bool failed = false;
    const auto close_group = [&] {
        if (group.size() < 2) return group.clear();
        DeepDupeGroup found;
        found.size = group_size;
        found.crc = group_crc;
        std::set<std::pair<std::string, std::string>> disks;
        for (int32_t ref : group) {
            DeepEntry e;
            bool as_long = false;
            if (read_at(deep, ref, &e, &as_long) != 1) {
                failed = true;
                break;
            }
            disks.insert({e.diskno, e.disktray});
            found.entries.push_back(std::move(e));
        }
        group.clear();
        if (disks.size() < 2) return;
        for (const DeepEntry& e : found.entries) ++per_disk[{e.diskno, e.disktray}].second;
        dupes->groups.push_back(std::move(found));
    };
    int state = ix_first(deep.db, index);
    for (; state == DB_ON_RECORD && !failed; state = ix_next(deep.db, index)) {
        int length = 0;
        if (ix_read_key(deep.db, index, key.data(), static_cast<int>(key.size()), &length) != DB_ON_RECORD) {
            failed = true;
            break;
        }
        // The key is the sum and its NUL; its tag tells E and long-name records.
        const std::string_view sum(key.data(), static_cast<size_t>(std::max(length - 1, 0)));
        uint64_t size = 0;
        bool crc_known = false;
        uint32_t crc = 0;
        char tag = '\0';
        if (!unpack_sum(sum, &size, &crc_known, &crc, &tag)) continue;
        int32_t ref = 0;
        if (tag == SUM_TAG_END) {
            DeepEntry e;
            bool as_long = false;
            if (ix_current(deep.db, index, &ref) != DB_ON_RECORD || read_at(deep, ref, &e, &as_long) != DB_OK) {
                failed = true;
                break;
            }
            per_disk[{e.diskno, e.disktray}].first += e.crc_known ? e.crc : 0;
            continue;
        }
        // Directories, labels and the info record have no CRC.
        if (tag != '\0' || size == 0 || !crc_known) continue;
        if (!group.empty() && (group_size != size || group_crc != crc)) close_group();
        group_size = size;
        group_crc = crc;
        if (ix_current(deep.db, index, &ref) != DB_ON_RECORD) {
            failed = true;
            break;
        }
        group.push_back(ref);
    }
    if (!failed) close_group();
    std::stable_sort(dupes->groups.begin(), dupes->groups.end(),
                     [](const DeepDupeGroup& a, const DeepDupeGroup& b) { return a.wasted() > b.wasted(); });
    for (const auto& [disk, counts] : per_disk)
        if (counts.first > 0 && counts.first == counts.second) dupes->reusable.push_back(disk);
    return failed || state == -1 ? DEEP_FAILED : DEEP_DONE;
}

namespace {

// The diskettes of the catalogue: (diskno, disktray) of every header.
int catalog_diskettes(const std::string& catalog_name, std::set<std::pair<std::string, std::string>>* disks) {
    DbHandle* db = db_open_read_only(catalog_name.c_str());
    if (db == nullptr) return DEEP_FAILED;
    IndexHandle* index = db_index(db, CATALOG_INDEX_DEFS[IDEX8].name);
    if (index == nullptr) return db_fail_keeping_error(DEEP_FAILED, [&] { db_close(db); });
    const char* const header[1] = {HEADER_MARK};
    int state = ix_find(db, index, header);
    std::vector<char> buffer(DB_MAX_RECORD + 2);
    std::vector<char*> values(static_cast<size_t>(std::max(0, db_field_count(db))) + 1);
    while (state == DB_FOUND || state == DB_ON_RECORD) {
        if (ix_matches(db, index, header) != DB_OK) break;
        if (ix_read(db, index, values.data(), buffer.data(), static_cast<int>(buffer.size())) != DB_OK) break;
        if (values[FIELD_DISKNO] && values[FIELD_DISKTRAY])
            disks->insert({values[FIELD_DISKNO], values[FIELD_DISKTRAY]});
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
    return walk(deep, deep.index[DEEP_BY_DISK], nullptr, [&](const DeepEntry& e, bool) {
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
    if (opened == DEEP_OLD) {
        check->faults.push_back("deep index " + name + ": written by an older version of the program");
        check->faults.push_back("run zorbel-db deepreindex " + catalog_name);
        return DEEP_DONE;
    }
    if (opened != DEEP_DONE) {
        if (DbError == DBERR_INDEX_DAMAGED) {
            check->faults.push_back("deep index " + name + ": the index file is missing or damaged");
            check->faults.push_back("run zorbel-db deepreindex " + catalog_name);
        } else {
            check->faults.push_back("deep index " + name + " cannot be opened (DbError " + std::to_string(DbError) +
                                    ")");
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
    if (catalog_diskettes(catalog_name, &disks) != DEEP_DONE) {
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
    if (catalog_diskettes(catalog_name, &disks) != DEEP_DONE) return DEEP_FAILED;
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
    return db_fail_keeping_error(result, [&] {
        if (deep_close(&deep) != DEEP_DONE && result == DEEP_DONE) result = DEEP_FAILED;
    });
}

int deep_reindex(const std::string& catalog_name) {
    const std::string name = deep_name_of(catalog_name);
    DbHandle* db = db_open(name.c_str());
    if (db == nullptr) return DEEP_FAILED;
    // A file of the older layout is written anew, its indexes with it.
    if (layout_of(db) == 1) {
        db_close(db);
        return upgrade(name);
    }
    if (db_new_index_file(db, DEEP_INDEX_BLOCK_BYTES, 1) == DB_OK && add_indexes(db) == 0)
        return db_close(db) == DB_OK ? DEEP_DONE : DEEP_FAILED;
    // A half-built index file would hide records: it is left empty, and the
    // deep index refuses to open until it is rebuilt.
    return db_fail_keeping_error(DEEP_FAILED, [&] {
        db_new_index_file(db, DEEP_INDEX_BLOCK_BYTES, 1);
        db_close(db);
    });
}

int deep_compact(const std::string& catalog_name) {
    const std::string name = deep_name_of(catalog_name);
    const std::string temp = temp_name_of(name);
    db_destroy(temp.c_str());
    // Records move: the name list goes first, and is made again when next needed.
    names_drop(names_path(name));
    if (db_copy(name.c_str(), temp.c_str(), nullptr, 0) != DB_OK)
        return db_fail_keeping_error(DEEP_FAILED, [&] { db_destroy(temp.c_str()); });
    // The deep index can be made again from its diskettes; its copy is whole
    // here, so the old files give way to it.
    if (db_destroy(name.c_str()) != DB_OK && catalog_file_there(catalog_file_path(name, false)))
        return db_fail_keeping_error(DEEP_FAILED, [&] { db_destroy(temp.c_str()); });
    if (db_rename(temp.c_str(), name.c_str()) != DB_OK) return DEEP_FAILED;
    return deep_reindex(catalog_name);
}

int deep_cataloged_label(const std::string& catalog_name, const std::string& diskno, const std::string& disktray,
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
    return db_fail_keeping_error(result, [&] { db_close(db); });
}

namespace {

bool deep_kind(const std::string_view* values) {
    const std::string_view kind = values[DEEP_KIND];
    return kind.size() == 1 && std::string_view("FDVMEIfdm").find(kind[0]) != std::string_view::npos;
}
bool deep_kind_v1(const std::string_view* values) {
    const std::string_view kind = values[DEEP_KIND];
    return kind.size() == 1 && std::string_view("FDVMEI").find(kind[0]) != std::string_view::npos;
}

constexpr long data_start_of(const char* const* names, int fields) {
    long bytes = 4;
    for (int f = 0; f < fields; ++f) bytes += static_cast<long>(std::string_view(names[f]).size()) + 1;
    return bytes;
}

// The field count a data file's header tells (0 when it has none).
int field_count_of(const std::string& bytes) {
    return bytes.size() < 4 ? 0 : static_cast<uint8_t>(bytes[2]) | static_cast<uint8_t>(bytes[3]) << 8;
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
    // A file of the older layout is salvaged into this one.
    const bool v1 = field_count_of(bytes) == DEEP_V1_FIELDS;
    const SalvageScan scan = v1 ? salvage_scan(bytes, SalvageLayout{data_start_of(DEEP_V1_FIELD_NAMES, DEEP_V1_FIELDS),
                                                                    DEEP_V1_FIELDS, false, deep_kind_v1})
                                : salvage_scan(bytes, SalvageLayout{data_start_of(DEEP_FIELD_NAMES, DEEP_FIELDS),
                                                                    DEEP_FIELDS, false, deep_kind});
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
    // Records move: the name list goes first, and is made again when next needed.
    names_drop(names_path(name));
    const int fields = v1 ? int{DEEP_V1_FIELDS} : int{DEEP_FIELDS};
    const auto split = [fields](const std::string& record, const char** values) {
        size_t at = 0;
        for (int f = 0; f < fields; ++f) {
            values[f] = record.c_str() + at;
            at += std::strlen(values[f]) + 1;
        }
    };
    // A version 1 set's E record learns its count of files with a CRC here.
    std::map<std::pair<std::string, std::string>, uint32_t> files;
    if (v1) {
        for (const std::string& record : scan.records) {
            const char* values[DEEP_V1_FIELDS];
            split(record, values);
            DeepEntry e;
            entry_of_v1(values, DEEP_V1_FIELDS, &e);
            if (counts_for_dupes(e)) ++files[{e.diskno, e.disktray}];
        }
    }
    bool has_info = false;
    for (const std::string& record : scan.records) {
        const char* values[std::max(int{DEEP_V1_FIELDS}, int{DEEP_FIELDS})];
        split(record, values);
        has_info = has_info || values[DEEP_KIND][0] == static_cast<char>(DeepKind::info);
        if (!v1) {
            if (db_add(db, nullptr, values) != DB_OK) return db_fail_keeping_error(DEEP_FAILED, abandon);
            continue;
        }
        DeepEntry e;
        entry_of_v1(values, DEEP_V1_FIELDS, &e);
        if (e.kind == DeepKind::info) e = info_record(1);
        if (e.kind == DeepKind::end) {
            e.crc_known = true;
            e.crc = files[{e.diskno, e.disktray}];
        }
        if (db_add(db, nullptr, Values(e).list) != DB_OK ||
            (!e.long_name.empty() && listed(static_cast<char>(e.kind)) &&
             db_add(db, nullptr, Values(e, true).list) != DB_OK))
            return db_fail_keeping_error(DEEP_FAILED, abandon);
    }
    if (!has_info && db_add(db, nullptr, Values(info_record(1)).list) != DB_OK)
        return db_fail_keeping_error(DEEP_FAILED, abandon);
    if (add_indexes(db) != 0) return db_fail_keeping_error(DEEP_FAILED, abandon);
    if (db_close(db) != DB_OK) return db_fail_keeping_error(DEEP_FAILED, [&] { db_destroy(temp.c_str()); });

    // The catalogue's results: done and failed are the deep index's too.
    static_assert(int{DEEP_DONE} == int{CATALOG_DONE} && int{DEEP_FAILED} == int{CATALOG_FAILED});
    return catalog_salvage_swap(name, temp, data_backup, index_backup, scan, result);
}
