// Failure injection for tests: makes a platform service fail on demand, the
// Nth call from now, as a worn diskette, a full disk or a small PC would.
#pragma once

enum FaultKind : int {
    FAULT_READ = 0,      // dos_read
    FAULT_WRITE,         // dos_write
    FAULT_SEEK,          // dos_seek
    FAULT_OPEN,          // dos_open, dos_create, dos_create_new
    FAULT_CLOSE,         // dos_close
    FAULT_ALLOC,         // dos_alloc
    FAULT_WORK_MEMORY,   // work_memory_take, on any thread (the error code is not used)
    FAULT_MEDIUM_WRITE,  // each host write to the medium of an image or device drive
    FAULT_KIND_COUNT,
};

// The nth call (1 = the next one) of that kind fails with dos_error; with
// repeat the failing goes on for every later call too.
void fault_arm(FaultKind kind, int nth, int dos_error, bool repeat = false);
// The nth call of that kind (1 = the next one) never happens: the process
// is killed there with SIGKILL, as by kill -9 or a power cut, after
// last_words (if any) has run.
void fault_arm_kill(FaultKind kind, int nth, void (*last_words)() = nullptr);
void fault_clear_all();
// Counts calls of that kind since the last fault_clear_all (to find the Nth).
long fault_calls(FaultKind kind);
// Called by the services: true when this call must fail; *dos_error gets the code.
bool fault_hit(FaultKind kind, int* dos_error);
