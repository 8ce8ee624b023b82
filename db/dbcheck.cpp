// The consistency check.  It reads the whole data file, walks every entry of
// the index file through the free-space cursor (whose position no operation
// relies on), and runs the tree's own structural check.
#include "db/dbcheck.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "db/btree.h"
#include "db/btree_internal.h"
#include "db/database_internal.h"
#include "platform/dos.h"

namespace {

struct Record {
    std::string bytes;
    std::vector<uint8_t> seen;  // entries per index number
};

// The order the tree keeps: map entries bytewise, everything else folded.
int mixed_compare(const uint8_t* a, int length_a, const uint8_t* b, int length_b) {
    bool map_a = length_a > 0 && a[0] >= MAP_BY_ADDRESS, map_b = length_b > 0 && b[0] >= MAP_BY_ADDRESS;
    if (map_a && map_b) return key_compare_binary(a, length_a, b, length_b);
    return key_compare_folding(a, length_a, b, length_b);
}

std::string hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    return text;
}

bool read_all(int handle, uint32_t size, std::string* bytes) {
    bytes->assign(size, '\0');
    size_t done = 0;
    return dos_seek(handle, 0, DOS_SEEK_SET, nullptr) == DOSERR_NONE &&
           dos_read(handle, bytes->data(), size, &done) == DOSERR_NONE && done == size;
}

uint32_t be32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | at[3];
}

}  // namespace

bool db_check(DbHandle* db, std::vector<std::string>* faults, DbCheckSummary* summary) {
    *summary = DbCheckSummary {};
    if (!db_live(db)) {
        faults->push_back("not an open database");
        return false;
    }
    size_t faults_before = faults->size();
    auto fault = [&](const std::string& text) { faults->push_back(text); };

    // The data file, slot by slot.
    std::map<int32_t, Record> records;
    std::map<int32_t, int32_t> holes;
    std::string file;
    uint32_t end = 0;
    if (dos_seek(db->data.handle, 0, DOS_SEEK_END, &end) != DOSERR_NONE || !read_all(db->data.handle, end, &file)) {
        fault("the data file cannot be read");
        return false;
    }
    int field_count = db->data.field_count;
    for (uint32_t at = static_cast<uint32_t>(db->data.data_start); at < end;) {
        if (at + SLOT_LENGTH_BYTES > end) {
            fault("data file: a partial length word at " + hex(static_cast<int32_t>(at)));
            break;
        }
        int length = static_cast<int16_t>(static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1]) << 8);
        uint32_t size = static_cast<uint32_t>(length < 0 ? -length : length);
        if (length == 0 || at + SLOT_LENGTH_BYTES + size > end) {
            fault("data file: the slot at " + hex(static_cast<int32_t>(at)) + " (length " + std::to_string(length) +
                  ") breaks the walk");
            break;
        }
        int32_t address = static_cast<int32_t>(at);
        if (length < 0) {
            holes[address] = static_cast<int32_t>(size);
        } else {
            std::string bytes = file.substr(at + SLOT_LENGTH_BYTES, size);
            size_t used = 0;
            int values = 0;
            for (; values < field_count; ++values) {
                size_t nul = bytes.find('\0', used);
                if (nul == std::string::npos) break;
                used = nul + 1;
            }
            if (values < field_count || bytes.size() - used > HOLE_SLACK_BYTES)
                fault("data file: the record at " + hex(address) + " does not hold its " + std::to_string(field_count) +
                      " values");
            records[address] = Record {bytes, std::vector<uint8_t>(MAX_INDEX_NUMBER + 1, 0)};
        }
        at += SLOT_LENGTH_BYTES + size;
    }
    summary->records = static_cast<long>(records.size());
    summary->holes = static_cast<long>(holes.size());

    if (!db->space) {
        fault("the index file is missing or damaged");
        return false;
    }

    // The tree's structure.
    TreeCursor* cursor = db->space;
    KeyCompare own = cursor->compare;
    cursor->compare = mixed_compare;
    std::string problem;
    bool sound = tree_check(cursor, &problem);
    cursor->compare = own;
    if (!sound) {
        fault("index file: " + problem);
        return false;
    }

    // Every entry of the index file.
    std::map<int, IndexHandle*> by_number;
    for (IndexHandle* index : db->indexes) by_number[index->number] = index;
    std::map<int, long> entries;
    std::map<int32_t, int32_t> by_address, by_size;
    std::set<int> defined;
    std::vector<uint8_t> key(static_cast<size_t>(tree_pool_buffer_size()) + 1);
    uint8_t nothing = 0;
    int state = tree_search(cursor, &nothing, 0);
    int32_t reference = 0;
    for (; state == TREE_FOUND || state == TREE_NEAREST || state == TREE_ON_ENTRY; state = tree_next(cursor, &reference)) {
        int length = 0;
        if (tree_current(cursor, &reference) != 1 || tree_key_length(cursor, &length) != 1 ||
            tree_read_key(cursor, key.data(), static_cast<int>(key.size())) != 1) {
            fault("index file: an entry cannot be read");
            break;
        }
        int kind = key[0];
        if (kind == KEY_DEFINITION) {
            defined.insert(reference);
            if (!by_number.count(reference)) fault("index file: the definition of index " + hex(reference) + " has no handle");
        } else if (kind == MAP_BY_ADDRESS) {
            if (length != MAP_BY_ADDRESS_KEY_BYTES) fault("free-space map: a by-address entry of length " + std::to_string(length));
            else by_address[static_cast<int32_t>(be32(key.data() + 1))] = reference;
        } else if (kind == MAP_BY_SIZE) {
            if (length != MAP_BY_SIZE_KEY_BYTES) fault("free-space map: a by-size entry of length " + std::to_string(length));
            else if (by_size.count(reference)) fault("free-space map: two by-size entries for the hole at " + hex(reference));
            else by_size[reference] = key[1] << 8 | key[2];
        } else if (!by_number.count(kind)) {
            fault("index file: an entry of the undefined index " + std::to_string(kind));
        } else {
            ++entries[kind];
            auto record = records.find(reference);
            if (record == records.end()) {
                fault("index " + by_number[kind]->name + ": an entry names " + hex(reference) + ", which is no record");
                continue;
            }
            std::vector<const char*> fields = db_split(record->second.bytes, field_count);
            int expected = db_build_record_key(by_number[kind], fields);
            if (expected < 0 || key_compare_folding(key.data(), length, db_key_buffer().data(), expected) != 0)
                fault("index " + by_number[kind]->name + ": the entry for " + hex(reference) + " has another key");
            ++record->second.seen[static_cast<size_t>(kind)];
        }
    }
    if (state == -1) fault("index file: the walk failed");

    for (const auto& [number, index] : by_number) {
        if (!defined.count(number)) fault("index " + index->name + " has no definition");
        if (number == 0) continue;
        for (const auto& [address, record] : records)
            if (record.seen[static_cast<size_t>(number)] != 1)
                fault("index " + index->name + ": the record at " + hex(address) + " has " +
                      std::to_string(record.seen[static_cast<size_t>(number)]) + " entries");
        summary->entries.emplace_back(index->name, entries[number]);
    }
    if (by_address != holes) fault("free-space map: the by-address entries differ from the data file's holes");
    if (by_size != holes) fault("free-space map: the by-size entries differ from the data file's holes");
    return faults->size() == faults_before;
}
