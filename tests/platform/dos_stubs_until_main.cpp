// Temporary stand-ins for platform services that are not on this branch yet;
// deleted once the branch has them.
#include <ctime>

#include "platform/dos.h"
#include "platform/fault.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace {
PlatformSettings g_settings;
DosCriticalHandler g_critical = nullptr;
struct Armed { int nth = 0; int error = 0; bool repeat = false; long calls = 0; };
Armed g_faults[FAULT_KIND_COUNT];
}  // namespace

void platform_safe_point(bool) {}
void platform_local_time(std::tm* out, int* hundredths) {
    time_t now = time(nullptr);
    localtime_r(&now, out);
    *hundredths = 0;
}
DosCriticalAnswer platform_critical_error(int code, int drive, bool writing) {
    return g_critical ? g_critical(code, drive, writing) : DOS_CRITICAL_FAIL;
}
void dos_set_critical_handler(DosCriticalHandler handler) { g_critical = handler; }
const PlatformSettings& platform_settings() { return g_settings; }
void platform_use_settings(const PlatformSettings& settings) {
    g_settings = settings;
    dos_files_reset();
}
uint16_t dos_pack_date(int year, int month, int day) {
    return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
uint16_t dos_pack_time(int hour, int minute, int second) {
    return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}
void fault_arm(FaultKind kind, int nth, int dos_error, bool repeat) {
    g_faults[kind].nth = nth;
    g_faults[kind].error = dos_error;
    g_faults[kind].repeat = repeat;
}
void fault_clear(FaultKind kind) { g_faults[kind].nth = 0; }
void fault_clear_all() {
    for (Armed& armed : g_faults) armed = Armed{};
}
long fault_calls(FaultKind kind) { return g_faults[kind].calls; }
bool fault_hit(FaultKind kind, int* dos_error) {
    Armed& armed = g_faults[kind];
    ++armed.calls;
    if (armed.nth <= 0) return false;
    if (--armed.nth > 0) return false;
    *dos_error = armed.error;
    if (armed.repeat) armed.nth = 1;
    return true;
}
