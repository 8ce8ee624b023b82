#include "platform/host/work_memory.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

// Small buffers come from the heap, large ones are mapped: both hold what is
// written into them through growth, copies and shrinking.
TEST(WorkMemory, VectorsSmallAndLarge_KeepTheirContents) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{1000}, size_t{3} << 20}) {
        std::vector<uint32_t, WorkAllocator<uint32_t>> values;
        for (size_t i = 0; i < count; ++i) values.push_back(static_cast<uint32_t>(i * 2654435761u));
        std::vector<uint32_t, WorkAllocator<uint32_t>> copy = values;
        values.clear();
        values.shrink_to_fit();
        ASSERT_EQ(copy.size(), count);
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(copy[i], static_cast<uint32_t>(i * 2654435761u)) << i;
    }
    work_memory_give(nullptr, 0);
    void* memory = work_memory_take(0);
    ASSERT_NE(memory, nullptr);
    work_memory_give(memory, 0);
}

// Large buffers start on a 2 MB boundary, so that the host can back them
// with large pages from end to end, and the whole of them can be written.
TEST(WorkMemory, LargeTakes_StartOnTwoMegabyteBoundary) {
    for (size_t bytes : {size_t{1} << 20, (size_t{2} << 20) + 1, size_t{7} << 20}) {
        void* memory = work_memory_take(bytes);
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % (size_t{2} << 20), 0u) << bytes;
        std::memset(memory, 0xA5, bytes);
        work_memory_give(memory, bytes);
    }
}
