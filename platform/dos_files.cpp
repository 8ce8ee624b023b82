// Placeholder until the file, directory and drive services land: every
// service answers "invalid function"; memory works.
#include <cstdlib>

#include "platform/dos.h"
#include "platform/fault.h"
#include "platform/internal.h"

void dos_files_reset() {}

int dos_create(const char*, uint8_t, int*) { return DOSERR_INVALID_FUNCTION; }
int dos_create_new(const char*, uint8_t, int*) { return DOSERR_INVALID_FUNCTION; }
int dos_open(const char*, int, int*) { return DOSERR_INVALID_FUNCTION; }
int dos_close(int) { return DOSERR_INVALID_FUNCTION; }
int dos_read(int, void*, size_t, size_t*) { return DOSERR_INVALID_FUNCTION; }
int dos_write(int, const void*, size_t, size_t*) { return DOSERR_INVALID_FUNCTION; }
int dos_seek(int, int32_t, int, uint32_t*) { return DOSERR_INVALID_FUNCTION; }
int dos_delete(const char*) { return DOSERR_INVALID_FUNCTION; }
int dos_rename(const char*, const char*) { return DOSERR_INVALID_FUNCTION; }
int dos_get_attributes(const char*, uint8_t*) { return DOSERR_INVALID_FUNCTION; }
int dos_get_file_time(int, uint16_t*, uint16_t*) { return DOSERR_INVALID_FUNCTION; }
int dos_set_file_time(int, uint16_t, uint16_t) { return DOSERR_INVALID_FUNCTION; }
int dos_mkdir(const char*) { return DOSERR_INVALID_FUNCTION; }
int dos_rmdir(const char*) { return DOSERR_INVALID_FUNCTION; }
int dos_chdir(const char*) { return DOSERR_INVALID_FUNCTION; }
int dos_getcwd(int, char* buffer) { buffer[0] = 0; return 0; }
int dos_find_first(const char*, uint16_t, DosFindData*) { return DOSERR_NO_MORE_FILES; }
int dos_find_next(DosFindData*) { return DOSERR_NO_MORE_FILES; }
int dos_get_drive() { return 2; }
int dos_set_drive(int, int* count) { *count = 5; return 0; }
int dos_free_space(int, DosFreeSpace*) { return DOSERR_INVALID_DRIVE; }

void* dos_alloc(size_t size_bytes) {
    int error = 0;
    if (fault_hit(FAULT_ALLOC, &error)) return nullptr;
    return std::calloc(1, size_bytes ? size_bytes : 1);
}
void dos_free(void* block) { std::free(block); }
size_t dos_largest_block() { return 600 * 1024; }
