// Work memory: buffers of 2 MB and more are mapped privately and marked for
// transparent huge pages (a hint the host may ignore); smaller ones come
// from the heap.
#include "platform/work_memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace {

constexpr size_t LARGE_BYTES = size_t {2} << 20;

}  // namespace

void* work_memory_take(size_t bytes) {
    if (bytes < LARGE_BYTES) return std::malloc(bytes == 0 ? 1 : bytes);
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    madvise(memory, bytes, MADV_HUGEPAGE);
    return memory;
}

void work_memory_give(void* memory, size_t bytes) {
    if (!memory) return;
    if (bytes < LARGE_BYTES) std::free(memory);
    else munmap(memory, bytes);
}
