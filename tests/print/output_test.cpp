// The byte path on a ready printer (a host file): what each call puts on
// the wire, and the line and page bookkeeping.
#include "print/output.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/host/platform.h"
#include "platform/host/printer.h"
#include "platform/terminal/keyboard.h"

#include "ui/window.h"

#include "print/printer_codes.h"

#include "tests/support/temp_dir.h"
#include "tests/ui/ui_fixture.h"

void keyboard_push(uint16_t key_word);  // platform/terminal/keyboard.cpp: a key typed ahead

namespace {

class PrintOutputTest : public ::testing::Test {
protected:
    TempDir folder;
    std::string path = folder.path + "/out.prn";
    PrintOutputTest() {
        PlatformSettings settings;
        settings.printer = {PrinterDestination::FILE, path};
        platform_use_settings(settings);
        print_output = PrintOutput{};
    }
    ~PrintOutputTest() override { platform_use_settings(PlatformSettings{}); }
    std::string printed() {
        EXPECT_EQ(printer_job_end(), PRINTER_READY);
        return folder.read_file("out.prn");
    }
};

using S = std::string;

TEST_F(PrintOutputTest, Strings_SentWithTheirNul) {
    struct Case {
        int printer_type;
        int (*print)();
        std::string bytes;
    };
    const Case cases[] = {
        {0, [] { return print_string("AB"); }, S("AB\0", 3)},
        {0, [] { return print_string(print_state.codes[CODE_WIDE_OFF]); }, S("\x1BW\0", 3)},
        {1, [] { return print_string(print_state.codes[CODE_UNDERLINE_OFF]); }, S("\x1B-\0", 3)},
        {0, [] { return print_string(print_state.script_off); }, S("\x1BT\0", 3)},
        // After switching to the Tandy type the three further sequences are empty.
        {2,
         [] {
             return print_string(print_state.line_spacing_small) | print_string(print_state.subscript_on) |
                    print_string(print_state.script_off);
         },
         S("\0\0\0", 3)},
        {3, [] { return print_string(print_state.codes[CODE_RESET]); }, S("\x1B\x1AI\0", 4)},
        {0, [] { return print_repeat(3, '=') | print_repeat(0, '-'); }, "==="},
    };
    for (const Case& c : cases) {
        load_printer_codes(0, 0);
        load_printer_codes(c.printer_type, 0);
        EXPECT_EQ(c.print(), 0);
    }
    std::string all;
    for (const Case& c : cases) all += c.bytes;
    EXPECT_EQ(printed(), all);
}

// The line counter starts at 1: the 59th line end of a page brings it to 60,
// which is followed by a form feed; the next line is line 1 of page 2.
TEST_F(PrintOutputTest, Newline_59thLineEndOfPage_FormFeedFollows) {
    std::string want;
    for (int i = 1; i <= 58; ++i) {
        EXPECT_EQ(print_newline(), 0);
        want += "\r\n";
    }
    EXPECT_EQ(print_output.line_count, 59);
    EXPECT_EQ(print_output.page_number, 1);
    EXPECT_EQ(print_newline(), 0);
    want += "\r\n\f";
    EXPECT_EQ(print_output.line_count, 1);
    EXPECT_EQ(print_output.page_number, 2);
    print_output.line_buffer = "x";
    EXPECT_EQ(print_line_buffer(), 0);
    want += S("x\0\r\n", 4);
    EXPECT_TRUE(print_output.line_buffer.empty());
    EXPECT_EQ(print_output.line_count, 2);
    EXPECT_EQ(print_form_feed(), 0);
    want += "\f";
    EXPECT_EQ(print_output.page_number, 3);
    EXPECT_EQ(printed(), want);
}

// The report lines are built field by field: each must come out as the
// printf conversion it stands for, whatever lies after the text's NUL in its
// buffer.
TEST_F(PrintOutputTest, Field_AnyTextWidthAndCut_SameAsPrintf) {
    const std::string longest(CATALOG_FIELD_BYTES - 1, 'L');
    for (const char* text :
         {"", "7", "abc", "README.TXT", "ABCDEFGHIJKL", "a comment longer than twelve", longest.c_str()}) {
        char buffer[CATALOG_FIELD_BYTES];
        std::memset(buffer, '#', sizeof buffer);
        std::strcpy(buffer, text);
        for (int width : {0, 3, 8, 12, 27, 46}) {
            for (int most : {-1, 0, 3, 12, 27}) {
                for (bool left : {true, false}) {
                    char want[128];
                    if (most < 0) std::snprintf(want, sizeof want, left ? "%-*s" : "%*s", width, text);
                    else std::snprintf(want, sizeof want, left ? "%-*.*s" : "%*.*s", width, most, text);
                    PrintLine line;
                    line.put("|", 1);
                    line.field(buffer, width, left, most);
                    line.put("|", 1);
                    EXPECT_EQ(S(line.bytes, line.size), S("|") + want + "|")
                        << '"' << text << "\" width " << width << " most " << most << " left " << left;
                }
            }
        }
    }
}

// A line goes out after what the line buffer holds, NULs and all.
TEST_F(PrintOutputTest, Line_AfterLineBuffer_BytesAsBuilt) {
    PrintLine line;
    line.spaces(3);
    line.put("AB", 2);
    line.end();
    line.spaces(0);
    line.end();
    print_output.line_buffer = "head";
    EXPECT_EQ(print_line(line), 0);
    EXPECT_TRUE(print_output.line_buffer.empty());
    EXPECT_EQ(print_line(line), 0);
    EXPECT_EQ(printed(), S("head   AB\0\0   AB\0\0", 18));
}

// A run's first check sees a key typed ahead; a key typed during the run is
// seen within nine checks.  Each abort prints its notice and a form feed.
TEST_F(PrintOutputTest, AbortKey_TypedAheadOrDuringRun_SeenWithinNineChecks) {
    const S notice("-Aborted by user-\0\f", 19);
    S want;
    for (int typed_after : {0, 1, 4, 8, 9, 10, 23}) {
        for (uint16_t key : {key_word_for_char(';'), uint16_t{KEY_WORD_ESC}}) {
            print_progress_show();
            int checks = 0;
            for (;;) {
                if (checks == typed_after) keyboard_push(key);
                ++checks;
                if (print_abort_check() < 0) break;
                ASSERT_LT(checks, typed_after + 100);
            }
            EXPECT_GT(checks, typed_after);
            EXPECT_LE(checks, typed_after + 9) << typed_after;
            if (typed_after == 0) {
                EXPECT_EQ(checks, 1);
            }
            want += notice;
        }
    }
    // Another key is taken from the buffer and the run goes on.
    print_progress_show();
    keyboard_push(key_word_for_char('x'));
    EXPECT_EQ(print_abort_check(), 0);
    EXPECT_EQ(bios_key_peek(), -1);
    EXPECT_EQ(printed(), want);
}

struct PrintProgressTest : UiTest {};

// The counter shows what "Record(s) printed [%1c] %4d" gives, centred on row 1.
TEST_F(PrintProgressTest, Counter_AnyCount_SameTextAsItsFormat) {
    win_capture_screen(80, 25);
    ASSERT_GE(print_progress_window_create(), 0);
    print_progress_show();
    const int row = PRINT_PROGRESS_ROW + 1;
    print_output.spinner = 0;
    int turn = 0;
    for (int count : {1, 9, 42, 999, 9999, 10000, 65535}) {
        show_print_progress(count);
        char want[64];
        std::snprintf(want, sizeof want, "Record(s) printed [%1c] %4d", "\\|/-"[turn++ % 4], count);
        const int length = static_cast<int>(std::strlen(want));
        const int col = PRINT_PROGRESS_COL + (31 - length) / 2;
        EXPECT_EQ(text(col, row, length), want) << count;
        EXPECT_EQ(cell(col, row) >> 8, BLACK + CYAN * 16) << count;
    }
    print_progress_hide();
    win_destroy(&print_progress_window);
}

}  // namespace
