// DOS file, directory, drive and memory services on folder drives.
//
// Handles are small integers as DOS gives them: 0-4 are the standard devices
// (not files here: reading, writing and seeking them is refused with
// DOSERR_ACCESS_DENIED, closing them does nothing), files get 5 and up.
// Device trouble reaches the critical-error handler; after Ignore or Fail the
// service fails with the DOS error of the condition (21 not ready, 19 write
// protect, 29 write fault, 30 read fault).  Injected faults (platform/host/fault.h)
// fail a service before it does anything.
//
// Files the program owns.  A file that one of its handles holds locked as a
// whole (5Ch, offset 0, length FFFFFFFFh: the database engine does this for
// its files) cannot be changed by another well-behaved program, so while
// that lock lasts (on a handle that may write) its reads and writes are
// memory copies through a shared
// mapping of the host file instead of one host call each - the part a disk
// cache played under DOS.  The mapping is the host's page cache itself, so
// what is copied into it is in the file at once, exactly as after pwrite
// (a killed program loses nothing), and other handles and programs see the
// same bytes.  Only writes that make the file longer and truncations go to
// the host; the file's length is kept beside the mapping, updated by every
// handle of this program.  A copy that faults (another program cut the file
// short, the disk is full under a sparse file, a read error) gives the
// mapping up and the service goes through the host calls, which report the
// condition as usual.  A file cut short does not fault in the page holding
// its new end, so every copy first touches the last byte of the known
// length, which faults when the file now ends in an earlier page.  A cut
// inside that last page is not seen (reads there give zeros, writes past the
// new end are lost): only a program ignoring the lock can make one, and
// checking for it would cost a host call per copy, as much as the copy
// through the host it replaces.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/dos/dos_files_internal.h"
#include "platform/fat/fat.h"
#include "platform/host/fault.h"
#include "platform/host/internal.h"
#include "platform/host/platform.h"

namespace {

constexpr int FIRST_FILE_HANDLE = 5;
constexpr int MAX_OPEN_FILES = 255;
constexpr uint32_t MAX_POSITION = 0xFFFFFFFFu;
// A mapping covers everything a DOS file can hold; only the part the file
// really has is ever touched.
constexpr size_t MAPPING_BYTES = size_t{MAX_POSITION} + 1;

// One host file, shared by every handle this program has open on it.
struct HostFile {
    dev_t device = 0;
    ino_t inode = 0;
    int owners = 0;              // handles holding the whole file locked
    uint8_t* mapping = nullptr;  // while owned: the whole file in memory
    bool mapping_writable = false;
    uint64_t size_bytes = 0;  // the file's length, kept while mapped
};

struct OpenFile {
    DriveKind kind = DRIVE_FOLDER;
    std::unique_ptr<FatFile> fat;  // image and device drives
    int fd = -1;
    int drive = 0;
    bool can_read = false;
    bool can_write = false;
    bool stamp_on_close = false;  // written since opened: DOS stamps the time at close
    // The DOS file pointer, kept here so that a read or write at it is one
    // pread or pwrite and a seek costs no host call at all.
    uint64_t position = 0;
    std::shared_ptr<HostFile> host;
    bool owns = false;  // holds the whole file locked
};

std::unique_ptr<OpenFile> g_files[MAX_OPEN_FILES];
std::vector<std::weak_ptr<HostFile>> g_host_files;

// ---- owned files: copies through the mapping ---------------------------------
sigjmp_buf* volatile g_copy_guard = nullptr;
bool g_fault_handler_installed = false;
struct sigaction g_previous_bus_action {};

// Copies between the program and a mapping after touching the last byte of
// the file's known length; false when either faulted (SIGBUS), in which case
// it may have copied a part.
bool guarded_copy(void* to, const void* from, size_t count, const uint8_t* last_byte) {
    sigjmp_buf guard;
    if (sigsetjmp(guard, 0) != 0) {
        g_copy_guard = nullptr;
        return false;
    }
    g_copy_guard = &guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    (void)*static_cast<const volatile uint8_t*>(last_byte);
    std::memcpy(to, from, count);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_copy_guard = nullptr;
    return true;
}

extern "C" void on_bus_error(int, siginfo_t*, void*) {
    dosfs_mapping_fault();
    // Not a copy of ours: the disposition before ours takes the fault, which
    // happens again as soon as this returns.
    sigaction(SIGBUS, &g_previous_bus_action, nullptr);
}

void install_fault_handler() {
    if (g_fault_handler_installed) return;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;  // SIGBUS stays open after the jump back
    if (sigaction(SIGBUS, &action, &g_previous_bus_action) == 0) g_fault_handler_installed = true;
}

void unmap(HostFile& host) {
    if (host.mapping) munmap(host.mapping, MAPPING_BYTES);
    host.mapping = nullptr;
}

// The first whole-file lock of this program on the file maps it, when that
// handle may write: a handle that only reads (a check of a whole database)
// reads through the host calls, so that a file read end to end does not stay
// in the program's memory as mapped pages.
void begin_owning(OpenFile& file) {
    HostFile& host = *file.host;
    file.owns = true;
    if (host.owners++ > 0 || !file.can_write) return;
    struct stat info {};
    if (fstat(file.fd, &info) != 0 || static_cast<uint64_t>(info.st_size) > MAX_POSITION) return;
    install_fault_handler();
    if (!g_fault_handler_installed) return;
    int protection = PROT_READ | (file.can_read && file.can_write ? PROT_WRITE : 0);
    void* mapping = mmap(nullptr, MAPPING_BYTES, protection, MAP_SHARED, file.fd, 0);
    if (mapping == MAP_FAILED) return;
    host.mapping = static_cast<uint8_t*>(mapping);
    host.mapping_writable = (protection & PROT_WRITE) != 0;
    host.size_bytes = static_cast<uint64_t>(info.st_size);
}

void end_owning(OpenFile& file) {
    if (!file.owns) return;
    file.owns = false;
    if (--file.host->owners == 0) unmap(*file.host);
}

std::shared_ptr<HostFile> host_file_of(const struct stat& info) {
    std::shared_ptr<HostFile> found;
    std::erase_if(g_host_files, [&](const std::weak_ptr<HostFile>& entry) {
        std::shared_ptr<HostFile> host = entry.lock();
        if (!host) return true;
        if (host->device == info.st_dev && host->inode == info.st_ino) found = host;
        return false;
    });
    if (found) {
        // Opened again, perhaps cut to nothing on the way (create).
        if (found->mapping) found->size_bytes = static_cast<uint64_t>(info.st_size);
        return found;
    }
    found = std::make_shared<HostFile>();
    found->device = info.st_dev;
    found->inode = info.st_ino;
    g_host_files.push_back(found);
    return found;
}

bool copy_mapped(HostFile& host, void* to, const void* from, size_t count) {
    if (guarded_copy(to, from, count, host.mapping + host.size_bytes - 1)) return true;
    unmap(host);
    return false;
}

// Reads through the mapping; false when the host calls must do it.
bool read_mapped(OpenFile& file, unsigned char* bytes, size_t count, size_t* done) {
    HostFile& host = *file.host;
    if (!host.mapping) return false;
    size_t available = file.position >= host.size_bytes ? 0 : static_cast<size_t>(host.size_bytes - file.position);
    size_t length = std::min(count, available);
    if (length > 0 && !copy_mapped(host, bytes, host.mapping + file.position, length)) return false;
    *done = length;
    file.position += length;
    return true;
}

// Writes inside the file's length through the mapping; false when the host
// calls must do it.
bool write_mapped(OpenFile& file, const unsigned char* bytes, size_t count, size_t* done) {
    HostFile& host = *file.host;
    if (!host.mapping || !host.mapping_writable || file.position + count > host.size_bytes) return false;
    if (!copy_mapped(host, host.mapping + file.position, bytes, count)) return false;
    *done = count;
    file.position += count;
    return true;
}

// After a host call changed the file's length.
void note_length(OpenFile& file, uint64_t end, bool truncated) {
    HostFile& host = *file.host;
    if (host.mapping) host.size_bytes = truncated ? end : std::max(host.size_bytes, end);
}

// A file made longer ahead of writes into it (a 0-byte write past its end):
// the new pages are made ready in one host call instead of one fault each.
// Only modest growth: the pages take memory at once.
void prepare_growth(const HostFile& host, uint64_t old_end, uint64_t new_end) {
    constexpr uint64_t MOST_BYTES = 4 << 20;
    static const uint64_t page_bytes = static_cast<uint64_t>(std::max(sysconf(_SC_PAGESIZE), 1L));
    if (!host.mapping || !host.mapping_writable || new_end <= old_end || new_end - old_end > MOST_BYTES) return;
    uint64_t from = old_end / page_bytes * page_bytes;
#ifdef MADV_POPULATE_WRITE
    madvise(host.mapping + from, static_cast<size_t>(new_end - from), MADV_POPULATE_WRITE);
#endif
}

OpenFile* file_of(int handle) {
    int slot = handle - FIRST_FILE_HANDLE;
    if (slot < 0 || slot >= MAX_OPEN_FILES) return nullptr;
    return g_files[slot].get();
}

bool is_standard_device(int handle) { return handle >= 0 && handle < FIRST_FILE_HANDLE; }

bool on_fat(const OpenFile& file) { return dosfs_is_fat(file.kind); }
bool on_fat_path(const char* path) { return dosfs_is_fat(dosfs_drive_kind(dosfs_path_drive(path))); }

int free_slot();

// Gives a file opened on an image or device drive a handle.
int add_fat_file(int drive, std::unique_ptr<FatFile> fat, int access, int* handle) {
    int slot = free_slot();
    if (slot < 0) return DOSERR_TOO_MANY_OPEN;
    auto file = std::make_unique<OpenFile>();
    file->kind = dosfs_drive_kind(drive);
    file->drive = drive;
    file->fat = std::move(fat);
    file->can_read = access != DOS_OPEN_WRITE;
    file->can_write = access != DOS_OPEN_READ;
    g_files[slot] = std::move(file);
    *handle = slot + FIRST_FILE_HANDLE;
    return DOSERR_NONE;
}

int handle_error(int handle) { return is_standard_device(handle) ? DOSERR_ACCESS_DENIED : DOSERR_INVALID_HANDLE; }

int free_slot() {
    for (int slot = 0; slot < MAX_OPEN_FILES; ++slot)
        if (!g_files[slot]) return slot;
    return -1;
}

void stamp_now(int fd) {
    std::tm local{};
    int hundredths = 0;
    platform_local_time(&local, &hundredths);
    local.tm_isdst = -1;
    timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = mktime(&local);
    futimens(fd, times);
}

void write_attribute_bits(int fd, uint8_t attributes) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", attributes & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_ARCHIVE));
    fsetxattr(fd, DOSFS_ATTR_XATTR, text, std::strlen(text), 0);
}

// Runs a host call on the folder holding a target's entry and the entry's
// name there (the *at calls), while the critical-error handler answers Retry.
template <class HostCall>
int run_in_parent(const std::string& root_real, const std::string& host_path, int drive, int not_found, HostCall call) {
    int error = DOSERR_NONE;
    for (;;) {
        std::string name;
        int folder = dosfs_open_parent_beneath(root_real, host_path, &name);
        int result = folder < 0 ? -1 : call(folder, name.c_str());
        int saved = errno;
        if (folder >= 0) close(folder);
        if (result == 0) return DOSERR_NONE;
        if (!dosfs_host_error(saved, drive, true, not_found, &error)) return error;
    }
}

// Repeats a host call (0 on success, errno set otherwise) while the
// critical-error handler answers Retry; returns the DOS error.
template <class HostCall>
int run_host_call(int drive, bool writing, int not_found, HostCall call) {
    int error = DOSERR_NONE;
    while (call() != 0)
        if (!dosfs_host_error(errno, drive, writing, not_found, &error)) return error;
    return DOSERR_NONE;
}

bool is_current_directory_or_above(const DosfsTarget& target) {
    std::vector<std::string> dirs = target.dos_dirs;
    dirs.push_back(target.name);
    const std::vector<std::string>& cwd = dosfs_state().cwd[target.drive];
    return cwd.size() >= dirs.size() && std::equal(dirs.begin(), dirs.end(), cwd.begin());
}

// Opens or creates the host file of a resolved target and gives it a handle.
int open_target(const DosfsTarget& target, int flags, bool writing, int* handle) {
    int slot = free_slot();
    if (slot < 0) return DOSERR_TOO_MANY_OPEN;
    std::string host_path = target.host_path();
    int fd;
    for (;;) {
        fd = dosfs_open_beneath(target.root_real, host_path, flags | O_NOCTTY | O_NONBLOCK, 0666);
        if (fd >= 0) break;
        if (errno == EEXIST) return DOSERR_FILE_EXISTS;  // O_EXCL lost a race, or a name DOS does not see
        int error = 0;
        if (!dosfs_host_error(errno, target.drive, writing, DOSERR_FILE_NOT_FOUND, &error)) return error;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return DOSERR_ACCESS_DENIED;
    }
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);  // the status flags as opened, blocking
    auto file = std::make_unique<OpenFile>();
    file->host = host_file_of(info);
    file->fd = fd;
    file->drive = target.drive;
    int access = flags & O_ACCMODE;
    file->can_read = access == O_RDONLY || access == O_RDWR;
    file->can_write = access == O_WRONLY || access == O_RDWR;
    file->stamp_on_close = (flags & O_CREAT) != 0;
    g_files[slot] = std::move(file);
    *handle = slot + FIRST_FILE_HANDLE;
    return DOSERR_NONE;
}

int create_file(const char* path, uint8_t attributes, bool must_be_new, int* handle) {
    platform_safe_point(false);
    int error = 0;
    if (fault_hit(FAULT_OPEN, &error)) return error;
    if (attributes & (DOS_ATTR_VOLUME | DOS_ATTR_DIRECTORY)) return DOSERR_ACCESS_DENIED;
    if (on_fat_path(path)) {
        if (free_slot() < 0) return DOSERR_TOO_MANY_OPEN;
        std::unique_ptr<FatFile> fat;
        error = fatdos_create(path, attributes, must_be_new, &fat);
        if (error != DOSERR_NONE) return error;
        return add_fat_file(dosfs_path_drive(path), std::move(fat), DOS_OPEN_READWRITE, handle);
    }
    DosfsTarget target;
    error = dosfs_resolve(path, DOSFS_PATH_FILE, true, &target);
    if (error != DOSERR_NONE) return error;
    if (target.name.empty() || target.name_kind != DOSFS_NAME_OK) return DOSERR_PATH_NOT_FOUND;
    if (target.entry) {
        if (must_be_new) return DOSERR_FILE_EXISTS;
        if (target.entry->is_directory || (target.entry->attributes & DOS_ATTR_READONLY)) return DOSERR_ACCESS_DENIED;
    }
    int flags = O_RDWR | O_CREAT | O_TRUNC | (target.entry ? 0 : O_EXCL);
    error = open_target(target, flags, true, handle);
    // A host name DOS does not see (a link leading out) holds the place.
    if (error == DOSERR_FILE_EXISTS && !must_be_new) return DOSERR_ACCESS_DENIED;
    if (error != DOSERR_NONE) return error;
    if (!target.entry) dosfs_name_added(target, false);
    // DOS gives a created file the attributes asked for, also when it existed.
    const int fd = file_of(*handle)->fd;
    if (attributes & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM)) write_attribute_bits(fd, attributes | DOS_ATTR_ARCHIVE);
    else if (target.entry) fremovexattr(fd, DOSFS_ATTR_XATTR);  // a file made just now has none
    if (attributes & DOS_ATTR_READONLY) fchmod(fd, 0444);
    return DOSERR_NONE;
}

std::unordered_map<void*, size_t> g_blocks;
size_t g_memory_budget = DOSFS_MEMORY_BUDGET_BYTES;
size_t g_memory_used = 0;

size_t paragraphs_bytes(size_t size_bytes) { return (size_bytes + 15) / 16 * 16; }

}  // namespace

void dosfs_mapping_fault() {
    if (sigjmp_buf* guard = g_copy_guard) siglongjmp(*guard, 1);
}

// ---- files ----------------------------------------------------------------

int dos_create(const char* path, uint8_t attributes, int* handle) {
    return create_file(path, attributes, false, handle);
}

int dos_create_new(const char* path, uint8_t attributes, int* handle) {
    return create_file(path, attributes, true, handle);
}

int dos_open(const char* path, int mode, int* handle) {
    platform_safe_point(false);
    int error = 0;
    if (fault_hit(FAULT_OPEN, &error)) return error;
    int access = mode & 0x07;
    if (access > DOS_OPEN_READWRITE) return DOSERR_INVALID_ACCESS;
    bool writing = access != DOS_OPEN_READ;
    if (on_fat_path(path)) {
        if (free_slot() < 0) return DOSERR_TOO_MANY_OPEN;
        std::unique_ptr<FatFile> fat;
        error = fatdos_open(path, access, &fat);
        if (error != DOSERR_NONE) return error;
        return add_fat_file(dosfs_path_drive(path), std::move(fat), access, handle);
    }
    DosfsTarget target;
    error = dosfs_resolve(path, DOSFS_PATH_FILE, writing, &target);
    if (error != DOSERR_NONE) return error;
    if (target.name.empty() || target.name_kind != DOSFS_NAME_OK || !target.entry) return DOSERR_FILE_NOT_FOUND;
    if (target.entry->is_directory) return DOSERR_ACCESS_DENIED;
    if (writing && (target.entry->attributes & DOS_ATTR_READONLY)) return DOSERR_ACCESS_DENIED;
    int flags = access == DOS_OPEN_READ ? O_RDONLY : access == DOS_OPEN_WRITE ? O_WRONLY : O_RDWR;
    return open_target(target, flags, writing, handle);
}

int dos_close(int handle) {
    platform_safe_point(false);
    int error = 0;
    if (fault_hit(FAULT_CLOSE, &error)) return error;
    if (is_standard_device(handle)) return DOSERR_NONE;
    OpenFile* file = file_of(handle);
    if (!file) return DOSERR_INVALID_HANDLE;
    if (on_fat(*file)) {
        error = fatdos_close(*file->fat);
        g_files[handle - FIRST_FILE_HANDLE].reset();
        return error;
    }
    if (file->stamp_on_close) stamp_now(file->fd);
    end_owning(*file);
    close(file->fd);
    g_files[handle - FIRST_FILE_HANDLE].reset();
    return DOSERR_NONE;
}

int dos_read(int handle, void* buffer, size_t count, size_t* done) {
    platform_safe_point(false);
    *done = 0;
    int error = 0;
    if (fault_hit(FAULT_READ, &error)) return error;
    OpenFile* file = file_of(handle);
    if (!file) return handle_error(handle);
    if (!file->can_read) return DOSERR_ACCESS_DENIED;
    if (on_fat(*file)) return fatdos_read(*file->fat, &file->position, buffer, count, done);
    auto* bytes = static_cast<unsigned char*>(buffer);
    if (read_mapped(*file, bytes, count, done)) return DOSERR_NONE;
    while (*done < count) {
        ssize_t got = pread(file->fd, bytes + *done, count - *done, static_cast<off_t>(file->position));
        if (got > 0) {
            *done += static_cast<size_t>(got);
            file->position += static_cast<uint64_t>(got);
            continue;
        }
        if (got == 0) break;
        if (dosfs_host_error(errno, file->drive, false, DOSERR_READ_FAULT, &error)) continue;
        return error;
    }
    return DOSERR_NONE;
}

int dos_write(int handle, const void* buffer, size_t count, size_t* done) {
    platform_safe_point(false);
    *done = 0;
    int error = 0;
    if (fault_hit(FAULT_WRITE, &error)) return error;
    OpenFile* file = file_of(handle);
    if (!file) return handle_error(handle);
    if (!file->can_write) return DOSERR_ACCESS_DENIED;
    if (on_fat(*file)) return fatdos_write(*file->fat, &file->position, buffer, count, done);
    const off_t position = static_cast<off_t>(file->position);
    file->stamp_on_close = true;
    if (count == 0) {
        while (ftruncate(file->fd, position) != 0) {
            if (errno == ENOSPC || errno == EFBIG) return DOSERR_NONE;
            if (!dosfs_host_error(errno, file->drive, true, DOSERR_WRITE_FAULT, &error)) return error;
        }
        const uint64_t old_end = file->host->size_bytes;
        note_length(*file, file->position, true);
        prepare_growth(*file->host, old_end, file->position);
        return DOSERR_NONE;
    }
    // A DOS file ends at 4 GB - 1: what lies beyond is not written.
    count = std::min<unsigned long long>(count, MAX_POSITION - static_cast<unsigned long long>(position));
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    if (write_mapped(*file, bytes, count, done)) return DOSERR_NONE;
    // Only what the host took lengthens the file: a write it refused at
    // once (disk full past a gap, the last DOS position) leaves it as it was.
    struct LengthNote {
        OpenFile& file;
        const size_t& done;
        ~LengthNote() {
            if (done > 0) note_length(file, file.position, false);
        }
    } length_note{*file, *done};
    while (*done < count) {
        ssize_t put = pwrite(file->fd, bytes + *done, count - *done, static_cast<off_t>(file->position));
        if (put > 0) {
            *done += static_cast<size_t>(put);
            file->position += static_cast<uint64_t>(put);
            continue;
        }
        if (put == 0 || errno == ENOSPC || errno == EFBIG || errno == EDQUOT) break;  // disk full
        if (dosfs_host_error(errno, file->drive, true, DOSERR_WRITE_FAULT, &error)) continue;
        return error;
    }
    return DOSERR_NONE;
}

int dos_seek(int handle, int32_t offset, int origin, uint32_t* position) {
    platform_safe_point(false);
    int error = 0;
    if (fault_hit(FAULT_SEEK, &error)) return error;
    OpenFile* file = file_of(handle);
    if (!file) return handle_error(handle);
    long long base = 0;
    long long distance = offset;
    if (origin == DOS_SEEK_SET) {
        distance = static_cast<uint32_t>(offset);  // DOS takes CX:DX unsigned from the start
    } else if (origin == DOS_SEEK_CUR) {
        base = static_cast<long long>(file->position);
    } else if (origin == DOS_SEEK_END && on_fat(*file)) {
        uint32_t size = 0;
        if ((error = fatdos_size(*file->fat, &size)) != DOSERR_NONE) return error;
        base = size;
    } else if (origin == DOS_SEEK_END) {
        struct stat info {};
        if (fstat(file->fd, &info) != 0) return DOSERR_ACCESS_DENIED;
        base = info.st_size;
    } else {
        return DOSERR_INVALID_FUNCTION;
    }
    long long target = base + distance;
    if (target < 0 || target > static_cast<long long>(MAX_POSITION)) return DOSERR_INVALID_FUNCTION;
    file->position = static_cast<uint64_t>(target);
    if (position) *position = static_cast<uint32_t>(target);
    return DOSERR_NONE;
}

namespace {

// DOS region locks are host advisory locks owned by the open file, so that
// another program (or another open of the same file) is refused.
int lock_region(int handle, uint32_t offset, uint32_t length, bool lock) {
    platform_safe_point(false);
    OpenFile* file = file_of(handle);
    if (!file) return handle_error(handle);
    if (length == 0) return DOSERR_INVALID_FUNCTION;
    // The whole image is locked against other programs while it is open.
    if (on_fat(*file)) return DOSERR_NONE;
    struct flock region {};
    region.l_type = static_cast<short>(!lock ? F_UNLCK : file->can_write ? F_WRLCK : F_RDLCK);
    region.l_whence = SEEK_SET;
    region.l_start = static_cast<off_t>(offset);
    region.l_len = static_cast<off_t>(length);
    while (fcntl(file->fd, F_OFD_SETLK, &region) != 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EACCES ? DOSERR_LOCK_VIOLATION : DOSERR_INVALID_FUNCTION;
    }
    if (!lock) end_owning(*file);
    else if (offset == 0 && length == MAX_POSITION && !file->owns) begin_owning(*file);
    return DOSERR_NONE;
}

}  // namespace

int dos_lock(int handle, uint32_t offset, uint32_t length) { return lock_region(handle, offset, length, true); }

int dos_unlock(int handle, uint32_t offset, uint32_t length) { return lock_region(handle, offset, length, false); }

int dos_delete(const char* path) {
    platform_safe_point(false);
    if (on_fat_path(path)) return fatdos_delete(path);
    DosfsTarget target;
    int error = dosfs_resolve(path, DOSFS_PATH_FILE, true, &target);
    if (error != DOSERR_NONE) return error;
    if (target.name.empty() || target.name_kind != DOSFS_NAME_OK || !target.entry) return DOSERR_FILE_NOT_FOUND;
    if (target.entry->is_directory || (target.entry->attributes & DOS_ATTR_READONLY)) return DOSERR_ACCESS_DENIED;
    return run_in_parent(target.root_real, target.host_path(), target.drive, DOSERR_FILE_NOT_FOUND,
                         [](int folder, const char* name) { return unlinkat(folder, name, 0); });
}

int dos_rename(const char* old_path, const char* new_path) {
    platform_safe_point(false);
    if (on_fat_path(old_path)) {
        int to_drive = dosfs_path_drive(new_path);
        if (to_drive >= 0 && dosfs_drive_kind(to_drive) != DRIVE_NONE && to_drive != dosfs_path_drive(old_path))
            return DOSERR_NOT_SAME_DEVICE;
        return fatdos_rename(old_path, new_path);
    }
    DosfsTarget from;
    int error = dosfs_resolve(old_path, DOSFS_PATH_FILE, true, &from);
    if (error != DOSERR_NONE) return error;
    if (from.name.empty() || from.name_kind != DOSFS_NAME_OK || !from.entry) return DOSERR_FILE_NOT_FOUND;
    DosfsTarget to;
    error = dosfs_resolve(new_path, DOSFS_PATH_FILE, true, &to);
    if (error != DOSERR_NONE) return error;
    if (to.drive != from.drive) return DOSERR_NOT_SAME_DEVICE;
    if (to.name.empty() || to.name_kind != DOSFS_NAME_OK) return DOSERR_ACCESS_DENIED;
    std::string old_host = from.host_path();
    bool same_entry = to.entry && to.host_dir == from.host_dir && to.entry->host_name == from.entry->host_name;
    if (to.entry && !same_entry) return DOSERR_ACCESS_DENIED;
    if (from.entry->is_directory && (to.dos_dirs != from.dos_dirs || is_current_directory_or_above(from)))
        return DOSERR_ACCESS_DENIED;
    std::string new_host = to.host_dir + "/" + dosfs_host_name_of(to.name);
    if (same_entry && to.entry->dos_name == to.entry->host_name) return DOSERR_NONE;
    for (;;) {
        std::string old_name, new_name;
        int old_folder = dosfs_open_parent_beneath(from.root_real, old_host, &old_name);
        int new_folder = old_folder < 0 ? -1 : dosfs_open_parent_beneath(to.root_real, new_host, &new_name);
        int done = -1;
        if (new_folder >= 0) {
            done = renameat2(old_folder, old_name.c_str(), new_folder, new_name.c_str(),
                             same_entry ? 0 : RENAME_NOREPLACE);
            // The host file system cannot refuse replacing; the listing above checked.
            if (done != 0 && errno == EINVAL && !same_entry)
                done = renameat(old_folder, old_name.c_str(), new_folder, new_name.c_str());
        }
        int saved = errno;
        if (old_folder >= 0) close(old_folder);
        if (new_folder >= 0) close(new_folder);
        if (done == 0) return DOSERR_NONE;
        if (!dosfs_host_error(saved, from.drive, true, DOSERR_FILE_NOT_FOUND, &error)) return error;
    }
}

namespace {

// What makes a file the one it is: its host file, and on a diskette the
// place of its directory entry in it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t entry = UINT64_MAX;  // folder drives: the host file alone
    bool operator==(const FileIdentity&) const = default;
};

bool identity_of(const char* path, FileIdentity* identity) {
    if (on_fat_path(path))
        return fatdos_entry_location(path, &identity->device, &identity->inode, &identity->entry) == DOSERR_NONE;
    DosfsTarget target;
    if (dosfs_resolve(path, DOSFS_PATH_FILE, false, &target) != DOSERR_NONE || target.name_kind != DOSFS_NAME_OK ||
        !target.entry)
        return false;
    // The entry was read afresh by the resolution (a link followed beneath the root).
    identity->device = target.entry->device;
    identity->inode = target.entry->inode;
    return true;
}

}  // namespace

bool dos_same_file(const char* first, const char* second) {
    platform_safe_point(false);
    // A drive that is not ready is asked about by the operation that follows,
    // once, not by this look ahead of it.
    const bool before = platform_quiet_critical_errors(true);
    FileIdentity one, other;
    const bool same = identity_of(first, &one) && identity_of(second, &other) && one == other;
    platform_quiet_critical_errors(before);
    return same;
}

int dos_get_attributes(const char* path, uint8_t* attributes) {
    platform_safe_point(false);
    if (on_fat_path(path)) return fatdos_get_attributes(path, attributes);
    DosfsTarget target;
    int error = dosfs_resolve(path, DOSFS_PATH_FILE, false, &target);
    if (error != DOSERR_NONE) return error;
    return dosfs_attributes_found(target.name_kind, target.name, target.entry ? &target.entry->attributes : nullptr,
                                  attributes);
}

int dos_set_attributes(const char* path, uint8_t attributes) {
    platform_safe_point(false);
    if (attributes & (DOS_ATTR_VOLUME | DOS_ATTR_DIRECTORY)) return DOSERR_ACCESS_DENIED;
    if (on_fat_path(path)) return fatdos_set_attributes(path, attributes);
    DosfsTarget target;
    int error = dosfs_resolve(path, DOSFS_PATH_FILE, true, &target);
    if (error != DOSERR_NONE) return error;
    if (target.name.empty() || target.name_kind != DOSFS_NAME_OK || !target.entry) return DOSERR_FILE_NOT_FOUND;
    int fd = dosfs_open_beneath(target.root_real, target.host_path(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return DOSERR_FILE_NOT_FOUND;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0 || (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))) return DOSERR_FILE_NOT_FOUND;
    write_attribute_bits(fd, attributes);
    if (S_ISDIR(info.st_mode)) return DOSERR_NONE;
    mode_t mode = (attributes & DOS_ATTR_READONLY) ? info.st_mode & ~mode_t{0222} : info.st_mode | S_IWUSR;
    return run_host_call(target.drive, true, DOSERR_FILE_NOT_FOUND, [&] { return fchmod(fd, mode & 07777); });
}

int dos_get_file_time(int handle, uint16_t* date, uint16_t* time) {
    platform_safe_point(false);
    OpenFile* file = file_of(handle);
    if (!file) return handle_error(handle);
    if (on_fat(*file)) return fatdos_get_file_time(*file->fat, date, time);
    struct stat info {};
    if (fstat(file->fd, &info) != 0) return DOSERR_ACCESS_DENIED;
    dosfs_pack_host_time(info.st_mtime, date, time);
    return DOSERR_NONE;
}

int dos_set_file_time(int handle, uint16_t date, uint16_t time) {
    platform_safe_point(false);
    OpenFile* file = file_of(handle);
    if (!file) return handle_error(handle);
    if (on_fat(*file)) return fatdos_set_file_time(*file->fat, date, time);
    timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = dosfs_unpack_time(date, time);
    int error = run_host_call(file->drive, true, DOSERR_ACCESS_DENIED, [&] { return futimens(file->fd, times); });
    if (error != DOSERR_NONE) return error;
    file->stamp_on_close = false;  // DOS keeps a time set by the program
    return DOSERR_NONE;
}

// ---- directories ----------------------------------------------------------------

int dos_mkdir(const char* path) {
    platform_safe_point(false);
    if (on_fat_path(path)) return fatdos_mkdir(path);
    DosfsTarget target;
    int error = dosfs_resolve(path, DOSFS_PATH_FILE, true, &target);
    if (error != DOSERR_NONE) return error;
    if (target.name_kind != DOSFS_NAME_OK) return DOSERR_PATH_NOT_FOUND;
    if (target.name.empty() || target.entry) return DOSERR_ACCESS_DENIED;
    error = run_in_parent(target.root_real, target.host_path(), target.drive, DOSERR_PATH_NOT_FOUND,
                          [](int folder, const char* name) { return mkdirat(folder, name, 0777); });
    if (error == DOSERR_NONE) dosfs_name_added(target, true);
    return error;
}

int dos_rmdir(const char* path) {
    platform_safe_point(false);
    if (on_fat_path(path)) return fatdos_rmdir(path);
    DosfsTarget target;
    int error = dosfs_resolve(path, DOSFS_PATH_FILE, true, &target);
    if (error != DOSERR_NONE) return error;
    if (target.name_kind != DOSFS_NAME_OK) return DOSERR_PATH_NOT_FOUND;
    if (target.name.empty()) return DOSERR_ACCESS_DENIED;
    if (!target.entry || !target.entry->is_directory) return DOSERR_PATH_NOT_FOUND;
    if (is_current_directory_or_above(target)) return DOSERR_CURRENT_DIRECTORY;
    return run_in_parent(target.root_real, target.host_path(), target.drive, DOSERR_PATH_NOT_FOUND,
                         [](int folder, const char* name) { return unlinkat(folder, name, AT_REMOVEDIR); });
}

int dos_chdir(const char* path) {
    platform_safe_point(false);
    if (on_fat_path(path)) {
        std::vector<std::string> dirs;
        int error = fatdos_chdir(path, &dirs);
        if (error != DOSERR_NONE) return error;
        size_t length = 0;
        for (const std::string& dir : dirs) length += dir.size() + 1;
        if (length > static_cast<size_t>(DOS_MAX_CWD)) return DOSERR_PATH_NOT_FOUND;
        dosfs_state().cwd[dosfs_path_drive(path)] = std::move(dirs);
        return DOSERR_NONE;
    }
    DosfsTarget target;
    int error = dosfs_resolve(path, DOSFS_PATH_FILE, false, &target);
    if (error != DOSERR_NONE) return error;
    if (target.name_kind != DOSFS_NAME_OK) return DOSERR_PATH_NOT_FOUND;
    std::vector<std::string> dirs = target.dos_dirs;
    if (!target.name.empty()) {
        if (!target.entry || !target.entry->is_directory) return DOSERR_PATH_NOT_FOUND;
        dirs.push_back(target.name);
    }
    size_t length = 0;
    for (const std::string& dir : dirs) length += dir.size() + 1;
    if (length > static_cast<size_t>(DOS_MAX_CWD)) return DOSERR_PATH_NOT_FOUND;
    dosfs_state().cwd[target.drive] = std::move(dirs);
    return DOSERR_NONE;
}

int dos_getcwd(int drive, char* buffer) {
    platform_safe_point(false);
    buffer[0] = '\0';
    int index = drive == 0 ? dosfs_state().current_drive : drive - 1;
    if (!dosfs_drive_mapped(index)) return DOSERR_INVALID_DRIVE;
    std::string text;
    for (const std::string& dir : dosfs_state().cwd[index]) text += (text.empty() ? "" : "\\") + dir;
    std::snprintf(buffer, DOS_MAX_CWD + 1, "%s", text.c_str());
    return DOSERR_NONE;
}

// ---- drives -----------------------------------------------------------------------

int dos_get_drive() {
    platform_safe_point(false);
    return dosfs_state().current_drive;
}

int dos_set_drive(int drive, int* drive_count) {
    platform_safe_point(false);
    if (drive_count) *drive_count = dosfs_drive_count();
    if (!dosfs_drive_mapped(drive)) return DOSERR_INVALID_DRIVE;
    dosfs_state().current_drive = drive;
    return DOSERR_NONE;
}

int dosfs_attributes_found(DosfsNameKind kind, const std::string& name, const uint8_t* entry_attributes,
                           uint8_t* attributes) {
    if (kind != DOSFS_NAME_OK) return DOSERR_FILE_NOT_FOUND;
    if (name.empty()) {
        *attributes = DOS_ATTR_DIRECTORY;  // the root, or a path ending in "." or ".."
        return DOSERR_NONE;
    }
    if (!entry_attributes) return DOSERR_FILE_NOT_FOUND;
    *attributes = *entry_attributes;
    return DOSERR_NONE;
}

DosFreeSpace dosfs_space_from_bytes(unsigned long long total_bytes, unsigned long long free_bytes) {
    constexpr unsigned long long SECTOR_BYTES = 512;
    constexpr unsigned long long MAX_CLUSTERS = 0xFFFF;
    constexpr unsigned MAX_SECTORS_PER_CLUSTER = 64;
    unsigned sectors = 1;
    while (sectors < MAX_SECTORS_PER_CLUSTER && total_bytes / (SECTOR_BYTES * sectors) > MAX_CLUSTERS) sectors *= 2;
    unsigned long long cluster_bytes = SECTOR_BYTES * sectors;
    unsigned long long total = std::min(total_bytes / cluster_bytes, MAX_CLUSTERS);
    unsigned long long available = std::min(std::min(free_bytes / cluster_bytes, MAX_CLUSTERS), total);
    DosFreeSpace space;
    space.sectors_per_cluster = static_cast<uint16_t>(sectors);
    space.bytes_per_sector = static_cast<uint16_t>(SECTOR_BYTES);
    space.total_clusters = static_cast<uint16_t>(total);
    space.available_clusters = static_cast<uint16_t>(available);
    return space;
}

int dos_free_space(int drive, DosFreeSpace* space) {
    platform_safe_point(false);
    int index = drive == 0 ? dosfs_state().current_drive : drive - 1;
    if (dosfs_is_fat(dosfs_drive_kind(index))) return fatdos_free_space(index, space);
    std::string root_real;
    int error = dosfs_drive_ready(index, false, &root_real);
    if (error != DOSERR_NONE) return error;
    struct statvfs info {};
    error = run_host_call(index, false, DOSERR_NOT_READY, [&] { return statvfs(root_real.c_str(), &info); });
    if (error != DOSERR_NONE) return error;
    unsigned long long unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    *space = dosfs_space_from_bytes(unit * info.f_blocks, unit * info.f_bavail);
    return DOSERR_NONE;
}

// ---- memory ------------------------------------------------------------------------

void* dos_alloc(size_t size_bytes) {
    int error = 0;
    if (fault_hit(FAULT_ALLOC, &error)) return nullptr;
    size_t charged = paragraphs_bytes(std::max<size_t>(size_bytes, 1));
    if (charged > g_memory_budget - std::min(g_memory_used, g_memory_budget)) return nullptr;
    void* block = std::malloc(charged);
    if (!block) return nullptr;
    g_blocks[block] = charged;
    g_memory_used += charged;
    return block;
}

void dos_free(void* block) {
    if (!block) return;
    auto found = g_blocks.find(block);
    assert(found != g_blocks.end() && "dos_free of a block dos_alloc did not give");
    if (found == g_blocks.end()) return;
    g_memory_used -= found->second;
    g_blocks.erase(found);
    std::free(block);
}

size_t dos_largest_block() {
    size_t left = g_memory_budget - std::min(g_memory_used, g_memory_budget);
    return left / 16 * 16;
}

size_t dosfs_set_memory_budget(size_t budget_bytes) {
    size_t previous = g_memory_budget;
    g_memory_budget = budget_bytes;
    return previous;
}

// ---- state --------------------------------------------------------------------------

namespace {

// Makes a directory the drive's current one; silently the root when it
// cannot be reached.  A diskette is not read before it is used: there the
// directory is taken as written (the program that handed it over stood in
// it), and one that is not on the diskette fails at its first use, as after
// a change of diskette.
void enter_start_directory(int drive, const std::string& start) {
    if (start.empty() || start == "\\" || !dosfs_drive_mapped(drive)) return;
    std::string path = std::string(1, dos_drive_letter(drive)) + ":" + (start[0] == '\\' ? "" : "\\") + start;
    if (dosfs_is_fat(dosfs_drive_kind(drive))) {
        DosfsPath parsed;
        if (dosfs_parse_path(path.c_str(), DOSFS_PATH_FILE, &parsed) != DOSERR_NONE ||
            parsed.name_kind != DOSFS_NAME_OK)
            return;
        dosfs_state().cwd[drive] = parsed.dos_dirs;
        if (!parsed.name.empty()) dosfs_state().cwd[drive].push_back(parsed.name);
        return;
    }
    DosfsTarget target;
    if (dosfs_drive_kind(drive) == DRIVE_FOLDER && access(dosfs_state().drives[drive].path().c_str(), F_OK) == 0 &&
        dosfs_resolve(path.c_str(), DOSFS_PATH_FILE, false, &target) == DOSERR_NONE && target.entry &&
        target.entry->is_directory) {
        dosfs_state().cwd[drive] = target.dos_dirs;
        dosfs_state().cwd[drive].push_back(target.name);
    }
}

}  // namespace

void dos_files_reset() {
    for (auto& file : g_files) {
        if (file && !on_fat(*file)) {
            end_owning(*file);
            close(file->fd);
        }
        file.reset();
    }
    dosfs_find_reset();
    dosfs_drives_reset();
    const PlatformSettings& settings = platform_settings();
    DosfsState& state = dosfs_state();
    for (auto& cwd : state.cwd) cwd.clear();
    state.current_drive = settings.start_drive;
    for (int drive = 0; drive < 26; ++drive)
        if (drive != settings.start_drive) enter_start_directory(drive, settings.drive_directory[drive]);
    if (settings.start_drive >= 0 && settings.start_drive < 26)
        enter_start_directory(settings.start_drive, settings.start_directory);
}

int dos_open_file_count() {
    int count = 0;
    for (const auto& file : g_files) count += file != nullptr;
    return count;
}
