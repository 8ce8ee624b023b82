// The printer types the program can drive and the control sequences each one
// understands, and the printing layer's state record holding the sequences
// of the printer type in use.
#pragma once

#include <string>

constexpr int PRINTER_TYPES = 4;  // 0 Epson Compatible ... 3 Toshiba P321/351
constexpr int LABEL_TYPES = 3;    // 0 Standard Label, 1 3.5 Disk Label, 2 5-1/4 Disk Label

// One row of the printer table: the name shown on the status line, then the
// nine control sequences in this order.
enum PrinterSlot : int {
    PRINTER_NAME = 0,
    CODE_WIDE_ON,
    CODE_WIDE_OFF,
    CODE_CONDENSED_ON,
    CODE_CONDENSED_OFF,
    CODE_BOLD_ON,
    CODE_BOLD_OFF,
    CODE_UNDERLINE_ON,
    CODE_UNDERLINE_OFF,
    CODE_RESET,
    PRINTER_SLOTS,
};

// Every sequence is sent with its terminating NUL, which completes
// "ESC W" to wide off (1B 57 00) and "ESC -" to underline off (1B 2D 00).
inline constexpr const char* PRINTER_TABLE[PRINTER_TYPES][PRINTER_SLOTS] = {
    {"Epson Compatible", "\x1B\x57\x01", "\x1B\x57", "\x1B\x0F", "\x1B\x12", "\x1B\x47", "\x1B\x48", "\x1B\x2D\x01",
     "\x1B\x2D", "\x1B\x40"},
    {"Brother M-1409", "\x1B\x57\x01", "\x1B\x57", "\x0F", "\x12", "\x1B\x47", "\x1B\x48", "\x1B\x2D\x01", "\x1B\x2D",
     "\x1B\x40"},
    {"Tandy DMP200", "\x1B\x0E", "\x1B\x0F", "\x1B\x14", "\x1B\x13", "\x1B\x1F", "\x1B\x20", "\x0F", "\x0E",
     "\x1B\x13"},
    {"Toshiba P321/351", "\x1B\x21", "\x1B\x22", "\x1B\x5B", "\x1B\x5D", "\x1B\x4B\x02", "\x1B\x4D", "\x1B\x49\x01",
     "\x1B\x4A", "\x1B\x1A\x49"},
};

// Only the Epson Compatible and Brother M-1409 types have these three.
inline constexpr const char LINE_SPACING_SMALL[] = "\x1B\x41\x06";  // 6/72 inch
inline constexpr const char SUBSCRIPT_ON[] = "\x1B\x53\x01";
inline constexpr const char SCRIPT_OFF[] = "\x1B\x54";  // sent as 1B 54 00

// Label type names as the status line shows them.
inline constexpr const char* LABEL_TYPE_NAMES[LABEL_TYPES] = {"Standard Label", "3.5 Disk Label", "5-1/4 Disk Label"};

struct PrintState {
    int printer_type = 0;
    int label_type = 0;
    // The current printer's row of the table; codes[PRINTER_NAME] is its name.
    std::string codes[PRINTER_SLOTS];
    std::string line_spacing_small;
    std::string subscript_on;
    std::string script_off;
};
extern PrintState print_state;

// Makes both types current and copies the printer's row into the current
// control strings.  A printer type outside 0-3 is taken as printer 0 with
// label 0; a label type outside 0-2 as label 0.
void load_printer_codes(int printer_type, int label_type);
