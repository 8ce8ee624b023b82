/*
 * Loads each printer type through load_printer_codes() and compares what it leaves in the shared
 * print_state with a table of hex sequences, then does the same for types and labels out of range.
 * Each load replaces the one before, and the tests use that to show that nothing old stays behind.
 */
#include "print/printer_codes.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// "1B 57 01" -> the bytes.
std::string bytes(const char* hex) {
    // Reads into an unsigned because a char would take single characters, not hex numbers.
    std::istringstream in(hex);
    std::string out;
    for (unsigned value = 0; in >> std::hex >> value;) out += static_cast<char>(value);
    return out;
}

}  // namespace

TEST(LoadPrinterCodes_EachType_InstallsItsSequences, AsTheManualsGiveThem) {
    struct Case {
        const char* name;
        // Starts at CODE_WIDE_ON; the name has a slot of its own in front, hence the slot - 1
        // below.
        const char* codes[9];
        bool scripts;
    };
    const Case cases[] = {
        {"Epson Compatible",
         {"1B 57 01", "1B 57", "1B 0F", "1B 12", "1B 47", "1B 48", "1B 2D 01", "1B 2D", "1B 40"},
         true},
        {"Brother M-1409", {"1B 57 01", "1B 57", "0F", "12", "1B 47", "1B 48", "1B 2D 01", "1B 2D", "1B 40"}, true},
        {"Tandy DMP200", {"1B 0E", "1B 0F", "1B 14", "1B 13", "1B 1F", "1B 20", "0F", "0E", "1B 13"}, false},
        {"Toshiba P321/351",
         {"1B 21", "1B 22", "1B 5B", "1B 5D", "1B 4B 02", "1B 4D", "1B 49 01", "1B 4A", "1B 1A 49"},
         false},
    };
    for (int type = 0; type < PRINTER_TYPES; ++type) {
        const Case& c = cases[type];
        load_printer_codes(type, 2);
        EXPECT_EQ(print_state.printer_type, type);
        EXPECT_EQ(print_state.label_type, 2);
        EXPECT_EQ(print_state.codes[PRINTER_NAME], c.name);
        for (int slot = CODE_WIDE_ON; slot <= CODE_RESET; ++slot)
            EXPECT_EQ(print_state.codes[slot], bytes(c.codes[slot - 1])) << c.name << " slot " << slot;
        // The two types without scripts are loaded after two that have them, so these strings must
        // be emptied, not just left alone.
        EXPECT_EQ(print_state.line_spacing_small, c.scripts ? bytes("1B 41 06") : "") << c.name;
        EXPECT_EQ(print_state.subscript_on, c.scripts ? bytes("1B 53 01") : "") << c.name;
        EXPECT_EQ(print_state.script_off, c.scripts ? bytes("1B 54") : "") << c.name;
    }
    // Sent with its NUL, Epson's wide off is 1B 57 00.
    load_printer_codes(0, 0);
    const std::string& wide_off = print_state.codes[CODE_WIDE_OFF];
    EXPECT_EQ(std::string(wide_off.c_str(), wide_off.size() + 1), std::string("\x1B\x57\0", 3));
}

TEST(LoadPrinterCodes_OutOfRange_FallsBackToEpsonStandard, BothOrLabelOnly) {
    struct Case {
        int printer, label;
        int want_printer, want_label;
    };
    // A bad printer type resets the label type too, even a valid 2; a bad label type leaves the
    // printer as asked.
    const Case cases[] = {{4, 2, 0, 0}, {-1, 1, 0, 0}, {3, 3, 3, 0}, {2, -1, 2, 0}};
    for (const Case& c : cases) {
        // Starts from 1 and 1, which no case expects, so a call that changed nothing would fail.
        load_printer_codes(1, 1);
        load_printer_codes(c.printer, c.label);
        EXPECT_EQ(print_state.printer_type, c.want_printer) << c.printer << "," << c.label;
        EXPECT_EQ(print_state.label_type, c.want_label) << c.printer << "," << c.label;
        EXPECT_EQ(print_state.codes[PRINTER_NAME], PRINTER_TABLE[c.want_printer][PRINTER_NAME]);
    }
}
