// Records and the file format of the B+-tree, shared by its modules
// (btree.cpp: files, cursors, reading; btree_change.cpp: insert, delete,
// replace; btree_check.cpp: the structural check) and by the tests.
//
// The index file, all numbers little-endian; B is the block size, block n lies
// at byte n * B.
//
// Block 0, the header (26 bytes used, the rest unused):
//
//   offset  size  meaning
//   0       2     B, the block size
//   2       4     root page (0: the tree is empty)
//   6       4     highest block number in use (0 in a new file)
//   10      4     first leaf page (0 when empty)
//   14      4     last leaf page (0 when empty)
//   18      4     head of the free-page list (0 when none)
//   22      2     height: 0 empty, 1 when the root is a leaf
//   24      2     check word: exclusive-or of the twelve 16-bit words at 0..22
//
// Every other block is a page:
//
//   offset  size  meaning
//   0       4     leaf: -1; internal page: its leftmost child; freed page: 0
//   4       4     previous page on the same level (0: none); freed: next free page
//   8       4     next page on the same level (0: none)
//   12      2     count of directory entries
//   14      2     key-heap start: offset of the lowest key byte (B when empty)
//   16      ...   directory, count entries of
//                   leaf (8 bytes):      key offset u16, key length u16, reference i32
//                   internal (12 bytes): the same, then the child page i32 holding
//                                        every entry >= (this key, this reference)
//   ...     ...   free space
//   heap..B-1     key bytes, in directory order: entry 0's key lowest, the
//                 last entry's key ending at B; adjacent equal keys share one copy
//                 (both entries hold the same offset)
//
//   +--------+-------+-------+-----+------+-------------+---------+----------------+
//   | kind / | prev  | next  |count| heap | directory ->|  free   | <- key heap    |
//   | child0 |       |       |     |start |             |         |  (to B)        |
//   +--------+-------+-------+-----+------+-------------+---------+----------------+
//   0        4       8       12    14     16
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "db/blockfile.h"
#include "db/btree.h"

// ---- header ---------------------------------------------------------------------
constexpr int HDR_BLOCK_SIZE = 0;
constexpr int HDR_ROOT = 2;
constexpr int HDR_HIGHEST = 6;
constexpr int HDR_FIRST_LEAF = 10;
constexpr int HDR_LAST_LEAF = 14;
constexpr int HDR_FREE_HEAD = 18;
constexpr int HDR_HEIGHT = 22;
constexpr int HDR_CHECK = 24;
constexpr int HDR_BYTES = 26;
constexpr int HDR_CHECKED_WORDS = HDR_CHECK / 2;
static_assert(HDR_CHECKED_WORDS == 12);

// ---- pages ------------------------------------------------------------------------
constexpr int PG_KIND = 0;  // -1 leaf, 0 freed, else the leftmost child
constexpr int PG_PREV = 4;  // also the next free page of a freed page
constexpr int PG_NEXT = 8;
constexpr int PG_COUNT = 12;
constexpr int PG_HEAP = 14;
constexpr int PG_DIRECTORY = 16;
constexpr int PG_HEADER_BYTES = PG_DIRECTORY;
constexpr int32_t PG_LEAF = -1;
constexpr int32_t PG_FREED = 0;
constexpr int DIR_KEY_OFFSET = 0;
constexpr int DIR_KEY_LENGTH = 2;
constexpr int DIR_REFERENCE = 4;
constexpr int DIR_CHILD = 8;
constexpr int LEAF_ENTRY_BYTES = 8;
constexpr int INTERNAL_ENTRY_BYTES = 12;
// A tree deeper than this is damaged (a 38-byte page still holds two children).
constexpr int TREE_MAX_HEIGHT = 40;
// A key may fill a page but for the page header and one internal entry.
static_assert(TREE_KEY_RESERVE == PG_HEADER_BYTES + INTERNAL_ENTRY_BYTES);

inline uint16_t get_u16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
inline int16_t get_i16(const uint8_t* at) { return static_cast<int16_t>(get_u16(at)); }
inline int32_t get_i32(const uint8_t* at) {
    return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                                static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}
inline void put_u16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
inline void put_i32(uint8_t* at, int32_t value) {
    uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

struct TreeHeader {
    int32_t block_size = 0;
    int32_t root = 0;
    int32_t highest = 0;
    int32_t first_leaf = 0;
    int32_t last_leaf = 0;
    int32_t free_head = 0;
    int32_t height = 0;
    int32_t check_word = 0;
};

// The check word of the 26 header bytes at `block`.
uint16_t header_check_word(const uint8_t* block);
void header_encode(const TreeHeader& header, uint8_t* block);  // also sets the check word
TreeHeader header_decode(const uint8_t* block);
// False when the fields cannot describe a tree in a file of that block size.
bool header_plausible(const TreeHeader& header);

// The shared state of one open file.
struct TreeFile {
    TreeHeader header;
    int open_count = 0;
    BlockFile* file = nullptr;
    std::string path;
    uint32_t generation = 0;  // grows with every change of the tree
    bool read_only = false;   // opened for reading only: the header is never written
};

struct TreeCursor {
    TreeFile* tree = nullptr;
    KeyCompare compare = nullptr;
    int16_t state = TREE_BEFORE_FIRST;
    int32_t page = -1;
    int16_t slot = -1;
    int16_t saved_state = -1;  // -1: no mark
    int32_t saved_page = -1;
    int16_t saved_slot = -1;
    // Leaf steps in one direction since the cursor was last placed, to tell
    // a cycle in a damaged leaf chain from a long walk.
    int walk_direction = 0;
    int32_t walk_steps = 0;
    uint32_t walk_generation = 0;
};

// ---- shared by the modules ------------------------------------------------------
BufferPool* tree_pool();
// Every live cursor (in opening order).
TreeCursor* const* tree_cursors(int* count);
// Records the operation's failure; returns -1.
int tree_fail(int kind, int place);
void tree_begin(int operation);
// A live cursor on a live tree, or a recorded failure.
bool tree_cursor_ok(const TreeCursor* cursor);
// Gives back the memory loads keep for the next load (btree_load.cpp); done
// when the last tree file closes.
void tree_load_forget();

// A page checked for safe reading: every field and directory entry lies
// inside the page.  expect_leaf: 1 leaf, 0 internal, -1 either.
struct PageView {
    const uint8_t* bytes = nullptr;
    int block_size = 0;
    bool leaf = false;
    int count = 0;
    int entry_bytes() const { return leaf ? LEAF_ENTRY_BYTES : INTERNAL_ENTRY_BYTES; }
    const uint8_t* entry(int slot) const { return bytes + PG_DIRECTORY + slot * entry_bytes(); }
    const uint8_t* key(int slot) const { return bytes + get_u16(entry(slot) + DIR_KEY_OFFSET); }
    int key_length(int slot) const { return get_u16(entry(slot) + DIR_KEY_LENGTH); }
    int32_t reference(int slot) const { return get_i32(entry(slot) + DIR_REFERENCE); }
    int32_t child(int slot) const { return get_i32(entry(slot) + DIR_CHILD); }  // internal only
    int32_t leftmost() const { return get_i32(bytes + PG_KIND); }
    int32_t prev() const { return get_i32(bytes + PG_PREV); }
    int32_t next() const { return get_i32(bytes + PG_NEXT); }
    int heap_start() const { return get_u16(bytes + PG_HEAP); }
};
// TREE_OK, or the kind that describes what is wrong with the page.
int page_validate(const uint8_t* bytes, const TreeHeader& header, int expect_leaf, PageView* view);
// The same for a fixed block of the pool: a block checked once is not checked
// again while its buffer keeps its contents (pages are only ever added, so a
// page sound under a lower highest block stays sound).
int page_validate_fixed(const uint8_t* bytes, const TreeHeader& header, int expect_leaf, PageView* view);

// One directory entry to lay into a page.
struct PageEntry {
    const uint8_t* key = nullptr;
    uint16_t key_length = 0;
    bool shares = false;  // the same bytes as the entry before: one copy serves both
    int32_t reference = 0;
    int32_t child = 0;  // internal pages
};
// Lays a whole page into out[block_size]: header (kind is PG_LEAF or the
// leftmost child), directory, and the key heap in directory order up to the
// page's end.
void page_encode(uint8_t* out, int block_size, bool leaf, int32_t kind, int32_t prev, int32_t next,
                 const PageEntry* entries, int count);

// Compares (key, reference) with a page entry; -1, 0, 1.
int entry_compare(KeyCompare compare, const uint8_t* key, int length, int32_t reference, const PageView& page,
                  int slot);
// Binary search: *found when equal; returns the position of the first entry
// not smaller than the search.
int page_search(KeyCompare compare, const PageView& page, const uint8_t* key, int length, int32_t reference,
                bool* found);

// The whole-file structural check used by tree_verify and the tests.  Returns
// true, or false with a description of the first fault in *problem.
bool tree_check(TreeCursor* cursor, std::string* problem);

// Reads one leaf entry (for tests and the check); false when there is none.
bool tree_entry_at(TreeFile* tree, int32_t page, int slot, std::string* key, int32_t* reference);
