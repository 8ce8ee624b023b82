// Work memory: buffers of 1 MB and more are mapped privately, whole large
// pages of 2 MB on a 2 MB boundary, and marked for transparent huge pages (a
// hint the host may ignore); smaller ones come from the heap.  A mapping not
// on the boundary would be faulted in 4 KB pages at its ends, hundreds of
// faults a buffer.
#include "platform/host/work_memory.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <sys/mman.h>

#include "platform/host/fault.h"

namespace {

constexpr size_t LARGE_BYTES = size_t{1} << 20;
constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;

// Work memory is taken on more than one thread; the injected failure's count
// is kept under this lock.
std::mutex g_fault_lock;

size_t whole_pages(size_t bytes) { return (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES; }

}  // namespace

void* work_memory_take(size_t bytes) {
    {
        std::lock_guard<std::mutex> guard(g_fault_lock);
        if (fault_hit(FAULT_WORK_MEMORY, nullptr)) return nullptr;
    }
    if (bytes < LARGE_BYTES) return std::malloc(bytes == 0 ? 1 : bytes);
    if (bytes > SIZE_MAX - 2 * HUGE_PAGE_BYTES) return nullptr;
    const size_t mapped_bytes = whole_pages(bytes);
    // One page more than needed, then the ends before the boundary and after
    // the buffer are given back.
    void* raw =
        mmap(nullptr, mapped_bytes + HUGE_PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t raw_at = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t at = (raw_at + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    if (at > raw_at) munmap(raw, at - raw_at);
    const size_t tail_bytes = raw_at + HUGE_PAGE_BYTES - at;
    if (tail_bytes > 0) munmap(reinterpret_cast<void*>(at + mapped_bytes), tail_bytes);
    void* memory = reinterpret_cast<void*>(at);
    madvise(memory, mapped_bytes, MADV_HUGEPAGE);
    return memory;
}

void work_memory_give(void* memory, size_t bytes) {
    if (!memory) return;
    if (bytes < LARGE_BYTES) std::free(memory);
    else munmap(memory, whole_pages(bytes));
}
