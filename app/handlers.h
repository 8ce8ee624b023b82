// The two handlers DOS calls on the program's behalf: the critical-error
// handler (disk and printer trouble) and the Ctrl-C handler.
#pragma once

#include "platform/dos/dos.h"

// Puts the error on the message line and asks Abort, Retry or Ignore.
// Uses only the BIOS and direct screen writes.
DosCriticalAnswer critical_error_handler(int error_code, int drive, bool writing);
// The message line text for a critical-error code; nullptr above 12.
const char* critical_error_message(int error_code);

// Re-arms itself and clicks; the running function carries on.
void ctrl_c_handler();
