// Printer 0 as the BIOS printer service (INT 17h) gives it: print a
// character (function 0) and read the status (function 2), each answering
// with the status byte.  Behind it lies a host destination, chosen by
// DOSPRINTER (platform/host/platform.h):
//
//   file:PATH     bytes appended to a host file (default: zorbel.prn in the
//                 folder the program was started from)
//   device:PATH   a printer device such as /dev/usb/lp0; the parallel port's
//                 paper-out and error lines are read where the host can tell
//   |COMMAND      each print job piped into COMMAND, run by the host shell
//   pdf:PATH      each print job rendered onto pages as a PDF, PATH with a
//                 job number: labels.pdf gives labels-1.pdf, labels-2.pdf ...
//   png:PATH      each page of a job as a PNG: labels.png gives
//                 labels-1-1.png, labels-1-2.png ... for job 1
//   pdf|COMMAND   each job's PDF piped into COMMAND (for example lp)
//
// The rendered kinds interpret the bytes as the printer type's control
// language (platform/host/page_render.h); an existing file is never replaced,
// the next free job number is taken instead.
//
// A print job begins with the first byte after the printer was idle and
// ends with printer_job_end, which the printing layer calls when a report or
// label run returns.
//
// The status test per byte runs in memory: bytes are held and handed to the
// host at most once per PRINTER_BUFFER_BYTES, plus at the first byte of a
// job (so a dead destination shows at once), on printer_flush (before every
// prompt), at the end of a job, and again while the printer is not ready.
// A byte the host refused stays held and goes out once when it recovers, so
// the output holds every byte once.
//
// Status from the host:
//   ready                                    90h (not busy, selected)
//   write fails for lack of space (ENOSPC)   28h (out of paper + I/O error)
//   any other failure, a command that cannot
//   start, exits non-zero or stops reading   08h (I/O error)
//   destination busy (EAGAIN)                10h, until the busy spell has lasted
//                                            the time-out, then 11h (time-out)
// The BIOS gave a busy printer about 20 s before it answered time-out;
// DOSPRINTER_TIMEOUT sets that time in milliseconds.
#pragma once

#include <cstdint>
#include <string>

// Status bits.
enum : uint8_t {
    PRINTER_TIME_OUT = 0x01,
    PRINTER_IO_ERROR = 0x08,
    PRINTER_SELECTED = 0x10,
    PRINTER_OUT_OF_PAPER = 0x20,
    PRINTER_ACKNOWLEDGE = 0x40,
    PRINTER_NOT_BUSY = 0x80,
};
constexpr uint8_t PRINTER_READY = PRINTER_NOT_BUSY | PRINTER_SELECTED;
constexpr uint8_t PRINTER_ERROR_BITS = PRINTER_TIME_OUT | PRINTER_IO_ERROR | PRINTER_OUT_OF_PAPER;
constexpr uint32_t PRINTER_DEFAULT_TIMEOUT_MS = 20000;
// A host write costs about as much as copying many kilobytes: reports go
// out in pieces of this size.
constexpr size_t PRINTER_BUFFER_BYTES = 32 * 1024;

// Where printer 0's bytes go.
struct PrinterDestination {
    enum Kind { FILE, DEVICE, COMMAND, PDF, PNG, PDF_COMMAND } kind = FILE;
    std::string target;  // host path, or the shell command
};

// Parses a DOSPRINTER value; false with a message when it names none of the kinds.
bool printer_parse_destination(const std::string& text, PrinterDestination* out, std::string* error);

uint8_t bios_printer_print(uint8_t ch);  // function 0
uint8_t bios_printer_status();           // function 2
// Function 0 for each byte in turn while the status stays ready: returns how
// many bytes were taken, the last of them with *status (not ready when it
// is fewer than count).  The same bytes and statuses as byte by byte.
size_t bios_printer_print_block(const char* bytes, size_t count, uint8_t* status);

// Hands every held byte to the host; the status afterwards.
uint8_t printer_flush();
// The report or label run returned: held bytes go out, the destination is
// closed (a command's exit awaited, up to the time-out).  The status; an
// error leaves the unsent bytes held for another printer_job_end.
uint8_t printer_job_end();
// The user asked for another try at a not-ready prompt: a |COMMAND that
// has failed (gone, or stopped reading) is run again from the job's first
// byte.  A command that fails at the end of the job is run again by the
// next printer_job_end the same way.
void printer_retry();
// The user gave the job up at a not-ready prompt: held bytes are dropped
// and the destination closed without a further report.
void printer_job_abandon();
// Takes a new destination from the settings; a job in progress is closed
// first (printer.cpp; the platform's start-up).
void printer_reset(const PrinterDestination& destination, uint32_t timeout_ms);

// What the host has seen since the settings were taken (benchmarks, tests).
struct PrinterCounters {
    long long bytes = 0;   // bytes the host accepted
    long long writes = 0;  // host write calls
    long long jobs = 0;    // jobs begun
};
PrinterCounters printer_counters();
