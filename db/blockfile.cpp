// The buffer pool: one doubly linked list of buffers in order of last use,
// from whose LRU end victims are taken, and a hash table from (file, block)
// to buffer through which a block is found without walking the list.
#include "db/blockfile.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "platform/dos/dos.h"

#include "db/blockfile_internal.h"

namespace {

// Caches whole blocks of DOS files in memory and lends them out by pointer. A fix looks the block
// up in the hash table and, when it is absent, empties a victim, reads the block into it and
// registers it. The fix count keeps a buffer from being evicted until its releases have matched
// its fixes. Changed contents leave through write_back, on eviction, flush, close, pool
// destruction or a write-through release. List, hash table and buffer fields describe one state
// and have to change together. A pool must exist before a file is opened on it.
PoolStatus g_status = POOL_OK;
PoolCounters g_counters;
// Every live pool and block file; handles are checked against these lists and
// never followed when they are not in them.
std::vector<BufferPool*> g_pools;
std::vector<BlockFile*> g_files;
// Every buffer of every live pool, to check a data pointer handed back.
std::unordered_set<const Buffer*> g_buffers;

// Compares the pointer with the list and does not follow it, so a handle that was already
// destroyed can be tested. Null is not live.
bool pool_live(const BufferPool* pool) {
    return pool && std::find(g_pools.begin(), g_pools.end(), pool) != g_pools.end();
}

bool file_live(const BlockFile* file) {
    return file && std::find(g_files.begin(), g_files.end(), file) != g_files.end();
}

// For operations that return int: records the status and yields the -1 to return, so both fit in
// one return statement.
int fail(PoolStatus status) {
    g_status = status;
    return -1;
}

// ---- the list ------------------------------------------------------------------

void unlink(BufferPool* pool, Buffer* buffer) {
    // A missing neighbour means the buffer is at that end of the list, so the pool's end pointer
    // moves instead of a neighbour's link. With a single buffer both ends become null.
    if (buffer->toward_mru) buffer->toward_mru->toward_lru = buffer->toward_lru;
    else pool->mru_end = buffer->toward_lru;
    if (buffer->toward_lru) buffer->toward_lru->toward_mru = buffer->toward_mru;
    else pool->lru_end = buffer->toward_mru;
    buffer->toward_mru = buffer->toward_lru = nullptr;
}

// The buffer must be out of the list already. In an empty list it becomes both ends.
void link_at_mru(BufferPool* pool, Buffer* buffer) {
    buffer->toward_lru = pool->mru_end;
    buffer->toward_mru = nullptr;
    if (pool->mru_end) pool->mru_end->toward_mru = buffer;
    else pool->lru_end = buffer;
    pool->mru_end = buffer;
}

// Used for buffers that have held nothing yet: at this end they are taken as victims before any
// buffer with useful contents.
void link_at_lru(BufferPool* pool, Buffer* buffer) {
    buffer->toward_mru = pool->lru_end;
    buffer->toward_lru = nullptr;
    if (pool->lru_end) pool->lru_end->toward_lru = buffer;
    else pool->mru_end = buffer;
    pool->lru_end = buffer;
}

void move_to_mru(BufferPool* pool, Buffer* buffer) {
    if (pool->mru_end == buffer) return;
    unlink(pool, buffer);
    link_at_mru(pool, buffer);
}

// The mask replaces a remainder and works only when the capacity is a power of two, which put
// keeps by starting at 16 and doubling. A capacity of 0 would give a mask of all ones, so find and
// erase return early on an empty table and put grows it first.
size_t home_slot(uint64_t key, size_t capacity) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 17) & (capacity - 1);
}

// Handle in the upper half, block in the lower: handle 5, block 3 gives 0x0000000500000003. The
// casts through unsigned types keep a negative block from spreading sign bits into the handle
// half.
uint64_t holding_key(int handle, int32_t block) {
    return static_cast<uint64_t>(static_cast<uint16_t>(handle)) << 32 | static_cast<uint32_t>(block);
}

// The table entry has to go first, because its key is built from the file and block fields cleared
// below. The list position and the fix count stay as they are, so a buffer emptied while fixed
// still cannot become a victim.
void empty(Buffer* buffer) {
    if (buffer->file >= 0) buffer->owner->holding.erase(holding_key(buffer->file, buffer->block));
    buffer->file = -1;
    buffer->block = -1;
    buffer->dirty = 0;
    buffer->check_mark = -1;
}

// Registers the buffer as holding the block (it is empty before).
void hold(Buffer* buffer, int handle, int32_t block, int block_size) {
    buffer->file = static_cast<int16_t>(handle);
    buffer->block = block;
    // The file's block size, which may be smaller than the pool's buffer. write_back needs it for
    // both the offset and the length, since the buffer has no link to its BlockFile.
    buffer->write_length = static_cast<int16_t>(block_size);
    buffer->dirty = 0;
    buffer->check_mark = -1;
    buffer->owner->holding.put(holding_key(handle, block), buffer);
}

// Returns a buffer that is empty and not yet in the list; the caller links it and counts it. Null
// means no memory, with nothing left to undo.
Buffer* new_buffer(BufferPool* pool) {
    int buffer_size = pool->buffer_size;
    void* memory = dos_alloc(sizeof(Buffer) + static_cast<size_t>(buffer_size));
    if (!memory) return nullptr;
    Buffer* buffer = new (memory) Buffer;
    buffer->owner = pool;
    g_buffers.insert(buffer);
    // The data area starts directly behind the header. buffer_of_data and the check mark functions
    // step back by one header to find it again, so nothing may come between the two.
    buffer->data = reinterpret_cast<uint8_t*>(buffer + 1);
    std::memset(buffer->data, 0, static_cast<size_t>(buffer_size));
    return buffer;
}

// The caller unlinks the buffer first. Emptying it takes its key out of the hash table, which
// would otherwise keep a pointer to freed memory. Changes not yet written are dropped.
void free_buffer(Buffer* buffer) {
    empty(buffer);
    g_buffers.erase(buffer);
    buffer->~Buffer();
    dos_free(buffer);
}

// ---- transfers -------------------------------------------------------------------

// The 32-bit byte offset of a block, or -1 when it does not fit.
int32_t block_offset(int32_t block, int block_size) {
    // Multiplied in 64 bits so that the product cannot wrap before it is tested. With 1024-byte
    // blocks, block 3 lies at 3072, while block 2097152 would start at 2147483648, one past
    // INT32_MAX, and gives -1.
    int64_t offset = static_cast<int64_t>(block) * block_size;
    if (block < 0 || offset > INT32_MAX) return -1;
    return static_cast<int32_t>(offset);
}

bool seek_exactly(int handle, int32_t offset) {
    uint32_t position = 0;
    // Takes in the -1 of block_offset, so callers can pass its result on without testing it.
    if (offset < 0) return false;
    if (dos_seek(handle, offset, DOS_SEEK_SET, &position) != DOSERR_NONE) return false;
    return position == static_cast<uint32_t>(offset);
}

// Writes the buffer's block back; the buffer is clean afterwards only on success.
bool write_back(Buffer* buffer) {
    size_t done = 0;
    int32_t offset = block_offset(buffer->block, buffer->write_length);
    if (!seek_exactly(buffer->file, offset)) return false;
    // Counted before the call, so a write that fails or comes up short counts as well; a failed
    // seek does not.
    ++g_counters.block_writes;
    if (dos_write(buffer->file, buffer->data, static_cast<size_t>(buffer->write_length), &done) != DOSERR_NONE ||
        done != static_cast<size_t>(buffer->write_length))
        return false;
    // On the failure paths above the flag stays set, so a later flush or eviction tries the block
    // again.
    buffer->dirty = 0;
    return true;
}

bool read_block(int handle, int32_t block, int block_size, uint8_t* data) {
    size_t done = 0;
    if (!seek_exactly(handle, block_offset(block, block_size))) return false;
    ++g_counters.block_reads;
    // A short read is a failure, so a block that lies past the end of the file cannot be fixed
    // with block_fix.
    return dos_read(handle, data, static_cast<size_t>(block_size), &done) == DOSERR_NONE &&
           done == static_cast<size_t>(block_size);
}

// Only looks up; the buffer is neither fixed nor moved in the list. Null when the pool does not
// hold the block.
Buffer* find_buffer(BufferPool* pool, int handle, int32_t block) {
    return pool->holding.find(holding_key(handle, block));
}

// Walks from the LRU end for an unfixed buffer; a dirty one is written back
// first and skipped when that fails.  The victim comes back empty.
Buffer* take_victim(BufferPool* pool) {
    for (Buffer* buffer = pool->lru_end; buffer; buffer = buffer->toward_mru) {
        if (buffer->fix_count > 0) continue;
        if (buffer->dirty && buffer->file >= 0 && !write_back(buffer)) {
            // Recorded although the search goes on. If a later buffer serves, this status is still
            // set on return, so callers set their own result afterwards.
            g_status = POOL_IO;
            continue;
        }
        // The old block leaves the hash table before the caller puts new contents in. The buffer
        // keeps its place in the list, so a caller that fails after this leaves an empty buffer
        // that can be chosen again.
        empty(buffer);
        return buffer;
    }
    g_status = POOL_NO_BUFFER;
    return nullptr;
}

// The buffer whose data area this is; the header sits right before it.
Buffer* buffer_of_data(uint8_t* data) {
    if (!data) return nullptr;
    // Only the address is computed here; the header is not read unless the set knows it, so a
    // foreign pointer is turned away without being followed.
    Buffer* buffer = reinterpret_cast<Buffer*>(data) - 1;
    return g_buffers.count(buffer) ? buffer : nullptr;
}

// Writes every dirty buffer of the handle; false when one failed (the others
// are still written).
bool flush_handle(BufferPool* pool, int handle) {
    bool all_written = true;
    // Fixed buffers are written too. Buffers stay registered and keep their order, so the blocks
    // remain cached after a flush.
    for (Buffer* buffer = pool->mru_end; buffer; buffer = buffer->toward_lru)
        if (buffer->file == handle && buffer->dirty && !write_back(buffer)) all_written = false;
    return all_written;
}

}  // namespace

Buffer* HoldingTable::find(uint64_t key) const {
    // Also covers the table before its first put, when there are no slots to index.
    if (count == 0) return nullptr;
    for (size_t slot = home_slot(key, keys.size());; slot = (slot + 1) & (keys.size() - 1)) {
        if (keys[slot] == key) return buffers[slot];
        // A free slot ends the run of probed entries, so the key is absent. The table is at most
        // half full, so the loop always reaches one.
        if (keys[slot] == 0) return nullptr;
    }
}

void HoldingTable::put(uint64_t key, Buffer* buffer) {
    assert(key != 0);
    // Keeps the table at most half full: with 16 slots the ninth entry gives 18 > 16 and the table
    // grows to 32. Entries are put in again because their home slots depend on the capacity. Those
    // inner calls cannot grow it once more, as the old entries fill at most a quarter of the new
    // slots.
    if ((count + 1) * 2 > keys.size()) {
        std::vector<uint64_t> old_keys(std::max<size_t>(16, keys.size() * 2), 0);
        std::vector<Buffer*> old_buffers(old_keys.size(), nullptr);
        old_keys.swap(keys);
        old_buffers.swap(buffers);
        count = 0;
        for (size_t slot = 0; slot < old_keys.size(); ++slot)
            if (old_keys[slot] != 0) put(old_keys[slot], old_buffers[slot]);
    }
    size_t slot = home_slot(key, keys.size());
    while (keys[slot] != 0 && keys[slot] != key) slot = (slot + 1) & (keys.size() - 1);
    // An existing key only gets its buffer replaced and must not be counted twice.
    if (keys[slot] == 0) ++count;
    keys[slot] = key;
    buffers[slot] = buffer;
}

void HoldingTable::erase(uint64_t key) {
    if (count == 0) return;
    const size_t mask = keys.size() - 1;
    size_t slot = home_slot(key, keys.size());
    while (keys[slot] != key) {
        if (keys[slot] == 0) return;
        slot = (slot + 1) & mask;
    }
    // Shift back every later entry of the run that may not stay behind the gap.
    for (size_t next = (slot + 1) & mask; keys[next] != 0; next = (next + 1) & mask) {
        size_t home = home_slot(keys[next], keys.size());
        // An entry may fill the gap only if its home is not between the gap and itself, or a
        // search from its home would miss it. With the gap at 5 and the entry at 7, home 5 moves
        // and home 6 stays. The second form is for a run that wraps: gap 15, entry at 1, home 15
        // moves, home 0 stays.
        bool movable = slot <= next ? (home <= slot || home > next) : (home <= slot && home > next);
        if (!movable) continue;
        keys[slot] = keys[next];
        buffers[slot] = buffers[next];
        // The moved entry leaves a new gap behind, and the scan goes on for that one until the run
        // ends.
        slot = next;
    }
    keys[slot] = 0;
    buffers[slot] = nullptr;
    --count;
}

PoolStatus pool_status() { return g_status; }
PoolCounters pool_counters() { return g_counters; }

BufferPool* pool_create(int buffer_size, int count) {
    // Both values are kept in int16_t fields. The limit on the buffer size also bounds the block
    // sizes accepted when a file is opened.
    assert(buffer_size > 0 && buffer_size <= INT16_MAX && count >= 0 && count <= INT16_MAX);
    void* memory = dos_alloc(sizeof(BufferPool));
    if (!memory) {
        g_status = POOL_NO_MEMORY;
        return nullptr;
    }
    BufferPool* pool = new (memory) BufferPool;
    pool->buffer_size = static_cast<int16_t>(buffer_size);
    for (int i = 0; i < count; ++i) {
        Buffer* buffer = new_buffer(pool);
        if (!buffer) {
            // All or nothing: the buffers made so far are freed again. The pool is not in g_pools
            // yet, so there is no entry to remove.
            while (pool->lru_end) {
                Buffer* made = pool->lru_end;
                unlink(pool, made);
                free_buffer(made);
            }
            pool->~BufferPool();
            dos_free(pool);
            g_status = POOL_NO_MEMORY;
            return nullptr;
        }
        link_at_lru(pool, buffer);
        ++pool->buffer_count;
    }
    g_pools.push_back(pool);
    g_status = POOL_OK;
    return pool;
}

int pool_destroy(BufferPool* pool) {
    if (!pool_live(pool)) return fail(POOL_NOT_LIVE);
    bool all_written = true;
    // Writing comes before any freeing. A failed write does not stop the destruction: the pool is
    // gone either way, and -1 only tells that some changes were lost. Files still open on the pool
    // are refused afterwards by pool_live.
    for (Buffer* buffer = pool->mru_end; buffer; buffer = buffer->toward_lru)
        if (buffer->dirty && buffer->file >= 0 && !write_back(buffer)) all_written = false;
    while (pool->mru_end) {
        Buffer* buffer = pool->mru_end;
        unlink(pool, buffer);
        free_buffer(buffer);
    }
    g_pools.erase(std::find(g_pools.begin(), g_pools.end(), pool));
    pool->~BufferPool();
    dos_free(pool);
    if (!all_written) return fail(POOL_IO);
    g_status = POOL_OK;
    return 1;
}

int pool_grow(BufferPool* pool, int count) {
    if (!pool_live(pool)) return fail(POOL_NOT_LIVE);
    g_status = POOL_OK;
    int added = 0;
    // May add fewer than asked, when memory runs out or the int16_t count is full; the buffers
    // added until then stay.
    for (; added < count && pool->buffer_count < INT16_MAX; ++added) {
        Buffer* buffer = new_buffer(pool);
        if (!buffer) {
            g_status = POOL_NO_MEMORY;
            break;
        }
        link_at_lru(pool, buffer);
        ++pool->buffer_count;
    }
    return added;
}

int pool_shrink(BufferPool* pool, int count) {
    if (!pool_live(pool)) return fail(POOL_NOT_LIVE);
    g_status = POOL_OK;
    int removed = 0;
    // With 6 buffers and a count of 5, two are removed and the loop stops at the minimum of 4.
    // Fixed buffers are passed over, so it can also end earlier.
    while (removed < count && pool->buffer_count > POOL_MIN_BUFFERS) {
        Buffer* victim = take_victim(pool);
        if (!victim) break;
        unlink(pool, victim);
        free_buffer(victim);
        --pool->buffer_count;
        ++removed;
    }
    // take_victim may have left POOL_IO from a buffer it skipped on the way to a usable one; that
    // is no failure when the shrink got as far as it could.
    if (removed == count || pool->buffer_count == POOL_MIN_BUFFERS) g_status = POOL_OK;
    return removed;
}

int pool_buffer_size(const BufferPool* pool) {
    if (!pool_live(pool)) return fail(POOL_NOT_LIVE);
    g_status = POOL_OK;
    return pool->buffer_size;
}

int pool_buffer_count(const BufferPool* pool) {
    if (!pool_live(pool)) return fail(POOL_NOT_LIVE);
    g_status = POOL_OK;
    return pool->buffer_count;
}

namespace {

BlockFile* open_block_file(const char* path, BufferPool* pool, int access) {
    if (!pool_live(pool)) {
        g_status = POOL_NOT_LIVE;
        return nullptr;
    }
    int handle = -1;
    if (dos_open(path, access, &handle) != DOSERR_NONE) {
        g_status = POOL_IO;
        return nullptr;
    }
    uint8_t size_bytes[BLOCK_SIZE_BYTES] = {};
    size_t done = 0;
    // From here failures are collected in status, so that one exit closes the handle.
    PoolStatus status = POOL_OK;
    if (!seek_exactly(handle, BLOCK_SIZE_OFFSET) ||
        dos_read(handle, size_bytes, sizeof size_bytes, &done) != DOSERR_NONE || done != sizeof size_bytes)
        status = POOL_IO;
    // Low byte first: 0x00 0x04 gives 1024. The array starts zeroed, so the value is defined even
    // after a failed read.
    int block_size = size_bytes[0] | size_bytes[1] << 8;
    // A block size of 0 would put every block at offset 0.
    if (status == POOL_OK && block_size == 0) status = POOL_IO;
    if (status == POOL_OK && block_size > pool->buffer_size) status = POOL_BLOCK_TOO_LARGE;
    void* memory = nullptr;
    if (status == POOL_OK && !(memory = dos_alloc(sizeof(BlockFile)))) status = POOL_NO_MEMORY;
    if (status != POOL_OK) {
        dos_close(handle);
        g_status = status;
        return nullptr;
    }
    BlockFile* file = new (memory) BlockFile;
    file->file = static_cast<int16_t>(handle);
    file->pool = pool;
    // Fits in int16_t, because it was checked against the pool's buffer size.
    file->block_size = static_cast<int16_t>(block_size);
    g_files.push_back(file);
    g_status = POOL_OK;
    return file;
}

}  // namespace

BlockFile* block_open(const char* path, BufferPool* pool) { return open_block_file(path, pool, DOS_OPEN_READWRITE); }

BlockFile* block_open_read_only(const char* path, BufferPool* pool) {
    return open_block_file(path, pool, DOS_OPEN_READ);
}

int block_flush(BlockFile* file) {
    if (!file_live(file)) return fail(POOL_FILE_NOT_LIVE);
    if (!pool_live(file->pool)) return fail(POOL_NOT_LIVE);
    if (!flush_handle(file->pool, file->file)) return fail(POOL_IO);
    g_status = POOL_OK;
    return 1;
}

int block_close(BlockFile* file) {
    if (!file_live(file)) return fail(POOL_FILE_NOT_LIVE);
    PoolStatus status = POOL_OK;
    // If the pool was destroyed first, its buffers are gone and only the handle and the record
    // remain to be cleaned up.
    if (pool_live(file->pool)) {
        if (!flush_handle(file->pool, file->file)) status = POOL_IO;
        for (Buffer* buffer = file->pool->mru_end; buffer; buffer = buffer->toward_lru) {
            if (buffer->file != file->file) continue;
            if (buffer->fix_count > 0) status = POOL_STILL_FIXED;
            // Done even after a failed write, because DOS may give the same handle number to the
            // next file, which would then find this file's blocks under its own keys. Emptying
            // does not touch the links, so the walk can go on.
            empty(buffer);
        }
    }
    dos_close(file->file);
    g_files.erase(std::find(g_files.begin(), g_files.end(), file));
    file->~BlockFile();
    dos_free(file);
    if (status != POOL_OK) return fail(status);
    g_status = POOL_OK;
    return 1;
}

int block_size(const BlockFile* file) {
    if (!file_live(file)) return fail(POOL_FILE_NOT_LIVE);
    g_status = POOL_OK;
    return file->block_size;
}

// The pool of a live file whose pool is live too; else null with the status set.
static BufferPool* pool_of_live_file(BlockFile* file) {
    if (!file_live(file)) {
        g_status = POOL_FILE_NOT_LIVE;
        return nullptr;
    }
    if (!pool_live(file->pool)) {
        g_status = POOL_NOT_LIVE;
        return nullptr;
    }
    return file->pool;
}

uint8_t* block_fix(BlockFile* file, int32_t block) {
    BufferPool* pool = pool_of_live_file(file);
    if (!pool) return nullptr;
    // A negative block cannot match, since none is ever registered, and is turned away by the
    // offset test below.
    Buffer* buffer = find_buffer(pool, file->file, block);
    if (!buffer) {
        if (block_offset(block, file->block_size) < 0) {
            g_status = POOL_IO;
            return nullptr;
        }
        buffer = take_victim(pool);
        if (!buffer) return nullptr;
        // Read before registering: if the read fails, the buffer stays empty and no key leads to
        // half-filled data.
        if (!read_block(file->file, block, file->block_size, buffer->data)) {
            g_status = POOL_IO;
            return nullptr;
        }
        hold(buffer, file->file, block, file->block_size);
    }
    // Fixes of the same block share one buffer and add up, so two fixes need two releases before
    // it can be a victim.
    ++buffer->fix_count;
    move_to_mru(pool, buffer);
    g_status = POOL_OK;
    return buffer->data;
}

uint8_t* block_fix_new(BlockFile* file, int32_t block) {
    BufferPool* pool = pool_of_live_file(file);
    if (!pool) return nullptr;
    if (block_offset(block, file->block_size) < 0) {
        g_status = POOL_IO;
        return nullptr;
    }
    // A buffer that already holds the block is taken over, so that no two
    // buffers ever claim the same block.
    Buffer* buffer = find_buffer(pool, file->file, block);
    if (!buffer) {
        buffer = take_victim(pool);
        if (!buffer) return nullptr;
    }
    // Clears the whole buffer, even the part beyond this file's block size. On a takeover, changes
    // not yet written are discarded and other holders of a fix see the zeros too.
    std::memset(buffer->data, 0, static_cast<size_t>(pool->buffer_size));
    if (buffer->file < 0) hold(buffer, file->file, block, file->block_size);
    // The zeros count as clean: unless the caller releases the block as changed, nothing is
    // written and the file keeps its old contents.
    buffer->dirty = 0;
    buffer->check_mark = -1;
    ++buffer->fix_count;
    move_to_mru(pool, buffer);
    g_status = POOL_OK;
    return buffer->data;
}

int block_release(uint8_t* data, ReleaseMode mode) {
    Buffer* buffer = buffer_of_data(data);
    // Without this test a surplus release would make the count negative and cancel a later fix.
    if (!buffer || buffer->fix_count <= 0) return fail(POOL_FILE_NOT_LIVE);
    BufferPool* pool = buffer->owner;
    --buffer->fix_count;
    move_to_mru(pool, buffer);
    // A buffer emptied by closing its file while fixed has nowhere to go.
    if (mode != RELEASE_CLEAN && buffer->file >= 0) buffer->dirty = 1;
    // The fix is already given back when this write fails; the buffer stays dirty, so the block
    // can still go out later.
    if (mode == RELEASE_WRITE_THROUGH && buffer->file >= 0 && !write_back(buffer)) return fail(POOL_IO);
    g_status = POOL_OK;
    return 1;
}

// The data pointer of a fixed block: its header sits right before it.
int32_t block_check_mark(const uint8_t* data) {
    const Buffer* buffer = reinterpret_cast<const Buffer*>(data) - 1;
    // A precondition rather than a reported failure: the pointer must come from a fix that has not
    // been released.
    assert(g_buffers.count(buffer) && buffer->fix_count > 0);
    return buffer->check_mark;
}

// The mark belongs to the buffer's contents, not to one fix, so it outlasts the release and the
// next fix of the same block finds it. Releasing as dirty does not reset it.
void block_set_check_mark(uint8_t* data, int32_t mark) {
    Buffer* buffer = reinterpret_cast<Buffer*>(data) - 1;
    assert(g_buffers.count(buffer) && buffer->fix_count > 0);
    buffer->check_mark = mark;
}
