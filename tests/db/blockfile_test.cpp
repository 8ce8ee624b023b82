/*
 * Exercises the buffer pool that stands between block files and the disk, and the hash table that
 * finds a buffer by its key. A block is fixed to get a pointer to its data and released as clean,
 * dirty or write-through; only unfixed buffers can be reused, the least recently used first. The
 * tests watch three things together: the returned status, the order of the buffers, and the bytes
 * that have reached the file. Armed faults make a chosen allocation, read or write fail.
 */
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "db/blockfile_internal.h"

#include "tests/db/db_fixture.h"

namespace {

struct BlockFiles : DriveFixture {
    BufferPool* pool = nullptr;
    // A file of `blocks` blocks of B bytes; block n is filled with the byte n.
    void make_file(const std::string& name, int block_size, int blocks) {
        std::string bytes;
        for (int n = 0; n < blocks; ++n) bytes += std::string(static_cast<size_t>(block_size), static_cast<char>(n));
        // The first two bytes of the file give its block size, low byte first: 64 is stored as 40
        // 00 and 1024 as 00 04. They replace the fill bytes of block 0, so the tests look at later
        // bytes.
        bytes[0] = static_cast<char>(block_size & 0xFF);
        bytes[1] = static_cast<char>(block_size >> 8);
        dir.write_file(name, bytes);
    }
    void TearDown() override {
        // The pool goes before the drive its files are on. A test that destroys the pool itself
        // must set the pointer to null.
        if (pool) pool_destroy(pool);
        DriveFixture::TearDown();
    }
    // Block numbers from the least to the most recently used, so the first unfixed one is the next
    // to be replaced.
    std::vector<int32_t> lru_blocks() const {
        std::vector<int32_t> blocks;
        for (Buffer* b = pool->lru_end; b; b = b->toward_mru) blocks.push_back(b->block);
        return blocks;
    }
};

}  // namespace

TEST_F(BlockFiles, Open_BlockSizeLargerThanBuffers_Status7AndFileClosed) {
    make_file("BIG.IDX", 1024, 2);
    pool = pool_create(512, 4);
    long closes = fault_calls(FAULT_CLOSE);
    EXPECT_EQ(block_open("C:\\BIG.IDX", pool), nullptr);
    EXPECT_EQ(pool_status(), POOL_BLOCK_TOO_LARGE);
    // The file has to be opened to learn its block size, so the refusal must also close it again.
    EXPECT_EQ(fault_calls(FAULT_CLOSE), closes + 1);
}

TEST_F(BlockFiles, Open_MissingOrZeroBlockSize_Status4) {
    pool = pool_create(512, 4);
    EXPECT_EQ(block_open("C:\\NONE.IDX", pool), nullptr);
    EXPECT_EQ(pool_status(), POOL_IO);
    // A block size of zero is reported with the same status as a file that is not there.
    dir.write_file("ZERO.IDX", std::string(64, '\0'));
    EXPECT_EQ(block_open("C:\\ZERO.IDX", pool), nullptr);
    EXPECT_EQ(pool_status(), POOL_IO);
}

TEST_F(BlockFiles, Create_AllocationFailsPartWay_NoPoolStatus2) {
    // The third allocation fails, when the pool of five buffers is only partly built; the caller
    // gets null and has nothing to destroy.
    fault_arm(FAULT_ALLOC, 3, DOSERR_NO_MEMORY);
    EXPECT_EQ(pool_create(512, 5), nullptr);
    EXPECT_EQ(pool_status(), POOL_NO_MEMORY);
}

TEST_F(BlockFiles, Fix_EveryBufferFixed_Status3AndNothingChanges) {
    make_file("A.IDX", 64, 8);
    pool = pool_create(64, 4);
    BlockFile* file = block_open("C:\\A.IDX", pool);
    uint8_t* fixed[4];
    for (int n = 0; n < 4; ++n) ASSERT_NE(fixed[n] = block_fix(file, n + 1), nullptr);
    // Taken before the failed fix, to show that a refusal leaves the order of the buffers alone.
    std::vector<int32_t> before = lru_blocks();
    EXPECT_EQ(block_fix(file, 5), nullptr);
    EXPECT_EQ(pool_status(), POOL_NO_BUFFER);
    EXPECT_EQ(lru_blocks(), before);
    for (uint8_t* data : fixed) EXPECT_EQ(block_release(data, RELEASE_CLEAN), 1);
    EXPECT_EQ(block_close(file), 1);
}

TEST_F(BlockFiles, Fix_SameBlockTwice_SamePointerReusableAfterBothReleases) {
    make_file("A.IDX", 64, 8);
    pool = pool_create(64, 4);
    BlockFile* file = block_open("C:\\A.IDX", pool);
    uint8_t* a = block_fix(file, 3);
    uint8_t* b = block_fix(file, 3);
    ASSERT_EQ(a, b);
    EXPECT_EQ(a[10], 3);
    // Each fix needs its own release. After this one the block is still held once, so b must stay
    // valid.
    block_release(a, RELEASE_CLEAN);
    // Three other blocks fill the pool; block 3 is still fixed once and stays.
    for (int n = 4; n < 8; ++n) {
        uint8_t* other = block_fix(file, n);
        if (n < 7) {
            ASSERT_NE(other, nullptr);
        }
        if (other) block_release(other, RELEASE_CLEAN);
    }
    EXPECT_EQ(b[10], 3);
    EXPECT_NE(std::find(lru_blocks().begin(), lru_blocks().end(), 3), lru_blocks().end());
    block_release(b, RELEASE_CLEAN);
    // Now that block 3 is free, four other blocks used in turn take all four buffers and push it
    // out.
    for (int n = 4; n < 8; ++n) block_release(block_fix(file, n), RELEASE_CLEAN);
    std::vector<int32_t> blocks = lru_blocks();
    EXPECT_EQ(std::find(blocks.begin(), blocks.end(), 3), blocks.end());
    block_close(file);
}

TEST_F(BlockFiles, Release_DirtyWaitsWriteThroughAtOnce) {
    make_file("A.IDX", 64, 8);
    pool = pool_create(64, 4);
    BlockFile* file = block_open("C:\\A.IDX", pool);
    uint8_t* dirty = block_fix(file, 2);
    dirty[5] = 0x77;
    block_release(dirty, RELEASE_DIRTY);
    // The file still has the fill byte 2 at offset 2 * 64 + 5 = 133; a dirty release only marks
    // the buffer.
    EXPECT_EQ(host_bytes("A.IDX")[2 * 64 + 5], 2);
    uint8_t* through = block_fix(file, 3);
    through[5] = 0x66;
    block_release(through, RELEASE_WRITE_THROUGH);
    EXPECT_EQ(host_bytes("A.IDX")[3 * 64 + 5], 0x66);
    // Writing block 3 through must not carry the waiting change of block 2 along.
    EXPECT_EQ(host_bytes("A.IDX")[2 * 64 + 5], 2);
    // Block 2 is the least recently used: the next new block evicts it.
    for (int n = 4; n < 7; ++n) block_release(block_fix(file, n), RELEASE_CLEAN);
    // Blocks 2 to 5 fill the four buffers, so block 6 needs the one of block 2, whose change is
    // written before the buffer is reused.
    EXPECT_EQ(host_bytes("A.IDX")[2 * 64 + 5], 0x77);
    EXPECT_EQ(block_close(file), 1);
}

TEST_F(BlockFiles, Victim_WriteFails_SkippedKeepsItsBlockNextOneTaken) {
    make_file("A.IDX", 64, 8);
    pool = pool_create(64, 4);
    BlockFile* file = block_open("C:\\A.IDX", pool);
    for (int n = 1; n <= 4; ++n) {
        uint8_t* data = block_fix(file, n);
        data[7] = static_cast<uint8_t>(0x40 + n);
        // Only block 1 is marked dirty, so it alone has to be written before its buffer can be
        // reused.
        block_release(data, n == 1 ? RELEASE_DIRTY : RELEASE_CLEAN);
    }
    EXPECT_EQ(lru_blocks(), (std::vector<int32_t>{1, 2, 3, 4}));
    // Fails the first write from here on, which is the attempt to save block 1 when block 5 asks
    // for a buffer.
    fault_arm(FAULT_WRITE, 1, DOSERR_WRITE_FAULT);
    uint8_t* five = block_fix(file, 5);
    ASSERT_NE(five, nullptr);
    block_release(five, RELEASE_CLEAN);
    // Block 1 kept its change and its place; block 2 was the victim.
    EXPECT_EQ(lru_blocks(), (std::vector<int32_t>{1, 3, 4, 5}));
    EXPECT_EQ(pool->lru_end->dirty, 1);
    EXPECT_EQ(pool->lru_end->data[7], 0x41);
    // The armed fault is used up, so the change kept in the buffer, 0x40 + 1 = 0x41, now reaches
    // the file.
    EXPECT_EQ(block_flush(file), 1);
    EXPECT_EQ(host_bytes("A.IDX")[64 + 7], 0x41);
    block_close(file);
}

TEST_F(BlockFiles, Fix_ReadFails_BufferStaysEmptyAndLaterReadWorks) {
    make_file("A.IDX", 64, 8);
    pool = pool_create(64, 4);
    BlockFile* file = block_open("C:\\A.IDX", pool);
    fault_arm(FAULT_READ, 1, DOSERR_READ_FAULT);
    EXPECT_EQ(block_fix(file, 6), nullptr);
    EXPECT_EQ(pool_status(), POOL_IO);
    // A buffer still labelled 6 after the failed read would let a later fix hand out data that was
    // never read.
    for (Buffer* b = pool->lru_end; b; b = b->toward_mru) EXPECT_NE(b->block, 6);
    EXPECT_EQ(block_fix(file, 9), nullptr);  // past the end: the read comes up short
    uint8_t* six = block_fix(file, 6);
    ASSERT_NE(six, nullptr);
    EXPECT_EQ(six[1], 6);
    block_release(six, RELEASE_CLEAN);
    block_close(file);
}

TEST_F(BlockFiles, StaleHandles_RefusedWithTheirStatus) {
    make_file("A.IDX", 64, 4);
    pool = pool_create(64, 4);
    BlockFile* file = block_open("C:\\A.IDX", pool);
    uint8_t* held = block_fix(file, 1);
    EXPECT_EQ(block_close(file), -1);  // closed anyway, but a buffer was still fixed
    EXPECT_EQ(pool_status(), POOL_STILL_FIXED);
    // The buffer fixed before the close can still be given back once, even as dirty; the second
    // release below is refused because no fix is left.
    EXPECT_EQ(block_release(held, RELEASE_DIRTY), 1);
    EXPECT_EQ(block_fix(file, 1), nullptr);
    EXPECT_EQ(pool_status(), POOL_FILE_NOT_LIVE);
    EXPECT_EQ(block_flush(file), -1);
    EXPECT_EQ(pool_status(), POOL_FILE_NOT_LIVE);
    EXPECT_EQ(block_release(held, RELEASE_CLEAN), -1);
    // Keeps the old address for the calls after the destroy. They must return a status, so the
    // pool has to be recognised as gone without reading through the pointer.
    BufferPool* gone = pool;
    EXPECT_EQ(pool_destroy(gone), 1);
    pool = nullptr;
    EXPECT_EQ(pool_destroy(gone), -1);
    EXPECT_EQ(pool_status(), POOL_NOT_LIVE);
    EXPECT_EQ(block_open("C:\\A.IDX", gone), nullptr);
    EXPECT_EQ(pool_status(), POOL_NOT_LIVE);
}

TEST_F(BlockFiles, GrowAndShrink_NeverBelowFourBuffersDirtyWrittenFirst) {
    make_file("A.IDX", 64, 8);
    pool = pool_create(64, 6);
    BlockFile* file = block_open("C:\\A.IDX", pool);
    // Blocks 2 to 7 fill the six buffers, leaving the changed block 2 as the least recently used.
    uint8_t* data = block_fix(file, 2);
    data[9] = 0x55;
    block_release(data, RELEASE_DIRTY);
    for (int n = 3; n < 8; ++n) block_release(block_fix(file, n), RELEASE_CLEAN);
    EXPECT_EQ(pool_grow(pool, 2), 2);
    EXPECT_EQ(pool_buffer_count(pool), 8);
    // Asks for more than the eight buffers there are; the pool stops at four, and the waiting
    // change of block 2 is written before its buffer goes.
    EXPECT_EQ(pool_shrink(pool, 10), 4);
    EXPECT_EQ(pool_buffer_count(pool), 4);
    EXPECT_EQ(host_bytes("A.IDX")[2 * 64 + 9], 0x55);
    block_close(file);
}

// The pool's block finder against a plain map: keys that collide on their
// home slot, runs that wrap past the end, deletions in the middle of a run.
TEST(HoldingTables, RandomPutsAndErases_AgreeWithMap) {
    std::mt19937 random(7);
    HoldingTable table;
    std::map<uint64_t, Buffer*> model;
    // These buffers serve only as distinct addresses; their content plays no part.
    std::vector<Buffer> buffers(64);
    for (int step = 0; step < 200000; ++step) {
        // Few files and blocks, so the table keeps filling up and emptying.
        uint64_t key = static_cast<uint64_t>(5 + random() % 3) << 32 | (random() % 40);
        // The key has the file number in its upper half and the block in its lower, so file 5,
        // block 3 is 0x500000003. Three files of 40 blocks make 120 possible keys, so puts often
        // replace an entry and erases often miss.
        Buffer* buffer = &buffers[random() % buffers.size()];
        switch (random() % 3) {
        case 0:
            table.put(key, buffer);
            model[key] = buffer;
            break;
        case 1:
            table.erase(key);
            model.erase(key);
            break;
        default: {
            auto found = model.find(key);
            ASSERT_EQ(table.find(key), found == model.end() ? nullptr : found->second) << "step " << step;
        }
        }
        // Checked after each step, so a replaced entry counted twice or an erase of an absent key
        // that lowers the count shows up at once.
        ASSERT_EQ(table.count, model.size()) << "step " << step;
    }
    for (const auto& [key, buffer] : model) EXPECT_EQ(table.find(key), buffer);
}
