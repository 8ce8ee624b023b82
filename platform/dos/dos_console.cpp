// DOS console output, the date and time services and the date/time words of
// directory entries.
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/dos_files_internal.h"
#include "platform/host/internal.h"
#include "platform/terminal/video.h"

namespace {
std::string g_console;
}

void console_append(char ch) {
    if (ch == '\r') return;  // the transcript keeps lines as the program wrote them
    // Keep the transcript bounded: only its tail is ever shown.
    if (g_console.size() > 64 * 1024) g_console.erase(0, 32 * 1024);
    g_console += ch;
}
const char* console_text() { return g_console.c_str(); }
void console_reset() { g_console.clear(); }

void dos_print(const char* text) {
    for (const char* p = text; *p; ++p) {
        // DOS's console driver turns LF into CR LF.
        if (*p == '\n') bios_teletype('\r');
        bios_teletype(*p);
    }
}

void dos_get_date(DosDate* date) {
    std::tm now{};
    platform_local_time(&now, nullptr);
    date->year = now.tm_year + 1900;
    date->month = now.tm_mon + 1;
    date->day = now.tm_mday;
    date->weekday = now.tm_wday;
}

void dos_get_time(DosTime* time) {
    std::tm now{};
    int hundredths = 0;
    platform_local_time(&now, &hundredths);
    time->hour = now.tm_hour;
    time->minute = now.tm_min;
    time->second = now.tm_sec;
    time->hundredths = hundredths;
}

uint16_t dos_pack_date(int year, int month, int day) {
    if (year < 1980) return static_cast<uint16_t>(1 << 5 | 1);  // DOS's earliest: 1-1-1980
    if (year > 2107) year = 2107;
    return static_cast<uint16_t>((year - 1980) << 9 | (month & 15) << 5 | (day & 31));
}

uint16_t dos_pack_time(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour & 31) << 11 | (minute & 63) << 5 | ((second / 2) & 31));
}
