/*
 * Parses the two kinds of description file and looks up or prepares the texts found. Both parsers
 * stop at an end-of-file mark, split at either line-end character and trim blanks; malformed lines
 * are skipped without an error. The records own copies of their text, so the input bytes may be
 * freed afterwards.
 */
#include "catalog/description.h"

#include <algorithm>

namespace {

constexpr char END_OF_FILE = 0x1A;
constexpr char PROGRAM_DATA = 0x04;

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && (blank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The text up to an end-of-file mark.
std::string_view until_eof(std::span<const uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Without a mark, find returns npos and substr keeps the whole text.
    return text.substr(0, text.find(END_OF_FILE));
}

}  // namespace

FileIdDiz description_parse_diz(std::span<const uint8_t> bytes) {
    FileIdDiz diz;
    std::string_view text = until_eof(bytes);
    diz.text = std::string(text);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim(text.substr(at, end - at));
        if (!line.empty()) {
            diz.first_line = std::string(line);
            break;
        }
        // CR LF produces an empty line between the two characters, which the test above passes
        // over.
        at = end + 1;
    }
    return diz;
}

std::vector<DescriptionRecord> description_parse_ion(std::span<const uint8_t> bytes) {
    std::vector<DescriptionRecord> records;
    std::string_view text = until_eof(bytes);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // What follows this byte on a line is data for programs and would otherwise show up in the
        // description.
        line = line.substr(0, line.find(PROGRAM_DATA));
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        std::string_view name;
        // Quotes allow blanks in a name: "MY FILE.TXT" notes gives MY FILE.TXT and notes. Without
        // a closing quote the line is dropped.
        if (!line.empty() && line.front() == '"') {
            size_t close = line.find('"', 1);
            if (close == std::string_view::npos) continue;
            name = line.substr(1, close - 1);
            line.remove_prefix(close + 1);
        } else {
            size_t space = line.find_first_of(" \t");
            if (space == std::string_view::npos) continue;
            name = line.substr(0, space);
            line.remove_prefix(space);
        }
        std::string_view description = trim(line);
        if (name.empty() || description.empty()) continue;
        records.push_back({std::string(name), std::string(description)});
    }
    return records;
}

// Ignores ASCII case, and the first of several equal names wins. The pointer leads into records
// and is valid only while that vector is unchanged; nullptr means no match.
const DescriptionRecord* description_find(const std::vector<DescriptionRecord>& records, std::string_view name) {
    for (const DescriptionRecord& record : records)
        if (record.name.size() == name.size() && std::equal(name.begin(), name.end(), record.name.begin(),
                                                            [](char a, char b) { return fold(a) == fold(b); }))
            return &record;
    return nullptr;
}

// Cuts to the maximum first, then turns control characters into spaces one for one, so the length
// does not change again.
std::string description_comment(std::string_view text) {
    std::string comment(text.substr(0, DESCRIPTION_COMMENT_MAX));
    for (char& c : comment)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return comment;
}
