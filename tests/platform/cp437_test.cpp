#include "platform/dos/cp437.h"

#include <gtest/gtest.h>

// The code page as it appears on the PC's screen, sixteen codes a row,
// written out independently of the table under test.
static const char* const CODE_PAGE_ROWS[16] = {
    " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼", "►◄↕‼¶§▬↨↑↓→←∟↔▲▼",  " !\"#$%&'()*+,-./", "0123456789:;<=>?",
    "@ABCDEFGHIJKLMNO", "PQRSTUVWXYZ[\\]^_", "`abcdefghijklmno",  "pqrstuvwxyz{|}~⌂",
    "ÇüéâäàåçêëèïîìÄÅ", "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ",  "áíóúñÑªº¿⌐¬½¼¡«»",  "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧", "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",  "αßΓπΣσµτΦΘΩδ∞φε∩",  "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",
};

TEST(Cp437_AllCodes_MatchScreenGlyphs, EveryRow) {
    for (int row = 0; row < 16; ++row) {
        std::string bytes;
        for (int i = 0; i < 16; ++i) bytes += static_cast<char>(row * 16 + i);
        EXPECT_EQ(cp437_to_utf8(bytes), CODE_PAGE_ROWS[row]) << "row " << row;
    }
}

TEST(Cp437_FromUnicode_RoundTripsPrintableCodes, AllButBlanks) {
    for (int code = 32; code < 255; ++code) {
        if (code == 127) continue;
        EXPECT_EQ(cp437_from_unicode(CP437_TO_UNICODE[code]), code) << code;
    }
    EXPECT_EQ(cp437_from_unicode(U'€'), -1);
}
