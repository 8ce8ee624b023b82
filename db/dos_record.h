// Engine records live in DOS memory, so that running out of it is a result
// (a null record) and tests can make it happen through the platform.
#pragma once

#include <new>

#include "platform/dos/dos.h"

template <typename T>
T* make_record() {
    void* memory = dos_alloc(sizeof(T));
    return memory ? new (memory) T : nullptr;
}

template <typename T>
void free_record(T* record) {
    record->~T();
    dos_free(record);
}
