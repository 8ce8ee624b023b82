// Records through several index handles against a plain model: the data file
// as a list of slots, the index file as one ordered set of entries (the
// definitions, every index's keys and the free-space map), and each handle
// as a state plus the entry its cursor stands on.  After every step the
// results, error codes, record addresses and handle states must agree; after
// every batch the consistency check must pass and the slots must match.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "db/btree.h"
#include "db/database_internal.h"

#include "tests/db/database_fixture.h"

namespace {

// Runs random operations against the engine and a plain in-memory copy of its rules, so that a
// difference shows at the step that causes it. run_model() draws an operation, applies it to the
// engine handle and to the matching ModelIndex, and compares the two. In the model the record
// space (allocate, free_slot, rewrite) and the keys change one shared tree, and remove() shifts
// each cursor and mark that stood on a vanished entry. The order of those tree changes is
// therefore part of the result and must agree with the engine's.
struct Entry {
    std::string key;
    int32_t reference = 0;
};

struct EntryOrder {
    // Free-map keys hold raw numbers, so two of them compare byte by byte; folding would make
    // sizes 0x41 and 0x61 equal, as 'A' and 'a' are. Equal keys are ordered by reference, which
    // keeps records with the same key values apart in the set.
    bool operator()(const Entry& a, const Entry& b) const {
        const auto* ka = reinterpret_cast<const uint8_t*>(a.key.data());
        const auto* kb = reinterpret_cast<const uint8_t*>(b.key.data());
        int la = static_cast<int>(a.key.size()), lb = static_cast<int>(b.key.size());
        bool map_a = la > 0 && ka[0] >= MAP_BY_ADDRESS, map_b = lb > 0 && kb[0] >= MAP_BY_ADDRESS;
        int order = map_a && map_b ? key_compare_binary(ka, la, kb, lb) : key_compare_folding(ka, la, kb, lb);
        if (order != 0) return order < 0;
        return a.reference < b.reference;
    }
};

using Tree = std::set<Entry, EntryOrder>;

struct Cursor {
    int state = DB_BEFORE_FIRST;  // of the tree cursor
    Entry entry;
};

// The state of the handle and the state of its cursor are separate. After stepping past its last
// key an index is at DB_AFTER_LAST while its cursor may stand, with state 1, on an entry of the
// next index or of the free map. Number 0 is the Physical Index, which uses position, a record
// address, in place of the cursor; other numbers are the first byte of their index's keys.
struct ModelIndex {
    IndexHandle* handle = nullptr;
    int number = 0;
    std::vector<int> key_fields;
    int state = DB_BEFORE_FIRST;
    Cursor cursor;
    bool marked = false;
    Cursor mark;
    int32_t position = 0;
};

// A slot takes length + 2 bytes of the file, two of them for the length word. In a live slot bytes
// may be up to two shorter than length, because a remainder that small cannot form a hole.
struct Slot {
    int length = 0;
    bool live = false;
    std::string bytes;
};

// High byte first, so that comparing bytes compares numbers: 300 in two bytes is 01 2C and sorts
// after 255, which is 00 FF.
std::string be(uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

// slots covers the data file without gaps from data_start to end: each slot ends where the next
// begins. A hole is one dead slot and two tree entries, which add_hole, replace_hole and
// delete_hole keep together. end never goes down, as freed space at the end of the file becomes a
// hole too.
struct Model {
    int field_count = 0;
    int32_t data_start = 0;
    int32_t end = 0;
    std::map<int32_t, Slot> slots;
    Tree tree;
    std::vector<ModelIndex> indexes;  // in the database's list order
    int error = 0;

    // Marks are collected too, so a mark whose entry goes moves on like a cursor. The Physical
    // Index is left out, since it stands on an address and not on an entry.
    std::vector<Cursor*> cursors() {
        std::vector<Cursor*> all;
        for (ModelIndex& index : indexes) {
            if (index.number == 0) continue;
            all.push_back(&index.cursor);
            if (index.marked) all.push_back(&index.mark);
        }
        return all;
    }
    // The entry must be in the tree. Cursors on it move to the entry after it, whichever index
    // that belongs to, or past the end; the states of their handles are left for the caller or for
    // a later current().
    void remove(const Entry& entry) {
        auto at = tree.find(entry);
        ASSERT_NE(at, tree.end()) << "model: no entry to remove";
        auto after = std::next(at);
        for (Cursor* cursor : cursors()) {
            if (cursor->state != 1 || EntryOrder()(cursor->entry, entry) || EntryOrder()(entry, cursor->entry))
                continue;
            if (after == tree.end()) cursor->state = DB_AFTER_LAST;
            else cursor->entry = *after;
        }
        tree.erase(at);
    }
    void insert(const Entry& entry) { tree.insert(entry); }
    // Entries that differ in letter case alone count as the same: the tree keeps the old spelling
    // and cursors stay. Otherwise the old entry goes first, so a cursor on it moves to its old
    // successor and not to the new entry, which may be put in just there.
    void replace(const Entry& old_entry, const Entry& new_entry) {
        if (!EntryOrder()(old_entry, new_entry) && !EntryOrder()(new_entry, old_entry)) return;
        remove(old_entry);
        insert(new_entry);
    }
    // The size leads and the address is the reference, so the largest hole, and among equals the
    // one furthest back, is the last entry of the tree.
    static Entry by_size(int32_t address, int size) {
        return {std::string("\xFF") + be(static_cast<uint32_t>(size), 2), address};
    }
    static Entry by_address(int32_t address, int size) {
        return {std::string("\xFE") + be(static_cast<uint32_t>(address), 4), size};
    }
    void add_hole(int32_t address, int size) {
        slots[address] = Slot{size, false, {}};
        insert(by_size(address, size));
        insert(by_address(address, size));
    }
    void replace_hole(int32_t address, int size, int32_t new_address, int new_size) {
        replace(by_size(address, size), by_size(new_address, new_size));
        replace(by_address(address, size), by_address(new_address, new_size));
        slots.erase(address);
        slots[new_address] = Slot{new_size, false, {}};
    }
    void delete_hole(int32_t address, int size) {
        remove(by_size(address, size));
        remove(by_address(address, size));
        slots.erase(address);
    }

    // Takes the largest hole, the last one among equals, and appends when even that is too small.
    // The record goes to the front of the hole. For 10 bytes a hole of 12 is used whole, while one
    // of 13 leaves a hole of length 1 twelve bytes further on.
    int32_t allocate(const std::string& bytes) {
        int n = static_cast<int>(bytes.size());
        int32_t best = -1;
        int best_size = 0;
        for (auto& [address, slot] : slots)
            if (!slot.live && slot.length >= best_size) best = address, best_size = slot.length;
        if (best >= 0 && best_size >= n) {
            if (best_size <= n + 2) {
                delete_hole(best, best_size);
                slots[best] = Slot{best_size, true, bytes};
            } else {
                replace_hole(best, best_size, best + n + 2, best_size - n - 2);
                slots[best] = Slot{n, true, bytes};
            }
            return best;
        }
        int32_t address = end;
        slots[address] = Slot{n, true, bytes};
        end += n + 2;
        return address;
    }
    // Joins the freed slot with the holes that touch it. With b = 10 at 100, a hole of 10 at 88
    // ends at 100 and a hole of 5 at 112 begins where the slot ends; the result is one hole at 88
    // of 10 + 10 + 5 + 4 = 29, the 4 being two length words that are no longer needed.
    void free_slot(int32_t address, int b) {
        slots.erase(address);
        int32_t previous = -1, next = -1;
        for (auto& [at, slot] : slots) {
            if (slot.live) continue;
            if (at < address) previous = at;
            if (at > address && next < 0) next = at;
        }
        int ps = previous >= 0 ? slots[previous].length : 0, ns = next >= 0 ? slots[next].length : 0;
        bool join_previous = previous >= 0 && previous + ps + 2 == address;
        bool join_next = next >= 0 && address + b + 2 == next;
        // A length must fit a signed 16-bit word. When the three together are too long, the hole
        // before is preferred, and the hole after is tried when the first does not fit either.
        if (join_previous && join_next && ps + b + ns + 4 > 32767) {
            if (ps + b + 2 <= 32767) join_next = false;
            else join_previous = false;
        }
        if (join_previous && ps + b + 2 > 32767) join_previous = false;
        if (join_next && b + ns + 2 > 32767) join_next = false;
        if (join_previous && join_next) {
            replace_hole(previous, ps, previous, ps + b + ns + 4);
            delete_hole(next, ns);
        } else if (join_previous) {
            replace_hole(previous, ps, previous, ps + b + 2);
        } else if (join_next) {
            replace_hole(next, ns, address, b + ns + 2);
        } else {
            add_hole(address, b);
        }
    }
    // A record that still fits stays where it is, and a tail of more than two bytes is freed: 30
    // bytes in a slot of 40 leave a hole of 8, 32 bytes further on. From 38 bytes up the slot
    // keeps its length of 40.
    int32_t rewrite(int32_t address, const std::string& bytes) {
        int length = slots[address].length, n = static_cast<int>(bytes.size());
        if (n <= length) {
            if (n + 2 >= length) {
                slots[address].bytes = bytes;
                return address;
            }
            slots[address] = Slot{n, true, bytes};
            free_slot(address + n + 2, length - n - 2);
            return address;
        }
        // The new place is chosen while the old slot is still taken, so a record cannot grow into
        // its own space joined with a neighbouring hole.
        int32_t moved = allocate(bytes);
        free_slot(address, length);
        return moved;
    }
    int first_record(int32_t* position, int32_t after) {
        for (auto& [address, slot] : slots)
            if (slot.live && address > after) return *position = address, 1;
        *position = 0;
        return DB_AFTER_LAST;
    }

    // With number 2 and key fields f1, f0, the values f0 = a and f1 = x give the byte 2, then x,
    // NUL, a, NUL. The NUL after each value makes a sort before ab and keeps the fields apart.
    std::string key_of(const ModelIndex& index, const std::vector<std::string>& values) {
        std::string key(1, static_cast<char>(index.number));
        for (int field : index.key_fields) key += values[static_cast<size_t>(field)] + '\0';
        return key;
    }
    // bytes must hold at least count terminators; after a missing one, at would wrap to 0 and the
    // text be read again from its start.
    static std::vector<std::string> split(const std::string& bytes, int count) {
        std::vector<std::string> values;
        size_t at = 0;
        for (int i = 0; i < count; ++i) {
            size_t nul = bytes.find('\0', at);
            values.push_back(bytes.substr(at, nul - at));
            at = nul + 1;
        }
        return values;
    }

    // The tree walk of the cursor.
    void search(Cursor* cursor, const std::string& key) {
        // Reference 0 is not above that of any record, so among equal keys the search stops at the
        // one with the lowest address.
        auto at = tree.lower_bound(Entry{key, 0});
        if (at == tree.end()) cursor->state = DB_AFTER_LAST;
        else cursor->state = 1, cursor->entry = *at;
    }
    // With state 1 the entry must be in the tree; it is, because remove() takes cursors off an
    // entry before erasing it. At either end a step further out changes nothing.
    void step(Cursor* cursor, int direction) {
        if (direction > 0) {
            if (cursor->state == DB_AFTER_LAST) return;
            auto at = cursor->state == DB_BEFORE_FIRST ? tree.begin() : std::next(tree.find(cursor->entry));
            if (at == tree.end()) cursor->state = DB_AFTER_LAST;
            else cursor->state = 1, cursor->entry = *at;
        } else {
            if (cursor->state == DB_BEFORE_FIRST) return;
            auto at = cursor->state == DB_AFTER_LAST ? tree.end() : tree.find(cursor->entry);
            if (at == tree.begin()) cursor->state = DB_BEFORE_FIRST;
            else cursor->state = 1, cursor->entry = *std::prev(at);
        }
    }
    // Needs a cursor with state 1. Keys of index 2 lie between those of 1 and 3, so an entry of a
    // lower number means before the first, and one of a higher number, the free map included,
    // after the last. The cursor itself stays there.
    int landed(ModelIndex& index) {
        int number = static_cast<uint8_t>(index.cursor.entry.key[0]);
        if (number == index.number) return index.state = 1;
        return index.state = number < index.number ? DB_BEFORE_FIRST : DB_AFTER_LAST;
    }
    int fail(int code) { return error = code, -1; }
    // A state of 1 may be out of date: an update can have moved the cursor off this index's keys.
    // It is worked out again here, and address counts when the result is 1.
    int current(ModelIndex& index, int32_t* address) {
        if (index.state != 1) return index.state;
        if (index.number == 0) return *address = index.position, 1;
        if (index.cursor.state != 1) return index.state = index.cursor.state;
        *address = index.cursor.entry.reference;
        return landed(index);
    }

    // ---- the operations ----
    int first(ModelIndex& index) {
        if (index.number == 0) return index.state = first_record(&index.position, 0);
        // The number byte alone sorts before each longer key that begins with it, so the search
        // stops at the index's first key, or at whatever follows its place when the index is
        // empty.
        search(&index.cursor, std::string(1, static_cast<char>(index.number)));
        if (index.cursor.state != 1) return index.state = DB_AFTER_LAST;
        return landed(index) == 1 ? 1 : (index.state = DB_AFTER_LAST);
    }
    int last(ModelIndex& index) {
        // The search goes to where the next number's keys would start, and one step back gives the
        // last key of this index. For an empty index the step lands on a lower number, hence
        // before the first.
        search(&index.cursor, std::string(1, static_cast<char>(index.number + 1)));
        step(&index.cursor, -1);
        if (index.cursor.state != 1) return index.state = DB_BEFORE_FIRST;
        return landed(index) == 1 ? 1 : (index.state = DB_BEFORE_FIRST);
    }
    int next(ModelIndex& index) {
        // The cursor may stand elsewhere in the tree at this point, so the walk starts with a
        // search and not with a step.
        if (index.state == DB_BEFORE_FIRST) return first(index);
        if (index.state == DB_AFTER_LAST) return DB_AFTER_LAST;
        if (index.number == 0) return index.state = first_record(&index.position, index.position);
        step(&index.cursor, 1);
        if (index.cursor.state != 1) return index.state = DB_AFTER_LAST;
        return landed(index) == 1 ? 1 : (index.state = DB_AFTER_LAST);
    }
    int prev(ModelIndex& index) {
        if (index.number == 0) return fail(DBERR_NOT_PHYSICAL);
        if (index.state == DB_BEFORE_FIRST) return DB_BEFORE_FIRST;
        if (index.state == DB_AFTER_LAST) return last(index);
        step(&index.cursor, -1);
        if (index.cursor.state != 1) return index.state = DB_BEFORE_FIRST;
        return landed(index) == 1 ? 1 : (index.state = DB_BEFORE_FIRST);
    }
    int find(ModelIndex& index, const std::vector<std::string>& values) {
        if (index.number == 0) return fail(DBERR_NOT_PHYSICAL);
        std::string key(1, static_cast<char>(index.number));
        for (const std::string& value : values) key += value + '\0';
        search(&index.cursor, key);
        // With no key at or above the wanted one the answer is still DB_NEAREST; the state of the
        // handle shows that there is no record. The same holds below, when the entry found belongs
        // to a higher index.
        if (index.cursor.state != 1) return index.state = DB_AFTER_LAST, DB_NEAREST;
        const std::string& found = index.cursor.entry.key;
        bool exact =
            key_compare_folding(reinterpret_cast<const uint8_t*>(key.data()), static_cast<int>(key.size()),
                                reinterpret_cast<const uint8_t*>(found.data()), static_cast<int>(found.size())) == 0;
        if (landed(index) != 1) return index.state = DB_AFTER_LAST, DB_NEAREST;
        return exact ? DB_FOUND : DB_NEAREST;
    }
    int matches(ModelIndex& index, const std::vector<std::string>& values, bool prefix) {
        if (index.state != 1 || index.number == 0 || index.cursor.state != 1) return fail(DBERR_NO_CURRENT);
        // The cursor may stand on another index's entry with fewer fields, or on a map entry. One
        // extra NUL for each value asked for gives split() enough terminators; a one-field key a
        // read as two fields gives a and an empty text.
        std::vector<std::string> stored =
            split(index.cursor.entry.key.substr(1) + std::string(values.size(), '\0'), static_cast<int>(values.size()));
        auto fold = [](std::string text) {
            for (char& c : text)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            return text;
        };
        for (size_t i = 0; i < values.size(); ++i) {
            // As a prefix an empty value fits anything; in a whole match it fits an empty field
            // alone. Against a stored abc, AB matches as a prefix but not as a whole.
            if (prefix && values[i].empty()) continue;
            std::string have = fold(stored[i]), want = fold(values[i]);
            if (prefix ? have.compare(0, want.size(), want) != 0 || have.size() < want.size() : have != want) return 0;
        }
        return 1;
    }
    int add(ModelIndex* placed, const std::vector<std::string>& values) {
        std::string bytes;
        for (const std::string& value : values) bytes += value + '\0';
        int32_t address = allocate(bytes);
        for (ModelIndex& index : indexes)
            if (index.number != 0) insert(Entry{key_of(index, values), address});
        // Without a handle to place, no handle moves: inserted entries leave cursors where they
        // are. With one, its cursor goes to the entry just made, even among equal keys.
        if (!placed) return 1;
        if (placed->number == 0) return placed->position = address, placed->state = 1;
        placed->cursor.state = 1;
        placed->cursor.entry = *tree.find(Entry{key_of(*placed, values), address});
        return placed->state = 1;
    }
    int update(ModelIndex& index, const std::vector<std::string>& values) {
        // Not standing on a record is answered with the state and no error, where erase() reports
        // DBERR_NO_CURRENT.
        if (index.state != 1) return index.state;
        int32_t address = 0;
        int state = current(index, &address);
        if (state != 1) return state;
        // Taken before rewrite() replaces the bytes, since the old keys are needed to find the
        // entries to change.
        std::vector<std::string> old_values = split(slots[address].bytes, field_count);
        std::string bytes;
        for (const std::string& value : values) bytes += value + '\0';
        int32_t moved = rewrite(address, bytes);
        for (ModelIndex& each : indexes) {
            // The Physical Index is put on the changed record wherever it stood and whichever
            // handle made the change.
            if (each.number == 0) {
                each.position = moved;
                each.state = 1;
                continue;
            }
            // A moved record changes each of its entries, as the address is in them. The handle
            // states are not brought up to date here, even when a cursor has left its index;
            // current() does so when the record is next asked for.
            replace(Entry{key_of(each, old_values), address}, Entry{key_of(each, values), moved});
        }
        return 1;
    }
    int erase(ModelIndex& index) {
        if (index.state != 1) return fail(DBERR_NO_CURRENT);
        int32_t address = 0;
        int state = current(index, &address);
        if (state != 1) return state;
        std::vector<std::string> old_values = split(slots[address].bytes, field_count);
        free_slot(address, slots[address].length);
        for (ModelIndex& each : indexes) {
            if (each.number == 0) {
                // Whichever record was deleted, the Physical Index goes on to the record after its
                // own place, or from the start to the first one.
                if (each.state == DB_BEFORE_FIRST) each.state = first_record(&each.position, 0);
                else if (each.state == 1) each.state = first_record(&each.position, each.position);
                continue;
            }
            remove(Entry{key_of(each, old_values), address});
            // The state is read off the cursor again, also for handles that stood on some other
            // record. This comes right after the removal of the index's own entry and before the
            // later indexes in the list lose theirs.
            if (each.cursor.state == 1) landed(each);
            else each.state = each.cursor.state;
        }
        return 1;
    }
    // A new index over every record: its definition and one entry a record;
    // the walk leaves the Physical Index after the last record and the new
    // index on its first entry.  Every other cursor and mark keeps its entry.
    int add_index(ModelIndex index, const std::string& definition) {
        insert(Entry{definition, index.number});
        for (auto& [address, slot] : slots)
            if (slot.live) insert(Entry{key_of(index, split(slot.bytes, field_count)), address});
        for (ModelIndex& each : indexes)
            if (each.number == 0) each.state = DB_AFTER_LAST, each.position = 0;
        first(index);
        // New indexes go to the head of the list, and the loops that change the tree index by
        // index depend on that order.
        indexes.insert(indexes.begin(), index);
        return 1;
    }
    int goto_mark(ModelIndex& index) {
        if (index.number == 0) return fail(DBERR_NOT_PHYSICAL);
        if (!index.marked) return fail(DBERR_INDEX_FILE);
        // The mark holds the cursor and not the state of the handle, so the state is worked out
        // from the entry. remove() may have carried the mark to another index's entry, and then
        // the handle ends up off its keys.
        index.cursor = index.mark;
        if (index.cursor.state != 1) return index.state = index.cursor.state;
        return landed(index);
    }
};

struct ModelRun : DatabaseFixture, ::testing::WithParamInterface<int> {};

// Few values, several of them differing in case alone, give many equal keys whose order rests on
// the record address.
const char* const F0[] = {"a", "A", "b", "B", "ab", "aB", "", "abc"};
const char* const F1[] = {"x", "X", "y", ""};

std::string random_text(std::mt19937& random, int max_length) {
    std::string text(random() % static_cast<unsigned>(max_length + 1), 'c');
    for (char& c : text) c = "cCdD0123"[random() % 8];
    return text;
}

// The parts of a braced list are evaluated from left to right, so a seed gives the same record
// each time. With the three terminators a record takes 3 to 97 bytes.
std::vector<std::string> random_values(std::mt19937& random) {
    return {F0[random() % 8], F1[random() % 4], random_text(random, 90)};
}

// The engine's handle as the model sees it: states, cursor entry, position.
::testing::AssertionResult SameHandle(ModelIndex& m) {
    IndexHandle* h = m.handle;
    if (h->state != m.state)
        return ::testing::AssertionFailure() << "index " << m.number << " state " << h->state << " model " << m.state;
    if (m.number == 0) {
        if (m.state == 1 && h->position != m.position)
            return ::testing::AssertionFailure() << "physical position " << h->position << " model " << m.position;
        return ::testing::AssertionSuccess();
    }
    int32_t reference = 0;
    int tree_state = tree_current(h->cursor, &reference);
    if (tree_state != m.cursor.state)
        return ::testing::AssertionFailure()
               << "index " << m.number << " cursor " << tree_state << " model " << m.cursor.state;
    if (tree_state != 1) return ::testing::AssertionSuccess();
    char key[600];
    int length = 0;
    tree_key_length(h->cursor, &length);
    tree_read_key(h->cursor, key, sizeof key);
    const std::string& want = m.cursor.entry.key;
    // Entries of which neither sorts before the other are equal up to letter case, which may
    // differ because a change of case alone leaves the old spelling in the model's tree.
    if (reference != m.cursor.entry.reference ||
        EntryOrder()(Entry{std::string(key, static_cast<size_t>(length)), reference}, m.cursor.entry) ||
        EntryOrder()(m.cursor.entry, Entry{std::string(key, static_cast<size_t>(length)), reference}))
        return ::testing::AssertionFailure()
               << "index " << m.number << " on " << reference << " model " << m.cursor.entry.reference << " key length "
               << length << " model " << want.size();
    return ::testing::AssertionSuccess();
}

// Every entry of the index file, in order, against the model's.
::testing::AssertionResult SameEntries(DbHandle* db, const Model& model) {
    // A cursor of its own, so that the walk moves none of the handles under test.
    TreeCursor* cursor = tree_open(db->index_path.c_str(), key_compare_folding);
    if (!cursor) return ::testing::AssertionFailure() << "cannot open the index file";
    auto entry = model.tree.begin();
    // Definitions begin with a zero byte, so the search for a single zero byte finds the first
    // entry in the file.
    const uint8_t lowest = 0;
    int32_t reference = 0;
    int state = tree_search(cursor, &lowest, 1) == -1 ? -1 : tree_current(cursor, &reference);
    size_t count = 0;
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (; state == 1 && entry != model.tree.end(); state = tree_next(cursor, &reference), ++entry, ++count) {
        char key[600];
        int length = 0;
        tree_key_length(cursor, &length);
        tree_read_key(cursor, key, sizeof key);
        Entry have{std::string(key, static_cast<size_t>(length)), reference};
        if (EntryOrder()(have, *entry) || EntryOrder()(*entry, have)) {
            result = ::testing::AssertionFailure()
                     << "entry " << count << ": reference " << reference << " model " << entry->reference;
            break;
        }
    }
    // Both sides must end together; a mismatch found in the loop keeps its own message.
    if (result && (state == 1) != (entry != model.tree.end()))
        result = ::testing::AssertionFailure() << "after " << count << " entries: tree " << state << ", model "
                                               << (entry != model.tree.end() ? "more" : "none");
    tree_close(cursor);
    return result;
}

void run_model(DatabaseFixture& fixture, unsigned seed, int steps, int block_size) {
    std::mt19937 random(seed);
    ASSERT_EQ(db_init(8, 512), 1);
    Values fields{"f0", "f1", "f2"};
    DbHandle* db = db_create("C:\\MODEL", block_size, fields.get());
    ASSERT_NE(db, nullptr);
    Values k1{"f0"}, k2{"f1", "f0"}, k3{"f2"};
    ASSERT_EQ(db_add_index(db, "i1", k1.get()), 1);
    ASSERT_EQ(db_add_index(db, "i2", k2.get()), 1);
    ASSERT_EQ(db_add_index(db, "i3", k3.get()), 1);

    Model model;
    model.field_count = 3;
    model.data_start = db->data.data_start;
    model.end = model.data_start;
    // The definitions are entries of the tree too.
    for (IndexHandle* handle : db->indexes) {
        ModelIndex index;
        index.handle = handle;
        index.number = handle->number;
        index.key_fields = handle->key_fields;
        // Index i2 gives NUL, i2, NUL, f1, NUL, f0, NUL, with its number as the reference. The
        // Physical Index has a definition without fields.
        std::string definition = std::string(1, '\0') + handle->name + '\0';
        for (int field : handle->key_fields)
            if (handle->number != 0) definition += std::string(fields.texts[static_cast<size_t>(field)]) + '\0';
        model.insert(Entry{definition, handle->number});
        model.indexes.push_back(index);
    }
    for (ModelIndex& index : model.indexes) {
        // Each build ended on the index's first entry (empty: after the last);
        // the Physical Index was walked to its end.
        index.state = DB_AFTER_LAST;
        index.cursor.state = DB_AFTER_LAST;
        if (index.number == 0) continue;
        model.search(&index.cursor, std::string(1, static_cast<char>(index.number)));
    }
    for (ModelIndex& index : model.indexes) ASSERT_TRUE(SameHandle(index)) << "start";

    // Deleted records stay in this list, so searches meet values that are there and values that
    // are gone.
    std::vector<std::vector<std::string>> known;
    int added = 0;
    for (int step = 0; step < steps; ++step) {
        ModelIndex& index = model.indexes[random() % model.indexes.size()];
        IndexHandle* h = index.handle;
        model.error = 0;
        int op = static_cast<int>(random() % 100);
        int got = 0, want = 0;
        std::string what;
        // Once there are known records, about half of the picks repeat one with random letters
        // switched in case, which a search has to treat as equal.
        auto pick_values = [&]() {
            if (!known.empty() && random() % 2) {
                std::vector<std::string> values = known[random() % known.size()];
                for (std::string& value : values)
                    for (char& c : value)
                        if (random() % 2)
                            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c >= 'A' && c <= 'Z' ? c + 32 : c);
                return values;
            }
            return random_values(random);
        };
        // Out of 100 draws about 30 add and 7 delete, so the database tends to grow. Number 99
        // adds an index until there are four extra ones and falls to the mark branch after that.
        if (op < 30) {
            what = "add";
            std::vector<std::string> values = random_values(random);
            known.push_back(values);
            Values v(values);
            bool placed = random() % 10 == 0;
            got = db_add(db, placed ? h : nullptr, v.get());
            want = model.add(placed ? &index : nullptr, values);
        } else if (op < 40) {
            what = "find";
            std::vector<std::string> values = pick_values(), key;
            for (int field : index.key_fields) key.push_back(values[static_cast<size_t>(field)]);
            Values v(key);
            got = ix_find(db, h, v.get());
            want = model.find(index, key);
        } else if (op < 48) {
            what = "matches";
            std::vector<std::string> values = pick_values(), key;
            // Cut to at most two characters, so that some values are empty, some are true prefixes
            // and some are still whole.
            for (int field : index.key_fields)
                key.push_back(values[static_cast<size_t>(field)].substr(0, random() % 3));
            Values v(key);
            bool prefix = random() % 2;
            got = prefix ? ix_matches_prefix(db, h, v.get()) : ix_matches(db, h, v.get());
            want = model.matches(index, key, prefix);
        } else if (op < 56) {
            what = "first/last";
            bool first = random() % 2;
            got = first ? ix_first(db, h) : ix_last(db, h);
            want = first ? model.first(index) : index.number == 0 ? model.fail(DBERR_NOT_PHYSICAL) : model.last(index);
        } else if (op < 72) {
            what = "next/prev";
            bool forward = random() % 2;
            got = forward ? ix_next(db, h) : ix_prev(db, h);
            want = forward ? model.next(index) : model.prev(index);
        } else if (op < 78) {
            what = "read";
            std::vector<std::string> values = read_record(db, h);
            int32_t address = 0;
            want = model.current(index, &address);
            // Without a record read_record returns a single text, the engine's result in angle
            // brackets, so the number is read from behind the bracket; a record gives three
            // values.
            got = values.size() == 1 ? std::atoi(values[0].c_str() + 1) : 1;
            if (want == 1 && got == 1) {
                ASSERT_EQ(values, Model::split(model.slots[address].bytes, 3)) << "step " << step;
            }
        } else if (op < 88) {
            what = "update";
            std::vector<std::string> values = random_values(random);
            // Often the same keys but for the text: the record may move while
            // most of its entries keep their keys among many equal ones.
            const bool on_own_entry =
                index.number == 0 || (index.cursor.state == 1 && !index.cursor.entry.key.empty() &&
                                      index.cursor.entry.key[0] == static_cast<char>(index.number));
            // State 1 alone is not enough: an earlier update may have left the cursor on an entry
            // of another index or of the map, whose reference need not be the address of a record.
            if (index.state == 1 && on_own_entry && random() % 2) {
                int32_t address = index.number == 0 ? index.position : index.cursor.entry.reference;
                values = Model::split(model.slots[address].bytes, 3);
                values[2] = random_text(random, 90);
            }
            known.push_back(values);
            Values v(values);
            got = ix_update(db, h, v.get());
            want = model.update(index, values);
        } else if (op < 95) {
            what = "delete";
            got = ix_delete(db, h);
            want = model.erase(index);
        } else if (op == 99 && added < 4) {
            // A new index built over the records there are: its entries must
            // be those that adding each record would have made, and every
            // other handle must keep its place.
            what = "add index";
            std::vector<int> key_fields;
            // Each field is in with a chance of one half and goes to a random place among those
            // already chosen, so the order of the key fields varies as well.
            for (int field = 0; field < 3; ++field)
                if (random() % 2)
                    key_fields.insert(key_fields.begin() + static_cast<long>(random() % (key_fields.size() + 1)),
                                      field);
            if (key_fields.empty()) key_fields.push_back(static_cast<int>(random() % 3));
            std::vector<std::string> key_names;
            std::string name = "x" + std::to_string(++added);
            std::string definition = std::string(1, '\0') + name + '\0';
            for (int field : key_fields) {
                key_names.push_back(fields.texts[static_cast<size_t>(field)]);
                definition += key_names.back() + '\0';
            }
            got = db_add_index(db, name.c_str(), Values(key_names).get());
            ModelIndex made;
            made.handle = db_index(db, name.c_str());
            ASSERT_NE(made.handle, nullptr);
            made.number = made.handle->number;
            made.key_fields = key_fields;
            want = model.add_index(made, definition);
        } else {
            what = "mark";
            bool mark = random() % 2;
            if (mark) {
                got = ix_mark(db, h);
                if (index.number == 0) want = model.fail(DBERR_NOT_PHYSICAL);
                else index.marked = true, index.mark = index.cursor, want = 1;
            } else {
                got = ix_goto_mark(db, h);
                want = model.goto_mark(index);
            }
        }
        ASSERT_EQ(got, want) << "step " << step << " " << what << " on index " << index.number;
        if (want == -1) {
            ASSERT_EQ(DbError, model.error) << "step " << step << " " << what;
        }
        // One operation can move the cursors of other handles, so each is compared and not just
        // the one used.
        for (ModelIndex& each : model.indexes)
            ASSERT_TRUE(SameHandle(each)) << "step " << step << " " << what << " on " << index.number;
        // At least 1, so that a setting of 0, or one that is not a number, checks after every step
        // and does not divide by zero.
        const int check_every =
            std::max(1, std::getenv("ZORBEL_CHECK_EVERY") ? std::atoi(std::getenv("ZORBEL_CHECK_EVERY")) : 250);
        if (step % check_every == check_every - 1 || step == steps - 1) {
            ASSERT_TRUE(DatabaseSound(db)) << "step " << step << " " << what << " on index " << index.number;
            ASSERT_TRUE(SameEntries(db, model)) << "step " << step << " " << what;
            std::string bytes = fixture.bytes_of("MODEL.DB");
            // Holes at the end count as well, as the file does not shrink.
            ASSERT_EQ(static_cast<int32_t>(bytes.size()), model.end);
            for (auto& [address, slot] : model.slots) {
                // The sign tells holes from records: a hole of 8 has the length word -8.
                ASSERT_EQ(le16(bytes, static_cast<size_t>(address)), slot.live ? slot.length : -slot.length) << address;
                if (slot.live) {
                    // Up to two bytes of the slot may lie behind the record; their content is left
                    // open.
                    ASSERT_EQ(bytes.substr(static_cast<size_t>(address) + 2, slot.bytes.size()), slot.bytes);
                }
            }
        }
    }
    ASSERT_EQ(db_close(db), 1);
}

}  // namespace

TEST_P(ModelRun, RandomOperations_AgreeWithModel) {
    bool long_run = std::getenv("ZORBEL_LONG") != nullptr;
    int seeds = long_run ? 12 : 2;
    int steps = long_run ? 40000 : 2500;
    const char* only_seed = std::getenv("ZORBEL_SEED");  // replays one seed of the long run
    // A chosen seed runs alone. It does not set the number of steps, so ZORBEL_LONG must be set
    // too to repeat a long run.
    for (int seed = only_seed ? std::atoi(only_seed) : 0; seed < (only_seed ? std::atoi(only_seed) + 1 : seeds);
         ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The framework has set up the fixture for the first seed; for later ones the set-up is
        // repeated by hand, after the engine is shut down.
        if (seed > 0) {
            db_shutdown();
            SetUp();
        }
        // Seed 1 gives 7919 + 512 = 8431 and 7919 + 128 = 8047, so the two block sizes see
        // different sequences.
        run_model(*this, static_cast<unsigned>(seed * 7919 + GetParam()), steps, GetParam());
        if (HasFatalFailure()) return;
    }
}

// The name must be qualified, as plain Values is the fixture's list of C strings.
INSTANTIATE_TEST_SUITE_P(BlockSizes, ModelRun, ::testing::Values(512, 128));
