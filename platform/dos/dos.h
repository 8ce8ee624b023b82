// The DOS room: what the program knows as DOS files.  It hides the host
// behind drive letters - paths and 8.3 names with their aliases, code page
// 437, find-first/next, handles and locks, the console, the volume's face
// (label, serial, clock), the walk beneath a folder drive's root and the
// drive table - and hands image and device drives to the FAT room
// (platform/fat/fat.h).  This header is its face; dos_files_internal.h is
// what the other rooms use of it.
//
// DOS services (INT 21h) on drive letters backed by host folders, FAT
// diskette images and floppy drives.
//
// The program was written against DOS: paths are "A:\DIR\NAME.EXT", names are
// 8.3 and matched without regard to case, files are reached through small
// integer handles, and every service answers with a DOS error code.  This
// header gives the rest of the program exactly those services and nothing of
// the host: drive letters map to folders, images or devices (DOSDRIVE_A ..
// DOSDRIVE_Z, platform/host/platform.h); on folder drives host names
// that are not valid 8.3 names appear under stable NAME~1.EXT aliases, and no
// DOS path ever reaches outside its drive's root folder.
//
// Results: every service returns 0 on success or a DOS error code (DosError);
// outputs go through pointer arguments.  Device trouble (drive not ready, write
// protect, read/write fault) is first put to the critical-error handler that
// the program installed, exactly as DOS does with INT 24h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// DOS extended error codes (INT 21h AX=5900h numbering).
enum DosError : int {
    DOSERR_NONE = 0,
    DOSERR_INVALID_FUNCTION = 1,
    DOSERR_FILE_NOT_FOUND = 2,
    DOSERR_PATH_NOT_FOUND = 3,
    DOSERR_TOO_MANY_OPEN = 4,
    DOSERR_ACCESS_DENIED = 5,
    DOSERR_INVALID_HANDLE = 6,
    DOSERR_NO_MEMORY = 8,
    DOSERR_INVALID_BLOCK = 9,
    DOSERR_INVALID_ACCESS = 12,
    DOSERR_INVALID_DRIVE = 15,
    DOSERR_CURRENT_DIRECTORY = 16,
    DOSERR_NOT_SAME_DEVICE = 17,
    DOSERR_NO_MORE_FILES = 18,
    DOSERR_WRITE_PROTECT = 19,
    DOSERR_NOT_READY = 21,
    DOSERR_SECTOR_NOT_FOUND = 27,
    DOSERR_WRITE_FAULT = 29,
    DOSERR_READ_FAULT = 30,
    DOSERR_GENERAL_FAILURE = 31,
    DOSERR_LOCK_VIOLATION = 33,
    DOSERR_FILE_EXISTS = 80,
    DOSERR_CANNOT_MAKE = 82,
    DOSERR_FAIL_ON_INT24 = 83,
};

// What DOS says for each code (its extended error messages); every part of
// the system that words a DOS error takes it from here.
struct DosErrorText {
    int code;
    const char* text;
};
inline constexpr DosErrorText DOS_ERROR_TEXTS[] = {
    {DOSERR_INVALID_FUNCTION, "Invalid function"},
    {DOSERR_FILE_NOT_FOUND, "File not found"},
    {DOSERR_PATH_NOT_FOUND, "Path not found"},
    {DOSERR_TOO_MANY_OPEN, "Too many open files"},
    {DOSERR_ACCESS_DENIED, "Access denied"},
    {DOSERR_INVALID_HANDLE, "Invalid handle"},
    {DOSERR_NO_MEMORY, "Insufficient memory"},
    {DOSERR_INVALID_BLOCK, "Invalid memory block address"},
    {DOSERR_INVALID_ACCESS, "Invalid access code"},
    {DOSERR_INVALID_DRIVE, "Invalid drive specification"},
    {DOSERR_CURRENT_DIRECTORY, "Attempt to remove current directory"},
    {DOSERR_NOT_SAME_DEVICE, "Not same device"},
    {DOSERR_NO_MORE_FILES, "No more files"},
    {DOSERR_WRITE_PROTECT, "Write protect error"},
    {DOSERR_NOT_READY, "Drive not ready"},
    {DOSERR_SECTOR_NOT_FOUND, "Sector not found"},
    {DOSERR_WRITE_FAULT, "Write fault"},
    {DOSERR_READ_FAULT, "Read fault"},
    {DOSERR_GENERAL_FAILURE, "General failure"},
    {DOSERR_LOCK_VIOLATION, "Lock violation"},
    {DOSERR_FILE_EXISTS, "File exists"},
    {DOSERR_CANNOT_MAKE, "Cannot make directory entry"},
    {DOSERR_FAIL_ON_INT24, "Fail on INT 24"},
};

// The text for a code; a code DOS does not have is a "General failure".
constexpr const char* dos_error_text(int code) {
    for (const DosErrorText& entry : DOS_ERROR_TEXTS)
        if (entry.code == code) return entry.text;
    return "General failure";
}

// File attribute bits (directory entries, find-first masks, create).
enum : uint8_t {
    DOS_ATTR_READONLY = 0x01,
    DOS_ATTR_HIDDEN = 0x02,
    DOS_ATTR_SYSTEM = 0x04,
    DOS_ATTR_VOLUME = 0x08,
    DOS_ATTR_DIRECTORY = 0x10,
    DOS_ATTR_ARCHIVE = 0x20,
};

// Open modes (INT 21h AH=3Dh, AL low bits).
enum : int { DOS_OPEN_READ = 0, DOS_OPEN_WRITE = 1, DOS_OPEN_READWRITE = 2 };

// Seek origins (INT 21h AH=42h, AL).
enum : int { DOS_SEEK_SET = 0, DOS_SEEK_CUR = 1, DOS_SEEK_END = 2 };

// Drives are numbered from 0 for A: to 25 for Z:.
constexpr int DOS_DRIVES = 26;
constexpr char dos_drive_letter(int drive) { return static_cast<char>('A' + drive); }

// Longest path DOS hands back for a current directory (without "X:\").
constexpr int DOS_MAX_CWD = 64;
// Longest DOS path the services accept, drive and terminating NUL included.
constexpr int DOS_MAX_PATH = 128;

// ---- files ----------------------------------------------------------------
int dos_create(const char* path, uint8_t attributes, int* handle);      // 3Ch: create or truncate
int dos_create_new(const char* path, uint8_t attributes, int* handle);  // 5Bh: fails if it exists
int dos_open(const char* path, int mode, int* handle);                  // 3Dh
int dos_close(int handle);                                              // 3Eh
// 3Fh/40h.  *done gets the bytes moved.  Writing 0 bytes truncates or
// extends the file at the current position, as DOS does.
int dos_read(int handle, void* buffer, size_t count, size_t* done);
int dos_write(int handle, const void* buffer, size_t count, size_t* done);
int dos_seek(int handle, int32_t offset, int origin, uint32_t* position);  // 42h
int dos_delete(const char* path);                                          // 41h
int dos_rename(const char* old_path, const char* new_path);                // 56h
int dos_get_attributes(const char* path, uint8_t* attributes);             // 4300h: existence test
// 4301h: read-only, hidden, system and archive bits of a file (directory and
// volume bits cannot be set: DOSERR_ACCESS_DENIED).
int dos_set_attributes(const char* path, uint8_t attributes);
int dos_get_file_time(int handle, uint16_t* date, uint16_t* time);  // 5700h
int dos_set_file_time(int handle, uint16_t date, uint16_t time);    // 5701h
// 5Ch: locks (AL=0) or unlocks (AL=1) length bytes from offset of an open
// file against other programs, as SHARE does.  A region that another program
// holds locked gives DOSERR_LOCK_VIOLATION.  Locks end when the file is closed.
int dos_lock(int handle, uint32_t offset, uint32_t length);
int dos_unlock(int handle, uint32_t offset, uint32_t length);
// True when two paths name one and the same file, whatever the spelling: on
// a folder drive the same host file (an alias, another letter case, a link
// or hard link inside the drive, the same folder as another drive letter),
// on a diskette the same directory entry.  False when either is not there.
// A copy asks this before it creates its target: creating would empty the
// very file it is about to read.
bool dos_same_file(const char* first, const char* second);
// Files open through this program's handles (the standard devices aside).
int dos_open_file_count();

// ---- directories ------------------------------------------------------------
int dos_mkdir(const char* path);  // 39h
int dos_rmdir(const char* path);  // 3Ah
int dos_chdir(const char* path);  // 3Bh: may name another drive's directory
// 47h: drive 0 = default, 1 = A.  Writes the path without drive letter and
// without leading backslash ("" at the root) into buffer[DOS_MAX_CWD + 1].
int dos_getcwd(int drive, char* buffer);

// Find-first/find-next (4Eh/4Fh).  The record plays the part of the DTA: the
// search state lives in it, the caller owns it.
struct DosFindData {
    uint8_t attributes = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t size = 0;
    char name[13] = {};      // "NAME.EXT", NUL-terminated
    uint32_t search_id = 0;  // platform's own: which search this record continues
    // The entry's long name (UTF-8) where its drive keeps one beside the 8.3
    // name: an image's long-name entries, a folder drive's host name when it
    // is not the 8.3 name; else empty.  DOS itself never shows it.
    std::string long_name;
};
int dos_find_first(const char* pattern, uint16_t attribute_mask, DosFindData* found);
int dos_find_next(DosFindData* found);

// ---- drives -----------------------------------------------------------------
int dos_get_drive();                             // 19h: 0 = A
int dos_set_drive(int drive, int* drive_count);  // 0Eh: 0 = A; *drive_count = logical drives
struct DosFreeSpace {
    uint16_t sectors_per_cluster = 0;
    uint16_t available_clusters = 0;
    uint16_t bytes_per_sector = 0;
    uint16_t total_clusters = 0;
};
int dos_free_space(int drive, DosFreeSpace* space);  // 36h: drive 0 = default, 1 = A
// 6900h: the volume serial number of a drive (0 = default, 1 = A).  An
// image or diskette gives the one in its boot sector (DOSERR_FILE_NOT_FOUND
// when its boot sector has none, as before DOS 4); a folder drive a stable
// number of its own, made from its root folder's identity.
int dos_volume_serial(int drive, uint32_t* serial);

// ---- date and time ----------------------------------------------------------
struct DosDate {
    int year;
    int month;
    int day;
    int weekday;
};
struct DosTime {
    int hour;
    int minute;
    int second;
    int hundredths;
};
void dos_get_date(DosDate* date);  // 2Ah
void dos_get_time(DosTime* time);  // 2Ch
// 2Bh/2Dh: sets this program's DOS clock (the host's clock is never
// touched); the programs it starts are handed the clock as set.  Returns 0,
// or DOSERR_INVALID_FUNCTION for a date or time DOS would refuse (years
// 1980-2099).
int dos_set_date(int year, int month, int day);
int dos_set_time(int hour, int minute, int second, int hundredths);
// Directory-entry words: date = (year-1980)<<9 | month<<5 | day,
// time = hour<<11 | minute<<5 | seconds/2.
uint16_t dos_pack_date(int year, int month, int day);
uint16_t dos_pack_time(int hour, int minute, int second);

// ---- memory (48h/49h; largest block: 48h with BX=FFFFh) ---------------------
void* dos_alloc(size_t size_bytes);  // nullptr when memory runs out (or a fault is injected)
void dos_free(void* block);
size_t dos_largest_block();

// ---- console (02h, 06h, 09h) --------------------------------------------------
void dos_print(const char* text);  // teletype output; "\n" is a new line
// 06h with DL=FFh: the next character, or -1 when none is waiting.  Keys
// without a character come as 0 and then their scan code on the next call.
int dos_direct_input();

// ---- handlers (INT 23h, INT 24h) ----------------------------------------------
// Ctrl-C / Ctrl-Break: the handler runs at the next safe point; Ctrl-C is
// never queued as a key.  Returns false when DOS refuses the vector.
using DosCtrlCHandler = void (*)();
bool dos_set_ctrl_c_handler(DosCtrlCHandler handler);

// Critical errors.  error_code is the low byte of DI as DOS passes it to
// INT 24h: the device driver's error status (DosCriticalCode).  drive is
// 0 = A, -1 for a character device.
enum DosCriticalCode : int {
    DOS_CRIT_WRITE_PROTECT = 0,
    DOS_CRIT_UNKNOWN_UNIT = 1,
    DOS_CRIT_NOT_READY = 2,
    DOS_CRIT_UNKNOWN_COMMAND = 3,
    DOS_CRIT_CRC = 4,
    DOS_CRIT_BAD_REQUEST = 5,
    DOS_CRIT_SEEK = 6,
    DOS_CRIT_UNKNOWN_MEDIA = 7,
    DOS_CRIT_SECTOR_NOT_FOUND = 8,
    DOS_CRIT_OUT_OF_PAPER = 9,
    DOS_CRIT_WRITE_FAULT = 10,
    DOS_CRIT_READ_FAULT = 11,
    DOS_CRIT_GENERAL_FAILURE = 12,
};
// Which DOS error a service fails with after the handler answered Ignore or
// Fail.  DOS numbers its extended errors 13h-1Fh in the order of the driver
// status codes 00h-0Ch (extended error = critical code + 13h: 0 write
// protect gives 19, 2 not ready 21, 8 sector not found 27, 12 general
// failure 31), which is what function 59h reports after an INT 24h.
struct DosCriticalCodeInfo {
    DosCriticalCode code;
    DosError dos_error;
};
constexpr int DOS_CRITICAL_TO_EXTENDED = 0x13;
constexpr DosCriticalCodeInfo DOS_CRITICAL_CODES[] = {
    {DOS_CRIT_WRITE_PROTECT, DOSERR_WRITE_PROTECT},
    {DOS_CRIT_NOT_READY, DOSERR_NOT_READY},
    {DOS_CRIT_SECTOR_NOT_FOUND, DOSERR_SECTOR_NOT_FOUND},
    {DOS_CRIT_WRITE_FAULT, DOSERR_WRITE_FAULT},
    {DOS_CRIT_READ_FAULT, DOSERR_READ_FAULT},
    {DOS_CRIT_GENERAL_FAILURE, DOSERR_GENERAL_FAILURE},
};
constexpr bool dos_critical_codes_follow_dos() {
    for (const DosCriticalCodeInfo& info : DOS_CRITICAL_CODES)
        if (info.dos_error != info.code + DOS_CRITICAL_TO_EXTENDED) return false;
    return true;
}
static_assert(dos_critical_codes_follow_dos());
constexpr int dos_error_of_critical(DosCriticalCode code) { return code + DOS_CRITICAL_TO_EXTENDED; }
enum DosCriticalAnswer : int {
    DOS_CRITICAL_IGNORE = 0,
    DOS_CRITICAL_RETRY = 1,
    DOS_CRITICAL_ABORT = 2,
    DOS_CRITICAL_FAIL = 3,
};
using DosCriticalHandler = DosCriticalAnswer (*)(int error_code, int drive, bool writing);
void dos_set_critical_handler(DosCriticalHandler handler);
DosCriticalHandler dos_critical_handler();  // the one set (null: every error fails)

// Ends the program: runs the registered exit routines (std::atexit) and
// gives the terminal back.  Every way out goes through here.
[[noreturn]] void dos_exit(int code);
