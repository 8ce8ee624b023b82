// Index creation over the existing records, a fresh index file, and the
// record-by-record copy of a database, all reporting progress through one
// callback.  Both build indexes the same way: every record's key is
// gathered, the keys are sorted in the tree's order, and the tree is loaded
// from them in one pass (an index added to a database that holds records is
// merged with the file's present entries), which gives the same entries in
// the same order as inserting each key in turn.
#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/dos/dos.h"
#include "platform/host/work_memory.h"

#include "db/btree.h"
#include "db/database.h"
#include "db/database_internal.h"
#include "db/dbname.h"

namespace {

DbProgress g_progress = nullptr;

void report(int32_t record_number) {
    if (g_progress) g_progress(record_number);
}

// The smallest index number no index of the database uses; 0 when none is free.
int free_index_number(const DbHandle* db) {
    for (int number = 1; number <= MAX_INDEX_NUMBER; ++number) {
        bool used = std::any_of(db->indexes.begin(), db->indexes.end(),
                                [number](const IndexHandle* index) { return index->number == number; });
        if (!used) return number;
    }
    return 0;
}

// ---- the copy's indexes, loaded sorted ------------------------------------------

// One index of the copy's target: every record's key, to be sorted and
// loaded into the new index file in one pass.  The lists of a large copy
// take most of its memory, and fresh memory is dear, so they are lean.
// Records are numbered in the order they are placed (their places; the
// copy keeps their addresses once for all lists), and most records repeat
// the key of the record before them in most indexes:
// - `runs` holds each run of records in a row with the same key bytes;
// - `bytes` holds each run's key, after its length as a 16-bit number in
//   the host's order.
// Once sorted, `runs` is in the tree's order and `bytes` holds each
// distinct key once, in that order; runs with the same key bytes point at
// the same bytes.
struct KeyRun {
    uint32_t place;  // of the first record
    uint32_t count;  // records in the run
    uint32_t at;     // the key's first byte in `bytes`
};
// The lists run to many megabytes: work memory spares the faults.
template <class T>
using WorkVector = std::vector<T, WorkAllocator<T>>;

constexpr size_t LENGTH_BYTES = sizeof(uint16_t);

struct IndexKeys {
    IndexHandle* index = nullptr;
    WorkVector<uint8_t> bytes;  // the keys in bytes[0, used); the rest is room
    size_t used = 0;
    WorkVector<KeyRun> runs;
};

uint16_t key_length_at(const uint8_t* bytes, uint32_t at) {
    uint16_t length = 0;
    std::memcpy(&length, bytes + at - LENGTH_BYTES, LENGTH_BYTES);
    return length;
}

// Bytes 1 up to here go into a key's prefix.
constexpr size_t PREFIX_END = 9;

// Eight key bytes from `from` on, folded, big-endian, zeros past the end.
uint64_t prefix_of(const uint8_t* key, size_t length, size_t from) {
    uint64_t prefix = 0;
    for (size_t i = from; i < from + 8; ++i) prefix = prefix << 8 | (i < length ? key_fold(key[i]) : 0);
    return prefix;
}

// Appends the key of a record's values (lengths[f] the length of values[f],
// or null: each up to its NUL, and the key ends at the first null value) for
// the list's index, the record at `place`, the next after the last one
// keyed.  0, or the error of a key that is not kept: 11 when it is longer
// than key_size, 9 when longer than `longest` (what the tree takes).  The
// key is built in the list's room, grown first to hold the longest key, and
// kept only when it differs from the key before.  Any thread may key its
// own lists.
int add_record_key(IndexKeys* list, const char* const* values, const uint32_t* lengths, int field_count,
                   size_t key_size, size_t longest, uint32_t place) {
    constexpr size_t GROWTH_BYTES = 64 * 1024;
    if (list->bytes.size() - list->used < LENGTH_BYTES + key_size)
        list->bytes.resize(std::max(list->bytes.size() + GROWTH_BYTES, list->used + LENGTH_BYTES + key_size));
    uint8_t* const start = list->bytes.data();
    uint8_t* key = start + list->used + LENGTH_BYTES;
    const int length = db_record_key_into(list->index, values, lengths, field_count, key, key_size);
    if (length < 0) return DBERR_KEY_TOO_LONG;
    if (static_cast<size_t>(length) > longest) return db_tree_error();
    if (!list->runs.empty()) {
        KeyRun& last = list->runs.back();
        assert(last.place + last.count == place);
        if (key_length_at(start, last.at) == length &&
            std::memcmp(start + last.at, key, static_cast<size_t>(length)) == 0) {
            ++last.count;
            return 0;
        }
    }
    const uint16_t stored_length = static_cast<uint16_t>(length);
    std::memcpy(key - LENGTH_BYTES, &stored_length, LENGTH_BYTES);
    list->runs.push_back(KeyRun{place, 1, static_cast<uint32_t>(list->used + LENGTH_BYTES)});
    list->used += LENGTH_BYTES + static_cast<size_t>(length);
    return 0;
}

// After the first records, room for the keys of all of them, judged from how
// far into the source file the sample reached: the lists then grow without
// copying themselves over and over.
constexpr int32_t RESERVE_SAMPLE = 1000;

double reserve_scale(uint64_t sample_end, uint64_t file_end) {
    if (sample_end == 0 || file_end <= sample_end) return 0;
    return static_cast<double>(file_end) / static_cast<double>(sample_end) * 1.05;
}

void reserve_keys(IndexKeys* list, double scale) {
    if (scale <= 0) return;
    list->bytes.reserve(static_cast<size_t>(static_cast<double>(list->used) * scale));
    list->runs.reserve(static_cast<size_t>(static_cast<double>(list->runs.size()) * scale));
}

// A run as the sort moves it: its key's first sixteen bytes after the
// index number, folded, the run's number in the list, and the key's length.
// Runs are numbered in placing order and never interleave, so their numbers
// also order equal keys by address.  The sort reads only these: going to the
// key's bytes costs a cache miss a key.
struct SortRef {
    uint64_t prefix;  // bytes 1..8 folded, big-endian, zeros past the end: most orders end here
    uint64_t second;  // bytes 9..16 the same way
    uint32_t run;
    uint32_t length;
};

// Bytes 1 up to here go into a key's prefix, and up to the second end into
// its second prefix.
constexpr size_t SECOND_END = PREFIX_END + 8;

// The sort's buffers, kept by a thread from one list to the next.
struct SortScratch {
    WorkVector<SortRef> refs, other;
    WorkVector<KeyRun> runs;
};

// Sorted by prefix, then second prefix, with a stable radix sort: equal
// prefixes stay in placing order.  Digits that all keys share cost only
// their count.
void radix_sort(WorkVector<SortRef>& refs, WorkVector<SortRef>& other) {
    other.resize(refs.size());
    constexpr int DIGIT_BITS = 16;
    constexpr size_t DIGITS = size_t{1} << DIGIT_BITS;
    std::vector<uint32_t> counts(DIGITS);
    for (int pass = 0; pass < 8; ++pass) {
        const int shift = pass % 4 * DIGIT_BITS;
        auto digit = [pass, shift](const SortRef& ref) {
            return ((pass < 4 ? ref.second : ref.prefix) >> shift) & (DIGITS - 1);
        };
        std::fill(counts.begin(), counts.end(), 0);
        for (const SortRef& ref : refs) ++counts[digit(ref)];
        if (refs.empty() || counts[digit(refs[0])] == refs.size()) continue;
        uint32_t total = 0;
        for (uint32_t& count : counts) {
            uint32_t here = count;
            count = total;
            total += here;
        }
        for (const SortRef& ref : refs) other[counts[digit(ref)]++] = ref;
        refs.swap(other);
    }
}

// Keys with equal prefixes are ordered by length where the prefixes hold
// them whole (they differ in nothing else), else by the whole key; equal
// keys by placing order.
void order_equal_prefixes(const IndexKeys& list, WorkVector<SortRef>& refs) {
    const uint8_t* bytes = list.bytes.data();
    auto key_of = [&list, bytes](const SortRef& ref) { return bytes + list.runs[ref.run].at; };
    auto by_length = [](const SortRef& a, const SortRef& b) { return a.length < b.length; };
    auto by_key = [&key_of](const SortRef& a, const SortRef& b) {
        int order = key_compare_folding(key_of(a), static_cast<int>(a.length), key_of(b), static_cast<int>(b.length));
        return order != 0 ? order < 0 : a.run < b.run;
    };
    for (size_t run = 0; run < refs.size();) {
        size_t end = run + 1;
        bool whole = refs[run].length <= SECOND_END;
        while (end < refs.size() && refs[end].prefix == refs[run].prefix && refs[end].second == refs[run].second) {
            whole = whole && refs[end].length <= SECOND_END;
            ++end;
        }
        auto first = refs.begin() + static_cast<long>(run), last = refs.begin() + static_cast<long>(end);
        if (end - run > 1) {
            if (whole) {
                if (!std::is_sorted(first, last, by_length)) std::stable_sort(first, last, by_length);
            } else if (!std::is_sorted(first, last, by_key)) {
                std::sort(first, last, by_key);
            }
        }
        run = end;
    }
}

// Puts the list's runs in the tree's order: the key under folding, then the
// record address.  The first key byte (the index number) is the same for the
// whole list.  Afterwards the keys' bytes are laid out in the new order,
// each distinct key once, so loading reads them front to back.
void sort_keys(IndexKeys* list, SortScratch* scratch) {
    const WorkVector<KeyRun>& runs = list->runs;
    const uint8_t* from = list->bytes.data();
    WorkVector<SortRef>& refs = scratch->refs;
    refs.resize(runs.size());
    for (size_t r = 0; r < runs.size(); ++r) {
        const uint8_t* key = from + runs[r].at;
        const uint16_t length = key_length_at(from, runs[r].at);
        refs[r] = SortRef{prefix_of(key, length, 1), length > PREFIX_END ? prefix_of(key, length, PREFIX_END) : 0,
                          static_cast<uint32_t>(r), length};
    }
    radix_sort(refs, scratch->other);
    order_equal_prefixes(*list, refs);
    WorkVector<KeyRun>& sorted = scratch->runs;
    sorted.resize(runs.size());
    WorkVector<uint8_t> bytes;
    bytes.reserve(list->used);  // each key of `from` comes at most once
    uint32_t last_at = 0;
    // The runs now go in key order, their bytes all over the list: the
    // ones a few steps ahead are fetched while this one is copied.
    constexpr size_t AHEAD = 8;
    for (size_t r = 0; r < refs.size(); ++r) {
        if (r + AHEAD < refs.size()) __builtin_prefetch(from + runs[refs[r + AHEAD].run].at);
        const KeyRun& run = runs[refs[r].run];
        const uint16_t length = static_cast<uint16_t>(refs[r].length);
        if (r == 0 || key_length_at(bytes.data(), last_at) != length ||
            std::memcmp(bytes.data() + last_at, from + run.at, length) != 0) {
            bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&length),
                         reinterpret_cast<const uint8_t*>(&length) + LENGTH_BYTES);
            last_at = static_cast<uint32_t>(bytes.size());
            bytes.insert(bytes.end(), from + run.at, from + run.at + length);
        }
        sorted[r] = KeyRun{run.place, run.count, last_at};
    }
    list->runs.swap(sorted);
    list->bytes.swap(bytes);
    list->used = list->bytes.size();
}

// Loading works when the index numbers order the key spaces as the tree's
// comparison does (numbers below the letters) and the new index file holds
// nothing but definitions.
bool can_load(const DbHandle* to) {
    if (!to->definitions) return false;
    for (const IndexHandle* index : to->indexes)
        if (index->number != 0 && (index->number <= KEY_DEFINITION || index->number >= 'A')) return false;
    return true;
}

// What adding a record with values of these lengths to `to` would report
// for its keys: 11 for a key longer than the key buffer, 9 for one the tree
// refuses, that of the last failing index in the order db_add takes them;
// 0 when every key fits.
int keys_refused(const DbHandle* to, const uint32_t* lengths, int longest_key) {
    const size_t buffer = db_key_buffer().size();
    int error = 0;
    for (const IndexHandle* index : to->indexes) {
        if (index->number == 0) continue;
        size_t length = 1;
        for (int field : index->key_fields) length += lengths[field] + 1;
        if (length > buffer) error = DBERR_KEY_TOO_LONG;
        else if (length > static_cast<size_t>(longest_key)) error = db_tree_error();
    }
    return error;
}

// ---- the copy's keys, gathered on two threads -----------------------------------

// Records for the helper thread: their bytes (each record all its values
// with their NULs) back to back, where each record's bytes end, the lengths
// of its values, and the first record's place.
struct RecordBatch {
    std::string bytes;
    std::vector<uint32_t> ends;
    std::vector<uint32_t> lengths;  // each record's value lengths
    uint32_t first_place = 0;
    double reserve_scale = 0;  // after this batch the helper's lists take room for this many times their keys
};

constexpr size_t BATCH_BYTES = 64 * 1024;
constexpr size_t BATCHES_QUEUED = 8;

// The copy's keys for every index of the target, gathered by the copy's
// thread and a helper thread.
//
// 1. While the source is read, the copy's thread keys each record for its
//    own share of the indexes and hands the records on in batches; the
//    helper keys them for the other share, batch by batch in the order the
//    records were placed.  Every list so holds its runs in placing order,
//    as on one thread, and `addresses` (the copy's thread's alone) gives
//    each place its record's address.
// 2. Then both threads sort lists, lowest index number first (sorting also
//    lays each list's distinct keys out in order), and the copy's thread
//    loads each list into the index file once it is sorted.
// 3. Only the copy's thread touches files and engine state.  The helper
//    touches its share of the lists, the batches it takes, the lists it
//    sorts, and the fields marked "under lock" only while holding `lock`.
// Without a helper (the host would not start one) the copy's thread keys
// every list itself and sorts them all.
struct CopyKeys {
    std::vector<IndexKeys> lists;  // in index number order
    std::vector<IndexKeys*> own, helped;
    int field_count = 0;
    size_t key_size = 0;
    RecordBatch batch;              // being filled
    WorkVector<int32_t> addresses;  // of each record in the copy, by place
    bool reserve_helped = false;    // the next batch carries the helper's room
    std::thread helper;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<RecordBatch> queued;  // under lock
    std::vector<RecordBatch> spare;  // under lock
    bool input_done = false;         // under lock: no more batches come
    bool keying_done = false;        // under lock: the helper has keyed every batch
    bool stop = false;               // under lock: the copy gives up
    bool too_long = false;           // under lock: a key was too long for the helper
    bool no_memory = false;          // under lock: the helper ran out of memory
    size_t next_sort = 0;            // under lock: the next list nobody sorts yet
    std::vector<char> sorted;        // under lock

    ~CopyKeys() {
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        changed.notify_all();
        if (helper.joinable()) helper.join();
    }
};

// The helper's keys for one batch; false when a key was too long.
bool key_batch(CopyKeys* keys, const RecordBatch& batch, std::vector<const char*>* values) {
    const size_t field_count = values->size();
    uint32_t start = 0;
    for (size_t record = 0; record < batch.ends.size(); ++record) {
        const uint32_t* lengths = batch.lengths.data() + record * field_count;
        const char* value = batch.bytes.data() + start;
        for (size_t i = 0; i < field_count; ++i) {
            (*values)[i] = value;
            value += lengths[i] + 1;
        }
        for (IndexKeys* list : keys->helped)
            if (add_record_key(list, values->data(), lengths, keys->field_count, keys->key_size, keys->key_size,
                               batch.first_place + static_cast<uint32_t>(record)))
                return false;
        start = batch.ends[record];
    }
    for (IndexKeys* list : keys->helped) reserve_keys(list, batch.reserve_scale);
    return true;
}

// Sorts the next list nobody has taken; false when none is left or the copy
// gives up.  Called and returns holding the lock.
bool sort_next(CopyKeys* keys, std::unique_lock<std::mutex>& guard, SortScratch* scratch) {
    if (keys->stop || keys->next_sort >= keys->lists.size()) return false;
    size_t list = keys->next_sort++;
    guard.unlock();
    sort_keys(&keys->lists[list], scratch);
    guard.lock();
    keys->sorted[list] = 1;
    keys->changed.notify_all();
    return true;
}

// Why the helper gave up, as the copy's failure: 5 or 11.  Holding the lock.
int helper_failure(const CopyKeys* keys) { return db_fail(keys->no_memory ? DBERR_NO_MEMORY : DBERR_KEY_TOO_LONG); }

void helper_main(CopyKeys* keys) {
    std::unique_lock<std::mutex> guard(keys->lock);
    try {
        std::vector<const char*> values(static_cast<size_t>(keys->field_count));
        for (;;) {
            keys->changed.wait(guard, [keys] { return keys->stop || keys->input_done || !keys->queued.empty(); });
            if (keys->stop || keys->queued.empty()) break;
            RecordBatch batch = std::move(keys->queued.front());
            keys->queued.pop_front();
            keys->changed.notify_all();
            guard.unlock();
            bool keyed = key_batch(keys, batch, &values);
            guard.lock();
            keys->spare.push_back(std::move(batch));
            if (!keyed) {
                keys->too_long = true;
                break;
            }
        }
        keys->keying_done = true;
        keys->changed.notify_all();
        if (keys->too_long) return;
        SortScratch scratch;
        while (sort_next(keys, guard, &scratch)) {}
    } catch (const std::bad_alloc&) {
        if (!guard.owns_lock()) guard.lock();
        keys->no_memory = true;
        keys->keying_done = true;
        keys->changed.notify_all();
    }
}

// Lists for every index of the target but the Physical Index; the helper
// takes five of each six, as the copy's thread also reads, splits and
// writes every record (measured on the 11 indexes of a catalogue, this
// keeps both threads busy).
void start_keys(CopyKeys* keys, const DbHandle* to) {
    for (IndexHandle* index : to->indexes)
        if (index->number != 0) keys->lists.emplace_back().index = index;
    std::sort(keys->lists.begin(), keys->lists.end(),
              [](const IndexKeys& a, const IndexKeys& b) { return a.index->number < b.index->number; });
    keys->sorted.assign(keys->lists.size(), 0);
    keys->field_count = to->data.field_count;
    // A key's length must fit its 16-bit field; a longer one fails the copy
    // as too long (records are shorter than that anyway).
    keys->key_size = std::min<size_t>(db_key_buffer().size(), UINT16_MAX);
    for (size_t i = 0; i < keys->lists.size(); ++i) (i % 6 == 0 ? keys->own : keys->helped).push_back(&keys->lists[i]);
    if (keys->helped.empty()) return;
    try {
        keys->helper = std::thread(helper_main, keys);
    } catch (const std::system_error&) {
        keys->own.insert(keys->own.end(), keys->helped.begin(), keys->helped.end());
        keys->helped.clear();
    }
}

// Hands the filled batch to the helper; false with DbError when the helper
// has failed.
bool post_batch(CopyKeys* keys) {
    std::unique_lock<std::mutex> guard(keys->lock);
    keys->changed.wait(guard,
                       [keys] { return keys->queued.size() < BATCHES_QUEUED || keys->too_long || keys->no_memory; });
    if (keys->too_long || keys->no_memory) return helper_failure(keys), false;
    keys->queued.push_back(std::move(keys->batch));
    keys->batch = RecordBatch{};
    if (!keys->spare.empty()) {
        keys->batch = std::move(keys->spare.back());
        keys->spare.pop_back();
        keys->batch.bytes.clear();
        keys->batch.ends.clear();
        keys->batch.lengths.clear();
        keys->batch.reserve_scale = 0;
    }
    keys->changed.notify_all();
    return true;
}

// Keys one record placed in the copy at `address`: the own share at once,
// the helper's share through a batch.  `record` is the record's bytes, all
// its values with their NULs, and lengths[f] the length of values[f];
// `source_scale` is reserve_scale() for how far the source has been read,
// or 0.  False with DbError on failure.
bool key_record(CopyKeys* keys, const char* const* values, const uint32_t* lengths, const std::string& record,
                int32_t address, double source_scale) {
    const uint32_t place = static_cast<uint32_t>(keys->addresses.size());
    keys->addresses.push_back(address);
    for (IndexKeys* list : keys->own)
        if (add_record_key(list, values, lengths, keys->field_count, keys->key_size, keys->key_size, place) != 0)
            return db_fail(DBERR_KEY_TOO_LONG), false;
    if (keys->addresses.size() == RESERVE_SAMPLE && source_scale > 0) {
        for (IndexKeys* list : keys->own) reserve_keys(list, source_scale);
        keys->addresses.reserve(static_cast<size_t>(static_cast<double>(keys->addresses.size()) * source_scale));
        keys->reserve_helped = true;
    }
    if (keys->helped.empty()) return true;
    RecordBatch& batch = keys->batch;
    if (batch.ends.empty()) batch.first_place = place;
    batch.bytes += record;
    batch.ends.push_back(static_cast<uint32_t>(batch.bytes.size()));
    batch.lengths.insert(batch.lengths.end(), lengths, lengths + keys->field_count);
    if (batch.bytes.size() < BATCH_BYTES) return true;
    if (keys->reserve_helped) {
        batch.reserve_scale = source_scale;
        keys->reserve_helped = false;
    }
    return post_batch(keys);
}

// Every record is keyed: the last batch goes, and the helper finishes.
// False with DbError (5, 11) when it failed.
bool finish_keying(CopyKeys* keys) {
    if (!keys->helped.empty() && !keys->batch.ends.empty() && !post_batch(keys)) return false;
    std::unique_lock<std::mutex> guard(keys->lock);
    keys->input_done = true;
    keys->changed.notify_all();
    if (!keys->helper.joinable()) keys->keying_done = true;
    keys->changed.wait(guard, [keys] { return keys->keying_done; });
    if (keys->too_long || keys->no_memory) return helper_failure(keys), false;
    return true;
}

// Waits until the list is sorted, sorting lists meanwhile; false (5) when
// the helper ran out of memory.
bool await_sorted(CopyKeys* keys, size_t list, SortScratch* scratch) {
    std::unique_lock<std::mutex> guard(keys->lock);
    for (;;) {
        if (keys->no_memory) return db_fail(DBERR_NO_MEMORY), false;
        if (keys->sorted[list]) return true;
        if (!sort_next(keys, guard, scratch)) keys->changed.wait(guard);
    }
}

// Loads a sorted list's entries, addresses[place] the address of the record
// at each place.  1, or -1 (9).
int load_runs(TreeLoad* load, const IndexKeys& list, const int32_t* addresses) {
    for (size_t r = 0; r < list.runs.size(); ++r) {
        const KeyRun& run = list.runs[r];
        const bool repeated = r > 0 && list.runs[r - 1].at == run.at;
        int loaded = repeated ? tree_load_repeat(load, addresses[run.place])
                              : tree_load_add(load, list.bytes.data() + run.at,
                                              key_length_at(list.bytes.data(), run.at), addresses[run.place]);
        for (uint32_t place = run.place + 1; loaded == 1 && place < run.place + run.count; ++place)
            loaded = tree_load_repeat(load, addresses[place]);
        if (loaded != 1) return db_fail(DBERR_INDEX_FILE);
    }
    return 1;
}

// Loads every list, in index number order, as each is sorted.  1, or -1
// with DbError (5, 9).
int load_lists(TreeLoad* load, CopyKeys* keys) {
    SortScratch scratch;
    for (size_t i = 0; i < keys->lists.size(); ++i) {
        if (!await_sorted(keys, i, &scratch)) return -1;
        IndexKeys& list = keys->lists[i];
        if (load_runs(load, list, keys->addresses.data()) != 1) return -1;
        IndexHandle* index = list.index;
        list = IndexKeys{};  // its memory goes back at once
        list.index = index;
    }
    return 1;
}

// Builds the target's index file from the keys: its definitions, then every
// index in number order.  1, or -1 (5, 9).  A load that fails, running out
// of memory included, is given up.
int load_indexes(DbHandle* to, CopyKeys* keys) {
    TreeLoad* load = tree_load_begin(to->definitions);
    if (!load) return db_fail(DBERR_INDEX_FILE);
    int result = -1;
    try {
        result = load_lists(load, keys);
    } catch (const std::bad_alloc&) {
        result = db_fail(DBERR_NO_MEMORY);
    }
    if (result != 1) {
        tree_load_cancel(load);
        return -1;
    }
    if (tree_load_end(load) != 1) return db_fail(DBERR_INDEX_FILE);
    for (IndexHandle* index : to->indexes) index->state = DB_BEFORE_FIRST;
    return 1;
}
// Builds a new index over every record: walks the data file in storage
// order (the Physical Index's position follows the walk and ends after the
// last record), keys each record, sorts the keys, and loads them into the
// index file together with its present entries, each page written once.
// 1, or -1: a record that cannot be read or keyed is left out and gives
// DbError (7, 11, or 9 for a key the tree refuses), the walk goes on; a
// failed walk ends the build; a failed sort or load gives 5 or 9.
int build(DbHandle* db, IndexHandle* index) {
    IndexHandle* physical = db_physical(db);
    const int longest_key = tree_longest_key(index->cursor);
    if (!physical || longest_key < 0) return db_fail(DBERR_INDEX_FILE);
    const int field_count = db->data.field_count;
    const size_t key_size = std::min<size_t>(db_key_buffer().size(), UINT16_MAX);
    int error = 0;
    try {
        IndexKeys list;
        list.index = index;
        WorkVector<int32_t> addresses;
        std::vector<const char*> values(static_cast<size_t>(field_count));
        std::vector<uint32_t> lengths(static_cast<size_t>(field_count));
        std::string bytes;
        SlotScan scan;
        for (int32_t count = 0;;) {
            int32_t address = 0;
            bool complete = false;
            int state = data_scan(&db->data, &scan, &address, &bytes, &complete);
            if (state == DB_AFTER_LAST) break;
            if (state != DB_ON_RECORD) return -1;
            physical->position = address;
            physical->state = DB_ON_RECORD;
            int refused = DBERR_DATA_IO;
            if (complete && data_split_values(bytes, field_count, values.data(), lengths.data())) {
                refused = add_record_key(&list, values.data(), lengths.data(), field_count, key_size,
                                         static_cast<size_t>(longest_key), static_cast<uint32_t>(addresses.size()));
            } else if (complete) {
                // Not exactly its values: keyed as it reads, up to a missing value.
                std::vector<const char*> fields = db_split(bytes, field_count);
                refused = add_record_key(&list, fields.data(), nullptr, field_count, key_size,
                                         static_cast<size_t>(longest_key), static_cast<uint32_t>(addresses.size()));
            }
            if (refused == 0) addresses.push_back(address);
            else error = refused;
            report(++count);
        }
        physical->position = 0;
        physical->state = DB_AFTER_LAST;
        if (!list.runs.empty()) {
            SortScratch scratch;
            sort_keys(&list, &scratch);
            TreeLoad* load = tree_load_begin(index->cursor);
            if (!load) return db_fail(tree_status().kind == TREE_NO_MEMORY ? DBERR_NO_MEMORY : DBERR_INDEX_FILE);
            int loaded = -1;
            try {
                loaded = load_runs(load, list, addresses.data());
            } catch (const std::bad_alloc&) {
                DbError = DBERR_NO_MEMORY;
            }
            if (loaded != 1) {
                const int failure = DbError;
                tree_load_cancel(load);
                return db_fail(failure);
            }
            if (tree_load_end(load) != 1) return db_fail(DBERR_INDEX_FILE);
        }
    } catch (const std::bad_alloc&) {
        return db_fail(DBERR_NO_MEMORY);
    }
    DbError = error;
    return error ? -1 : 1;
}

}  // namespace

int db_create_index_file(const char* path, int block_size) {
    TreeCursor* tree = tree_create(path, key_compare_folding, block_size);
    if (!tree) return db_fail(tree_status().kind == TREE_BLOCK_TOO_LARGE ? DBERR_BLOCK_TOO_LARGE : DBERR_INDEX_FILE);
    static const char definition[] = "\0Physical Index";
    int inserted = tree_insert(tree, definition, sizeof definition, 0, false);
    int kind = tree_status().kind;
    if (tree_close(tree) != 1 || inserted != 1) {
        dos_delete(path);
        return db_fail(kind == TREE_NO_MEMORY ? DBERR_NO_MEMORY : DBERR_INDEX_FILE);
    }
    return 1;
}

DbProgress db_set_progress(DbProgress progress) {
    g_progress = progress;
    return progress;
}

int db_add_index(DbHandle* db, const char* name, const char* const* key_fields) {
    DbError = 0;
    if (!db_live(db)) return db_fail(DBERR_BAD_DB_HANDLE);
    for (IndexHandle* index : db->indexes)
        if (db_same_name(index->name, name)) return db_fail(DBERR_INDEX_EXISTS);
    std::string definition(1, static_cast<char>(KEY_DEFINITION));
    definition.append(name).push_back('\0');
    for (int i = 0; key_fields[i]; ++i) {
        bool known = false;
        for (const std::string& field : db->data.names) known = known || db_same_name(field, key_fields[i]);
        if (!known) return db_fail(DBERR_NOT_A_FIELD);
        definition.append(key_fields[i]).push_back('\0');
    }
    if (definition.size() > db_key_buffer().size()) return db_fail(DBERR_KEY_TOO_LONG);
    int number = free_index_number(db);
    if (number == 0) return db_fail(DBERR_NO_INDEX_NUMBER);
    if (!db->definitions) return db_fail(DBERR_INDEX_FILE);
    if (db_mark_in_use(db) != 1) return -1;
    if (tree_insert(db->definitions, definition.data(), static_cast<int>(definition.size()), number, false) != 1)
        return db_fail(DBERR_INDEX_FILE);
    IndexHandle* index = db_make_index(db, reinterpret_cast<const uint8_t*>(definition.data()),
                                       static_cast<int>(definition.size()), number);
    if (!index) return -1;
    db->indexes.insert(db->indexes.begin(), index);
    if (build(db, index) != 1) return -1;
    if (ix_first(db, index) == -1) return -1;
    DbError = 0;
    return 1;
}

int db_new_index_file(DbHandle* db, int block_size, int replace) {
    DbError = 0;
    if (!db_live(db)) return db_fail(DBERR_BAD_DB_HANDLE);
    char index_path[DB_PATH_SIZE];
    std::snprintf(index_path, sizeof index_path, "%s", db->data_path.c_str());
    if (!db_set_extension(index_path, sizeof index_path, ".IDX")) return db_fail(DBERR_BAD_NAME);
    if (db_close_index_part(db) != 1) DbError = 0;
    uint8_t attributes = 0;
    if (dos_get_attributes(index_path, &attributes) == DOSERR_NONE && replace != 1)
        return db_fail(DBERR_INDEX_FILE_EXISTS);
    if (db_create_index_file(index_path, block_size) != 1) return -1;
    if (db_open_index_part(db) != 1) return -1;
    // The holes the data file has are mapped again, so that their space is
    // reused and the map describes the file.
    if (db_mark_in_use(db) != 1 || data_map_holes(&db->data, db->space) != 1) return -1;
    return 1;
}

int db_copy(const char* source, const char* target, const char* index_name, int block_size) {
    DbError = 0;
    char source_path[DB_PATH_SIZE], target_path[DB_PATH_SIZE];
    std::string source_name = source ? source : "", target_name = target ? target : "";
    if (!db_data_path(source_name.data(), source_path, DB_PATH_SIZE) ||
        !db_data_path(target_name.data(), target_path, DB_PATH_SIZE))
        return db_fail(DBERR_BAD_NAME);
    if (std::strcmp(source_path, target_path) == 0) return db_fail(DBERR_COPY_TO_ITSELF);
    DbHandle* from = db_open(source);
    if (!from) return -1;
    bool downgraded = DbError != 0;
    IndexHandle* walk = db_physical(from);
    if (index_name && !downgraded) walk = db_index(from, index_name);
    if (!walk) {
        int error = DbError ? DbError : DBERR_INDEX_FILE;
        db_close(from);
        return db_fail(error);
    }
    if (block_size == 0) {
        char index_path[DB_PATH_SIZE];
        std::snprintf(index_path, sizeof index_path, "%s", source_path);
        db_set_extension(index_path, sizeof index_path, ".IDX");
        block_size = downgraded ? -1 : tree_block_size(index_path);
        if (block_size < 0) block_size = 512;
    }
    DbHandle* to = db_create(target, block_size, db_field_names(from));
    if (!to) {
        int error = DbError;
        db_close(from);
        return db_fail(error);
    }
    std::vector<IndexHandle*> indexes = from->indexes;
    std::sort(indexes.begin(), indexes.end(),
              [](const IndexHandle* a, const IndexHandle* b) { return a->number < b->number; });
    DbProgress progress = g_progress;
    g_progress = nullptr;
    int result = 1;
    for (IndexHandle* index : indexes) {
        if (index->name == DB_PHYSICAL_INDEX) continue;
        std::vector<const char*> key_fields;
        for (int field : index->key_fields) key_fields.push_back(from->data.names[static_cast<size_t>(field)].c_str());
        key_fields.push_back(nullptr);
        if (db_add_index(to, index->name.c_str(), key_fields.data()) != DB_OK) {
            result = -1;
            break;
        }
    }
    g_progress = progress;
    int error = result == 1 ? 0 : DbError;
    if (result == 1) {
        int field_count = from->data.field_count;
        std::vector<const char*> values(static_cast<size_t>(field_count));
        std::vector<uint32_t> lengths(static_cast<size_t>(field_count));
        std::string bytes;
        // In storage order the source is read in large pieces; through an
        // index, each record in one read.
        bool by_storage = walk->number == 0;
        // The records go to the end of the new data file in large pieces and
        // each index is built afterwards from all its keys at once; when the
        // index numbers do not allow that, each record is added in turn.
        bool loading = can_load(to) && db_mark_in_use(to) == 1;
        const int longest_key = loading ? tree_longest_key(to->definitions) : 0;
        SlotAppend append;
        std::string packed;
        std::unique_ptr<CopyKeys> keys;
        SlotScan scan;
        int32_t address = 0;
        bool complete = true;
        int32_t count = 0;
        int state = -1;
        try {
            if (loading) {
                keys = std::make_unique<CopyKeys>();
                start_keys(keys.get(), to);
            }
            state = by_storage ? data_scan(&from->data, &scan, &address, &bytes, &complete) : ix_first(from, walk);
            while (state == DB_ON_RECORD) {
                if (!by_storage && (ix_current(from, walk, &address) != DB_ON_RECORD ||
                                    data_read_bytes(&from->data, address, &bytes) != 1))
                    break;
                if (!complete) {
                    DbError = DBERR_DATA_IO;
                    break;
                }
                const bool stored_as_values = data_split_values(bytes, field_count, values.data(), lengths.data());
                if (loading) {
                    // A record stored as its values alone is copied as it is.
                    const std::string* record = &bytes;
                    if (!stored_as_values) {
                        packed = data_pack(values.data(), field_count);
                        record = &packed;
                    }
                    int32_t placed = 0;
                    if (data_append(&to->data, &append, *record, &placed) != 1) break;
                    // The record stays, as with db_add; the keys that would
                    // fail db_add fail the copy here.
                    if (int refused = keys_refused(to, lengths.data(), longest_key)) {
                        DbError = refused;
                        break;
                    }
                    double source_scale = by_storage ? reserve_scale(scan.at, from->data.end) : 0;
                    if (!key_record(keys.get(), values.data(), lengths.data(), *record, placed, source_scale)) break;
                } else if (db_add(to, nullptr, values.data()) != DB_OK) {
                    break;
                }
                report(++count);
                state = by_storage ? data_scan(&from->data, &scan, &address, &bytes, &complete) : ix_next(from, walk);
            }
            if (loading &&
                (data_append_flush(&to->data, &append) != 1 ||
                 (state == DB_AFTER_LAST && (!finish_keying(keys.get()) || load_indexes(to, keys.get()) != 1))))
                state = -1;
        } catch (const std::bad_alloc&) {
            DbError = DBERR_NO_MEMORY;
            state = -1;
        }
        keys.reset();
        if (state != DB_AFTER_LAST) {
            result = -1;
            error = DbError ? DbError : DBERR_INDEX_FILE;
        }
    }
    db_close(to);
    db_close(from);
    DbError = error;
    return result;
}
