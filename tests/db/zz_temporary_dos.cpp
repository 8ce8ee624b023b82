// Temporary stand-in for the few DOS services the engine tests need, until the
// platform's own file services are merged.  Paths "X:\NAME" map to the drive's
// host folder.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/dos.h"
#include "platform/fault.h"
#include "platform/platform.h"

namespace {
PlatformSettings g_settings;
// A handle is valid only while it has an entry here; read, write, seek and close answer
// DOSERR_INVALID_HANDLE for any other.
std::map<int, FILE*> g_open;
int g_next = 5;
// nth is an absolute call number, compared with g_calls, not a countdown.
struct Armed { int nth = 0; int error = 0; bool repeat = false; bool on = false; };
Armed g_armed[FAULT_KIND_COUNT];
long g_calls[FAULT_KIND_COUNT];

// "C:\DIR\A.DB" gives drive 2 and then drive_root[2] + "/DIR/A.DB". OR-ing 32 lowers the drive
// letter's case; a path without a drive also uses drive 2.
std::string host(const char* path) {
    std::string p = path;
    int drive = 2;
    if (p.size() >= 2 && p[1] == ':') {
        drive = (p[0] | 32) - 'a';
        p = p.substr(2);
    }
    for (char& ch : p) if (ch == '\\') ch = '/';
    if (!p.empty() && p[0] != '/') p = "/" + p;
    return g_settings.drive_root[drive] + p;
}
}  // namespace

void fault_arm(FaultKind kind, int nth, int dos_error, bool repeat) {
    // Counts from the calls already made: after 3 calls, nth 2 stores 5, so the second call from
    // now fails.
    g_armed[kind] = {static_cast<int>(g_calls[kind]) + nth, dos_error, repeat, true};
}
void fault_clear(FaultKind kind) { g_armed[kind] = {}; }
void fault_clear_all() {
    // Unlike fault_clear, this also restarts the call counts.
    for (int i = 0; i < FAULT_KIND_COUNT; ++i) g_armed[i] = {}, g_calls[i] = 0;
}
long fault_calls(FaultKind kind) { return g_calls[kind]; }
bool fault_hit(FaultKind kind, int* dos_error) {
    // Counted even when nothing is armed, since fault_arm builds on this number.
    long call = ++g_calls[kind];
    Armed& a = g_armed[kind];
    if (!a.on) return false;
    if (call == a.nth || (a.repeat && call > a.nth)) {
        *dos_error = a.error;
        return true;
    }
    return false;
}

void platform_use_settings(const PlatformSettings& settings) { g_settings = settings; }
const PlatformSettings& platform_settings() { return g_settings; }

// Shares FAULT_OPEN with dos_open, so both advance one count. An existing file is emptied.
int dos_create(const char* path, uint8_t, int* handle) {
    int e;
    if (fault_hit(FAULT_OPEN, &e)) return e;
    FILE* f = std::fopen(host(path).c_str(), "w+b");
    if (!f) return DOSERR_PATH_NOT_FOUND;
    *handle = g_next++;
    g_open[*handle] = f;
    return 0;
}
int dos_open(const char* path, int mode, int* handle) {
    int e;
    if (fault_hit(FAULT_OPEN, &e)) return e;
    FILE* f = std::fopen(host(path).c_str(), mode == DOS_OPEN_READ ? "rb" : "r+b");
    if (!f) return DOSERR_FILE_NOT_FOUND;
    *handle = g_next++;
    g_open[*handle] = f;
    return 0;
}
int dos_close(int handle) {
    int e;
    // An injected failure leaves the stream open and the handle valid, so a later close can still
    // succeed.
    if (fault_hit(FAULT_CLOSE, &e)) return e;
    auto it = g_open.find(handle);
    if (it == g_open.end()) return DOSERR_INVALID_HANDLE;
    std::fclose(it->second);
    g_open.erase(it);
    return 0;
}
int dos_read(int handle, void* buffer, size_t count, size_t* done) {
    int e;
    *done = 0;
    if (fault_hit(FAULT_READ, &e)) return e;
    auto it = g_open.find(handle);
    if (it == g_open.end()) return DOSERR_INVALID_HANDLE;
    *done = std::fread(buffer, 1, count, it->second);
    // Reaching the end of the file is no error: the result is 0 with *done below count.
    return 0;
}
int dos_write(int handle, const void* buffer, size_t count, size_t* done) {
    int e;
    *done = 0;
    // An injected failure comes before any byte is written, with *done at 0.
    if (fault_hit(FAULT_WRITE, &e)) return e;
    auto it = g_open.find(handle);
    if (it == g_open.end()) return DOSERR_INVALID_HANDLE;
    *done = std::fwrite(buffer, 1, count, it->second);
    // Flushing lets other streams on the same file see the bytes, and lets a read follow on this
    // one.
    std::fflush(it->second);
    return 0;
}
int dos_seek(int handle, int32_t offset, int origin, uint32_t* position) {
    int e;
    if (fault_hit(FAULT_SEEK, &e)) return e;
    auto it = g_open.find(handle);
    if (it == g_open.end()) return DOSERR_INVALID_HANDLE;
    std::fseek(it->second, offset, origin == DOS_SEEK_SET ? SEEK_SET : origin == DOS_SEEK_CUR ? SEEK_CUR : SEEK_END);
    *position = static_cast<uint32_t>(std::ftell(it->second));
    return 0;
}
int dos_delete(const char* path) { return std::remove(host(path).c_str()) == 0 ? 0 : DOSERR_FILE_NOT_FOUND; }
void* dos_alloc(size_t size) {
    int e;
    if (fault_hit(FAULT_ALLOC, &e)) return nullptr;
    return std::malloc(size);
}
void dos_free(void* block) { std::free(block); }
