/*
 * Keeps one call counter and one armed failure per kind of service. A service reports each call
 * through fault_hit, which counts it and then decides its fate. Arming turns "the nth from now"
 * into an absolute call number, so it works in mid-run without touching the count.
 */
#include "platform/host/fault.h"

#include <cassert>
#include <csignal>

namespace {

struct Fault {
    long calls = 0;
    long fail_at = 0;  // 0: not armed
    int error = 0;
    bool repeat = false;
    bool kill = false;
    void (*last_words)() = nullptr;
};

Fault g_faults[FAULT_KIND_COUNT];

}  // namespace

void fault_arm(FaultKind kind, int nth, int dos_error, bool repeat) {
    assert(kind >= 0 && kind < FAULT_KIND_COUNT && nth >= 1);
    Fault& f = g_faults[kind];
    // With 5 calls counted and nth 1 this is 6, the very next call.
    f.fail_at = f.calls + nth;
    f.error = dos_error;
    f.repeat = repeat;
}

void fault_arm_kill(FaultKind kind, int nth, void (*last_words)()) {
    fault_arm(kind, nth, 0);
    g_faults[kind].kill = true;
    g_faults[kind].last_words = last_words;
}

void fault_clear_all() {
    for (Fault& f : g_faults) f = Fault{};
}

long fault_calls(FaultKind kind) { return g_faults[kind].calls; }

bool fault_hit(FaultKind kind, int* dos_error) {
    Fault& f = g_faults[kind];
    ++f.calls;
    if (f.fail_at == 0 || f.calls < f.fail_at) return false;
    if (f.calls > f.fail_at && !f.repeat) return false;
    if (f.kill) {
        if (f.last_words) f.last_words();
        std::raise(SIGKILL);
    }
    if (dos_error) *dos_error = f.error;
    return true;
}
