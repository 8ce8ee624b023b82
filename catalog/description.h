// The descriptions DOS users kept beside their files: FILE_ID.DIZ (a
// program's own description, at a diskette's root or inside its archive) and
// DESCRIPT.ION (one line per file of its directory).  Data only; the text is
// kept as CP437 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Characters of a description offered as a catalogue comment.
constexpr size_t DESCRIPTION_COMMENT_MAX = 55;

struct FileIdDiz {
    std::string text;        // the whole text, up to an end-of-file mark (1Ah)
    std::string first_line;  // its first line that is not blank, trimmed
};

FileIdDiz description_parse_diz(std::span<const uint8_t> bytes);

struct DescriptionRecord {
    std::string name;         // as written, unquoted
    std::string description;  // trimmed, without a trailer
};

// The lines "NAME description" of a DESCRIPT.ION; a name holding spaces is
// written in double quotes.  What follows a 04h in a line is data of the
// program that wrote it (a 04h C2h trailer ...), not description, and is left
// out.  Lines without a name or a description are skipped.
std::vector<DescriptionRecord> description_parse_ion(std::span<const uint8_t> bytes);

// The record for a file name (DOS names: letters in any case), the first one
// when a name is written twice; null when there is none.
const DescriptionRecord* description_find(const std::vector<DescriptionRecord>& records, std::string_view name);

// A description as a comment's starting text: at most 55 characters, control
// codes (line ends, tabs) as spaces, CP437 bytes kept.
std::string description_comment(std::string_view text);
