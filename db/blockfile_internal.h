// Records of the buffer pool, shared with the B-tree layer and the tests.
//
// Block file on disk: block n occupies bytes n * B .. n * B + B - 1.
//
//   offset  size  meaning
//   0       2     B, the block size (little-endian); the rest of the file
//                 belongs to the layer above
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/blockfile.h"

constexpr int BLOCK_SIZE_OFFSET = 0;
constexpr int BLOCK_SIZE_BYTES = 2;

// One allocation: this header followed by the data area.
struct Buffer {
    Buffer* toward_mru = nullptr;
    Buffer* toward_lru = nullptr;
    int16_t fix_count = 0;
    int16_t file = -1;   // DOS handle of the owning file, -1 when empty
    int32_t block = -1;  // -1 when empty
    int16_t write_length = 0;
    int16_t dirty = 0;
    uint8_t* data = nullptr;
    BufferPool* owner = nullptr;
    int32_t check_mark = -1;  // kept for the layer above; -1 whenever the data changes hands
};

// (file, block) -> buffer: open addressing with linear probing, at most half
// full, deletion by shifting later entries back; key 0 marks a free slot
// (file handles are never 0).  Finding a block costs no list walk and
// holding one costs no allocation.
struct HoldingTable {
    std::vector<uint64_t> keys;
    std::vector<Buffer*> buffers;
    size_t count = 0;
    Buffer* find(uint64_t key) const;
    void put(uint64_t key, Buffer* buffer);
    void erase(uint64_t key);
};

struct BufferPool {
    int16_t buffer_size = 0;
    int16_t buffer_count = 0;
    Buffer* lru_end = nullptr;
    Buffer* mru_end = nullptr;
    // (file, block) -> buffer, for finding a block without walking the list;
    // the list alone decides the order of use and the victims.
    HoldingTable holding;
};

struct BlockFile {
    int16_t file = -1;
    BufferPool* pool = nullptr;
    int16_t block_size = 0;
};
