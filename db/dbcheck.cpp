// The consistency check.  It reads the data file front to back, walks every
// entry of the index file through the free-space cursor (whose position no
// operation relies on), and runs the tree's own structural check.  Both
// sides of each index and of the free-space map are compared as order-free
// fingerprints; only an index whose sides differ is looked at entry by entry
// and record by record, to name what is wrong.
#include "db/dbcheck.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "platform/dos/dos.h"

#include "db/btree.h"
#include "db/btree_internal.h"
#include "db/database_internal.h"

namespace {

// The data file is read in pieces of this size, whatever its length: the
// check keeps no record and no entry, only sums, so its memory stays the
// same for any catalogue (a record is at most 32 KB).
constexpr uint32_t READ_PIECE_BYTES = 1u << 20;
// Records named by index entries are read in smaller pieces: they come in
// key order, from anywhere in the file.
constexpr uint32_t LOOKUP_PIECE_BYTES = 4096;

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

uint64_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A multiset of (bytes, number) pairs as an order-free fingerprint: the
// count and two sums of independent 64-bit hashes.  The same pairs in any
// order give the same fingerprint; a pair more, less or changed gives
// another one, but for odds of about one in 2^128.
struct Fingerprint {
    long count = 0;
    uint64_t sum_a = 0, sum_b = 0;
    // Folded: letters compare without regard to case, as the index keys do.
    void add(const uint8_t* bytes, int length, int32_t number, bool folded) {
        uint64_t a = 0xCBF29CE484222325ULL, b = 0x84222325CBF29CE4ULL;
        for (int i = 0; i < length; ++i) {
            const uint8_t byte = folded ? key_fold(bytes[i]) : bytes[i];
            a = (a ^ byte) * 0x100000001B3ULL;
            b = (b ^ byte) * 0x00000100000001B3ULL + 0x9E3779B97F4A7C15ULL;
        }
        const uint64_t n = static_cast<uint32_t>(number);
        sum_a += mix(a ^ (n * 0x9E3779B97F4A7C15ULL) ^ static_cast<uint64_t>(length) << 48);
        sum_b += mix(b + n + (static_cast<uint64_t>(length) << 32) + 0x632BE59BD9B4E019ULL);
        ++count;
    }
    bool operator==(const Fingerprint& other) const {
        return count == other.count && sum_a == other.sum_a && sum_b == other.sum_b;
    }
};

// Reads the data file front to back through one piece-sized buffer.
struct DataWindow {
    int handle = -1;
    uint32_t end = 0;
    uint32_t piece_bytes = READ_PIECE_BYTES;
    std::string piece;
    uint32_t piece_start = 0;
    // The n bytes at offset (inside the file), or null when they cannot be read.
    const uint8_t* at(uint32_t offset, uint32_t n) {
        if (offset < piece_start || offset + n > piece_start + piece.size()) {
            const uint32_t size = std::min(std::max(piece_bytes, n), end - offset);
            piece.resize(size);
            size_t done = 0;
            piece_start = offset;
            if (dos_seek(handle, offset, DOS_SEEK_SET, nullptr) != DOSERR_NONE ||
                dos_read(handle, piece.data(), size, &done) != DOSERR_NONE || done != size) {
                piece.clear();
                return nullptr;
            }
        }
        return reinterpret_cast<const uint8_t*>(piece.data()) + (offset - piece_start);
    }
};

// The slot at address as a record: its data bytes, or false when the
// address holds no record that fits the file.
bool record_at(DataWindow& data, int32_t address, std::string* bytes) {
    if (address < 0 || static_cast<uint32_t>(address) + SLOT_LENGTH_BYTES > data.end) return false;
    const uint8_t* word = data.at(static_cast<uint32_t>(address), SLOT_LENGTH_BYTES);
    if (!word) return false;
    const int length = static_cast<int16_t>(word[0] | word[1] << 8);
    if (length <= 0 || static_cast<uint32_t>(address) + SLOT_LENGTH_BYTES + static_cast<uint32_t>(length) > data.end)
        return false;
    const uint8_t* body = data.at(static_cast<uint32_t>(address) + SLOT_LENGTH_BYTES, static_cast<uint32_t>(length));
    if (!body) return false;
    bytes->assign(reinterpret_cast<const char*>(body), static_cast<size_t>(length));
    return true;
}

// Walks the tree's entries from the first whose key is not below `from`
// (all of them for an empty key); fn(key, length, reference) returns false
// to stop.  False when an entry could not be read.
template <class Fn>
bool walk_entries(TreeCursor* cursor, const uint8_t* from, int from_length, std::vector<uint8_t>& key, Fn fn) {
    int32_t reference = 0;
    int state = tree_search(cursor, from, from_length);
    for (; state == TREE_FOUND || state == TREE_NEAREST || state == TREE_ON_ENTRY;
         state = tree_next(cursor, &reference)) {
        int length = 0;
        if (tree_current(cursor, &reference) != 1 || tree_key_length(cursor, &length) != 1 ||
            tree_read_key(cursor, key.data(), static_cast<int>(key.size())) != 1)
            return false;
        if (!fn(key.data(), length, reference)) return true;
    }
    return state != -1;
}

// The key of a record's bytes for an index, in the engine's key buffer; its
// length, or -1.
int record_key(const IndexHandle* index, const std::string& bytes, int field_count) {
    const std::vector<const char*> fields = db_split(bytes, field_count);
    return db_build_record_key(index, fields);
}

}  // namespace

bool db_check(DbHandle* db, std::vector<std::string>* faults, DbCheckSummary* summary) {
    *summary = DbCheckSummary{};
    if (!db_live(db)) {
        faults->push_back("not an open database");
        return false;
    }
    size_t faults_before = faults->size();
    auto fault = [&](const std::string& text) { faults->push_back(text); };

    // Which indexes there are, by number.
    std::map<int, IndexHandle*> by_number;
    for (IndexHandle* index : db->indexes) by_number[index->number] = index;
    const int field_count = db->data.field_count;

    // The data file, slot by slot: every record's key in every index and
    // every hole go into fingerprints.
    DataWindow data;
    data.handle = db->data.handle;
    if (dos_seek(db->data.handle, 0, DOS_SEEK_END, &data.end) != DOSERR_NONE) {
        fault("the data file cannot be read");
        return false;
    }
    std::map<int, Fingerprint> from_records;
    Fingerprint holes_by_address, holes_by_size;
    std::string bytes;
    for (uint32_t at = static_cast<uint32_t>(db->data.data_start); at < data.end;) {
        if (at + SLOT_LENGTH_BYTES > data.end) {
            fault("data file: a partial length word at " + hex(static_cast<int32_t>(at)));
            break;
        }
        const uint8_t* word = data.at(at, SLOT_LENGTH_BYTES);
        if (!word) {
            fault("the data file cannot be read");
            return false;
        }
        int length = static_cast<int16_t>(word[0] | word[1] << 8);
        uint32_t size = static_cast<uint32_t>(length < 0 ? -length : length);
        if (length == 0 || at + SLOT_LENGTH_BYTES + size > data.end) {
            fault("data file: the slot at " + hex(static_cast<int32_t>(at)) + " (length " + std::to_string(length) +
                  ") breaks the walk");
            break;
        }
        int32_t address = static_cast<int32_t>(at);
        if (length < 0) {
            uint8_t key[MAP_BY_ADDRESS_KEY_BYTES];
            map_address_key(key, address);
            holes_by_address.add(key, MAP_BY_ADDRESS_KEY_BYTES, static_cast<int32_t>(size), false);
            map_size_key(key, static_cast<int>(size));
            holes_by_size.add(key, MAP_BY_SIZE_KEY_BYTES, address, false);
            ++summary->holes;
        } else {
            if (!record_at(data, address, &bytes)) {
                fault("the data file cannot be read");
                return false;
            }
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
            for (const auto& [number, index] : by_number) {
                if (number == 0) continue;
                const int key_length = record_key(index, bytes, field_count);
                if (key_length < 0) fault("index " + index->name + ": the record at " + hex(address) + " has no key");
                else from_records[number].add(db_key_buffer().data(), key_length, address, true);
            }
            ++summary->records;
        }
        at += SLOT_LENGTH_BYTES + size;
    }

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
    if (!sound) {
        cursor->compare = own;
        fault("index file: " + problem);
        return false;
    }

    // Every entry of the index file.
    std::map<int, Fingerprint> from_entries;
    Fingerprint map_by_address, map_by_size;
    std::set<int> defined;
    std::vector<uint8_t> key(static_cast<size_t>(tree_pool_buffer_size()) + 1);
    const uint8_t nothing = 0;
    const bool walked = walk_entries(cursor, &nothing, 0, key, [&](const uint8_t* k, int length, int32_t reference) {
        const int kind = k[0];
        if (kind == KEY_DEFINITION) {
            defined.insert(reference);
            if (!by_number.count(reference))
                fault("index file: the definition of index " + hex(reference) + " has no handle");
        } else if (kind == MAP_BY_ADDRESS) {
            if (length != MAP_BY_ADDRESS_KEY_BYTES)
                fault("free-space map: a by-address entry of length " + std::to_string(length));
            else map_by_address.add(k, length, reference, false);
        } else if (kind == MAP_BY_SIZE) {
            if (length != MAP_BY_SIZE_KEY_BYTES)
                fault("free-space map: a by-size entry of length " + std::to_string(length));
            else map_by_size.add(k, length, reference, false);
        } else if (!by_number.count(kind)) {
            fault("index file: an entry of the undefined index " + std::to_string(kind));
        } else {
            from_entries[kind].add(k, length, reference, true);
        }
        return true;
    });
    if (!walked) fault("index file: an entry cannot be read");

    for (const auto& [number, index] : by_number) {
        if (!defined.count(number)) fault("index " + index->name + " has no definition");
        if (number == 0) continue;
        const Fingerprint& entries = from_entries[number];
        summary->entries.emplace_back(index->name, entries.count);
        if (entries == from_records[number]) continue;
        // The index differs from the records: its entries are looked at one
        // by one against the records they name, then every record is looked
        // for in the index.
        const size_t found_before = faults->size();
        const uint8_t first = static_cast<uint8_t>(number);
        std::string record;
        DataWindow lookup = data;
        lookup.piece_bytes = LOOKUP_PIECE_BYTES;
        walk_entries(cursor, &first, 1, key, [&](const uint8_t* k, int length, int32_t reference) {
            if (k[0] != first) return false;
            if (!record_at(lookup, reference, &record)) {
                fault("index " + index->name + ": an entry names " + hex(reference) + ", which is no record");
                return true;
            }
            const int expected = record_key(index, record, field_count);
            if (expected < 0 || key_compare_folding(k, length, db_key_buffer().data(), expected) != 0)
                fault("index " + index->name + ": the entry for " + hex(reference) + " has another key");
            return true;
        });
        for (uint32_t at = static_cast<uint32_t>(db->data.data_start); at + SLOT_LENGTH_BYTES <= data.end;) {
            const uint8_t* word = data.at(at, SLOT_LENGTH_BYTES);
            const int length = word ? static_cast<int16_t>(word[0] | word[1] << 8) : 0;
            if (length == 0) break;
            const int32_t address = static_cast<int32_t>(at);
            at += SLOT_LENGTH_BYTES + static_cast<uint32_t>(length < 0 ? -length : length);
            if (length < 0 || !record_at(data, address, &record)) continue;
            const int expected = record_key(index, record, field_count);
            int32_t found = 0;
            if (expected >= 0 &&
                tree_search_exact(cursor, db_key_buffer().data(), expected, address, &found) != TREE_FOUND)
                fault("index " + index->name + ": the record at " + hex(address) + " has no entry");
        }
        if (faults->size() == found_before)
            fault("index " + index->name + ": its " + std::to_string(entries.count) + " entries differ from the " +
                  std::to_string(from_records[number].count) + " records");
    }
    cursor->compare = own;
    if (!(map_by_address == holes_by_address))
        fault("free-space map: the by-address entries differ from the data file's holes");
    if (!(map_by_size == holes_by_size)) fault("free-space map: the by-size entries differ from the data file's holes");
    return faults->size() == faults_before;
}
