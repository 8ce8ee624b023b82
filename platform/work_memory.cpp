// Work memory: buffers of 2 MB and more are mapped privately and marked for
// transparent huge pages (a hint the host may ignore); smaller ones come
// from the heap.
#include "platform/work_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>

#include "platform/fault.h"

namespace {

constexpr size_t LARGE_BYTES = size_t {2} << 20;

// Work memory is taken on more than one thread; the injected failure's count
// is kept under this lock.
std::mutex g_fault_lock;

}  // namespace

void* work_memory_take(size_t bytes) {
    {
        std::lock_guard<std::mutex> guard(g_fault_lock);
        if (fault_hit(FAULT_WORK_MEMORY, nullptr)) return nullptr;
    }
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
