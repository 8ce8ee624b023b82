// Code page 437 to Unicode: what each of the 256 character codes looks like
// on the PC's screen, including the pictures of codes 0-31 and 127.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

extern const std::array<char32_t, 256> CP437_TO_UNICODE;

// Appends the UTF-8 encoding of code point cp to out.
void utf8_append(std::string& out, char32_t cp);
// The UTF-8 text of a CP437 byte string.
std::string cp437_to_utf8(const std::string& text);
// The CP437 text of a UTF-8 string: each character its CP437 code, '?' for
// one code page 437 does not have (or a byte that is not UTF-8), in which
// case *exact (when given) becomes false.
std::string cp437_from_utf8(std::string_view text, bool* exact = nullptr);
// The CP437 code of a typed character (32-126 and the accented letters,
// symbols and box pieces of 128-254), or -1 when code page 437 has none.
int cp437_from_unicode(char32_t cp);
