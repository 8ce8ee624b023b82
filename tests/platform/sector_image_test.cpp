// Preservation images (ImageDisk, Teledisk, CopyQM): files written by
// another program (dsktrans) from raw images made with mkfs.fat and mtools
// decode to the raw image byte for byte and serve as a drive that lists and
// reads as the raw image does; sectors without good data read as a data
// error; writing is refused as on a write-protected diskette; damaged files
// end in a critical error, never a crash or a hang.
#include "platform/fat/sector_image.h"

#include <filesystem>
#include <fstream>
#include <random>

#include "fuzz/sector_image_fuzz_entry.h"
#include "tests/platform/fat_fixture.h"
#include "tests/support/sector_image_build.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A file that cannot be opened reads as an empty vector, with no error of its own. Callers that
// need the file to exist therefore check the size or emptiness first.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncation matters where one name is written again and again: without it a short damaged file
// would keep the tail of the longer one before it.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The format is worked out from the bytes themselves, so a test also covers the recognition of the
// file. The result is -1 when the image decodes, else the critical error code.
int decode(const std::vector<uint8_t>& file, SectorImage* image) {
    return sector_image_decode(sector_image_format(file.data(), file.size()), file.data(), file.size(), image);
}

size_t bad_units(const SectorImage& image) {
    return static_cast<size_t>(std::count(image.bad.begin(), image.bad.end(), 1));
}

// A raw image with a few files (one of random bytes over several clusters)
// and the same diskette as ImageDisk, Teledisk and CopyQM files, written
// by dsktrans, and as Teledisk with advanced compression (made here).
struct Images {
    // These are paths, not contents; the files live as long as the folder they were made in.
    std::string raw, imd, td0, cqm, td0_advanced;
};

// Builds the raw diskette with shell tools first, then converts it, since the other files are all
// derived from the .img. `kilobytes` and `format` must describe the same diskette geometry.
Images make_images(const std::string& folder, const std::string& name, int kilobytes, const std::string& format,
                   int random_bytes = 23456) {
    Images images;
    images.raw = folder + "/" + name + ".img";
    // RANDOM.BIN gives sectors that hardly compress, QUEUE.BIN one sector of a single repeated
    // byte, so the converted files meet both extremes. With -m, mcopy keeps the file's time, which
    // gives HELLO.TXT its fixed 1991 date.
    fat_sh("cd '" + folder + "'; mkfs.fat -C -n " + name + " " + name + ".img " + std::to_string(kilobytes) +
           " >/dev/null; head -c " + std::to_string(random_bytes) +
           " /dev/urandom > r.bin; printf 'hello, diskette' > h.txt;"
           " head -c 512 /dev/zero | tr '\\0' Q > q.bin; touch -d '1991-04-09 17:00:00' h.txt;"
           " mcopy -m -i " +
           name + ".img r.bin ::/RANDOM.BIN; mcopy -m -i " + name +
           ".img h.txt ::/HELLO.TXT;"
           " mcopy -i " +
           name + ".img q.bin ::/QUEUE.BIN; mmd -i " + name +
           ".img ::/SUB;"
           " mcopy -i " +
           name + ".img h.txt ::/SUB/IN.TXT");
    // `kind` serves both as the dsktrans type name and as the file extension, and the pointer
    // stores the path in the matching field. The first element spells out std::pair so that the
    // bare braces after it can take its type.
    for (auto [kind, path] : {std::pair{"imd", &images.imd}, {"tele", &images.td0}, {"qm", &images.cqm}}) {
        *path = folder + "/" + name + "." + kind;
        fat_sh("dsktrans -itype raw -otype " + std::string(kind) + " -format " + format + " -comment 'Disk " + name +
               " " + kind + "' '" + images.raw + "' '" + *path + "' >/dev/null 2>&1");
    }
    images.td0_advanced = folder + "/" + name + ".td";
    // Must follow the loop, as it recompresses the finished Teledisk file. The comment inside
    // comes along, so this file too carries the one ending in "tele".
    write_bytes(images.td0_advanced, td0_make_advanced(read_bytes(images.td0)));
    return images;
}

}  // namespace

TEST(SectorImageDecode_DsktransFiles_EqualTheRawImageByteForByte, AndCarryTheirComment) {
    TempDir dir;
    const struct {
        const char* name;
        int kilobytes;
        const char* format;
        int random_bytes;  // 60000: enough symbols that the compressor's code is rebuilt on the way
    } disks[] = {{"D160", 160, "ibm160", 23456},
                 {"D360", 360, "ibm360", 23456},
                 {"D720", 720, "pcw720", 23456},
                 {"D1440", 1440, "pcw1440", 60000}};
    for (const auto& disk : disks) {
        Images images = make_images(dir.path, disk.name, disk.kilobytes, disk.format, disk.random_bytes);
        std::vector<uint8_t> raw = read_bytes(images.raw);
        // Stops here if the raw image was not made in full: 160 KB must give 163840 bytes.
        // Otherwise the comparisons below would measure against a wrong reference.
        ASSERT_EQ(raw.size(), size_t(disk.kilobytes) * 1024);
        const struct {
            // A reference into `images`, which has to outlive this table.
            const std::string& path;
            SectorImageFormat format;
            std::string comment;
        } files[] = {{images.imd, SECTOR_IMAGE_IMD, std::string("Disk ") + disk.name + " imd"},
                     {images.td0, SECTOR_IMAGE_TD0, std::string("Disk ") + disk.name + " tele"},
                     {images.td0_advanced, SECTOR_IMAGE_TD0, std::string("Disk ") + disk.name + " tele"},
                     {images.cqm, SECTOR_IMAGE_CQM, std::string("Disk ") + disk.name + " qm"}};
        for (const auto& file : files) {
            std::vector<uint8_t> bytes = read_bytes(file.path);
            // Tells a conversion that produced no file apart from a file the decoder refuses.
            ASSERT_FALSE(bytes.empty()) << file.path;
            SectorImage image;
            ASSERT_EQ(decode(bytes, &image), -1) << file.path;
            EXPECT_EQ(image.format, file.format) << file.path;
            // Compared inside EXPECT_TRUE so that a mismatch reports the path and the decoded size
            // instead of the contents.
            EXPECT_TRUE(image.bytes == raw) << file.path << ": " << image.bytes.size() << " bytes";
            EXPECT_EQ(bad_units(image), 0u) << file.path;
            EXPECT_EQ(image.comment, file.comment) << file.path;
        }
        // The other program's reader takes the advanced compression made
        // here to the same sectors.
        fat_sh("dsktrans -itype tele -otype raw -format " + std::string(disk.format) + " '" + images.td0_advanced +
               "' '" + dir.path + "/back.img' >/dev/null 2>&1");
        EXPECT_TRUE(read_bytes(dir.path + "/back.img") == raw) << disk.name;
    }
}

// Adds nothing to the fixture; it gives these tests a suite name of their own while FatDrive
// supplies the folder, the mounting and the file helpers.
class SectorImageDrive : public FatDrive {};

// Each format as drive A: lists and reads exactly as the raw image does,
// refuses writing as a write-protected diskette, and names its comment.
TEST_F(SectorImageDrive, EveryFormat_ListsAndReadsAsTheRawImage_WritingIsWriteProtect) {
    Images images = make_images(dir.path, "DISK", 360, "ibm360");
    // Flattens each directory entry into one line of name, attributes, size, date and time, so
    // that whole listings compare in one step. The mask 0xFFFF also lets the volume label and the
    // subdirectory through, which the count of five below needs.
    auto listing = [&](const std::string& folder) {
        std::vector<std::string> lines;
        for (const DosFindData& found : find_all("A:\\" + folder + "*.*", 0xFFFF))
            lines.push_back(std::string(found.name) + " " + std::to_string(found.attributes) + " " +
                            std::to_string(found.size) + " " + std::to_string(found.date) + " " +
                            std::to_string(found.time));
        return lines;
    };
    // The raw image is mounted first and its answers are kept; they are the reference for the four
    // converted files.
    mount(images.raw);
    std::vector<std::string> root = listing(""), sub = listing("SUB\\");
    ASSERT_EQ(root.size(), 5u);  // label, three files, SUB
    std::string random = get("A:\\RANDOM.BIN");
    ASSERT_EQ(random.size(), 23456u);
    DosFreeSpace raw_space;
    // Drive A is 1 for the DOS call but 0 for platform_image_comment.
    ASSERT_EQ(dos_free_space(1, &raw_space), 0);
    EXPECT_EQ(platform_image_comment(0), "");
    release();

    for (const std::string& path : {images.imd, images.td0, images.td0_advanced, images.cqm}) {
        // Kept from before mounting and compared after release, so a write that got through to the
        // host file would show even if DOS had reported an error.
        std::vector<uint8_t> before = read_bytes(path);
        mount(path);
        // Installed anew for each image: the check after the reads needs a log without the write
        // errors of the image before.
        CriticalLog::install();
        EXPECT_EQ(listing(""), root) << path;
        EXPECT_EQ(listing("SUB\\"), sub) << path;
        EXPECT_TRUE(get("A:\\RANDOM.BIN") == random) << path;
        EXPECT_EQ(get("A:\\SUB\\IN.TXT"), "hello, diskette") << path;
        DosFreeSpace space;
        ASSERT_EQ(dos_free_space(1, &space), 0) << path;
        EXPECT_EQ(space.available_clusters, raw_space.available_clusters) << path;
        // rfind from position 0 tests for a prefix. The rest of the comment is the kind, which
        // differs between the files.
        EXPECT_EQ(platform_image_comment(0).rfind("Disk DISK ", 0), 0u) << path;
        // The log must still be empty here, after the reads; this is also what makes the first
        // code checked below belong to the refused writes.
        EXPECT_TRUE(CriticalLog::codes.empty()) << path;

        EXPECT_EQ(put("A:\\NEW.TXT", "new"), DOSERR_WRITE_PROTECT) << path;
        EXPECT_EQ(dos_delete("A:\\HELLO.TXT"), DOSERR_WRITE_PROTECT) << path;
        ASSERT_FALSE(CriticalLog::codes.empty()) << path;
        EXPECT_EQ(CriticalLog::codes[0], DOS_CRIT_WRITE_PROTECT) << path;
        // The refused delete must leave the file readable, both on the diskette and in whatever
        // the drive keeps in memory.
        EXPECT_EQ(get("A:\\HELLO.TXT"), "hello, diskette") << path;
        release();
        EXPECT_TRUE(read_bytes(path) == before) << path;
    }
}

// Record kinds 01-04 read; 00 (no data) and 05-08 (data error) read as a
// data error, "Retry" asks again and "Fail" ends the read with the error.
TEST_F(SectorImageDrive, ImdRecordKinds_UnavailableAndErrorSectors_ReadAsDataError) {
    make("-n KINDS", 160, "head -c 512 /dev/zero | tr '\\0' Q > q; mcopy -i \"$IMG\" q ::/Q.BIN");
    std::string raw = dir.read_file("a.img");
    // Finds the sector that holds the file's data, since mkfs.fat and mtools decide where it
    // lands.
    size_t q_sector = raw.find(std::string(512, 'Q')) / 512;
    // This also catches a file that was not found: npos is 2^64 - 1 on a 64-bit host, and that
    // leaves 511, not 0.
    ASSERT_EQ(raw.find(std::string(512, 'Q')) % 512, 0u);
    for (uint8_t kind = 0; kind <= IMD_RECORD_MAX; ++kind) {
        // One sector gets the kind under test and the rest kind 1, so the boot sector, FAT and
        // directory stay readable and an error can come from the file's data alone. With 8 sectors
        // a track, sector 13 is the one with c = 1 and s = 5.
        dir.write_file("k.imd", imd_from_raw(raw, 1, 8, "kinds", [&](int c, int, int s) {
                           return size_t(c) * 8 + size_t(s) == q_sector ? kind : uint8_t{1};
                       }));
        mount(dir.path + "/k.imd");
        bool readable = kind >= 1 && kind <= 4;
        // The answer to the first critical error is Retry, so an unreadable sector is asked for
        // twice: hence two CRC codes below, and one error for the caller.
        CriticalLog::install({DOS_CRITICAL_RETRY});
        std::string got = get("A:\\Q.BIN");
        if (readable) {
            EXPECT_EQ(got, std::string(512, 'Q')) << int(kind);
            EXPECT_TRUE(CriticalLog::codes.empty()) << int(kind);
        } else {
            // `get` hands a failed read back as the text "<error N>", with N the DOS error that
            // belongs to the critical error.
            EXPECT_EQ(got, "<error " + std::to_string(dos_error_of_critical(DOS_CRIT_CRC)) + ">") << int(kind);
            EXPECT_EQ(CriticalLog::codes, (std::vector<int>{DOS_CRIT_CRC, DOS_CRIT_CRC})) << int(kind);
        }
        release();
    }
}

// Sectors of other sizes on one track keep their sizes; a sector missing
// from a track and a whole track missing read as data errors and leave
// everything after them where it belongs.
TEST(SectorImageLayout_MixedSizesAndMissingSectors, KeepTheirPlaces) {
    // The byte 0x1A ends the comment; the first track header starts right behind it.
    std::string file = "IMD 1.18: 01/01/2000 00:00:00\r\n\x1A";
    // Appends one track: five header bytes, the sector numbers in the order given, the size table
    // if there is one, then a record for each sector. `kind` goes to the last record only, and
    // must be a kind followed by a full sector of data, as that is what gets written.
    auto track = [&](int cylinder, std::vector<uint8_t> numbers, int size_code, std::vector<uint16_t> sizes, char fill,
                     char kind = 1) {
        file += {char(5), char(cylinder), char(0), char(numbers.size()), char(size_code)};
        for (uint8_t n : numbers) file += char(n);
        // Sizes are stored low byte first: 1024 becomes 00 04.
        for (uint16_t s : sizes) file += {char(s & 0xFF), char(s >> 8)};
        for (size_t i = 0; i < numbers.size(); ++i) {
            // Size code 2 means 128 << 2 = 512 bytes for every sector of the track; 0xFF takes
            // each size from the table. The fill byte is `fill` plus the sector number, so sector
            // 1 of a track filled from 'a' holds 'b' and a misplaced sector is recognisable.
            uint32_t size = size_code == 0xFF ? sizes[i] : 128u << size_code;
            file += char(i + 1 == numbers.size() ? kind : 1) + std::string(size, char(fill + numbers[i]));
        }
    };
    track(0, {1, 2, 3}, 2, {}, 'a', 5);        // the last read with a data error
    track(1, {3, 1}, 2, {}, 'k');              // sector 2 missing, the others out of order
    track(3, {1, 2}, 0xFF, {128, 1024}, 'u');  // cylinder 2 missing
    SectorImage image;
    ASSERT_EQ(decode(bytes_of(file), &image), -1);
    // Cylinders 0, 1 and 2 take three sectors of 512 bytes each, missing ones included: 4608
    // bytes. Cylinder 3 adds 128 + 1024, which makes 5760.
    ASSERT_EQ(image.bytes.size(), 9u * 512 + 128 + 1024);
    // Sector 3 of cylinder 0 was recorded with an error, so its bytes 'd' are still delivered
    // along with the CRC code. Places with nothing recorded, sector 2 of cylinder 1 and the whole
    // of cylinder 2, read as zeros with the same code.
    const struct {
        size_t offset, count;
        char fill;  // the bytes read (0: none held)
        bool bad;
    } parts[] = {{0, 512, 'b', false},    {512, 512, 'c', false},  {1024, 512, 'd', true},
                 {1536, 512, 'l', false}, {2048, 512, 0, true},    {2560, 512, 'n', false},
                 {3072, 1536, 0, true},   {4608, 128, 'v', false}, {4736, 1024, 'w', false}};
    for (const auto& part : parts) {
        std::vector<uint8_t> got(part.count);
        int critical = sector_image_read(image, part.offset, got.data(), got.size());
        EXPECT_EQ(critical, part.bad ? DOS_CRIT_CRC : -1) << part.offset;
        EXPECT_EQ(std::string(got.begin(), got.end()), std::string(part.count, part.fill)) << part.offset;
    }
    std::vector<uint8_t> past(512);
    // The read starts at 5632 and would end at 6144, past the 5760 bytes held. That is a sector
    // not found, not a data error.
    EXPECT_EQ(sector_image_read(image, image.bytes.size() - 128, past.data(), past.size()), DOS_CRIT_SECTOR_NOT_FOUND);
}

namespace {

// A small sound file of each format to damage: the 160 KB diskette.
struct Sound {
    std::vector<uint8_t> imd, td0, cqm, raw;
};
// The shell tools run once, at the first call, and later callers share the bytes. The result is
// const, so each damaged case has to work on a copy.
const Sound& sound_files() {
    static Sound sound = [] {
        static TempDir dir;
        Images images = make_images(dir.path, "SMALL", 160, "ibm160");
        return Sound{read_bytes(images.imd), read_bytes(images.td0), read_bytes(images.cqm), read_bytes(images.raw)};
    }();
    return sound;
}

// Patches bytes at an offset and returns the result. The file comes in by value, so the shared
// sound file stays as it was; a patch reaching past the end lengthens the copy, with zeros in any
// gap.
std::vector<uint8_t> with(std::vector<uint8_t> file, size_t at, std::vector<uint8_t> bytes) {
    if (file.size() < at + bytes.size()) file.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    return file;
}
std::vector<uint8_t> cut(std::vector<uint8_t> file, size_t size) {
    file.resize(size);
    return file;
}
// Needs a file that has the end mark; without one the result would lie beyond the end of the file.
size_t imd_first_track(const std::vector<uint8_t>& file) {
    return static_cast<size_t>(std::find(file.begin(), file.end(), IMD_COMMENT_END) - file.begin()) + 1;
}
// The comment's length stands low byte first at bytes 2 and 3 of the comment header: 2C 01 is 300.
// Holds for a plain Teledisk file with a comment; in an advanced one these bytes are compressed.
size_t td0_first_track(const std::vector<uint8_t>& file) {
    return TD0_HEADER_BYTES + TD0_COMMENT_HEADER_BYTES + (file[TD0_HEADER_BYTES + 2] | file[TD0_HEADER_BYTES + 3] << 8);
}
size_t cqm_data(const std::vector<uint8_t>& file) {
    return CQM_HEADER_BYTES + (file[CQM_COMMENT_LENGTH] | file[CQM_COMMENT_LENGTH + 1] << 8);
}

}  // namespace

// Damaged files: the decoder refuses what does not hold together (the drive
// reports "General failure") or marks what it lacks as data errors; either
// way every call comes back.
TEST_F(SectorImageDrive, DamagedFiles_Table_ClearCriticalErrorNeverACrash) {
    const Sound& s = sound_files();
    // The offsets are taken from the sound files, since the length of the header text and comment
    // decides where the tracks begin. The record kind case adds 8 to the track header for the
    // eight sector numbers of a 160 KB track.
    size_t imd_track = imd_first_track(s.imd), td0_track = td0_first_track(s.td0), cqm_at = cqm_data(s.cqm);
    // Keeps the header and comment and replaces the data. Each run of length 0 uses two bytes of
    // input and yields no output, so the decoder must stop by the end of the input, not by the
    // diskette filling up.
    std::vector<uint8_t> looping(s.cqm.begin(), s.cqm.begin() + static_cast<std::ptrdiff_t>(cqm_at));
    for (int i = 0; i < 5000; ++i) looping.insert(looping.end(), {0, 0});  // runs of nothing
    std::vector<uint8_t> endless_fill(s.cqm.begin(), s.cqm.begin() + static_cast<std::ptrdiff_t>(cqm_at));
    // A negative length repeats the next byte. Five fills of 32768 already make the 163840 bytes
    // of the diskette; the other 195 must not be written beyond it.
    for (int i = 0; i < 200; ++i) endless_fill.insert(endless_fill.end(), {0x00, 0x80, 0xAA});  // -32768 each
    std::vector<uint8_t> garbage(4000);
    // The fixed seed gives the same noise in each run. The table puts a header starting with "td"
    // over it so that it is taken for advanced compression.
    std::mt19937 random(7);
    for (uint8_t& b : garbage) b = static_cast<uint8_t>(random());
    // Four rows decode and fail only on the drive. Three of them leave no usable boot sector, a
    // general failure; the cut CQM file keeps its boot sector and lacks what follows, a data
    // error.
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        int decoded;   // -1: decodes
        int critical;  // first critical error on the drive
    } cases[] = {
        {"IMD cut inside a sector", cut(s.imd, imd_track + 100), DOS_CRIT_GENERAL_FAILURE, DOS_CRIT_GENERAL_FAILURE},
        {"IMD without the comment's end", with(cut(s.imd, 40), 0, bytes_of("IMD 1.18: no end")),
         DOS_CRIT_GENERAL_FAILURE, DOS_CRIT_GENERAL_FAILURE},
        {"IMD header only", cut(s.imd, imd_track), DOS_CRIT_GENERAL_FAILURE, DOS_CRIT_GENERAL_FAILURE},
        {"IMD 200 sectors a track", with(s.imd, imd_track + IMD_TRACK_COUNT, {200}), DOS_CRIT_GENERAL_FAILURE,
         DOS_CRIT_GENERAL_FAILURE},
        {"IMD size code 9", with(s.imd, imd_track + IMD_TRACK_SIZE, {9}), DOS_CRIT_GENERAL_FAILURE,
         DOS_CRIT_GENERAL_FAILURE},
        {"IMD cylinder 250", with(s.imd, imd_track + IMD_TRACK_CYLINDER, {250}), DOS_CRIT_GENERAL_FAILURE,
         DOS_CRIT_GENERAL_FAILURE},
        {"IMD record kind 9", with(s.imd, imd_track + IMD_TRACK_HEADER_BYTES + 8, {9}), DOS_CRIT_GENERAL_FAILURE,
         DOS_CRIT_GENERAL_FAILURE},
        {"TD0 cut inside a sector", cut(s.td0, td0_track + 30), DOS_CRIT_GENERAL_FAILURE, DOS_CRIT_GENERAL_FAILURE},
        {"TD0 data block longer than the file",
         with(s.td0, td0_track + TD0_TRACK_HEADER_BYTES + TD0_SECTOR_HEADER_BYTES, {0xFF, 0xFF}),
         DOS_CRIT_GENERAL_FAILURE, DOS_CRIT_GENERAL_FAILURE},
        {"TD0 comment longer than the file", with(s.td0, TD0_HEADER_BYTES + 2, {0xFF, 0xFF}), DOS_CRIT_GENERAL_FAILURE,
         DOS_CRIT_GENERAL_FAILURE},
        {"TD0 head 5", with(s.td0, td0_track + 2, {5}), DOS_CRIT_GENERAL_FAILURE, DOS_CRIT_GENERAL_FAILURE},
        {"TD0 boot sector of an unknown encoding",
         with(s.td0, td0_track + TD0_TRACK_HEADER_BYTES + TD0_SECTOR_HEADER_BYTES + 2, {9}), -1,
         DOS_CRIT_GENERAL_FAILURE},
        {"advanced compression of noise", with(garbage, 0, {'t', 'd', 0, 0, 0x15, 0, 1, 0, 0, 1, 0, 0}),
         DOS_CRIT_GENERAL_FAILURE, DOS_CRIT_GENERAL_FAILURE},
        {"CQM 40 heads", with(s.cqm, CQM_HEADS, {40, 0}), DOS_CRIT_GENERAL_FAILURE, DOS_CRIT_GENERAL_FAILURE},
        {"CQM sectors of 3 bytes", with(s.cqm, CQM_SECTOR_BYTES, {3, 0}), DOS_CRIT_GENERAL_FAILURE,
         DOS_CRIT_GENERAL_FAILURE},
        {"CQM 255 cylinders", with(s.cqm, CQM_CYLINDERS, {255}), DOS_CRIT_GENERAL_FAILURE, DOS_CRIT_GENERAL_FAILURE},
        {"CQM comment longer than the file", with(s.cqm, CQM_COMMENT_LENGTH, {0xFF, 0xFF}), DOS_CRIT_GENERAL_FAILURE,
         DOS_CRIT_GENERAL_FAILURE},
        {"CQM runs of nothing", looping, -1, DOS_CRIT_GENERAL_FAILURE},
        {"CQM fills past the diskette", endless_fill, -1, DOS_CRIT_GENERAL_FAILURE},
        {"CQM cut after the boot sector", cut(s.cqm, cqm_at + 600), -1, DOS_CRIT_CRC},
    };
    for (const auto& k : cases) {
        SectorImage image;
        // EXPECT, not ASSERT, so one failing row does not hide the rows after it.
        EXPECT_EQ(decode(k.file, &image), k.decoded) << k.what;
        write_bytes(dir.path + "/damaged", k.file);
        mount(dir.path + "/damaged");
        CriticalLog::install();
        FatWalkStats stats;
        // Walks the drive as a program would. Only the first code is compared afterwards, because
        // later errors can be consequences of it.
        fat_fuzz_walk("A:\\", 0, &stats);
        // An empty log counts as -1, so a row that expects an error fails cleanly instead of
        // reading an element that is not there.
        if (k.critical < 0) EXPECT_TRUE(CriticalLog::codes.empty()) << k.what;
        else EXPECT_EQ(CriticalLog::codes.empty() ? -1 : CriticalLog::codes[0], k.critical) << k.what;
        release();
    }
}

TEST(SectorImageFuzzReplay, CorporaAndDamagedVariants_EndWithoutCrash) {
    const char* source = std::getenv("ZORBEL_SOURCE_DIR");
    // Being set is enough, whatever the value: 1500 variants of each file instead of 20.
    int variants = std::getenv("ZORBEL_LONG") ? 1500 : 20;
    // The seed is fixed, but the numbers run on from file to file, and the order in which
    // directory_iterator returns files is unspecified. The variant a file gets can therefore
    // differ between machines.
    std::mt19937 random(29);
    for (auto [name, format] :
         {std::pair{"imd", SECTOR_IMAGE_IMD}, {"td0", SECTOR_IMAGE_TD0}, {"cqm", SECTOR_IMAGE_CQM}}) {
        // Without the variable the corpus is looked for one level above the working folder, which
        // suits a run from a build folder inside the source tree.
        std::filesystem::path corpus = std::filesystem::path(source ? source : "..") / "fuzz/corpus" / name;
        ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
            std::vector<uint8_t> bytes = read_bytes(entry.path().string());
            sector_image_fuzz_one(format, bytes.data(), bytes.size());
            // Files of 64 bytes or fewer are replayed only as they are.
            for (int v = 0; v < variants && bytes.size() > 64; ++v) {
                std::vector<uint8_t> damaged = bytes;
                int flips = 1 + static_cast<int>(random() % 16);
                // The 1 to 16 changes fall in the first 2048 bytes, or in the whole of a shorter
                // file, so they gather on the headers and first tracks. A byte may be hit twice or
                // receive the value it had.
                for (int f = 0; f < flips; ++f)
                    damaged[random() % std::min<size_t>(damaged.size(), 2048)] = static_cast<uint8_t>(random());
                // Nothing is compared: coming back is the whole check.
                sector_image_fuzz_one(format, damaged.data(), damaged.size());
            }
            ++files;
        }
        // Guards against an empty corpus folder, which would otherwise pass without testing
        // anything.
        EXPECT_GE(files, 2) << name;
    }
}
