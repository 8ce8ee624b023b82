// Block files and the buffer pool.
//
// A block file is read and written only in whole blocks: block n lies at byte
// n * B, and the first two bytes of the file (little-endian) hold B.  All
// block files share one cache, the buffer pool: a list of buffers in order of
// last use.  A caller fixes a block, gets a pointer to its B bytes, and
// releases it again (clean, dirty, or written through at once).  Changed
// blocks reach the file when their buffer is chosen as a victim, or when the
// file is flushed or closed, or the pool destroyed.
//
// Results are 1 (or a pointer) for success and -1 (or null) for failure; every
// operation leaves a PoolStatus (0 after success).
#pragma once

#include <cstdint>

struct BufferPool;
struct BlockFile;

enum PoolStatus : int {
    POOL_OK = 0,
    POOL_NOT_LIVE = 1,  // the pool handle is not a live pool
    POOL_NO_MEMORY = 2,
    POOL_NO_BUFFER = 3,        // all buffers fixed, or every dirty candidate failed to write
    POOL_IO = 4,               // a read, write or seek failed, or the file could not be opened
    POOL_STILL_FIXED = 6,      // a buffer of the file was still fixed when it was closed
    POOL_BLOCK_TOO_LARGE = 7,  // the file's block size exceeds the pool's buffer size
    POOL_FILE_NOT_LIVE = 8,    // not a live block file (or not a fixed block's data)
};

enum ReleaseMode : int {
    RELEASE_CLEAN = 0,          // the caller did not change the block
    RELEASE_DIRTY = 1,          // changed; written later
    RELEASE_WRITE_THROUGH = 2,  // changed; written now
};

// The smallest pool shrinking leaves.
constexpr int POOL_MIN_BUFFERS = 4;

BufferPool* pool_create(int buffer_size, int count);
int pool_destroy(BufferPool* pool);
int pool_grow(BufferPool* pool, int count);    // buffers added
int pool_shrink(BufferPool* pool, int count);  // buffers removed
int pool_buffer_size(const BufferPool* pool);  // -1 for a stale pool
int pool_buffer_count(const BufferPool* pool);
PoolStatus pool_status();

BlockFile* block_open(const char* path, BufferPool* pool);
// Opened for reading only: a block released dirty cannot reach the file.
BlockFile* block_open_read_only(const char* path, BufferPool* pool);
int block_flush(BlockFile* file);
int block_close(BlockFile* file);
int block_size(const BlockFile* file);  // B, or -1 for a stale handle
uint8_t* block_fix(BlockFile* file, int32_t block);
// A zero-filled buffer registered as the block, without reading the file.
uint8_t* block_fix_new(BlockFile* file, int32_t block);
int block_release(uint8_t* data, ReleaseMode mode);

// A word the layer above keeps with a fixed block's contents (what it found
// when it checked them): -1 whenever the buffer receives other contents
// (read, emptied, or fixed as a new block).
int32_t block_check_mark(const uint8_t* data);
void block_set_check_mark(uint8_t* data, int32_t mark);

// Whole-block transfers since the program started (for measurements).
struct PoolCounters {
    long long block_reads = 0;
    long long block_writes = 0;
};
PoolCounters pool_counters();
