// The byte path on a ready printer (a host file): what each call puts on
// the wire, and the line and page bookkeeping.
#include "print/output.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/printer.h"
#include "print/printer_codes.h"
#include "tests/support/temp_dir.h"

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

}  // namespace
