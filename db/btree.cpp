// The B+-tree: files, cursors and the reading operations.
//
// Every page read from the file is checked (page_validate) before any of its
// fields is used, so a damaged file gives a failure, never a read outside a
// buffer.  Pages are fixed one at a time and released before the next is fixed.
#include "db/btree.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <vector>

#include "platform/dos/dos.h"

#include "db/blockfile_internal.h"
#include "db/btree_internal.h"
#include "db/dos_record.h"

namespace {

// Opens, creates, flushes and closes tree files and moves cursors through them. Cursors on one
// path share a TreeFile, whose header lives in memory and goes to block 0 on a flush. A cursor
// stores only a page and a slot, so each read fixes the page again through fix_page, which checks
// it before use. Searches descend from the root to a leaf; next and previous follow the leaf
// links. The pool has to be created before a file is opened, and shutdown closes the remaining
// cursors before destroying it.
TreeStatus g_status;
BufferPool* g_pool = nullptr;
// One record for each open file, however many cursors use it.
std::vector<TreeFile*> g_trees;
std::vector<TreeCursor*> g_cursors;

// Searches by address without following the pointer, so a record that was already freed can be
// asked about.
bool tree_live(const TreeFile* tree) {
    return tree && std::find(g_trees.begin(), g_trees.end(), tree) != g_trees.end();
}

bool cursor_live(const TreeCursor* cursor) {
    return cursor && std::find(g_cursors.begin(), g_cursors.end(), cursor) != g_cursors.end();
}

// DOS names are the same in either case.
bool same_path(const std::string& a, const char* b) {
    size_t length = std::strlen(b);
    if (a.size() != length) return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Opening uses this to share a file already in use, and creating uses it to refuse one. Null when
// no open tree has the path.
TreeFile* find_tree(const char* path) {
    for (TreeFile* tree : g_trees)
        if (same_path(tree->path, path)) return tree;
    return nullptr;
}


// A fixed block that is released clean when it goes out of scope.
struct Fixed {
    uint8_t* data = nullptr;
    Fixed() = default;
    // A copy would release the same fix a second time.
    Fixed(const Fixed&) = delete;
    Fixed& operator=(const Fixed&) = delete;
    ~Fixed() { release(); }
    void release() {
        if (data) block_release(data, RELEASE_CLEAN);
        // Cleared so that the destructor does nothing after an early release, and so that the
        // object can be used for another page.
        data = nullptr;
    }
};

// Fixes and checks a page; TREE_OK or the failure kind (already recorded).
int fix_page(TreeFile* tree, int32_t page, int expect_leaf, Fixed* fixed, PageView* view, int place) {
    // Block 0 is the header, so tree pages start at 1. A 0 gets its own kind because it means a
    // missing link rather than a wild one.
    if (page < 1 || page > tree->header.highest)
        return tree_fail(page == 0 ? TREE_ZERO_CHILD : TREE_DAMAGED, place), -1;
    // The Fixed must be empty on entry, or the fix it holds would be lost. On success it keeps the
    // page fixed, and the view points into that buffer, so the view is good only until the
    // release.
    fixed->data = block_fix(tree->file, page);
    if (!fixed->data) return tree_fail(TREE_READ_FAILED, place), -1;
    int kind = page_validate_fixed(fixed->data, tree->header, expect_leaf, view);
    if (kind != TREE_OK) {
        fixed->release();
        return tree_fail(kind, place), -1;
    }
    return TREE_OK;
}

void set_position(TreeCursor* cursor, int state, int32_t page, int slot) {
    cursor->state = static_cast<int16_t>(state);
    // Page and slot mean something only on an entry; in the end states both become -1, so no old
    // position is left behind.
    cursor->page = state == TREE_ON_ENTRY ? page : -1;
    cursor->slot = static_cast<int16_t>(state == TREE_ON_ENTRY ? slot : -1);
}

// Called for moves that are not steps along the leaves, since these start a new walk.
void reset_walk(TreeCursor* cursor) {
    cursor->walk_direction = 0;
    cursor->walk_steps = 0;
}

// Counts one step to another leaf; false when the walk has visited more
// leaves than the file has blocks, which only a cycle can do.
bool count_leaf_step(TreeCursor* cursor, int direction) {
    TreeFile* tree = cursor->tree;
    // A turn, or a generation other than the one noted, starts the count again. Otherwise a caller
    // going back and forth between two leaves would in time exceed the limit without any cycle.
    if (cursor->walk_direction != direction || cursor->walk_generation != tree->generation) {
        cursor->walk_direction = direction;
        cursor->walk_steps = 0;
        cursor->walk_generation = tree->generation;
    }
    // With a highest page of 3, three steps in one direction pass and the fourth fails. A sound
    // chain of at most three leaves needs only two.
    return ++cursor->walk_steps <= tree->header.highest;
}

// Descends to the leaf for (key, reference) and places the cursor on the first
// entry not smaller.  Returns the cursor state or -1.
int position_cursor(TreeCursor* cursor, const uint8_t* key, int length, int32_t reference, int place) {
    TreeFile* tree = cursor->tree;
    reset_walk(cursor);
    // An empty tree has no page to descend to, so any key lies after the last entry.
    if (tree->header.root == 0) {
        set_position(cursor, TREE_AFTER_LAST, -1, -1);
        return TREE_AFTER_LAST;
    }
    int32_t page = tree->header.root;
    for (int depth = 1;; ++depth) {
        Fixed fixed;
        PageView view;
        // The root is level 1, so in a tree of height 1 it is itself the leaf. Since fix_page is
        // told which kind to expect, a descent ends after height pages even if child links form a
        // loop.
        bool leaf_level = depth == tree->header.height;
        if (fix_page(tree, page, leaf_level ? 1 : 0, &fixed, &view, place) != TREE_OK) return -1;
        bool found = false;
        int position = page_search(cursor->compare, view, key, length, reference, &found);
        if (!leaf_level) {
            // The child beside an entry covers that entry and what follows, up to the next entry.
            // Among 10, 20, 30, a search for 25 gives position 2 and goes to child 1, beside 20;
            // 20 itself also goes to child 1; 5 gives position 0 and goes to the leftmost child.
            page = found ? view.child(position) : position > 0 ? view.child(position - 1) : view.leftmost();
            // Leaving the loop body releases this page before the next one is fixed; only the page
            // number is carried over.
            continue;
        }
        if (position < view.count) {
            set_position(cursor, 1, page, position);
            return 1;
        }
        // All entries of this leaf are smaller, so the wanted one is the first of the next leaf.
        // The link is copied before the release because the view is not valid after it.
        int32_t next = view.next();
        fixed.release();
        if (next == 0) {
            set_position(cursor, TREE_AFTER_LAST, -1, -1);
            return TREE_AFTER_LAST;
        }
        Fixed next_fixed;
        PageView next_view;
        if (fix_page(tree, next, 1, &next_fixed, &next_view, place) != TREE_OK) return -1;
        // The neighbour must point back to the leaf just left and hold an entry, or slot 0 would
        // not be the next entry in order.
        if (next_view.count == 0 || next_view.prev() != page) return tree_fail(TREE_DAMAGED, place);
        set_position(cursor, 1, next, 0);
        return 1;
    }
}

// Reads the cursor's current entry; the page stays fixed in *fixed.
int current_entry(TreeCursor* cursor, Fixed* fixed, PageView* view, int place) {
    // An end state is an ordinary answer and not a failure; nothing is fixed then and no status is
    // recorded.
    if (cursor->state != TREE_ON_ENTRY) return cursor->state;
    if (fix_page(cursor->tree, cursor->page, 1, fixed, view, place) != TREE_OK) return -1;
    // The page is read afresh and may hold fewer entries than when the position was stored.
    if (cursor->slot < 0 || cursor->slot >= view->count) return tree_fail(TREE_SLOT_OUTSIDE, place);
    return 1;
}

int first_or_last(TreeCursor* cursor, bool last, int place) {
    TreeFile* tree = cursor->tree;
    reset_walk(cursor);
    int32_t page = last ? tree->header.last_leaf : tree->header.first_leaf;
    // In an empty tree going to the last entry leaves the cursor before the first, and going to
    // the first leaves it after the last, the same place a step in that direction would run out.
    if (page == 0) {
        int state = last ? TREE_BEFORE_FIRST : TREE_AFTER_LAST;
        set_position(cursor, state, -1, -1);
        return state;
    }
    Fixed fixed;
    PageView view;
    if (fix_page(tree, page, 1, &fixed, &view, place) != TREE_OK) return -1;
    if (view.count == 0) return tree_fail(TREE_DAMAGED, place);
    set_position(cursor, 1, page, last ? view.count - 1 : 0);
    return 1;
}

// One step of next (direction 1) or previous (-1).
int step(TreeCursor* cursor, int direction, int32_t* reference, int place) {
    // At the end it is heading for, the cursor stays put. Stepping the other way re-enters the
    // tree below, at the last or the first entry.
    if (cursor->state == TREE_AFTER_LAST && direction > 0) return TREE_AFTER_LAST;
    if (cursor->state == TREE_BEFORE_FIRST && direction < 0) return TREE_BEFORE_FIRST;
    int result = 0;
    if (cursor->state != TREE_ON_ENTRY) {
        result = first_or_last(cursor, direction < 0, place);
    } else {
        Fixed fixed;
        PageView view;
        if (current_entry(cursor, &fixed, &view, place) != 1) return -1;
        // Within the leaf only the slot changes; the walk count is for changes of leaf.
        int slot = cursor->slot + direction;
        if (slot >= 0 && slot < view.count) {
            cursor->slot = static_cast<int16_t>(slot);
            result = 1;
        } else {
            // Page number and link are copied out first, because the page is released before its
            // neighbour is fixed.
            int32_t page = cursor->page;
            int32_t other = direction > 0 ? view.next() : view.prev();
            fixed.release();
            if (other == 0) {
                int state = direction > 0 ? TREE_AFTER_LAST : TREE_BEFORE_FIRST;
                set_position(cursor, state, -1, -1);
                return state;
            }
            Fixed other_fixed;
            PageView other_view;
            if (fix_page(cursor->tree, other, 1, &other_fixed, &other_view, place) != TREE_OK) return -1;
            // The neighbour's opposite link has to lead back here. This catches a broken chain at
            // once; the step count beside it catches a cycle whose links all agree.
            int32_t back = direction > 0 ? other_view.prev() : other_view.next();
            if (other_view.count == 0 || back != page || !count_leaf_step(cursor, direction))
                return tree_fail(TREE_DAMAGED, place);
            set_position(cursor, 1, other, direction > 0 ? 0 : other_view.count - 1);
            result = 1;
        }
    }
    if (result != 1) return result;
    // Fetches the reference and starts an operation of its own, so the status then names the
    // current-entry operation; tree_next and tree_prev set it back.
    return tree_current(cursor, reference);
}

}  // namespace

// ---- shared ---------------------------------------------------------------------------

BufferPool* tree_pool() { return g_pool; }

// The array belongs to g_cursors and may move or shrink when a cursor is opened or closed, so it
// should not be kept across such calls.
TreeCursor* const* tree_cursors(int* count) {
    *count = static_cast<int>(g_cursors.size());
    return g_cursors.data();
}

TreeStatus tree_status() { return g_status; }

// Clears the result of the operation before. Since it wipes the kind and the place too, a function
// that calls another operation has to save any failure it still needs.
void tree_begin(int operation) {
    g_status.operation = operation;
    g_status.kind = TREE_OK;
    g_status.place = 0;
}

// Leaves the operation as it is and always returns -1. Callers that return a pointer or a bool
// discard that with the comma operator.
int tree_fail(int kind, int place) {
    g_status.kind = kind;
    g_status.place = place;
    return -1;
}

bool tree_cursor_ok(const TreeCursor* cursor) {
    // The cursor is tested first, because its tree field may be read only when the cursor is live.
    if (!cursor_live(cursor)) return tree_fail(TREE_NOT_LIVE_CURSOR, __LINE__), false;
    if (!tree_live(cursor->tree)) return tree_fail(TREE_NOT_LIVE_TREE, __LINE__), false;
    return true;
}

// An empty key sorts before all others, and a key that is a prefix of another sorts before it:
// "AB" is less than "ABC". Bytes are compared after key_fold, so two different byte strings can
// count as equal.
int key_compare_folding(const uint8_t* key_a, int length_a, const uint8_t* key_b, int length_b) {
    if (length_a == 0) return length_b == 0 ? 0 : -1;
    if (length_b == 0) return 1;
    int common = std::min(length_a, length_b);
    for (int i = 0; i < common; ++i) {
        int a = key_fold(key_a[i]), b = key_fold(key_b[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    return length_a == length_b ? 0 : length_a < length_b ? -1 : 1;
}

// The same order for empty keys and prefixes, on the raw bytes. The empty cases return first, so
// memcmp is never given a key of length 0.
int key_compare_binary(const uint8_t* key_a, int length_a, const uint8_t* key_b, int length_b) {
    if (length_a == 0) return length_b == 0 ? 0 : -1;
    if (length_b == 0) return 1;
    int common = std::min(length_a, length_b);
    int order = std::memcmp(key_a, key_b, static_cast<size_t>(common));
    // memcmp promises only a sign, so it is brought down to -1 or 1.
    if (order != 0) return order < 0 ? -1 : 1;
    return length_a == length_b ? 0 : length_a < length_b ? -1 : 1;
}

// The exclusive or of the leading 16-bit words: 0x0400 and 0x0001 together give 0x0401.
uint16_t header_check_word(const uint8_t* block) {
    uint16_t word = 0;
    for (int i = 0; i < HDR_CHECKED_WORDS; ++i) word ^= get_u16(block + 2 * i);
    return word;
}

// Writes only the header fields; callers pass a zeroed block, so the bytes between and after them
// are defined. The header argument is not changed, so callers copy the new check word back
// themselves.
void header_encode(const TreeHeader& header, uint8_t* block) {
    put_u16(block + HDR_BLOCK_SIZE, static_cast<uint32_t>(header.block_size));
    put_i32(block + HDR_ROOT, header.root);
    put_i32(block + HDR_HIGHEST, header.highest);
    put_i32(block + HDR_FIRST_LEAF, header.first_leaf);
    put_i32(block + HDR_LAST_LEAF, header.last_leaf);
    put_i32(block + HDR_FREE_HEAD, header.free_head);
    put_u16(block + HDR_HEIGHT, static_cast<uint32_t>(header.height));
    // Has to come last, since the word is computed from the bytes stored above.
    put_u16(block + HDR_CHECK, header_check_word(block));
}

// Takes the fields as they are. The caller compares the check word and calls header_plausible
// before trusting a page number from it.
TreeHeader header_decode(const uint8_t* block) {
    TreeHeader header;
    header.block_size = get_u16(block + HDR_BLOCK_SIZE);
    header.root = get_i32(block + HDR_ROOT);
    header.highest = get_i32(block + HDR_HIGHEST);
    header.first_leaf = get_i32(block + HDR_FIRST_LEAF);
    header.last_leaf = get_i32(block + HDR_LAST_LEAF);
    header.free_head = get_i32(block + HDR_FREE_HEAD);
    header.height = get_i16(block + HDR_HEIGHT);
    header.check_word = get_u16(block + HDR_CHECK);
    return header;
}

bool header_plausible(const TreeHeader& header) {
    auto page_or_zero = [&](int32_t page) { return page >= 0 && page <= header.highest; };
    if (header.block_size < TREE_MIN_BLOCK_SIZE || header.highest < 0) return false;
    // The offset of the last block has to fit in 31 bits, as block_offset demands. With 1024-byte
    // blocks a highest page of 2097151 passes and 2097152 does not.
    if (static_cast<int64_t>(header.highest) * header.block_size > INT32_MAX) return false;
    if (!page_or_zero(header.root) || !page_or_zero(header.first_leaf) || !page_or_zero(header.last_leaf) ||
        !page_or_zero(header.free_head))
        return false;
    if (header.height < 0 || header.height > TREE_MAX_HEIGHT) return false;
    bool empty = header.root == 0;
    // Root, height, first leaf and last leaf are all zero or all set; a mixture would send a
    // descent or a walk to page 0. The highest page and the free list are left out, so an empty
    // tree may still own pages.
    return empty == (header.height == 0) && empty == (header.first_leaf == 0) && empty == (header.last_leaf == 0);
}

int page_validate(const uint8_t* bytes, const TreeHeader& header, int expect_leaf, PageView* view) {
    int block_size = header.block_size;
    int32_t kind = get_i32(bytes + PG_KIND);
    if (kind == PG_FREED) return TREE_DAMAGED;
    bool leaf = kind == PG_LEAF;
    // On an internal page this field holds a page number instead of the leaf mark, so it must lie
    // in 1 to highest.
    if (!leaf && (kind < 1 || kind > header.highest)) return TREE_DAMAGED;
    // A negative expect_leaf accepts either kind.
    if (expect_leaf >= 0 && leaf != (expect_leaf == 1)) return TREE_DAMAGED;
    int32_t prev = get_i32(bytes + PG_PREV), next = get_i32(bytes + PG_NEXT);
    if (prev < 0 || prev > header.highest || next < 0 || next > header.highest) return TREE_DAMAGED;
    int count = get_i16(bytes + PG_COUNT);
    int entry_bytes = leaf ? LEAF_ENTRY_BYTES : INTERNAL_ENTRY_BYTES;
    int directory_end = PG_DIRECTORY + count * entry_bytes;
    int heap = get_u16(bytes + PG_HEAP);
    // The directory grows from the front and the keys fill the block from heap to its end, so the
    // two must not overlap and both must stay inside. The loop below reads the directory and
    // relies on this having passed.
    if (count < 0 || directory_end > block_size || heap < directory_end || heap > block_size) return TREE_DAMAGED;
    // Filled in before the loop because the accessors used there need it. When the loop then
    // fails, the caller must not use the view.
    view->bytes = bytes;
    view->block_size = block_size;
    view->leaf = leaf;
    view->count = count;
    for (int slot = 0; slot < count; ++slot) {
        int offset = get_u16(view->entry(slot) + DIR_KEY_OFFSET);
        int length = view->key_length(slot);
        // Each key has to lie wholly between heap and the end of the block, which is what lets
        // later code read keys without testing. The order of the keys is not checked here.
        if (length < 1 || offset < heap || offset + length > block_size) return TREE_DAMAGED;
        if (!leaf) {
            int32_t child = view->child(slot);
            if (child == 0) return TREE_ZERO_CHILD;
            if (child < 0 || child > header.highest) return TREE_DAMAGED;
        }
    }
    return TREE_OK;
}

int page_validate_fixed(const uint8_t* bytes, const TreeHeader& header, int expect_leaf, PageView* view) {
    int32_t mark = block_check_mark(bytes);
    // The mark is the highest page at the time of the full check. A page checked at 40 still holds
    // at 50, since its links were all at most 40, but at 30 some might point too far and it is
    // checked again. A mark of -1 means not yet checked.
    if (mark < 0 || mark > header.highest) {
        int kind = page_validate(bytes, header, expect_leaf, view);
        // The cast serves only to reach the mark in the buffer header; the page bytes are not
        // written.
        if (kind == TREE_OK) block_set_check_mark(const_cast<uint8_t*>(bytes), header.highest);
        return kind;
    }
    bool leaf = get_i32(bytes + PG_KIND) == PG_LEAF;
    // Tested even on a marked page, because the expected kind depends on the caller and not on the
    // contents.
    if (expect_leaf >= 0 && leaf != (expect_leaf == 1)) return TREE_DAMAGED;
    view->bytes = bytes;
    view->block_size = header.block_size;
    view->leaf = leaf;
    view->count = get_i16(bytes + PG_COUNT);
    return TREE_OK;
}

void page_encode(uint8_t* out, int block_size, bool leaf, int32_t kind, int32_t prev, int32_t next,
                 const PageEntry* entries, int count) {
    // Clears the target first, so the keys of the entries must not point into it. The caller also
    // has to make sure that directory and keys fit in the block.
    std::memset(out, 0, static_cast<size_t>(block_size));
    const int entry_bytes = leaf ? LEAF_ENTRY_BYTES : INTERNAL_ENTRY_BYTES;
    put_i32(out + PG_KIND, kind);
    put_i32(out + PG_PREV, prev);
    put_i32(out + PG_NEXT, next);
    put_u16(out + PG_COUNT, static_cast<uint32_t>(count));
    int key_bytes = 0;
    // Shared keys take no space of their own. In a 512-byte block with keys of 5 bytes, a shared
    // one and 7 bytes, the sum is 12 and heap is 500. The entries then get the offsets 500, 500
    // and 505, and the last key ends exactly at 512.
    for (int i = 0; i < count; ++i)
        if (!entries[i].shares) key_bytes += entries[i].key_length;
    const int heap = block_size - key_bytes;
    put_u16(out + PG_HEAP, static_cast<uint32_t>(heap));
    int at = heap, previous_at = heap;
    for (int i = 0; i < count; ++i) {
        const PageEntry& entry = entries[i];
        // The first entry has no earlier key to share, and page_validate rejects keys of length 0.
        assert(entry.key_length > 0 && (i > 0 || !entry.shares));
        uint8_t* directory = out + PG_DIRECTORY + i * entry_bytes;
        int key_at = at;
        if (entry.shares) {
            // Points to the key of the entry before, which may itself be shared, so a run of equal
            // keys is stored once.
            key_at = previous_at;
        } else {
            std::memcpy(out + at, entry.key, entry.key_length);
            at += entry.key_length;
        }
        previous_at = key_at;
        put_u16(directory + DIR_KEY_OFFSET, static_cast<uint32_t>(key_at));
        put_u16(directory + DIR_KEY_LENGTH, entry.key_length);
        put_i32(directory + DIR_REFERENCE, entry.reference);
        if (!leaf) put_i32(directory + DIR_CHILD, entry.child);
    }
}

int entry_compare(KeyCompare compare, const uint8_t* key, int length, int32_t reference, const PageView& page,
                  int slot) {
    int order = compare(key, length, page.key(slot), page.key_length(slot));
    if (order != 0) return order;
    // Equal keys are ordered by reference, so duplicates have a fixed order and can be told apart:
    // "A" with 5 comes before "A" with 9.
    int32_t other = page.reference(slot);
    return reference < other ? -1 : reference > other ? 1 : 0;
}

int page_search(KeyCompare compare, const PageView& page, const uint8_t* key, int length, int32_t reference,
                bool* found) {
    // The entries must be in order. For 25 among 10, 20, 30 the middle 20 is smaller, so low
    // becomes 2; then 30 is larger, so high becomes 1 and the result is 2, the first larger entry.
    // The result equals count when none is larger, and is 0 on an empty page.
    int low = 0, high = page.count - 1;
    *found = false;
    while (low <= high) {
        int middle = (low + high) / 2;
        int order = entry_compare(compare, key, length, reference, page, middle);
        if (order == 0) {
            *found = true;
            return middle;
        }
        if (order < 0) high = middle - 1;
        else low = middle + 1;
    }
    return low;
}

bool tree_entry_at(TreeFile* tree, int32_t page, int slot, std::string* key, int32_t* reference) {
    Fixed fixed;
    PageView view;
    if (fix_page(tree, page, 1, &fixed, &view, __LINE__) != TREE_OK) return false;
    // A slot outside the page gives false without recording a failure, unlike a page that cannot
    // be fixed.
    if (slot < 0 || slot >= view.count) return false;
    // Copied, because the page is released on return.
    key->assign(reinterpret_cast<const char*>(view.key(slot)), static_cast<size_t>(view.key_length(slot)));
    *reference = view.reference(slot);
    return true;
}

// ---- the pool ----------------------------------------------------------------------------

int tree_pool_create(int buffer_size, int count) {
    tree_begin(TREE_OP_POOL_CREATE);
    // All trees share a single pool, so a second one is refused until shutdown.
    if (g_pool) return tree_fail(TREE_POOL_EXISTS, __LINE__);
    g_pool = pool_create(buffer_size, count);
    if (!g_pool) return tree_fail(TREE_NO_MEMORY, __LINE__);
    return 1;
}

bool tree_pool_exists() { return g_pool != nullptr; }

int tree_shutdown() {
    int result = 1;
    // tree_close takes the cursor off the list even when its flush fails, which is what ends this
    // loop. It must run before the pool goes, since flushing needs the buffers.
    while (!g_cursors.empty())
        if (tree_close(g_cursors.back()) != 1) result = -1;
    tree_begin(TREE_OP_SHUTDOWN);
    if (!g_pool) return tree_fail(TREE_NO_POOL, __LINE__);
    if (pool_destroy(g_pool) != 1) result = tree_fail(TREE_FLUSH_FAILED, __LINE__);
    // Forgotten after a failed write too, because pool_destroy frees the pool in either case.
    g_pool = nullptr;
    return result;
}

int tree_buffer_count() {
    tree_begin(TREE_OP_BUFFER_COUNT);
    if (!g_pool) return tree_fail(TREE_NO_POOL, __LINE__);
    return pool_buffer_count(g_pool);
}

int tree_pool_buffer_size() {
    tree_begin(TREE_OP_BUFFER_SIZE);
    if (!g_pool) return tree_fail(TREE_NO_POOL, __LINE__);
    return pool_buffer_size(g_pool);
}

// ---- files -------------------------------------------------------------------------------

namespace {

// On failure nothing is counted or listed, so the caller only has to look after the tree. A null
// compare selects the folding order.
TreeCursor* new_cursor(TreeFile* tree, KeyCompare compare) {
    TreeCursor* cursor = make_record<TreeCursor>();
    if (!cursor) return nullptr;
    cursor->tree = tree;
    cursor->compare = compare ? compare : key_compare_folding;
    g_cursors.push_back(cursor);
    // Counts the cursors on the file; tree_close closes it when the count returns to 0.
    ++tree->open_count;
    return cursor;
}

// Does not close the block file. The caller does that first, since the pointer to it is freed
// here.
void drop_tree(TreeFile* tree) {
    g_trees.erase(std::find(g_trees.begin(), g_trees.end(), tree));
    if (g_trees.empty()) tree_load_forget();
    free_record(tree);
}

}  // namespace

// Puts a newly opened or created tree file in the shared list and gives the
// caller its first cursor; without memory for the cursor the file goes again.
TreeCursor* share_new_tree(TreeFile* tree, BlockFile* file, const char* path, KeyCompare compare) {
    tree->file = file;
    tree->path = path;
    g_trees.push_back(tree);
    TreeCursor* cursor = new_cursor(tree, compare);
    // From the call on, tree and file belong to this function: on failure both are gone, and the
    // caller must not free them again.
    if (!cursor) {
        block_close(file);
        drop_tree(tree);
        return tree_fail(TREE_NO_MEMORY, __LINE__), nullptr;
    }
    return cursor;
}

TreeCursor* tree_create(const char* path, KeyCompare compare, int block_size) {
    tree_begin(TREE_OP_CREATE);
    if (!g_pool) return tree_fail(TREE_NO_POOL, __LINE__), nullptr;
    // 0 asks for the default; other values below the minimum, negative ones included, are raised
    // to it.
    if (block_size == 0) block_size = TREE_DEFAULT_BLOCK_SIZE;
    if (block_size < TREE_MIN_BLOCK_SIZE) block_size = TREE_MIN_BLOCK_SIZE;
    if (block_size > g_pool->buffer_size) return tree_fail(TREE_BLOCK_TOO_LARGE, __LINE__), nullptr;
    // Truncating a file that cursors are using would pull the tree from under them.
    if (find_tree(path)) return tree_fail(TREE_CANNOT_OPEN, __LINE__), nullptr;
    int handle = -1;
    if (dos_create(path, 0, &handle) != DOSERR_NONE) return tree_fail(TREE_CANNOT_OPEN, __LINE__), nullptr;
    uint8_t size_bytes[2];
    // The size goes in by plain DOS calls first, because opening the file as a block file reads
    // the block size from its first two bytes.
    put_u16(size_bytes, static_cast<uint32_t>(block_size));
    size_t done = 0;
    bool written = dos_write(handle, size_bytes, sizeof size_bytes, &done) == DOSERR_NONE && done == sizeof size_bytes;
    // A failed close counts as a failed write, as the bytes may not have reached the file.
    if (dos_close(handle) != DOSERR_NONE) written = false;
    if (!written) {
        dos_delete(path);
        return tree_fail(TREE_WRITE_FAILED, __LINE__), nullptr;
    }
    BlockFile* file = block_open(path, g_pool);
    if (!file) return tree_fail(pool_status() == POOL_NO_MEMORY ? TREE_NO_MEMORY : TREE_CANNOT_OPEN, __LINE__), nullptr;
    TreeFile* tree = make_record<TreeFile>();
    // Fixed as new, since the file holds only two bytes so far and reading a whole block would
    // come up short.
    uint8_t* block = tree ? block_fix_new(file, 0) : nullptr;
    if (!block) {
        int kind = tree ? TREE_WRITE_FAILED : TREE_NO_MEMORY;
        if (tree) free_record(tree);
        block_close(file);
        return tree_fail(kind, __LINE__), nullptr;
    }
    tree->header.block_size = block_size;
    header_encode(tree->header, block);
    tree->header.check_word = get_u16(block + HDR_CHECK);
    // Written at once, so that a valid header is in the file before the caller gets a cursor.
    if (block_release(block, RELEASE_WRITE_THROUGH) != 1) {
        free_record(tree);
        block_close(file);
        return tree_fail(TREE_WRITE_FAILED, __LINE__), nullptr;
    }
    return share_new_tree(tree, file, path, compare);
}

namespace {

TreeCursor* open_tree(const char* path, KeyCompare compare, bool read_only) {
    tree_begin(TREE_OP_OPEN);
    if (!g_pool) return tree_fail(TREE_NO_POOL, __LINE__), nullptr;
    // A further open adds a cursor to the existing record and does not read the header again; the
    // copy in memory may be newer than the one in the file.
    if (TreeFile* shared = find_tree(path)) {
        TreeCursor* cursor = new_cursor(shared, compare);
        if (!cursor) tree_fail(TREE_NO_MEMORY, __LINE__);
        return cursor;
    }
    BlockFile* file = read_only ? block_open_read_only(path, g_pool) : block_open(path, g_pool);
    if (!file) {
        // The pool's status has to be read before another pool call replaces it.
        int kind = pool_status() == POOL_BLOCK_TOO_LARGE ? TREE_BLOCK_TOO_LARGE
                   : pool_status() == POOL_NO_MEMORY     ? TREE_NO_MEMORY
                                                         : TREE_CANNOT_OPEN;
        return tree_fail(kind, __LINE__), nullptr;
    }
    // Failures are collected here so that the header block is released before the file is closed;
    // closing it with a fixed buffer would count as an error of its own.
    int kind = TREE_OK, place = 0;
    TreeHeader header;
    if (uint8_t* block = block_fix(file, 0)) {
        header = header_decode(block);
        // The check word comes first: if it is wrong, the other fields mean nothing and their
        // ranges are not worth testing.
        if (header_check_word(block) != header.check_word) kind = TREE_BAD_CHECK_WORD, place = __LINE__;
        else if (!header_plausible(header)) kind = TREE_DAMAGED, place = __LINE__;
        block_release(block, RELEASE_CLEAN);
    } else {
        kind = TREE_READ_FAILED, place = __LINE__;
    }
    TreeFile* tree = kind == TREE_OK ? make_record<TreeFile>() : nullptr;
    if (kind == TREE_OK && !tree) kind = TREE_NO_MEMORY, place = __LINE__;
    if (kind != TREE_OK) {
        block_close(file);
        return tree_fail(kind, place), nullptr;
    }
    tree->header = header;
    tree->read_only = read_only;
    return share_new_tree(tree, file, path, compare);
}

}  // namespace

TreeCursor* tree_open(const char* path, KeyCompare compare) { return open_tree(path, compare, false); }

TreeCursor* tree_open_read_only(const char* path, KeyCompare compare) { return open_tree(path, compare, true); }

int tree_flush(TreeCursor* cursor) {
    tree_begin(TREE_OP_FLUSH);
    if (!tree_cursor_ok(cursor)) return -1;
    TreeFile* tree = cursor->tree;
    // The header goes out only after the pages it points to.
    if (block_flush(tree->file) != 1) return tree_fail(TREE_FLUSH_FAILED, __LINE__);
    // Nothing may be written to such a file, so its header stays as it was read.
    if (tree->read_only) return 1;
    // The whole block is rebuilt from the header in memory, so the old one need not be read. Bytes
    // outside the header fields become zero.
    uint8_t* block = block_fix_new(tree->file, 0);
    if (!block) return tree_fail(TREE_WRITE_FAILED, __LINE__);
    header_encode(tree->header, block);
    tree->header.check_word = get_u16(block + HDR_CHECK);
    if (block_release(block, RELEASE_WRITE_THROUGH) != 1) return tree_fail(TREE_WRITE_FAILED, __LINE__);
    return 1;
}

int tree_close(TreeCursor* cursor) {
    // Sets the operation directly, because tree_begin would wipe the kind just recorded.
    if (!tree_cursor_ok(cursor)) return g_status.operation = TREE_OP_CLOSE, -1;
    int result = tree_flush(cursor);
    // Saved because tree_begin clears it; the line near the end puts it back when the close itself
    // had nothing to report.
    TreeStatus flushed = g_status;
    tree_begin(TREE_OP_CLOSE);
    // Read before the cursor is freed. From here the handle is gone whatever the result, so a
    // failed close must not be repeated.
    TreeFile* tree = cursor->tree;
    g_cursors.erase(std::find(g_cursors.begin(), g_cursors.end(), cursor));
    free_record(cursor);
    if (--tree->open_count == 0) {
        // Only the last cursor closes the file. An earlier flush failure is kept as the result and
        // not replaced by this one.
        if (block_close(tree->file) != 1 && result == 1) result = tree_fail(TREE_FLUSH_FAILED, __LINE__);
        drop_tree(tree);
    }
    if (result != 1 && g_status.kind == TREE_OK) tree_fail(flushed.kind, flushed.place);
    return result;
}

// Reads the header straight from the file, so it works without a pool and without opening the
// tree. It sees what was last written, not changes still in memory.
int tree_block_size(const char* path) {
    tree_begin(TREE_OP_BLOCK_SIZE);
    int handle = -1;
    if (dos_open(path, DOS_OPEN_READ, &handle) != DOSERR_NONE) return tree_fail(TREE_CANNOT_OPEN, __LINE__);
    uint8_t header[HDR_BYTES];
    size_t done = 0;
    bool read = dos_read(handle, header, sizeof header, &done) == DOSERR_NONE && done == sizeof header;
    dos_close(handle);
    if (!read) return tree_fail(TREE_READ_FAILED, __LINE__);
    // Without this test, the first two bytes of any file long enough would be reported as a block
    // size.
    if (header_check_word(header) != get_u16(header + HDR_CHECK)) return tree_fail(TREE_BAD_CHECK_WORD, __LINE__);
    return get_u16(header + HDR_BLOCK_SIZE);
}

int tree_longest_key(TreeCursor* cursor) {
    if (!tree_cursor_ok(cursor)) return -1;
    // Success leaves the status of the operation before in place, as tree_begin is not called.
    return std::min<int>(cursor->tree->header.block_size, tree_pool()->buffer_size) - TREE_KEY_RESERVE;
}

int tree_verify(TreeCursor* cursor) {
    tree_begin(TREE_OP_VERIFY);
    if (!tree_cursor_ok(cursor)) return -1;
    std::string problem;
    // The description of the problem is dropped; the caller learns only that the tree is damaged.
    if (!tree_check(cursor, &problem)) return tree_fail(TREE_DAMAGED, __LINE__);
    return 1;
}

// ---- reading -------------------------------------------------------------------------------

int tree_search(TreeCursor* cursor, const void* key, int length) {
    tree_begin(TREE_OP_SEARCH);
    if (!tree_cursor_ok(cursor)) return -1;
    if (length < 0) return tree_fail(TREE_KEY_TOO_LONG, __LINE__);
    const uint8_t* bytes = static_cast<const uint8_t*>(key);
    // Reference 0 sorts before the positive ones, so among duplicates with references 3 and 7 the
    // cursor lands on 3. A failure here leaves the old position in place.
    int state = position_cursor(cursor, bytes, length, 0, __LINE__);
    if (state != TREE_ON_ENTRY) return state;
    Fixed fixed;
    PageView view;
    // position_cursor has released its page, so it is fixed once more to compare the key.
    if (current_entry(cursor, &fixed, &view, __LINE__) != 1) return -1;
    return cursor->compare(bytes, length, view.key(cursor->slot), view.key_length(cursor->slot)) == 0 ? TREE_FOUND
                                                                                                      : TREE_NEAREST;
}

int tree_search_exact(TreeCursor* cursor, const void* key, int length, int32_t reference, int32_t* found_reference) {
    tree_begin(TREE_OP_SEARCH_EXACT);
    if (!tree_cursor_ok(cursor)) return -1;
    if (length < 0) return tree_fail(TREE_KEY_TOO_LONG, __LINE__);
    const uint8_t* bytes = static_cast<const uint8_t*>(key);
    int state = position_cursor(cursor, bytes, length, reference, __LINE__);
    if (state != TREE_ON_ENTRY) return state;
    Fixed fixed;
    PageView view;
    if (current_entry(cursor, &fixed, &view, __LINE__) != 1) return -1;
    int32_t found = view.reference(cursor->slot);
    // Set for a nearest entry too. Looking for "A" with 5 where "A" has 3 and 7 lands on 7, stores
    // 7 and returns TREE_NEAREST.
    if (found_reference) *found_reference = found;
    bool equal = cursor->compare(bytes, length, view.key(cursor->slot), view.key_length(cursor->slot)) == 0;
    return equal && found == reference ? TREE_FOUND : TREE_NEAREST;
}

int tree_next(TreeCursor* cursor, int32_t* reference) {
    tree_begin(TREE_OP_NEXT);
    if (!tree_cursor_ok(cursor)) return -1;
    // A step can move the cursor and then fail while reading the new entry. The copy brings back
    // the position and the walk count together, so a failed call leaves the cursor where it was.
    TreeCursor before = *cursor;
    int result = step(cursor, 1, reference, __LINE__);
    if (result == -1) *cursor = before;
    g_status.operation = TREE_OP_NEXT;
    return result;
}

int tree_prev(TreeCursor* cursor, int32_t* reference) {
    tree_begin(TREE_OP_PREV);
    if (!tree_cursor_ok(cursor)) return -1;
    TreeCursor before = *cursor;
    int result = step(cursor, -1, reference, __LINE__);
    if (result == -1) *cursor = before;
    // The step went through tree_current, which put its own operation in the status.
    g_status.operation = TREE_OP_PREV;
    return result;
}

int tree_last(TreeCursor* cursor) {
    tree_begin(TREE_OP_LAST);
    if (!tree_cursor_ok(cursor)) return -1;
    TreeCursor before = *cursor;
    int result = first_or_last(cursor, true, __LINE__);
    // Restores the walk count as well, which first_or_last resets before it can fail.
    if (result == -1) *cursor = before;
    return result;
}

int tree_current(TreeCursor* cursor, int32_t* reference) {
    tree_begin(TREE_OP_CURRENT);
    if (!tree_cursor_ok(cursor)) return -1;
    Fixed fixed;
    PageView view;
    int state = current_entry(cursor, &fixed, &view, __LINE__);
    // The reference is stored only on an entry; at either end the caller's variable keeps its
    // value. A null pointer just asks for the state.
    if (state == TREE_ON_ENTRY && reference) *reference = view.reference(cursor->slot);
    return state;
}

int tree_read_key(TreeCursor* cursor, void* buffer, int size) {
    tree_begin(TREE_OP_READ_KEY);
    if (!tree_cursor_ok(cursor)) return -1;
    Fixed fixed;
    PageView view;
    int state = current_entry(cursor, &fixed, &view, __LINE__);
    if (state != TREE_ON_ENTRY) return state;
    int length = view.key_length(cursor->slot);
    // A negative size counts as 0, so nothing is copied.
    int copied = std::min(length, std::max(size, 0));
    std::memcpy(buffer, view.key(cursor->slot), static_cast<size_t>(copied));
    // A zero byte follows only if there is room. A 5-byte key with size 8 gets one; with size 5 it
    // fits exactly and gets none, and with size 3 it is cut to 3 bytes. The result is 1 in all
    // three cases, so tree_key_length is the way to learn the full length.
    if (length < size) static_cast<uint8_t*>(buffer)[length] = 0;
    return 1;
}

int tree_key_length(TreeCursor* cursor, int* length) {
    tree_begin(TREE_OP_KEY_LENGTH);
    if (!tree_cursor_ok(cursor)) return -1;
    Fixed fixed;
    PageView view;
    int state = current_entry(cursor, &fixed, &view, __LINE__);
    // The stored length, without the zero byte that tree_read_key may add.
    if (state == TREE_ON_ENTRY && length) *length = view.key_length(cursor->slot);
    return state;
}

int tree_mark(TreeCursor* cursor) {
    tree_begin(TREE_OP_MARK);
    if (!tree_cursor_ok(cursor)) return -1;
    // Saves the place and not the key, and end states can be marked as well. A new mark replaces
    // the old one.
    cursor->saved_state = cursor->state;
    cursor->saved_page = cursor->page;
    cursor->saved_slot = cursor->slot;
    return 1;
}

int tree_goto_mark(TreeCursor* cursor, int32_t* reference) {
    tree_begin(TREE_OP_GOTO_MARK);
    if (!tree_cursor_ok(cursor)) return -1;
    // -1 stands for no mark and is not a cursor state, so a marked end state is still accepted.
    if (cursor->saved_state == -1) return tree_fail(TREE_NO_MARK, __LINE__);
    TreeCursor before = *cursor;
    set_position(cursor, cursor->saved_state, cursor->saved_page, cursor->saved_slot);
    // The jump is not a step along the leaves, so counting starts again.
    reset_walk(cursor);
    if (cursor->state != TREE_ON_ENTRY) return cursor->state;
    int result = tree_current(cursor, reference);
    g_status.operation = TREE_OP_GOTO_MARK;
    // If the marked page or slot can no longer be read, the cursor goes back to where it stood
    // before the call.
    if (result != 1) *cursor = before;
    return result;
}
