// Large work areas of the host process.
//
// The engine's bulk work (a copy sorting millions of keys) fills hundreds of
// megabytes at once; taken in 4 KB pages, every page costs the host a fault.
// WorkAllocator asks the host for large pages where it has them: a vector
// using it is an ordinary std::vector whose big buffers are backed by large
// pages (small ones come from the heap as usual).  Nothing of DOS is
// emulated here; this memory is not counted against the DOS memory budget.
#pragma once

#include <cstddef>
#include <new>

// Raw work memory: at least `bytes`, aligned for any type; null on failure.
void* work_memory_take(size_t bytes);
void work_memory_give(void* memory, size_t bytes);

template <class T>
struct WorkAllocator {
    using value_type = T;
    WorkAllocator() = default;
    template <class U>
    WorkAllocator(const WorkAllocator<U>&) {}
    T* allocate(size_t count) {
        if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        void* memory = work_memory_take(count * sizeof(T));
        if (!memory) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, size_t count) { work_memory_give(memory, count * sizeof(T)); }
    template <class U>
    bool operator==(const WorkAllocator<U>&) const {
        return true;
    }
};
