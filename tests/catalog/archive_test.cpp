// Listing archives: fixtures made here by the real archivers (zip, arj, arc,
// 7z) and, for the formats without a maker on this system (LZH, ZOO), built
// byte by byte from the formats' descriptions (and the LZH ones checked by
// lha).  Every member must be found with its path and a CRC-32 equal to what
// the archiver reports or to one computed on the member's bytes; damaged and
// hostile archives are listed as far as they are sound and marked.
#include "catalog/archive.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <strings.h>

#include <gtest/gtest.h>

#include "catalog/crc32.h"

#include "fuzz/archive_fuzz_entry.h"
#include "tests/support/source_dir.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty result, which
// is how the tests notice that an archiver made nothing.
Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns what the command printed. Its exit status is dropped, so callers judge success by the
// files made or the text returned; a pipe that cannot be opened gives an empty string.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    // Waits for the command to end, so the archive it writes is complete before a test reads it.
    pclose(pipe);
    return out;
}

// Writes the low byte first and drops bits above the sixteenth: 0x1234 becomes 34 12. A field past
// the end grows the vector, which the LZH builder uses to append sizes.
void put16(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// The low half goes first, so 0xFDC4A7DC is stored as DC A7 C4 FD.
void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Bitwise CRC-16 with the reflected polynomial 0xA001 and a start of 0, as LZH and ZOO headers use
// it. The text "123456789" gives 0xBB3D.
uint16_t crc16(const Bytes& data) {
    uint16_t crc = 0;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Returns the first member with exactly this path, case included, or nullptr. The pointer leads
// into the caller's vector, so the listing must outlive it.
const ArchiveMember* member_at(const std::vector<ArchiveMember>& members, const std::string& path) {
    for (const ArchiveMember& member : members)
        if (member.path == path) return &member;
    return nullptr;
}

// The files every archiver packs: text that packs well, bytes that do not,
// an empty file and a file one folder down.
struct Source {
    std::string path;  // "/"-separated, as given to the archivers
    Bytes contents;
};

// Tests pick these by position: 0 is the readme, 1 the noise, 2 the empty file and 3 the letter. A
// new file belongs at the end, and the expected member counts may change with it.
std::vector<Source> source_files() {
    std::string text;
    for (int line = 0; line < 400; ++line)
        text += "Line " + std::to_string(line) + " of a letter kept on a diskette.\r\n";
    // A fixed seed gives the same 5000 bytes on each run, starting with 0xDC. Bits 16 to 23 are
    // taken because the low bits of such a generator repeat after short cycles.
    Bytes noise(5000);
    uint32_t seed = 12345;
    for (uint8_t& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    return {{"README.TXT", bytes_of("A short readme.\r\n")},
            {"DATA.BIN", noise},
            {"EMPTY.TXT", {}},
            {"DOCS/LETTER.TXT", bytes_of(text)}};
}

// Listings give paths with backslashes, while the archivers are given slashes. The argument is a
// copy, so the caller's text stays as it was.
std::string dos_path(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

struct ArchiveTest : ::testing::Test {
    TempDir dir;
    std::vector<Source> files = source_files();
    void SetUp() override {
        for (const Source& file : files)
            dir.write_file(file.path, std::string(file.contents.begin(), file.contents.end()));
    }
    // The commands run from the temporary folder, so their file names are relative to it. In a
    // chain joined by && the redirection covers the last command, and the errors of earlier ones
    // go to the test's own error output.
    std::string in_dir(const std::string& command) { return run("cd '" + dir.path + "' && " + command + " 2>&1"); }
    Bytes file(const std::string& name) { return read_bytes(dir.path + "/" + name); }
};

// ---- the real archivers ------------------------------------------------------------------

struct MakerCase {
    const char* name;
    ArchiveKind kind;
    const char* command;  // makes OUT from the source files
    const char* out;
    bool root_only;      // the archiver keeps no folders
    bool crc_of_packed;  // members it packs (not stores) get a CRC-32 too
};

TEST_F(ArchiveTest, ArchiveList_RealArchivers_EveryMemberWithItsCrc) {
    // The arc case lists just the files at the root, as that archiver keeps no folders. Its packed
    // members need no CRC-32, but its stored ones do.
    const MakerCase cases[] = {
        {"zip", ArchiveKind::zip, "zip -q -r OUT README.TXT DATA.BIN EMPTY.TXT DOCS", "T.ZIP", false, true},
        {"zip stored", ArchiveKind::zip, "zip -q -r -0 OUT README.TXT DATA.BIN EMPTY.TXT DOCS", "S.ZIP", false, true},
        {"arj", ArchiveKind::arj, "arj a -r OUT README.TXT DATA.BIN EMPTY.TXT DOCS/LETTER.TXT", "T.ARJ", false, true},
        {"arc", ArchiveKind::arc, "arc a OUT README.TXT DATA.BIN EMPTY.TXT", "T.ARC", true, false},
        {"7z", ArchiveKind::sevenzip, "7z a -bd OUT README.TXT DATA.BIN EMPTY.TXT DOCS", "T.7Z", false, true},
    };
    for (const MakerCase& maker : cases) {
        SCOPED_TRACE(maker.name);
        std::string out = maker.out;
        std::string command = maker.command;
        // Replaces the first OUT with the archive's name. A command without that word would make
        // find return npos and replace throw.
        command.replace(command.find("OUT"), 3, out);
        in_dir(command);
        Bytes archive = file(out);
        // The command in the message is run again only when the assertion fails, to show what the
        // archiver said.
        ASSERT_FALSE(archive.empty()) << in_dir(command);
        ArchiveListing listing = archive_list(archive);
        EXPECT_EQ(listing.kind, maker.kind);
        EXPECT_FALSE(listing.damaged) << listing.damage;
        for (const Source& source : files) {
            // Without this skip the arc case would look for DOCS\LETTER.TXT, which was not packed.
            if (maker.root_only && source.path.find('/') != std::string::npos) continue;
            SCOPED_TRACE(source.path);
            const ArchiveMember* member = member_at(listing.members, dos_path(source.path));
            ASSERT_NE(member, nullptr);
            EXPECT_FALSE(member->damaged) << member->damage;
            EXPECT_EQ(member->size, source.contents.size());
            EXPECT_NE(member->dos_date, 0);
            // Takes what follows the last backslash: in DOCS\LETTER.TXT it is at position 4, so
            // the name starts at 5. Without a folder rfind gives npos, npos + 1 wraps to 0 and the
            // whole path is the name.
            EXPECT_EQ(member->name, dos_path(source.path).substr(dos_path(source.path).rfind('\\') + 1));
            // Equal sizes stand for a stored member. The empty file counts as stored too, and its
            // CRC-32 is 0.
            bool stored = member->packed_size == member->size;
            if (maker.crc_of_packed || stored) {
                EXPECT_TRUE(member->crc_known);
                EXPECT_EQ(member->crc32, crc32_of(source.contents));
            }
        }
    }
}

TEST_F(ArchiveTest, ArchiveList_7zUnicodeName_StoredInCp437) {
    dir.write_file("CAF\xC3\x89.TXT", "menu\r\n");
    // The UTF-8 locale makes 7z read the two bytes C3 89 as one letter, which the listing must
    // then give as the single byte 90.
    in_dir("LANG=C.UTF-8 LC_ALL=C.UTF-8 7z a -bd U.7Z 'CAF\xC3\x89.TXT'");
    ArchiveListing listing = archive_list(file("U.7Z"));
    ASSERT_EQ(listing.members.size(), 1u);
    EXPECT_EQ(listing.members[0].path, "CAF\x90.TXT");  // É in code page 437
}

// The CRC-32 read from the headers is the one unzip and 7z report.
TEST_F(ArchiveTest, ArchiveList_ZipAnd7z_CrcAsTheArchiversReport) {
    in_dir("zip -q -r T.ZIP README.TXT DATA.BIN DOCS && 7z a -bd T.7Z README.TXT DATA.BIN DOCS");
    // Both maps are keyed by the path with backslashes, as the listings give it, so one loop can
    // compare either.
    std::map<std::string, std::string> zip_crc, sevenzip_crc;
    std::istringstream unzip(in_dir("unzip -v T.ZIP"));
    for (std::string line; std::getline(unzip, line);) {
        std::istringstream fields(line);
        std::string length, method, size, ratio, date, time, crc, name;
        // Picks the member rows out of the table. The heading's CRC-32 is six characters long, and
        // a rule of eight dashes passes the length test but has no hexadecimal digit. Names ending
        // in a slash are folders.
        if (fields >> length >> method >> size >> ratio >> date >> time >> crc >> name && crc.size() == 8 &&
            std::isxdigit(static_cast<unsigned char>(crc[0])) && name.back() != '/')
            zip_crc[dos_path(name)] = crc;
    }
    std::istringstream slt(in_dir("7z l -slt T.7Z"));
    std::string path;
    for (std::string line; std::getline(slt, line);) {
        // The path comes before the CRC within a block, so it is remembered until the CRC line
        // arrives. A folder's CRC line has nothing after its six-character label and is passed
        // over.
        if (line.rfind("Path = ", 0) == 0) path = dos_path(line.substr(7));
        if (line.rfind("CRC = ", 0) == 0 && line.size() > 6) sevenzip_crc[path] = line.substr(6);
    }
    // With these counts a change in the tools' output fails here, instead of leaving the loop
    // below with nothing to compare.
    ASSERT_EQ(zip_crc.size(), 3u);
    ASSERT_EQ(sevenzip_crc.size(), 3u);
    for (auto [name, crcs] : {std::pair{"T.ZIP", &zip_crc}, std::pair{"T.7Z", &sevenzip_crc}}) {
        ArchiveListing listing = archive_list(file(name));
        for (const auto& [member_path, crc] : *crcs) {
            const ArchiveMember* member = member_at(listing.members, member_path);
            ASSERT_NE(member, nullptr) << name << " " << member_path;
            // Eight digits and the closing zero. The comparison ignores case because the two tools
            // differ in the case of their digits.
            char text[9];
            std::snprintf(text, sizeof text, "%08x", member->crc32);
            EXPECT_EQ(strcasecmp(text, crc.c_str()), 0) << name << " " << member_path;
        }
    }
}

TEST_F(ArchiveTest, ArchiveList_ZipInZipInZip_ListedOneLevelDeep) {
    in_dir(
        "zip -q INNER2.ZIP README.TXT && zip -q INNER.ZIP DATA.BIN INNER2.ZIP && zip -q -r OUTER.ZIP INNER.ZIP DOCS");
    // The inner archive packed, not stored, to go through inflating.
    in_dir("zip -q -n none PACKED.ZIP INNER.ZIP");
    // Both outer archives must give the same inner listing, whether the inner one was stored or
    // packed.
    for (const char* outer : {"OUTER.ZIP", "PACKED.ZIP"}) {
        SCOPED_TRACE(outer);
        ArchiveListing listing = archive_list(file(outer));
        const ArchiveMember* inner = member_at(listing.members, "INNER.ZIP");
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->inner_kind, ArchiveKind::zip);
        EXPECT_EQ(inner->inner_damage, "");
        ASSERT_EQ(inner->inner.size(), 2u);
        const ArchiveMember* data = member_at(inner->inner, "DATA.BIN");
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->crc32, crc32_of(files[1].contents));
        // INNER2.ZIP lies two levels down, so it is listed as a plain member and not opened.
        const ArchiveMember* deeper = member_at(inner->inner, "INNER2.ZIP");
        ASSERT_NE(deeper, nullptr);
        EXPECT_EQ(deeper->inner_kind, ArchiveKind::none);
        EXPECT_TRUE(deeper->inner.empty());
    }
}

// ---- archives built here from the formats' descriptions -------------------------------------

// An LZH archive of stored (-lh0-) members, one header of each level.
Bytes lzh_archive(const std::vector<std::pair<std::string, Bytes>>& members) {
    Bytes out;
    // The date is the high half and the time the low half. The year counts from 1980, so 46 is
    // 2026; the halves come to 0x5D92 and 0x53C0.
    const uint32_t stamp = (46u << 25) | (12u << 21) | (18u << 16) | (10u << 11) | (30u << 5);  // 2026-12-18 10:30
    for (size_t i = 0; i < members.size(); ++i) {
        const auto& [name, data] = members[i];
        // Members take levels 0, 1, 2, 0 and so on. The first is level 0, which the test that
        // patches a method text depends on.
        int level = static_cast<int>(i % 3);
        Bytes header;
        if (level < 2) {
            size_t n = name.size();
            // Level 0 has 22 fixed bytes, the name and a CRC-16. Level 1 adds a system byte and an
            // extension size, so README.TXT takes 34 bytes at level 0 and DATA.BIN 35 at level 1.
            header.resize(level == 0 ? 24 + n : 27 + n);
            std::memcpy(&header[2], "-lh0-", 5);
            // The packed and unpacked sizes are equal because the member is stored.
            put32(header, 7, static_cast<uint32_t>(data.size()));
            put32(header, 11, static_cast<uint32_t>(data.size()));
            put32(header, 15, stamp);
            header[19] = 0x20;
            header[20] = static_cast<uint8_t>(level);
            header[21] = static_cast<uint8_t>(n);
            std::memcpy(&header[22], name.data(), n);
            put16(header, 22 + n, crc16(data));
            if (level == 1) header[24 + n] = 'M';  // then an extension size of 0
            // The size leaves out its own byte and the checksum: the 34-byte header of README.TXT
            // says 32. It is one byte, so a header cannot exceed 257 bytes.
            header[0] = static_cast<uint8_t>(header.size() - 2);
            // The checksum is the 8-bit sum of all bytes from the third on, so it has to come
            // after every other field is filled in.
            uint8_t sum = 0;
            for (size_t k = 2; k < header.size(); ++k) sum = static_cast<uint8_t>(sum + header[k]);
            header[1] = sum;
        } else {
            // Level 2 starts with the size of the whole header as two bytes, which is not known
            // until the extensions are in. Bytes 0 and 1 therefore stay zero until the end.
            header.resize(26);
            std::memcpy(&header[2], "-lh0-", 5);
            put32(header, 7, static_cast<uint32_t>(data.size()));
            put32(header, 11, static_cast<uint32_t>(data.size()));
            put32(header, 15, 1797589800);  // the same moment, as seconds since 1970
            header[19] = 0x20;
            header[20] = 2;
            put16(header, 21, crc16(data));
            header[23] = 'M';
            // The header CRC extension (size, 00h, CRC-16 of the whole header
            // taken with it zero), the file name extension (size, 01h, name),
            // then no more.
            put16(header, 24, 5);
            // The 5 written above counts this type byte, the two CRC bytes and the two bytes of
            // the next size.
            header.push_back(0x00);
            size_t crc_at = header.size();
            put16(header, crc_at, 0);
            // Counts the type byte, the name and the next size field: 13 for LETTER.TXT. The write
            // also grows the header, so the type byte pushed next lands right behind it.
            put16(header, crc_at + 2, static_cast<uint32_t>(3 + name.size()));
            header.push_back(0x01);
            append(header, bytes_of(name));
            header.push_back(0);
            header.push_back(0);
            // The total must be in place before the CRC is taken, since the CRC covers it. For
            // LETTER.TXT it is 44.
            put16(header, 0, static_cast<uint32_t>(header.size()));
            put16(header, crc_at, crc16(header));
        }
        append(out, header);
        append(out, data);
    }
    // A zero where the next header would begin ends the archive.
    out.push_back(0);
    return out;
}


// A ZOO archive of stored members: the first a type 1 entry, the others type
// 2 with a long name and a folder.  next_of(i) may redirect entry i's link.
Bytes zoo_archive(const std::vector<std::pair<std::string, Bytes>>& members,
                  const std::function<uint32_t(size_t, uint32_t)>& next_of = nullptr) {
    Bytes out(34);
    std::memcpy(out.data(), "ZOO 2.10 Archive.\x1a", 18);
    put32(out, 20, 0xFDC4A7DC);
    // The position of the first entry, right behind this 34-byte header, followed by its negative
    // as a check: the two add up to 0.
    put32(out, 24, 34);
    put32(out, 28, static_cast<uint32_t>(-34));
    out[32] = 2;
    out[33] = 0;
    // Makes one round more than there are members. The extra entry has no data and a next link of
    // 0, which closes the chain.
    for (size_t i = 0; i <= members.size(); ++i) {
        size_t at = out.size();
        bool last = i == members.size();
        std::string long_name = last ? "" : members[i].first;
        std::string folder;
        // Splits at the last slash, so DOCS/LETTER.TXT gives the folder DOCS and the name
        // LETTER.TXT. Without a slash the folder stays empty.
        if (size_t slash = long_name.rfind('/'); slash != std::string::npos) {
            folder = long_name.substr(0, slash);
            long_name = long_name.substr(slash + 1);
        }
        // A type 1 entry has room for the short name alone, so the first member must have no
        // folder and a name of at most 12 characters.
        int type = i == 0 ? 1 : 2;
        // Two length bytes, the name and the folder: 2 + 10 + 4 = 16 for DOCS/LETTER.TXT, which
        // makes its entry 72 bytes long.
        size_t variable = type == 2 ? 2 + long_name.size() + folder.size() : 0;
        size_t entry_size = type == 2 ? 56 + variable : 51;
        Bytes entry(entry_size);
        put32(entry, 0, 0xFDC4A7DC);
        entry[4] = static_cast<uint8_t>(type);
        entry[5] = 0;
        if (!last) {
            const Bytes& data = members[i].second;
            // Links are positions from the start of the archive. README.TXT has its entry at 34
            // and its 17 bytes at 85, so the next entry is at 102. The data stays where it is when
            // next_of bends the link.
            uint32_t next = static_cast<uint32_t>(at + entry_size + data.size());
            put32(entry, 6, next_of ? next_of(i, next) : next);
            put32(entry, 10, static_cast<uint32_t>(at + entry_size));
            put16(entry, 14, (46u << 9) | (12u << 5) | 18u);
            put16(entry, 16, (10u << 11) | (30u << 5));
            put16(entry, 18, crc16(data));
            put32(entry, 20, static_cast<uint32_t>(data.size()));
            put32(entry, 24, static_cast<uint32_t>(data.size()));
            // The entry starts out zeroed, so a shorter name is followed by its closing zero.
            std::string short_name = long_name.substr(0, 12);
            std::memcpy(&entry[38], short_name.data(), short_name.size());
            if (type == 2) {
                put16(entry, 51, static_cast<uint32_t>(variable));
                entry[56] = static_cast<uint8_t>(long_name.size());
                entry[57] = static_cast<uint8_t>(folder.size());
                std::memcpy(&entry[58], long_name.data(), long_name.size());
                std::memcpy(&entry[58 + long_name.size()], folder.data(), folder.size());
            }
        }
        append(out, entry);
        if (!last) append(out, members[i].second);
    }
    return out;
}


// A RAR 1.5-2.x archive of stored members: the mark, the archive header, a
// file header and the bytes of each member, the end block.  Header CRCs are
// the low half of the CRC-32 of each header from its type on.
Bytes rar_archive(const std::vector<std::pair<std::string, Bytes>>& members, uint32_t attributes) {
    // Puts the CRC in the first two bytes of a finished header. It works on a copy and covers
    // everything from byte 2 on, so a field changed afterwards would make the header invalid.
    auto block = [](Bytes header) {
        put16(header, 0, crc32_update(0, header.data() + 2, header.size() - 2) & 0xFFFF);
        return header;
    };
    // The length is given because the mark ends in a zero byte, which a plain C string would lose.
    Bytes out = bytes_of(std::string("Rar!\x1a\x07\x00", 7));
    Bytes main(13);
    main[2] = 0x73;
    put16(main, 5, 13);
    append(out, block(main));
    for (const auto& [name, data] : members) {
        Bytes file(32);
        file[2] = 0x74;
        // This flag says that data follows the header, with its length in the packed size field.
        put16(file, 3, 0x8000);
        // The header's own size, 42 for README.TXT. The member's bytes are not part of it.
        put16(file, 5, static_cast<uint32_t>(32 + name.size()));
        put32(file, 7, static_cast<uint32_t>(data.size()));
        put32(file, 11, static_cast<uint32_t>(data.size()));
        file[15] = 0;  // MS-DOS
        put32(file, 16, crc32_of(data));
        put32(file, 20, (46u << 25) | (12u << 21) | (18u << 16) | (10u << 11) | (30u << 5));
        file[24] = 20;
        file[25] = 0x30;  // stored
        put16(file, 26, static_cast<uint32_t>(name.size()));
        put32(file, 28, attributes);
        append(file, bytes_of(name));
        append(out, block(file));
        append(out, data);
    }
    Bytes end(7);
    end[2] = 0x7B;
    put16(end, 5, 7);
    append(out, block(end));
    return out;
}


// A cabinet of one uncompressed folder holding the members one after another.
Bytes cab_archive(const std::vector<std::pair<std::string, Bytes>>& members) {
    // The file table and the contents are gathered apart, because in a cabinet the whole table
    // comes before the data.
    Bytes files, data;
    for (const auto& [name, contents] : members) {
        size_t at = files.size();
        files.resize(at + 16);
        put32(files, at, static_cast<uint32_t>(contents.size()));
        // The member's position in the unpacked folder, which is the length of what has been
        // gathered so far: 0 for the readme, 17 for the noise and 5017 for the letter.
        put32(files, at + 4, static_cast<uint32_t>(data.size()));
        put16(files, at + 8, 0);
        put16(files, at + 10, (46u << 9) | (12u << 5) | 18u);
        put16(files, at + 12, (10u << 11) | (30u << 5));
        put16(files, at + 14, 0x20);
        append(files, bytes_of(name));
        files.push_back(0);
        append(data, contents);
    }
    Bytes blocks;  // data blocks of at most 32 KB, unchecked (checksum 0)
    size_t count = 0;
    for (size_t at = 0; at < data.size(); at += 32768, ++count) {
        // The last block takes what is left. The 21,707 bytes of the three members used below fit
        // in one block.
        size_t size = std::min<size_t>(32768, data.size() - at);
        size_t block = blocks.size();
        blocks.resize(block + 8);
        // The packed and unpacked sizes of the block, equal because nothing is compressed.
        put16(blocks, block + 4, static_cast<uint32_t>(size));
        put16(blocks, block + 6, static_cast<uint32_t>(size));
        blocks.insert(blocks.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    Bytes out(36 + 8);
    std::memcpy(out.data(), "MSCF", 4);
    // The data begins behind the 36-byte header, the 8-byte folder record and the file table. With
    // the three members below the table is 84 bytes long, so the data starts at 128.
    size_t first_data = out.size() + files.size();
    put32(out, 8, static_cast<uint32_t>(first_data + blocks.size()));
    // The file table starts right behind the header and the folder record, 36 + 8.
    put32(out, 16, 44);
    out[24] = 3;
    out[25] = 1;
    put16(out, 26, 1);
    put16(out, 28, static_cast<uint32_t>(members.size()));
    put32(out, 36, static_cast<uint32_t>(first_data));
    put16(out, 40, static_cast<uint32_t>(count));
    put16(out, 42, 0);  // no compression
    append(out, files);
    append(out, blocks);
    return out;
}


// Each format without a maker here, built from its description: every
// member with its path, size, CRC-32 (from the RAR headers, else computed on
// the unpacked bytes) and what else its headers tell.
TEST_F(ArchiveTest, ArchiveList_BuiltFromTheirDescriptions_EveryMemberWithItsCrc) {
    // The separator is a parameter because the ZOO builder splits paths at a slash, while the RAR
    // and cabinet builders write the name as given.
    auto members_named = [&](const char* folder_separator) {
        return std::vector<std::pair<std::string, Bytes>>{
            {"README.TXT", files[0].contents},
            {"DATA.BIN", files[1].contents},
            {std::string("DOCS") + folder_separator + "LETTER.TXT", files[3].contents}};
    };
    // The LZH builder writes no folders.
    std::vector<std::pair<std::string, Bytes>> lzh_members = members_named("");
    lzh_members[2].first = "LETTER.TXT";
    struct BuiltCase {
        const char* name;
        std::vector<std::pair<std::string, Bytes>> members;
        Bytes bytes;
        ArchiveKind kind;
        // False for the cabinet, whose members are packed together as one folder and have no
        // packed size of their own.
        bool packed_known;
        int attributes;  // -1: not checked
    };
    // The date the builders write, 0x5D92 for 18 December 2026.
    const uint16_t date = (46u << 9) | (12u << 5) | 18u;
    const BuiltCase cases[] = {
        {"lzh levels 0-2", lzh_members, lzh_archive(lzh_members), ArchiveKind::lzh, true, -1},
        {"zoo", members_named("/"), zoo_archive(members_named("/")), ArchiveKind::zoo, true, -1},
        {"rar", members_named("\\"), rar_archive(members_named("\\"), 0x21), ArchiveKind::rar, true, 0x21},
        {"cab", members_named("\\"), cab_archive(members_named("\\")), ArchiveKind::cab, false, -1},
    };
    for (const BuiltCase& built : cases) {
        SCOPED_TRACE(built.name);
        ArchiveListing listing = archive_list(built.bytes);
        EXPECT_EQ(listing.kind, built.kind);
        EXPECT_FALSE(listing.damaged) << listing.damage;
        // Members are compared by position below, so the listing must have the same count and keep
        // the archive's order.
        ASSERT_EQ(listing.members.size(), built.members.size());
        for (size_t i = 0; i < built.members.size(); ++i) {
            const ArchiveMember& member = listing.members[i];
            const auto& [path, contents] = built.members[i];
            EXPECT_EQ(member.path, dos_path(path));
            EXPECT_EQ(member.size, contents.size());
            if (built.packed_known) {
                EXPECT_EQ(member.packed_size, contents.size());
            }
            // Level 2 LZH headers hold the time in seconds, in UTC.
            if (built.kind != ArchiveKind::lzh || i % 3 != 2) {
                EXPECT_EQ(member.dos_date, date);
            }
            if (built.attributes >= 0) {
                EXPECT_EQ(member.attributes, built.attributes);
            }
            EXPECT_FALSE(member.damaged) << member.damage;
            EXPECT_TRUE(member.crc_known);
            EXPECT_EQ(member.crc32, crc32_of(contents));
        }
    }
    // The ZOO case: the name must come without its folder. Calling at() throws if the member is
    // missing.
    EXPECT_EQ(archive_list(cases[1].bytes).members.at(2).name, "LETTER.TXT");
    // A real reader agrees with the LZH fixture.
    std::ofstream(dir.path + "/T.LZH", std::ios::binary)
        .write(reinterpret_cast<const char*>(cases[0].bytes.data()),
               static_cast<std::streamsize>(cases[0].bytes.size()));
    // The temporary stream above closes at the end of its statement, so lha finds the whole file.
    // Names are looked for in either case.
    std::string listed = in_dir("lha v T.LZH");
    for (const auto& member : lzh_members)
        EXPECT_NE(strcasestr(listed.c_str(), member.first.c_str()), nullptr) << listed;
}

// A method the library cannot unpack (LHarc 1's -lh1-) leaves that
// member's CRC-32 empty, the member sound, and the next member listed.
TEST_F(ArchiveTest, ArchiveList_LzhMethodNotUnpackable_CrcEmptyRestListed) {
    std::vector<std::pair<std::string, Bytes>> members = {{"OLD.TXT", files[0].contents},
                                                          {"DATA.BIN", files[1].contents}};
    Bytes archive = lzh_archive(members);
    // The first header is level 0: its method text, then its checksum again.
    archive[5] = '1';
    // The changed digit raises the sum by one. With the old checksum the header itself would be
    // wrong, and the test would no longer be about an unknown method. The size byte plus 2 is the
    // whole header, 31 bytes for OLD.TXT.
    uint8_t sum = 0;
    for (size_t k = 2; k < archive[0] + 2u; ++k) sum = static_cast<uint8_t>(sum + archive[k]);
    archive[1] = sum;
    ArchiveListing listing = archive_list(archive);
    EXPECT_EQ(listing.kind, ArchiveKind::lzh);
    ASSERT_EQ(listing.members.size(), 2u);
    EXPECT_EQ(listing.members[0].path, "OLD.TXT");
    // The member must be listed with its CRC marked unknown and no damage, so that a reader's
    // missing method is not taken for a broken archive.
    EXPECT_FALSE(listing.members[0].crc_known);
    EXPECT_FALSE(listing.members[0].damaged) << listing.members[0].damage;
    EXPECT_TRUE(listing.members[1].crc_known);
    EXPECT_EQ(listing.members[1].crc32, crc32_of(files[1].contents));
}

// ---- self-extractors --------------------------------------------------------------------

// A DOS EXE of 512 bytes (its header says so) and, for a Windows program,
// sections beyond the image that the archive follows.
Bytes exe_stub(size_t tail) {
    Bytes stub(512, 0x90);
    stub[0] = 'M';
    stub[1] = 'Z';
    // A last page count of 0 means a full page, so one page gives an image of exactly 512 bytes.
    // Bytes added as a tail lie beyond the size the header tells.
    put16(stub, 2, 0);  // the last page is full
    put16(stub, 4, 1);  // one page
    for (size_t i = 0; i < tail; ++i) stub.push_back(static_cast<uint8_t>(i * 7));
    return stub;
}

TEST_F(ArchiveTest, ArchiveList_BehindAnExeStub_FoundAndListed) {
    in_dir(
        "zip -q -r T.ZIP README.TXT DOCS && arj a T.ARJ README.TXT && arc a T.ARC README.TXT && "
        "7z a -bd T.7Z README.TXT");
    std::vector<std::pair<std::string, Bytes>> lzh_members = {{"README.TXT", files[0].contents}};
    struct SfxCase {
        const char* name;
        Bytes archive;
        ArchiveKind kind;
        size_t tail;  // bytes of program past the DOS image
    };
    const SfxCase cases[] = {
        {"zip", file("T.ZIP"), ArchiveKind::zip, 0},
        {"zip after sections", file("T.ZIP"), ArchiveKind::zip, 3000},
        {"arj", file("T.ARJ"), ArchiveKind::arj, 0},
        {"arj after sections", file("T.ARJ"), ArchiveKind::arj, 3000},
        {"arc", file("T.ARC"), ArchiveKind::arc, 0},
        {"lzh", lzh_archive(lzh_members), ArchiveKind::lzh, 0},
        {"7z after sections", file("T.7Z"), ArchiveKind::sevenzip, 3000},
        {"zoo", zoo_archive(lzh_members), ArchiveKind::zoo, 100},
        {"rar after sections", rar_archive(lzh_members, 0x20), ArchiveKind::rar, 3000},
    };
    for (const SfxCase& sfx : cases) {
        SCOPED_TRACE(sfx.name);
        Bytes exe = exe_stub(sfx.tail);
        // Taken before the archive is appended: 512 without a tail and 3512 with one of 3000
        // bytes.
        size_t offset = exe.size();
        append(exe, sfx.archive);
        ArchiveListing listing = archive_list(exe);
        EXPECT_EQ(listing.kind, sfx.kind);
        EXPECT_TRUE(listing.self_extracting);
        if (sfx.kind != ArchiveKind::zip) {
            EXPECT_EQ(listing.offset, offset);
        }
        EXPECT_FALSE(listing.damaged) << listing.damage;
        const ArchiveMember* member = member_at(listing.members, "README.TXT");
        ASSERT_NE(member, nullptr);
        EXPECT_FALSE(member->damaged) << member->damage;
        EXPECT_TRUE(member->crc_known);
        EXPECT_EQ(member->crc32, crc32_of(files[0].contents));
    }
    // The method's text in a self-extractor's own code is no header.
    Bytes decoy = exe_stub(600);
    const char text[] = "\x18\x00-lh5-\x10\x00\x00\x00";
    // The text holds zero bytes, so its length comes from sizeof, less the closing zero.
    std::memcpy(&decoy[700], text, sizeof text - 1);
    decoy[700 + 20] = 0;
    size_t lzh_offset = decoy.size();
    append(decoy, lzh_archive(lzh_members));
    ArchiveListing behind_decoy = archive_list(decoy);
    EXPECT_EQ(behind_decoy.kind, ArchiveKind::lzh);
    EXPECT_EQ(behind_decoy.offset, lzh_offset);
    EXPECT_FALSE(behind_decoy.damaged) << behind_decoy.damage;
    // A program with no archive behind it is no archive.
    ArchiveListing plain = archive_list(exe_stub(4000));
    EXPECT_EQ(plain.kind, ArchiveKind::none);
    EXPECT_FALSE(plain.damaged);
}

// ---- damaged and hostile archives -------------------------------------------------------

// Every member listed undamaged is one of the originals, with its own CRC-32.
void expect_sound_members_true(const ArchiveListing& listing, const std::vector<Source>& files) {
    for (const ArchiveMember& member : listing.members) {
        // These members make no claim about their contents: they are marked damaged, are folders
        // or have no CRC-32.
        if (member.damaged || member.is_directory || !member.crc_known) continue;
        bool found = false;
        for (const Source& source : files)
            if (dos_path(source.path) == member.path) {
                found = true;
                EXPECT_EQ(member.crc32, crc32_of(source.contents)) << member.path;
            }
        // A sound member with a path outside the sources fails too, which catches names made up
        // from broken headers.
        EXPECT_TRUE(found) << member.path;
    }
}

TEST_F(ArchiveTest, ArchiveList_TruncatedAnywhere_SoundPartListedAndMarked) {
    in_dir(
        "zip -q -r T.ZIP README.TXT DATA.BIN DOCS && arj a -r T.ARJ README.TXT DATA.BIN DOCS/LETTER.TXT && "
        "arc a T.ARC README.TXT DATA.BIN && 7z a -bd T.7Z README.TXT DATA.BIN DOCS");
    std::vector<std::pair<std::string, Bytes>> members = {{"README.TXT", files[0].contents},
                                                          {"DATA.BIN", files[1].contents}};
    const std::pair<const char*, Bytes> archives[] = {{"zip", file("T.ZIP")},
                                                      {"arj", file("T.ARJ")},
                                                      {"arc", file("T.ARC")},
                                                      {"7z", file("T.7Z")},
                                                      {"lzh", lzh_archive(members)},
                                                      {"zoo", zoo_archive(members)},
                                                      {"rar", rar_archive(members, 0x20)},
                                                      {"cab", cab_archive(members)}};
    for (const auto& [name, whole] : archives) {
        SCOPED_TRACE(name);
        ASSERT_GT(whole.size(), 100u);
        ArchiveKind kind = archive_list(whole).kind;
        // The step grows with the position: the cuts are 1 to 8, then 10, 12 and 14, and from 100
        // the next is 113. The first headers are cut densely, and long archives stay quick to
        // test.
        for (size_t cut = 1; cut < whole.size(); cut += 1 + cut / 8) {
            SCOPED_TRACE(cut);
            Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            ArchiveListing listing = archive_list(part);
            expect_sound_members_true(listing, files);
            // Once its signature is there it is named, and it is never whole.
            if (listing.kind == kind) {
                // A cut may fall between two members and leave a sound-looking start. Each archive
                // holds at least two members, so an unmarked listing must then have fewer than
                // two.
                EXPECT_TRUE(listing.damaged || listing.members.size() < 2) << cut;
            }
        }
    }
}

TEST_F(ArchiveTest, ArchiveList_HostileHeaders_ListedAsFarAsSoundAndMarked) {
    in_dir("zip -q T.ZIP README.TXT DATA.BIN && arj a T.ARJ README.TXT DATA.BIN");
    std::vector<std::pair<std::string, Bytes>> members = {
        {"README.TXT", files[0].contents}, {"DATA.BIN", files[1].contents}, {"EMPTY.TXT", {}}};
    Bytes zip = file("T.ZIP");
    Bytes arj = file("T.ARJ");
    // Finds the last central directory entry by going backwards from the end record, which takes
    // at least 22 bytes. The test before the decrement lets position 0 be looked at without the
    // unsigned index wrapping inside the loop. Returns 0 if there is none.
    auto zip_central = [&] {
        for (size_t at = zip.size() - 22; at-- > 0;)
            if (zip[at] == 'P' && zip[at + 1] == 'K' && zip[at + 2] == 1 && zip[at + 3] == 2) return at;
        return size_t{0};
    };
    struct HostileCase {
        const char* name;
        Bytes bytes;
        size_t sound_members;       // listed undamaged
        std::string member_damage;  // of the first damaged member, if any
    };
    std::vector<HostileCase> cases;
    {
        // A ZIP whose member climbs out of the archive.
        Bytes bad = zip;
        // The new name also has ten characters, so sizes and offsets stay true. It is replaced
        // wherever it occurs, in the local header and in the central directory.
        for (size_t at = 0; at + 10 <= bad.size(); ++at)
            if (std::memcmp(&bad[at], "README.TXT", 10) == 0) std::memcpy(&bad[at], "..\\..\\EVIL", 10);
        cases.push_back({"zip dot-dot name", bad, 1, "unsafe path"});
    }
    {
        // A ZIP's central directory says its last member's data lies far past the end.
        Bytes bad = zip;
        size_t last = zip_central();
        // Offset 20 of a central entry is the packed size. The local header keeps the true one, so
        // the two disagree.
        put32(bad, last + 20, 0x7FFFFFF0);
        cases.push_back({"zip absurd packed size", bad, 1, "data runs past the end"});
    }
    {
        // A ZIP with its central directory overwritten: listed from the local headers.
        Bytes bad = zip;
        size_t first = 0;
        for (size_t at = 0; at + 4 <= bad.size(); ++at)
            if (bad[at] == 'P' && bad[at + 1] == 'K' && bad[at + 2] == 1 && bad[at + 3] == 2) {
                first = at;
                break;
            }
        // Changes the third byte of the first entry's signature, so the directory no longer starts
        // as one. Both members stay sound, and the damage must show on the listing itself.
        bad[first + 2] = 9;
        cases.push_back({"zip central directory damaged", bad, 2, ""});
    }
    {
        // An ARJ member whose packed size runs past the end.
        Bytes bad = arj;
        // The second header's packed size field, with its CRC kept true.
        size_t second = 0;
        // Starts past the main header at position 0, so the second match is the header of
        // DATA.BIN. README.TXT comes before it and stays sound.
        for (size_t at = 4, seen = 0; at + 4 < bad.size(); ++at)
            if (bad[at] == 0x60 && bad[at + 1] == 0xEA && ++seen == 2) {
                second = at;
                break;
            }
        ASSERT_GT(second, 0u);
        // Two mark bytes and a two-byte size come before the basic header, and its CRC-32 follows
        // it.
        size_t basic = second + 4, size = bad[second + 2] | bad[second + 3] << 8;
        put32(bad, basic + 12, 0xFFFFFFF0);
        // With the CRC made right again, the impossible size is the one thing wrong with this
        // header.
        put32(bad, basic + size, crc32_update(0, &bad[basic], size));
        cases.push_back({"arj absurd packed size", bad, 1, "data runs past the end"});
    }
    // ZOO entries whose links loop back.
    cases.push_back({"zoo link to itself",
                     zoo_archive(members, [](size_t i, uint32_t next) { return i == 1 ? 34u : next; }), 2, ""});
    // Position 40 lies inside the first entry, and the link is in the last member, so all three
    // are listed before it. In the case above entry 1 leads back to 34, the first entry, so
    // EMPTY.TXT is not reached and two are sound.
    cases.push_back({"zoo link backwards",
                     zoo_archive(members, [](size_t i, uint32_t next) { return i == 2 ? 40u : next; }), 3, ""});
    for (const HostileCase& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        auto started = std::chrono::steady_clock::now();
        ArchiveListing listing = archive_list(hostile.bytes);
        // The time limit turns a reader that keeps following a loop of links or works through an
        // absurd size into a failure.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        size_t sound = 0;
        std::string damage;
        for (const ArchiveMember& member : listing.members) {
            if (!member.damaged) ++sound;
            else if (damage.empty()) damage = member.damage;
        }
        EXPECT_EQ(sound, hostile.sound_members);
        EXPECT_EQ(damage, hostile.member_damage);
        // The mark may be on the listing or on a member; the cases with an empty damage text need
        // it on the listing.
        EXPECT_TRUE(listing.damaged || !damage.empty());
        expect_sound_members_true(listing, files);
    }
}

TEST_F(ArchiveTest, ArchiveList_OverTheLimits_StopsMarked) {
    // 4 MB of zeros pack into a few kilobytes.
    dir.write_file("ZEROS.DAT", std::string(4u << 20, '\0'));
    in_dir("7z a -bd Z.7Z ZEROS.DAT README.TXT && zip -q -r T.ZIP README.TXT DATA.BIN DOCS");
    Bytes bomb = file("Z.7Z");
    // Shows that the input itself is small, so the stop below comes from the unpacked size: 4 MB
    // against a limit of 1 MB.
    ASSERT_LT(bomb.size(), 100000u);
    ArchiveLimits small;
    small.max_total_unpacked = 1u << 20;
    ArchiveListing listing = archive_list(bomb, small);
    EXPECT_TRUE(listing.damaged);
    EXPECT_EQ(listing.damage, "too much to unpack");

    // The ZIP holds more than two entries. The first two are kept and the reading stops there.
    ArchiveLimits few;
    few.max_members = 2;
    listing = archive_list(file("T.ZIP"), few);
    EXPECT_EQ(listing.members.size(), 2u);
    EXPECT_EQ(listing.damage, "too many members");

    // Over the input limit the kind is still named, but no member is read.
    ArchiveLimits tiny;
    tiny.max_input = 100;
    listing = archive_list(file("T.ZIP"), tiny);
    EXPECT_EQ(listing.kind, ArchiveKind::zip);
    EXPECT_TRUE(listing.members.empty());
    EXPECT_EQ(listing.damage, "archive too large");
}

// An archive's own FILE_ID.DIZ, at its top level, unpacked by whichever
// reader lists it; one in a folder, or too large, is none; an inner
// archive's is kept with its member.
TEST_F(ArchiveTest, ArchiveList_FileIdDizInside_TakenFromTheTopLevelOnly) {
    const std::string diz = "GREAT GAME v2.1 (1/2)\r\nShoot the aliens.\r\n";
    dir.write_file("FILE_ID.DIZ", diz);
    dir.write_file("SUB/FILE_ID.DIZ", "not the archive's\r\n");
    // One byte more than the largest description that is taken.
    dir.write_file("BIG/FILE_ID.DIZ", std::string(ARCHIVE_FILE_ID_MAX + 1, 'x'));
    struct Case {
        const char* what;
        const char* command;
        const char* out;
        std::string file_id;
    };
    const Case cases[] = {
        {"zip, deflated", "zip -q D.ZIP README.TXT FILE_ID.DIZ", "D.ZIP", diz},
        {"zip, stored, lower case", "cp FILE_ID.DIZ file_id.diz && zip -q -0 S.ZIP file_id.diz && rm file_id.diz",
         "S.ZIP", diz},
        {"arj, stored", "arj a -m0 A.ARJ README.TXT FILE_ID.DIZ", "A.ARJ", diz},
        {"7z", "7z a -bd T.7Z README.TXT FILE_ID.DIZ", "T.7Z", diz},
        {"in a folder", "zip -q -r F.ZIP README.TXT SUB", "F.ZIP", ""},
        {"too large", "cd BIG && zip -q ../B.ZIP FILE_ID.DIZ", "B.ZIP", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        in_dir(c.command);
        const ArchiveListing listing = archive_list(file(c.out));
        ASSERT_FALSE(listing.members.empty()) << in_dir(c.command);
        EXPECT_FALSE(listing.damaged) << listing.damage;
        // The text must come back byte for byte, line ends included, and empty where the file lies
        // in a folder or is too large.
        EXPECT_EQ(listing.file_id, c.file_id);
    }
    // LZH goes through the library.
    const ArchiveListing lzh =
        archive_list(lzh_archive({{"README.TXT", bytes_of("hi")}, {"FILE_ID.DIZ", bytes_of(diz)}}));
    ASSERT_EQ(lzh.kind, ArchiveKind::lzh);
    EXPECT_EQ(lzh.file_id, diz);
    // One level down: the inner archive's own, not the outer's.
    in_dir("zip -q -j OUTER.ZIP D.ZIP README.TXT");
    const ArchiveListing outer = archive_list(file("OUTER.ZIP"));
    EXPECT_EQ(outer.file_id, "");
    const ArchiveMember* inner = member_at(outer.members, "D.ZIP");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->inner_file_id, diz);
}

// The seeds of the walkers' fuzz targets are sound archives of their kind,
// and every seed goes through the fuzz entry.
TEST(ArchiveFuzzCorpus, Replay_EverySeed_ListedSoundly) {
    const std::pair<const char*, ArchiveKind> corpora[] = {
        {"arj", ArchiveKind::arj}, {"arc", ArchiveKind::arc}, {"zoo", ArchiveKind::zoo}, {"zip", ArchiveKind::zip}};
    for (const auto& [folder, kind] : corpora) {
        std::filesystem::path corpus = std::filesystem::path(source_dir()) / "fuzz" / "corpus" / folder;
        ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
        // Counted so that an empty corpus folder fails instead of passing with nothing checked.
        int seeds = 0;
        for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
            SCOPED_TRACE(entry.path().string());
            Bytes seed = read_bytes(entry.path().string());
            // The seed goes through the fuzz entry first, as raw bytes, and is then listed in the
            // ordinary way.
            archive_fuzz_one(kind, seed.data(), seed.size());
            ArchiveListing listing = archive_list(seed);
            EXPECT_EQ(listing.kind, kind);
            EXPECT_FALSE(listing.damaged) << listing.damage;
            EXPECT_FALSE(listing.members.empty());
            ++seeds;
        }
        EXPECT_GT(seeds, 0) << folder;
    }
}

TEST(Crc32, Update_CheckValueInPieces_SameCrc) {
    Bytes check = bytes_of("123456789");
    // The well-known CRC-32 check value for these nine digits.
    EXPECT_EQ(crc32_of(check), 0xCBF43926u);
    EXPECT_EQ(crc32_of({}), 0u);
    // The result of one call is the start value of the next, so four bytes and then five must give
    // the same as all nine at once.
    uint32_t pieces = crc32_update(crc32_update(0, check.data(), 4), check.data() + 4, 5);
    EXPECT_EQ(pieces, 0xCBF43926u);
}

}  // namespace
