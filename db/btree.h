// The ordered-key store: one B+-tree per index file.
//
// A tree holds entries (key bytes, reference); entries are ordered by key,
// through the cursor's KeyCompare, and then by reference (signed), so an
// entry is unique in its tree.  Any number of cursors may search and walk one
// file; every cursor opened on the same path shares one TreeFile.  Inserting,
// deleting and replacing keep every cursor and every mark on its entry.
//
// Results are 1 for success and -1 for failure (the TreeStatus tells why);
// positions are results too: -2 before the first entry, -3 after the last.
#pragma once

#include <cstdint>
#include <string>

struct TreeCursor;

// Returns -1, 0 or 1.
using KeyCompare = int (*)(const uint8_t* key_a, int length_a, const uint8_t* key_b, int length_b);
// Letters A-Z compare as a-z; no other byte changes.  The default.
int key_compare_folding(const uint8_t* key_a, int length_a, const uint8_t* key_b, int length_b);
// A key byte as the folding comparison sees it.
inline uint8_t key_fold(uint8_t byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<uint8_t>(byte + 32) : byte; }
int key_compare_binary(const uint8_t* key_a, int length_a, const uint8_t* key_b, int length_b);

// Cursor states: on an entry, before the first, after the last.
constexpr int TREE_ON_ENTRY = 1;
constexpr int TREE_BEFORE_FIRST = -2;
constexpr int TREE_AFTER_LAST = -3;
constexpr int TREE_FOUND = 2;    // search: an equal key
constexpr int TREE_NEAREST = 3;  // search: the first greater entry
// Keys may be as long as the buffer size minus this.
constexpr int TREE_KEY_RESERVE = 28;
constexpr int TREE_MIN_BLOCK_SIZE = 38;
constexpr int TREE_DEFAULT_BLOCK_SIZE = 512;

enum TreeOperation : int {
    TREE_OP_POOL_CREATE = 1,
    TREE_OP_SHUTDOWN = 2,
    TREE_OP_CLOSE = 3,
    TREE_OP_CREATE = 4,
    TREE_OP_FLUSH = 5,
    TREE_OP_OPEN = 6,
    TREE_OP_LAST = 8,
    TREE_OP_NEXT = 9,
    TREE_OP_PREV = 10,
    TREE_OP_CURRENT = 11,
    TREE_OP_READ_KEY = 12,
    TREE_OP_KEY_LENGTH = 13,
    TREE_OP_INSERT = 14,
    TREE_OP_DELETE = 15,
    TREE_OP_REPLACE = 16,
    TREE_OP_SEARCH = 17,
    TREE_OP_SEARCH_EXACT = 18,
    TREE_OP_MARK = 19,
    TREE_OP_GOTO_MARK = 20,
    TREE_OP_BUFFER_COUNT = 21,
    TREE_OP_BUFFER_SIZE = 22,
    TREE_OP_ADD_BUFFERS = 23,
    TREE_OP_REMOVE_BUFFERS = 24,
    TREE_OP_BLOCK_SIZE = 26,
    TREE_OP_VERIFY = 27,
    TREE_OP_LOAD = 28,
};

enum TreeKind : int {
    TREE_OK = 0,
    TREE_CANNOT_OPEN = 2,
    TREE_NO_POOL = 3,
    TREE_POOL_EXISTS = 4,
    TREE_NO_MEMORY = 5,
    TREE_READ_FAILED = 6,
    TREE_NO_NEW_PAGE = 7,
    TREE_WRITE_FAILED = 8,
    TREE_RELEASE_FAILED = 9,
    TREE_FLUSH_FAILED = 10,
    TREE_BAD_CHECK_WORD = 12,
    TREE_BLOCK_TOO_LARGE = 13,
    TREE_NOT_LIVE_TREE = 14,
    TREE_NOT_LIVE_CURSOR = 15,
    TREE_SLOT_OUTSIDE = 16,
    TREE_DUPLICATE_KEY = 17,
    TREE_DUPLICATE_ENTRY = 18,
    TREE_EMPTY = 19,
    TREE_ZERO_CHILD = 20,
    TREE_NO_ENTRY = 21,
    TREE_NO_MARK = 22,
    TREE_DAMAGED = 23,       // a page, link or header field read from the file is impossible
    TREE_KEY_TOO_LONG = 24,  // the key is empty or longer than the page can hold
};

struct TreeStatus {
    int operation = 0;
    int kind = TREE_OK;
    int place = 0;  // where in the engine it failed (a source line), 0 on success
};
TreeStatus tree_status();

// ---- the pool all trees share ------------------------------------------------------
int tree_pool_create(int buffer_size, int count);  // 1, or -1 (kinds 4, 5)
int tree_shutdown();                               // closes every cursor, destroys the pool
bool tree_pool_exists();
int tree_buffer_count();
int tree_pool_buffer_size();

// ---- files -----------------------------------------------------------------------------
// block_size 0 means 512, below 38 becomes 38.  A null compare means folding.
TreeCursor* tree_create(const char* path, KeyCompare compare, int block_size);
TreeCursor* tree_open(const char* path, KeyCompare compare);
// A file opened for reading only: flushing and closing it write nothing, and
// a change fails.  Cursors opened later on the same path share the mode.
TreeCursor* tree_open_read_only(const char* path, KeyCompare compare);
int tree_close(TreeCursor* cursor);
int tree_flush(TreeCursor* cursor);
int tree_block_size(const char* path);  // B, or -1
// The longest key the cursor's tree takes (the smaller of B and the pool's
// buffer size, less TREE_KEY_RESERVE), or -1.
int tree_longest_key(TreeCursor* cursor);
// Checks the whole file: page formats, key order, separators, chains, the
// free list, the header.  1, or -1 with kind TREE_DAMAGED.
int tree_verify(TreeCursor* cursor);

// ---- reading -----------------------------------------------------------------------------
int tree_search(TreeCursor* cursor, const void* key, int length);
int tree_search_exact(TreeCursor* cursor, const void* key, int length, int32_t reference, int32_t* found_reference);
int tree_next(TreeCursor* cursor, int32_t* reference);
int tree_prev(TreeCursor* cursor, int32_t* reference);
int tree_last(TreeCursor* cursor);
int tree_current(TreeCursor* cursor, int32_t* reference);
int tree_read_key(TreeCursor* cursor, void* buffer, int size);
int tree_key_length(TreeCursor* cursor, int* length);
int tree_mark(TreeCursor* cursor);
int tree_goto_mark(TreeCursor* cursor, int32_t* reference);

// ---- changing -----------------------------------------------------------------------------
int tree_insert(TreeCursor* cursor, const void* key, int length, int32_t reference, bool duplicates);
int tree_delete(TreeCursor* cursor, const void* key, int length, int32_t reference);
int tree_replace(TreeCursor* cursor, const void* old_key, int old_length, int32_t old_reference, const void* new_key,
                 int new_length, int32_t new_reference, bool duplicates);

// ---- loading sorted entries ------------------------------------------------------------
// Rebuilds the whole tree of the cursor's file from its present entries and
// the entries added, which must come in the tree's order (key under the
// cursor's comparison, then reference), none equal to a present one; present
// entries are merged in by that comparison, so the added ones must compare
// alike with them under it and under theirs (another key space, for
// example): each page is filled and written once, far faster than inserting
// one by one.  Keys are laid as given (no entry takes a neighbour's
// spelling).  Every cursor and mark of the file on an entry stands on it
// again afterwards.  Begin gives null on failure; add and end give 1 or -1
// with the status; end releases the load.
struct TreeLoad;
TreeLoad* tree_load_begin(TreeCursor* cursor);
int tree_load_add(TreeLoad* load, const void* key, int length, int32_t reference);
// Adds an entry with exactly the key of the entry added last (by either
// call), and a higher reference: most entries of a large index repeat the
// key before them, and this spares comparing them.
int tree_load_repeat(TreeLoad* load, int32_t reference);
int tree_load_end(TreeLoad* load);
// Releases a load that is given up: nothing more is written and the file's
// header is left as it was, but pages already written may have taken the
// old tree's blocks, so the file is only fit to be thrown away.
void tree_load_cancel(TreeLoad* load);
