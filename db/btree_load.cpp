// Loading a tree from entries that arrive in its order.
//
// Inserting entries one by one reshapes a page for each of them; entries that
// already come sorted can instead be laid into full pages from left to right,
// every page written once.  The load rebuilds the whole tree: its present
// entries are read first (leaf by leaf, into memory, as the new pages take
// the old blocks), then merged with the given ones as these arrive.  Every
// cursor and mark on a present entry is put on it again where it lands.
// Pages are numbered as they are begun, so the levels' pages interleave in
// the file; each level keeps the page it is filling, and a page that is full
// goes to the pool and hands its first key (with its reference) up as the
// separator of its parent.  The pages written keep every invariant of the
// design note in btree_change.cpp: adjacent identical keys share their bytes,
// separators are the first entry below their child, levels are chained, and
// blocks of the old tree that the new one does not use go onto the free list.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/dos/dos.h"

#include "db/blockfile_internal.h"
#include "db/btree.h"
#include "db/btree_internal.h"

namespace {

// Blocks added to the file at a time ahead of the pages written, so that the
// pool writes them inside the file instead of lengthening it block by block.
constexpr int32_t GROW_BLOCKS = 2048;

// The page a level is filling.  Its entries point into `keys`, which holds
// each key the page does not share with the entry before it: never more
// than a page's bytes, so the buffer is sized once and never moves.
struct Level {
    int32_t number = 0;    // block of the page being filled
    int32_t prev = 0;      // the page before it on this level
    int32_t pages = 0;     // pages begun on this level
    int32_t leftmost = 0;  // internal: the first child (it has no directory entry)
    std::vector<uint8_t> keys;
    size_t keys_used = 0;
    std::vector<PageEntry> entries;
    int bytes = PG_HEADER_BYTES;
    // The first key below the page: its separator in the level above.
    std::vector<uint8_t> first_key;
    int32_t first_reference = 0;
    // The separator being handed up when the page is closed.
    std::vector<uint8_t> handed_up;
    bool empty = true;
};

// Whether the entry's key is exactly these bytes.  Most keys are a few bytes
// long, and most entries of a loaded index repeat the key before them.
bool identical(const PageEntry& a, const uint8_t* key, int length) {
    if (a.key_length != length) return false;
    if (length > 16) return std::memcmp(a.key, key, static_cast<size_t>(length)) == 0;
    for (int i = length - 1; i >= 0; --i)
        if (a.key[i] != key[i]) return false;
    return true;
}

// The present entries, as read: each run of entries with identical key bytes
// once, its references in `references` in order.
struct PresentRun {
    uint32_t at;  // the key in `bytes`
    uint16_t length;
    uint32_t count;
};

// A cursor or mark on a present entry: the entry's number in the present
// order, then where it lands.
struct Holder {
    TreeCursor* cursor = nullptr;
    bool mark = false;
    int32_t page = 0;
    int slot = 0;
    size_t entry = SIZE_MAX;
};

}  // namespace

struct TreeLoad {
    TreeCursor* cursor = nullptr;
    TreeFile* tree = nullptr;
    int block_size = 0;
    int longest_key = 0;
    int32_t next_block = 1;
    int32_t old_highest = 0;
    int32_t file_blocks = 0;  // blocks the file has room for
    std::vector<Level> levels;
    bool failed = false;
    std::vector<uint8_t> last_key;
    int32_t last_reference = 0;
    bool any = false;
    // The key a repeat carries over to a new page.
    std::vector<uint8_t> repeated_key;
    // Present entries not laid yet: run `next_run`, its entry `next_in_run`.
    std::vector<uint8_t> present_bytes;
    std::vector<PresentRun> present_runs;
    std::vector<int32_t> present_references;
    size_t next_run = 0;
    uint32_t next_in_run = 0;
    size_t present_laid = 0;
    std::vector<Holder> holders;  // by entry
    size_t next_holder = 0;
    // While present entries remain: the key added last, for repeats.
    std::vector<uint8_t> added_key;
};

namespace {

int load_fail(TreeLoad* load, int kind, int place) {
    load->failed = true;
    return tree_fail(kind, place);
}

// Sets the file's length to `blocks` blocks (a DOS write of 0 bytes).
bool set_file_blocks(TreeLoad* load, int32_t blocks) {
    int handle = load->tree->file->file;
    uint32_t position = 0;
    size_t done = 0;
    int64_t bytes = static_cast<int64_t>(blocks) * load->block_size;
    if (bytes > INT32_MAX) return false;
    if (dos_seek(handle, static_cast<int32_t>(bytes), DOS_SEEK_SET, &position) != DOSERR_NONE) return false;
    if (dos_write(handle, "", 0, &done) != DOSERR_NONE) return false;
    load->file_blocks = blocks;
    return true;
}

int32_t take_block(TreeLoad* load) {
    if (static_cast<int64_t>(load->next_block + 1) * load->block_size > INT32_MAX) return 0;
    return load->next_block++;
}

// Writes the level's page; `next` is the page after it on the level (0: none).
bool write_page(TreeLoad* load, Level& level, bool leaf, int32_t next) {
    if (level.number >= load->file_blocks &&
        !set_file_blocks(
            load, std::max(level.number + 1, std::min(load->next_block + GROW_BLOCKS, INT32_MAX / load->block_size))))
        return load_fail(load, TREE_WRITE_FAILED, __LINE__), false;
    uint8_t* out = block_fix_new(load->tree->file, level.number);
    if (!out) return load_fail(load, TREE_WRITE_FAILED, __LINE__), false;
    page_encode(out, load->block_size, leaf, leaf ? PG_LEAF : level.leftmost, level.prev, next, level.entries.data(),
                static_cast<int>(level.entries.size()));
    if (block_release(out, RELEASE_DIRTY) != 1) return load_fail(load, TREE_RELEASE_FAILED, __LINE__), false;
    return true;
}

bool add_to_level(TreeLoad* load, size_t depth, const uint8_t* key, int length, int32_t reference, int32_t child);

// Writes the level's full page, hands its first key up and begins the next.
bool close_page(TreeLoad* load, size_t depth, bool last) {
    Level& level = load->levels[depth];
    int32_t next = last ? 0 : take_block(load);
    if (!last && next == 0) return load_fail(load, TREE_NO_NEW_PAGE, __LINE__), false;
    if (!write_page(load, level, depth == 0, next)) return false;
    level.handed_up.swap(level.first_key);
    const uint8_t* first_key = level.handed_up.data();
    const int first_length = static_cast<int>(level.handed_up.size());
    int32_t first_reference = level.first_reference;
    int32_t written = level.number;
    level.prev = written;
    level.number = next;
    level.keys_used = 0;
    level.entries.clear();
    level.bytes = PG_HEADER_BYTES;
    level.leftmost = 0;
    level.empty = true;
    if (!last) ++level.pages;
    // A level of one page is the root unless a level above has begun.
    if (last && level.pages == 1 && load->levels.size() == depth + 1) return true;
    // The levels may move as one is added above, but not their buffers.
    return add_to_level(load, depth + 1, first_key, first_length, first_reference, written);
}

bool add_to_level(TreeLoad* load, size_t depth, const uint8_t* key, int length, int32_t reference, int32_t child) {
    if (depth >= static_cast<size_t>(TREE_MAX_HEIGHT)) return load_fail(load, TREE_DAMAGED, __LINE__), false;
    if (load->levels.size() == depth) {
        Level level;
        level.number = take_block(load);
        if (level.number == 0) return load_fail(load, TREE_NO_NEW_PAGE, __LINE__), false;
        level.pages = 1;
        level.keys.resize(static_cast<size_t>(load->block_size));
        level.entries.reserve(static_cast<size_t>(load->block_size / LEAF_ENTRY_BYTES + 1));
        load->levels.push_back(std::move(level));
    }
    const bool leaf = depth == 0;
    Level* level = &load->levels[depth];
    if (!leaf && level->empty) {
        // The first child of an internal page is its leftmost: no entry.
        level->leftmost = child;
        level->first_key.assign(key, key + length);
        level->first_reference = reference;
        level->empty = false;
        return true;
    }
    const int entry_bytes = leaf ? LEAF_ENTRY_BYTES : INTERNAL_ENTRY_BYTES;
    bool shares = !level->entries.empty() && identical(level->entries.back(), key, length);
    int cost = entry_bytes + (shares ? 0 : length);
    if (level->bytes + cost > load->block_size) {
        if (!close_page(load, depth, false)) return false;
        level = &load->levels[depth];
        if (!leaf) return add_to_level(load, depth, key, length, reference, child);
        shares = false;
        cost = entry_bytes + length;
    }
    if (level->empty) {
        level->first_key.assign(key, key + length);
        level->first_reference = reference;
        level->empty = false;
    }
    PageEntry& entry = level->entries.emplace_back();
    if (shares) {
        entry.key = level->entries[level->entries.size() - 2].key;
    } else {
        assert(level->keys_used + static_cast<size_t>(length) <= level->keys.size());
        uint8_t* copy = level->keys.data() + level->keys_used;
        std::memcpy(copy, key, static_cast<size_t>(length));
        level->keys_used += static_cast<size_t>(length);
        entry.key = copy;
    }
    entry.key_length = static_cast<uint16_t>(length);
    entry.shares = shares;
    entry.reference = reference;
    entry.child = child;
    level->bytes += cost;
    return true;
}

// Adds an entry sharing the key of the leaf's last entry; the leaf has room.
int share_last(TreeLoad* load, int32_t reference) {
    Level& leaf = load->levels[0];
    PageEntry entry = leaf.entries.back();
    entry.shares = true;
    entry.reference = reference;
    leaf.entries.push_back(entry);
    leaf.bytes += LEAF_ENTRY_BYTES;
    return 1;
}

}  // namespace

namespace {

// The present entries' lists of the last load, kept for the next one: an
// index file is rebuilt index after index, each load reading all the entries
// before it, and lists that grew once need not grow (and be touched afresh)
// again.
struct PresentLists {
    std::vector<uint8_t> bytes;
    std::vector<PresentRun> runs;
    std::vector<int32_t> references;
};
PresentLists g_spare_present;

void take_spare_lists(TreeLoad* load) {
    load->present_bytes.swap(g_spare_present.bytes);
    load->present_runs.swap(g_spare_present.runs);
    load->present_references.swap(g_spare_present.references);
    load->present_bytes.clear();
    load->present_runs.clear();
    load->present_references.clear();
}

void keep_spare_lists(TreeLoad* load) {
    g_spare_present.bytes.swap(load->present_bytes);
    g_spare_present.runs.swap(load->present_runs);
    g_spare_present.references.swap(load->present_references);
}

// Reads every present entry along the leaf chain, and notes which of them
// cursors and marks stand on.  False with the status on failure.
bool read_present(TreeLoad* load) {
    const TreeHeader& header = load->tree->header;
    int count = 0;
    TreeCursor* const* cursors = tree_cursors(&count);
    for (int i = 0; i < count; ++i) {
        TreeCursor* cursor = cursors[i];
        if (cursor->tree != load->tree) continue;
        if (cursor->state == 1) load->holders.push_back({cursor, false, cursor->page, cursor->slot});
        if (cursor->saved_state == 1) load->holders.push_back({cursor, true, cursor->saved_page, cursor->saved_slot});
    }
    if (header.root == 0) return true;
    int32_t seen = 0;
    size_t entries = 0;
    for (int32_t number = header.first_leaf; number != 0;) {
        if (++seen > header.highest) return tree_fail(TREE_DAMAGED, __LINE__), false;
        uint8_t* data = block_fix(load->tree->file, number);
        if (!data) return tree_fail(TREE_READ_FAILED, __LINE__), false;
        PageView view;
        int kind = page_validate_fixed(data, header, 1, &view);
        if (kind != TREE_OK) {
            block_release(data, RELEASE_CLEAN);
            return tree_fail(kind, __LINE__), false;
        }
        for (Holder& holder : load->holders)
            if (holder.page == number && holder.slot >= 0 && holder.slot < view.count)
                holder.entry = entries + static_cast<size_t>(holder.slot);
        for (int slot = 0; slot < view.count; ++slot) {
            const uint8_t* key = view.key(slot);
            const int length = view.key_length(slot);
            load->present_references.push_back(view.reference(slot));
            if (!load->present_runs.empty()) {
                PresentRun& last = load->present_runs.back();
                if (last.length == length &&
                    std::memcmp(load->present_bytes.data() + last.at, key, static_cast<size_t>(length)) == 0) {
                    ++last.count;
                    continue;
                }
            }
            load->present_runs.push_back(
                {static_cast<uint32_t>(load->present_bytes.size()), static_cast<uint16_t>(length), 1});
            load->present_bytes.insert(load->present_bytes.end(), key, key + length);
        }
        entries += static_cast<size_t>(view.count);
        number = view.next();
        block_release(data, RELEASE_CLEAN);
    }
    std::sort(load->holders.begin(), load->holders.end(),
              [](const Holder& a, const Holder& b) { return a.entry < b.entry; });
    return true;
}

bool present_left(const TreeLoad* load) { return load->next_run < load->present_runs.size(); }

// Lays the next present entry; false on failure.
bool lay_present(TreeLoad* load) {
    const PresentRun& run = load->present_runs[load->next_run];
    const int32_t reference = load->present_references[load->present_laid];
    const uint8_t* key = load->present_bytes.data() + run.at;
    if (!add_to_level(load, 0, key, run.length, reference, 0)) return false;
    while (load->next_holder < load->holders.size() && load->holders[load->next_holder].entry == load->present_laid) {
        Holder& holder = load->holders[load->next_holder++];
        holder.page = load->levels[0].number;
        holder.slot = static_cast<int>(load->levels[0].entries.size()) - 1;
    }
    ++load->present_laid;
    if (++load->next_in_run == run.count) {
        ++load->next_run;
        load->next_in_run = 0;
    }
    return true;
}

// Lays the present entries that come before (key, reference); true when it
// laid any.  *ok false on failure.
bool lay_present_before(TreeLoad* load, const uint8_t* key, int length, int32_t reference, bool* ok) {
    bool laid = false;
    while (present_left(load)) {
        const PresentRun& run = load->present_runs[load->next_run];
        int order = load->cursor->compare(load->present_bytes.data() + run.at, run.length, key, length);
        const int32_t present_reference = load->present_references[load->present_laid];
        if (order > 0 || (order == 0 && present_reference > reference)) break;
        if (order == 0 && present_reference == reference)
            return load_fail(load, TREE_DUPLICATE_ENTRY, __LINE__), *ok = false;
        if (!lay_present(load)) return *ok = false;
        laid = true;
    }
    return laid;
}

}  // namespace

TreeLoad* tree_load_begin(TreeCursor* cursor) {
    tree_begin(TREE_OP_LOAD);
    if (!tree_cursor_ok(cursor)) return nullptr;
    auto load = std::make_unique<TreeLoad>();
    load->cursor = cursor;
    load->tree = cursor->tree;
    load->block_size = cursor->tree->header.block_size;
    load->longest_key = tree_longest_key(cursor);
    load->old_highest = cursor->tree->header.highest;
    load->file_blocks = load->old_highest + 1;
    take_spare_lists(load.get());
    if (!read_present(load.get())) {
        keep_spare_lists(load.get());
        return nullptr;
    }
    tree_begin(TREE_OP_LOAD);
    return load.release();
}

int tree_load_add(TreeLoad* load, const void* key, int length, int32_t reference) {
    assert(load);
    if (load->failed) return -1;
    if (!key || length < 1 || length > load->longest_key) return load_fail(load, TREE_KEY_TOO_LONG, __LINE__);
    const auto* bytes = static_cast<const uint8_t*>(key);
    // The caller sorts; an entry out of order is a fault of the caller.
    assert(!load->any ||
           load->cursor->compare(load->last_key.data(), static_cast<int>(load->last_key.size()), bytes, length) < 0 ||
           (load->cursor->compare(load->last_key.data(), static_cast<int>(load->last_key.size()), bytes, length) == 0 &&
            load->last_reference < reference));
#ifndef NDEBUG
    load->last_key.assign(bytes, bytes + length);
    load->last_reference = reference;
    load->any = true;
#endif
    if (present_left(load)) {
        bool ok = true;
        lay_present_before(load, bytes, length, reference, &ok);
        if (!ok) return -1;
        load->added_key.assign(bytes, bytes + length);
    }
    return add_to_level(load, 0, bytes, length, reference, 0) ? 1 : -1;
}

int tree_load_repeat(TreeLoad* load, int32_t reference) {
    assert(load && !load->levels.empty() && !load->levels[0].entries.empty());
    if (load->failed) return -1;
    assert(reference > load->last_reference);
#ifndef NDEBUG
    load->last_reference = reference;
#endif
    if (present_left(load)) {
        bool ok = true;
        const std::vector<uint8_t>& key = load->added_key;
        if (lay_present_before(load, key.data(), static_cast<int>(key.size()), reference, &ok) || !ok) {
            if (!ok) return -1;
            load->repeated_key = key;
            return add_to_level(load, 0, load->repeated_key.data(), static_cast<int>(load->repeated_key.size()),
                                reference, 0)
                       ? 1
                       : -1;
        }
    }
    const Level& leaf = load->levels[0];
    if (leaf.bytes + LEAF_ENTRY_BYTES <= load->block_size) return share_last(load, reference);
    // The leaf is full: the key begins the next one, from a copy, as closing
    // the leaf gives its key bytes up.
    const PageEntry& last = leaf.entries.back();
    load->repeated_key.assign(last.key, last.key + last.key_length);
    return add_to_level(load, 0, load->repeated_key.data(), static_cast<int>(load->repeated_key.size()), reference, 0)
               ? 1
               : -1;
}

void tree_load_forget() { g_spare_present = PresentLists(); }

void tree_load_cancel(TreeLoad* load) {
    if (!load) return;
    load->failed = true;
    tree_load_end(load);
}

int tree_load_end(TreeLoad* load) {
    if (!load) return -1;
    struct Finish {
        TreeLoad* load;
        ~Finish() {
            keep_spare_lists(load);
            delete load;
        }
    } finish{load};
    tree_begin(TREE_OP_LOAD);
    if (load->failed) return -1;
    while (present_left(load))
        if (!lay_present(load)) return -1;
    TreeHeader header = load->tree->header;
    header.root = 0;
    header.height = 0;
    header.first_leaf = header.last_leaf = 0;
    if (!load->levels.empty()) {
        // Each level's last page; a level of one page without a level above is the root.
        for (size_t depth = 0; depth < load->levels.size(); ++depth) {
            if (depth == 0 && load->levels[0].empty) break;
            int32_t number = load->levels[depth].number;
            if (!close_page(load, depth, true)) return -1;
            if (depth == 0) header.last_leaf = number;
            if (load->levels.size() == depth + 1) {
                header.root = number;
                header.height = static_cast<int32_t>(depth) + 1;
            }
        }
        header.first_leaf = header.root ? 1 : 0;
    }
    // Blocks of the old tree beyond the new one go onto the free list.
    int32_t highest = load->next_block - 1;
    header.free_head = 0;
    for (int32_t block = std::max(highest + 1, int32_t{1}); block <= load->old_highest; ++block) {
        if (block >= load->file_blocks && !set_file_blocks(load, block + 1))
            return load_fail(load, TREE_WRITE_FAILED, __LINE__);
        uint8_t* out = block_fix_new(load->tree->file, block);
        if (!out) return load_fail(load, TREE_WRITE_FAILED, __LINE__);
        std::memset(out, 0, static_cast<size_t>(load->block_size));
        put_i32(out + PG_KIND, PG_FREED);
        put_i32(out + PG_PREV, header.free_head);
        if (block_release(out, RELEASE_DIRTY) != 1) return load_fail(load, TREE_RELEASE_FAILED, __LINE__);
        header.free_head = block;
    }
    header.highest = std::max(highest, load->old_highest);
    if (load->file_blocks != header.highest + 1 && !set_file_blocks(load, header.highest + 1))
        return load_fail(load, TREE_WRITE_FAILED, __LINE__);
    load->tree->header = header;
    ++load->tree->generation;
    // Cursors and marks on an entry stand on it again; any other stays
    // before the first entry or after the last as it was.
    int count = 0;
    TreeCursor* const* cursors = tree_cursors(&count);
    for (int i = 0; i < count; ++i) {
        TreeCursor* cursor = cursors[i];
        if (cursor->tree != load->tree) continue;
        if (cursor->state == 1) cursor->state = TREE_BEFORE_FIRST;
        if (cursor->state != 1) cursor->page = cursor->slot = -1;
        if (cursor->saved_state == 1) cursor->saved_state = TREE_BEFORE_FIRST;
        if (cursor->saved_state != 1) cursor->saved_page = cursor->saved_slot = -1;
        cursor->walk_direction = 0;
        cursor->walk_steps = 0;
    }
    for (const Holder& holder : load->holders) {
        if (holder.entry == SIZE_MAX) continue;
        TreeCursor* cursor = holder.cursor;
        if (holder.mark) {
            cursor->saved_state = 1;
            cursor->saved_page = holder.page;
            cursor->saved_slot = static_cast<int16_t>(holder.slot);
        } else {
            cursor->state = 1;
            cursor->page = holder.page;
            cursor->slot = static_cast<int16_t>(holder.slot);
        }
    }
    return 1;
}
