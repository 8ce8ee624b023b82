// Random sequences of changes and cursor moves, checked step by step against
// a plain sorted list, with a structural check of the whole file after every
// batch.  ZORBEL_LONG=1 runs many more and longer sequences.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "tests/db/db_fixture.h"

namespace {

struct Entry {
    std::string key;
    int32_t reference;
};

// What one tree cursor should show: its position and its mark, each as a state plus the entry it
// stands on. The entry is kept by value, not by index, so inserts and deletes elsewhere in the
// list do not disturb it.
struct ModelCursor {
    TreeCursor* cursor = nullptr;
    // A newly opened cursor stands before the first entry, so the first tree_next goes to entry 0.
    int state = TREE_BEFORE_FIRST;
    Entry at;  // when state is 1
    // -1 means that no mark was set. It is compared directly with the cursor's saved_state.
    int mark_state = -1;
    Entry mark;
};

struct Config {
    int block_size;
    int buffer_size;
    int buffers;
    bool folding;
    int steps;
    uint32_t seed;
};

// The reference the tree is measured against: a vector kept sorted by key, then by reference. It
// uses the same comparison function as the tree, so keys that are equal under folding are equal in
// both. Insert only at lower(), or the binary search stops working.
class Model {
public:
    explicit Model(KeyCompare compare) : compare_(compare) {}

    int order(const std::string& key, int32_t reference, const Entry& e) const {
        // The key decides first and the reference breaks ties. Under folding, "ab" with 3 comes
        // before "AB" with 5.
        int o = compare_(bytes(key), size(key), bytes(e.key), size(e.key));
        if (o != 0) return o;
        // Compared rather than subtracted, since the difference of two references can overflow.
        return reference < e.reference ? -1 : reference > e.reference ? 1 : 0;
    }
    // Index of the first entry not smaller than (key, reference).
    size_t lower(const std::string& key, int32_t reference) const {
        // Everything before low is smaller than the target, and everything from high on is not.
        // With one key and references 2, 5, 9, a search for 5 tests index 1, then index 0, and
        // returns 1. If all entries are smaller, the result is entries.size().
        size_t low = 0, high = entries.size();
        while (low < high) {
            size_t mid = (low + high) / 2;
            if (order(key, reference, entries[mid]) > 0) low = mid + 1;
            else high = mid;
        }
        return low;
    }
    bool same(const Entry& a, const Entry& b) const { return order(a.key, a.reference, b) == 0; }
    bool key_equal(const std::string& a, const std::string& b) const {
        return compare_(bytes(a), size(a), bytes(b), size(b)) == 0;
    }
    long find(const Entry& e) const {
        size_t i = lower(e.key, e.reference);
        return i < entries.size() && same(entries[i], e) ? static_cast<long>(i) : -1;
    }
    // An entry other than `ignore` with a key equal to `key`.
    bool has_equal_key(const std::string& key, const Entry* ignore) const {
        // No reference is below INT32_MIN, so the scan starts at the first entry with this key.
        // Equal keys lie side by side, and the loop can stop at the first different one.
        for (size_t i = lower(key, INT32_MIN); i < entries.size() && key_equal(entries[i].key, key); ++i)
            if (!ignore || !same(entries[i], *ignore)) return true;
        return false;
    }
    std::vector<Entry> entries;

private:
    static const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
    static int size(const std::string& s) { return static_cast<int>(s.size()); }
    KeyCompare compare_;
};

// One random run: the model, the cursors with their expected positions, and the generator that
// drives both. The order of the random draws is part of a test case, so adding or moving a pick()
// changes what every seed does.
struct ModelRun {
    Config config;
    std::mt19937 random;
    Model model;
    std::vector<ModelCursor> cursors;
    int longest_key;

    // The longest key depends on the smaller of block and buffer size, less the room the tree
    // reserves.
    explicit ModelRun(const Config& c)
        : config(c),
          random(c.seed),
          model(c.folding ? key_compare_folding : key_compare_binary),
          longest_key(std::min(c.block_size, c.buffer_size) - TREE_KEY_RESERVE) {}

    // Returns 0 to n - 1. n must be above zero, so callers test for an empty list first.
    int pick(int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); }

    std::string random_key() {
        int style = pick(10);
        std::string key;
        if (style < 5) {  // short keys from few letters: many equal under folding
            // With one to three letters, "aB" and "Ab" are two keys in a binary tree but one key
            // under folding.
            int length = 1 + pick(3);
            for (int i = 0; i < length; ++i) key += "abAB"[pick(4)];
        } else if (style < 9) {
            int length = 1 + pick(std::min(longest_key, 24));
            // Covers 'A' to 'h', so upper case, the signs between the cases and some lower case
            // letters meet in one order.
            for (int i = 0; i < length; ++i) key += static_cast<char>('A' + pick(40));
        } else {  // long keys up to the limit
            // A limit of 30 gives lengths 21 to 30. The inner max keeps pick() from getting zero
            // when the limit is below 3.
            int length = std::max(1, longest_key - pick(std::max(1, longest_key / 3)));
            key.assign(static_cast<size_t>(length), static_cast<char>('a' + pick(3)));
            // One capital at a random place makes long keys share long runs of the same letter and
            // differ late.
            key[static_cast<size_t>(pick(length))] = static_cast<char>('A' + pick(26));
        }
        return key;
    }
    // The narrow range, -4 to 11, makes repeated pairs and several references under one key
    // likely. The negative ones test that references sort as signed numbers.
    int32_t random_reference() { return pick(8) == 0 ? -pick(5) : pick(12); }

    Entry existing_or_new() {
        // Eight times in ten an entry that exists, so that deletes, replaces and searches mostly
        // hit something.
        if (!model.entries.empty() && pick(10) < 8)
            return model.entries[static_cast<size_t>(pick(static_cast<int>(model.entries.size())))];
        return {random_key(), random_reference()};
    }

    // The entry that follows `e` in the model, for a cursor whose entry goes.
    void follow_deleted(const Entry& gone, const std::vector<Entry>& before) {
        // Works on a position or a mark alike. With a, b, c in the list, deleting b moves a cursor
        // on b to c, and deleting c moves a cursor on c to after the last entry.
        auto successor = [&](int* state, Entry* at) {
            if (*state != 1 || !model.same(*at, gone)) return;
            // Searches the list as it was before the change, because the deleted entry is already
            // missing from model.entries.
            size_t i = 0;
            while (i < before.size() && !model.same(before[i], gone)) ++i;
            if (i + 1 < before.size()) *at = before[i + 1];
            else *state = TREE_AFTER_LAST;
        };
        // All cursors are adjusted, not just the one that made the change, since they share one
        // tree.
        for (auto& c : cursors) {
            successor(&c.state, &c.at);
            successor(&c.mark_state, &c.mark);
        }
    }

    ::testing::AssertionResult check_cursors() {
        for (size_t i = 0; i < cursors.size(); ++i) {
            ModelCursor& c = cursors[i];
            int32_t reference = 0;
            int state = tree_current(c.cursor, &reference);
            if (state != c.state)
                return ::testing::AssertionFailure() << "cursor " << i << " state " << state << " expected " << c.state;
            if (state == 1) {
                std::string key = current_key(c.cursor);
                // Keys are compared by the run's own rule, so under folding a difference in case
                // alone is accepted.
                if (!model.key_equal(key, c.at.key) || reference != c.at.reference)
                    return ::testing::AssertionFailure() << "cursor " << i << " on " << key << "/" << reference
                                                         << " expected " << c.at.key << "/" << c.at.reference;
            }
            // The mark is read from the cursor's fields, because tree_goto_mark would move the
            // cursor and change the run.
            if (c.cursor->saved_state != c.mark_state)
                return ::testing::AssertionFailure() << "mark " << i << " state " << c.cursor->saved_state;
            if (c.mark_state == 1) {
                std::string key;
                int32_t mark_reference = 0;
                if (!tree_entry_at(c.cursor->tree, c.cursor->saved_page, c.cursor->saved_slot, &key, &mark_reference) ||
                    !model.key_equal(key, c.mark.key) || mark_reference != c.mark.reference)
                    return ::testing::AssertionFailure()
                           << "mark " << i << " not on " << c.mark.key << "/" << c.mark.reference;
            }
        }
        return ::testing::AssertionSuccess();
    }

    // One random step; returns a failure description or success.
    ::testing::AssertionResult step(int number) {
        // Out of 100: 40 inserts, 25 deletes, 8 replaces, 8 searches, 13 moves, and 2 each for
        // last, mark and goto mark. Inserts outnumber deletes, so the tree tends to grow.
        int what = pick(100);
        ModelCursor& c = cursors[static_cast<size_t>(pick(static_cast<int>(cursors.size())))];
        auto mismatch = [&](const char* op, int got, int expected) {
            return ::testing::AssertionFailure()
                   << "step " << number << " " << op << " returned " << got << " expected " << expected << " (kind "
                   << tree_status().kind << " at " << tree_status().place << ")";
        };
        if (what < 40) {
            Entry e = pick(4) == 0 ? existing_or_new() : Entry{random_key(), random_reference()};
            bool duplicates = pick(4) != 0;
            int expected = 1;
            // The same key and reference twice is refused even when duplicates are allowed; the
            // flag only governs equal keys with other references.
            if (model.find(e) >= 0) expected = -1;
            else if (!duplicates && model.has_equal_key(e.key, nullptr)) expected = -1;
            int got = insert_text(c.cursor, e.key, e.reference, duplicates);
            if (got != expected) return mismatch("insert", got, expected);
            if (got == 1)
                model.entries.insert(model.entries.begin() + static_cast<long>(model.lower(e.key, e.reference)), e);
        } else if (what < 65) {
            Entry e = existing_or_new();
            long at = model.find(e);
            int got = delete_text(c.cursor, e.key, e.reference);
            if (got != (at >= 0 ? 1 : -1)) return mismatch("delete", got, at >= 0 ? 1 : -1);
            if (at >= 0) {
                // follow_deleted() needs the old list to find the successor, so the copy is made
                // before the erase.
                std::vector<Entry> before = model.entries;
                Entry gone = model.entries[static_cast<size_t>(at)];
                model.entries.erase(model.entries.begin() + at);
                follow_deleted(gone, before);
            }
        } else if (what < 73) {
            Entry old_entry = existing_or_new();
            // Half of the replaces keep the key and change only the reference, which moves an
            // entry within its run of equal keys.
            Entry new_entry =
                pick(2) ? Entry{random_key(), random_reference()} : Entry{old_entry.key, random_reference()};
            bool duplicates = pick(3) != 0;
            long old_at = model.find(old_entry);
            int expected = 1;
            // Replacing an entry by its equal must return 1 and change nothing, even when the
            // entry is not in the tree.
            bool nothing = model.same(old_entry, new_entry);
            if (!nothing) {
                // The old entry must exist and the new one must not. With duplicates off, the old
                // entry is left out of the equal key test because it goes away: "ab" 3 may become
                // "ab" 7 if no other "ab" exists.
                if (old_at < 0 || model.find(new_entry) >= 0) expected = -1;
                else if (!duplicates && model.has_equal_key(new_entry.key, &old_entry)) expected = -1;
            }
            int got = tree_replace(c.cursor, old_entry.key.data(), static_cast<int>(old_entry.key.size()),
                                   old_entry.reference, new_entry.key.data(), static_cast<int>(new_entry.key.size()),
                                   new_entry.reference, duplicates);
            if (got != expected) return mismatch("replace", got, expected);
            if (got == 1 && !nothing) {
                std::vector<Entry> before = model.entries;
                Entry gone = model.entries[static_cast<size_t>(old_at)];
                model.entries.erase(model.entries.begin() + old_at);
                // Cursors move on before the new entry goes in. With references 3 and 9 under one
                // key, replacing 3 by 5 sends a cursor on 3 to 9, not to 5.
                follow_deleted(gone, before);
                model.entries.insert(
                    model.entries.begin() + static_cast<long>(model.lower(new_entry.key, new_entry.reference)),
                    new_entry);
            }
        } else if (what < 81) {
            Entry e = existing_or_new();
            bool exact = pick(2) == 0;
            // A search by key alone starts at reference 0, so it passes over negative ones: with
            // -2 and 4 under the key, it lands on 4.
            if (!exact) e.reference = 0;
            size_t i = model.lower(e.key, e.reference);
            int expected = TREE_AFTER_LAST;
            if (i < model.entries.size()) {
                bool equal = model.key_equal(model.entries[i].key, e.key) &&
                             (!exact || model.entries[i].reference == e.reference);
                expected = equal ? TREE_FOUND : TREE_NEAREST;
                // The cursor moves to the next larger entry even when the search did not find an
                // equal one.
                c.state = 1;
                c.at = model.entries[i];
            } else {
                c.state = TREE_AFTER_LAST;
            }
            int32_t found = 0;
            int got =
                exact ? tree_search_exact(c.cursor, e.key.data(), static_cast<int>(e.key.size()), e.reference, &found)
                      : tree_search(c.cursor, e.key.data(), static_cast<int>(e.key.size()));
            if (got != expected) return mismatch(exact ? "search_exact" : "search", got, expected);
        } else if (what < 94) {
            bool forward = what < 88;
            int32_t reference = 0;
            int got = forward ? tree_next(c.cursor, &reference) : tree_prev(c.cursor, &reference);
            // Turns the position into an index: -1 before the first entry, the list size after the
            // last. A step is then plus or minus one, so tree_prev from after the last entry
            // reaches the last one.
            long i = c.state == 1 ? model.find(c.at)
                                  : (c.state == TREE_BEFORE_FIRST ? -1 : static_cast<long>(model.entries.size()));
            long n = static_cast<long>(model.entries.size());
            long target = forward ? i + 1 : i - 1;
            // The two ends hold the cursor: tree_prev before the first entry and tree_next after
            // the last one stay where they are. In an empty tree, tree_next from before the first
            // gives target 0, which equals n and so means after the last.
            if (!forward && c.state == TREE_BEFORE_FIRST) target = -1;
            if (forward && c.state == TREE_AFTER_LAST) target = n;
            if (target >= 0 && target < n) c.state = 1, c.at = model.entries[static_cast<size_t>(target)];
            else c.state = target < 0 ? TREE_BEFORE_FIRST : TREE_AFTER_LAST;
            if (got != c.state) return mismatch(forward ? "next" : "prev", got, c.state);
            if (got == 1 && reference != c.at.reference)
                return mismatch("next/prev reference", reference, c.at.reference);
        } else if (what < 96) {
            int got = tree_last(c.cursor);
            // In an empty tree, tree_last leaves the cursor before the first entry, not after the
            // last.
            if (model.entries.empty()) c.state = TREE_BEFORE_FIRST;
            else c.state = 1, c.at = model.entries.back();
            if (got != c.state) return mismatch("last", got, c.state);
        } else if (what < 98) {
            if (tree_mark(c.cursor) != 1) return mismatch("mark", -1, 1);
            // A mark can be set off an entry too; going back to it then returns that state.
            c.mark_state = c.state;
            c.mark = c.at;
        } else {
            int32_t reference = 0;
            int got = tree_goto_mark(c.cursor, &reference);
            // Without a mark the call must fail with -1, and the cursor keeps its position.
            int expected = c.mark_state == -1 ? -1 : c.mark_state;
            if (got != expected) return mismatch("goto_mark", got, expected);
            if (c.mark_state != -1) c.state = c.mark_state, c.at = c.mark;
        }
        // Checking all cursors after every step shows at once when a change through one cursor
        // upset another.
        return check_cursors();
    }
};

bool long_runs() {
    const char* value = std::getenv("ZORBEL_LONG");
    return value && std::string(value) == "1";
}

std::vector<Config> configurations() {
    std::vector<Config> list;
    const int sizes[] = {38, 39, 48, 64, 100, 128, 256, 512, 1024};
    int runs = long_runs() ? 120 : 14;
    // A fixed seed, so the list of configurations and the test names are the same in every run.
    std::mt19937 choose(20240611);
    for (int i = 0; i < runs; ++i) {
        Config c;
        // Nine sizes and alternating folding: since nine is odd, a size that comes round again
        // gets the other comparison. Size 38 folds at i = 0 and compares binary at i = 9.
        c.block_size = sizes[i % 9];
        // About one in three gets buffers of at least 512 bytes, which tests small blocks in
        // larger buffers. A buffer is never smaller than the block.
        c.buffer_size = choose() % 3 == 0 ? std::max(c.block_size, 512) : c.block_size;
        // Between 4 and 22 buffers.
        c.buffers = 4 + static_cast<int>(choose() % 19);
        c.folding = i % 2 == 0;
        c.steps = long_runs() ? 30000 : (c.block_size <= 64 ? 2500 : 4000);
        c.seed = 1000u + static_cast<uint32_t>(i);
        list.push_back(c);
    }
    // The application's shape: 22 buffers of 512 bytes.
    list.push_back({512, 512, 22, true, long_runs() ? 60000 : 6000, 77});
    return list;
}

}  // namespace

struct TreeModel : DriveFixture, ::testing::WithParamInterface<Config> {};

TEST_P(TreeModel, RandomSteps_MatchSortedList_FileStaysSound) {
    const Config& config = GetParam();
    ASSERT_EQ(tree_pool_create(config.buffer_size, config.buffers), 1);
    ModelRun run(config);
    KeyCompare compare = config.folding ? key_compare_folding : key_compare_binary;
    TreeCursor* first = tree_create("C:\\M.IDX", compare, config.block_size);
    ASSERT_NE(first, nullptr) << tree_status().kind;
    ModelCursor model_first;
    model_first.cursor = first;
    run.cursors.push_back(model_first);
    // Two more cursors on the same file, so changes made through one must keep the positions and
    // marks of the others right.
    for (int i = 0; i < 2; ++i) {
        ModelCursor other;
        other.cursor = tree_open("C:\\M.IDX", compare);
        run.cursors.push_back(other);
    }
    // Setting ZORBEL_CHECK_EVERY to 1 checks the whole file after each step and so narrows down
    // which step broke it. The value is used as a divisor and must be positive.
    const int check_every = std::getenv("ZORBEL_CHECK_EVERY") ? std::atoi(std::getenv("ZORBEL_CHECK_EVERY")) : 100;
    for (int number = 0; number < config.steps; ++number) {
        ASSERT_TRUE(run.step(number)) << "block " << config.block_size << " seed " << config.seed;
        if (number % check_every == check_every - 1) {
            ASSERT_TRUE(TreeSound(first)) << "after step " << number << "\n" << tree_dump(first);
        }
    }
    // What the file holds after a flush is the model, also for a new opener.
    ASSERT_EQ(tree_flush(first), 1);
    ASSERT_TRUE(TreeSound(first));
    for (auto& c : run.cursors) ASSERT_EQ(tree_close(c.cursor), 1);
    ASSERT_EQ(tree_block_size("C:\\M.IDX"), config.block_size);
    // The same comparison must be passed as at creation, because the order of the entries depends
    // on it.
    TreeCursor* reopened = tree_open("C:\\M.IDX", compare);
    ASSERT_NE(reopened, nullptr);
    int32_t reference = 0;
    for (const Entry& e : run.model.entries) {
        // The new cursor starts before the first entry, so the nth call must give the nth entry of
        // the model.
        ASSERT_EQ(tree_next(reopened, &reference), 1);
        ASSERT_EQ(reference, e.reference);
        ASSERT_EQ(compare(reinterpret_cast<const uint8_t*>(current_key(reopened).data()),
                          static_cast<int>(current_key(reopened).size()),
                          reinterpret_cast<const uint8_t*>(e.key.data()), static_cast<int>(e.key.size())),
                  0);
    }
    // One more step must reach the end, which shows that the file holds no entry beyond the
    // model's.
    EXPECT_EQ(tree_next(reopened, &reference), TREE_AFTER_LAST);
    EXPECT_EQ(tree_close(reopened), 1);
}

INSTANTIATE_TEST_SUITE_P(Shapes, TreeModel, ::testing::ValuesIn(configurations()),
                         [](const ::testing::TestParamInfo<Config>& info) {
                             // Sizes and settings can repeat, so the index at the end keeps the
                             // names unique, as GoogleTest requires. Names may contain only
                             // letters, digits and underscores.
                             return "B" + std::to_string(info.param.block_size) + "_pool" +
                                    std::to_string(info.param.buffers) + "x" + std::to_string(info.param.buffer_size) +
                                    (info.param.folding ? "_fold" : "_bin") + "_" + std::to_string(info.index);
                         });
