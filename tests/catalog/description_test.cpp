// FILE_ID.DIZ and DESCRIPT.ION read into descriptions, and a description cut
// to a catalogue comment.
#include "catalog/description.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The span only borrows the string's bytes. A temporary argument lives to the end of the full
// expression, which is enough for a direct call, but a span kept in a variable must not outlive
// its string.
std::span<const uint8_t> span_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Description, DescriptIon_MixedLines_OneRecordPerNamedLine) {
    // The \x1A stands in a literal of its own because a hex escape takes in all hex digits that
    // follow it: joined to AFTER.TXT, it would swallow the A and the F.
    const std::string ion = std::string("README.TXT Read this first\r\n") +
                            "\"LONG NAME.DOC\" A name with a space\r\n" + "game.exe  The game itself  \n" +
                            "SETUP.EXE Set-up\x04\xC2 program data\r\n" +  // a writer's trailer
                            "NODESC.TXT\r\n" +                             // a name alone
                            "\"UNCLOSED.TXT Never ends\r\n" + "\r\n" +
                            "README.TXT A second line for the same name\r\n" + "MENU.BAT \x8E\x99 kept as CP437\r\n" +
                            "\x1A"
                            "AFTER.TXT Past the end-of-file mark\r\n";
    std::vector<DescriptionRecord> records = description_parse_ion(span_of(ion));
    struct Expected {
        const char* name;
        const char* description;  // null: no record
    };
    const Expected table[] = {
        {"readme.txt", "Read this first"},  // the first line for a name, found in any case
        {"LONG NAME.DOC", "A name with a space"},
        {"GAME.EXE", "The game itself"},
        {"SETUP.EXE", "Set-up"},
        {"NODESC.TXT", nullptr},
        {"UNCLOSED.TXT", nullptr},
        {"MENU.BAT", "\x8E\x99 kept as CP437"},
        {"AFTER.TXT", nullptr},
    };
    for (const Expected& expected : table) {
        SCOPED_TRACE(expected.name);
        const DescriptionRecord* record = description_find(records, expected.name);
        if (expected.description == nullptr) {
            EXPECT_EQ(record, nullptr);
        } else {
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->description, expected.description);
        }
    }
    // Both README.TXT lines are kept, so the six are those two, LONG NAME.DOC, game.exe, SETUP.EXE
    // and MENU.BAT. The lookup above settles the repeat by returning the earlier one.
    EXPECT_EQ(records.size(), 6u);
}

TEST(Description, FileIdDiz_BlankLinesAndEofMark_TextAndFirstLine) {
    const std::string diz = "\r\n   \r\n  SUPER GAME v1.2  \r\nThe best game\r\nof 1994.\r\n\x1A\0garbage";
    FileIdDiz parsed = description_parse_diz(span_of(diz));
    // The first line skips empty and all-blank lines and loses the blanks at its ends, while the
    // text keeps its blanks and line ends up to the \x1A.
    EXPECT_EQ(parsed.first_line, "SUPER GAME v1.2");
    EXPECT_EQ(parsed.text, "\r\n   \r\n  SUPER GAME v1.2  \r\nThe best game\r\nof 1994.\r\n");
    EXPECT_EQ(description_parse_diz(span_of("")).first_line, "");
    EXPECT_EQ(description_parse_diz(span_of("One line, no end")).first_line, "One line, no end");
}

TEST(Description, Comment_LongTextWithControlCodes_First55AsSpaces) {
    std::string long_text(70, 'x');
    long_text[3] = '\t';
    long_text[5] = '\x82';  // é in CP437
    std::string comment = description_comment(long_text);
    ASSERT_EQ(comment.size(), DESCRIPTION_COMMENT_MAX);
    EXPECT_EQ(comment[3], ' ');
    // Where char is signed, \x82 is negative, so a bare "less than a blank" test would turn it
    // into a space along with the tab.
    EXPECT_EQ(comment[5], '\x82');
    // CR and LF become one space each, hence the two blanks.
    EXPECT_EQ(description_comment("Line one\r\nline two"), "Line one  line two");
}

}  // namespace
