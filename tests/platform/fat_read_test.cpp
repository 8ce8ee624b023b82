// DOS services reading FAT images, checked against what mtools lists.
#include <iterator>
#include <map>
#include <sstream>

#include "platform/fat/fat.h"

#include "tests/platform/fat_fixture.h"

namespace {

// Values stay as the text mdir prints, so the tests compare strings and a mismatch shows both
// listings as they look.
struct Listed {
    std::string size;  // bytes, or "<DIR>"
    std::string when;  // "YYYY-MM-DD HH:MM"
};

// mdir -a of one folder: DOS name -> size and time, and the free bytes.
std::map<std::string, Listed> mdir(const std::string& image, const std::string& folder, long long* free_bytes) {
    // The "::" prefix makes mtools read the path inside the image given with -i instead of on a
    // configured drive.
    std::istringstream out(fat_sh("mdir -a -i '" + image + "' '::" + folder + "'"));
    std::map<std::string, Listed> listed;
    std::string line;
    bool in_list = false;
    while (std::getline(out, line)) {
        if (line.rfind("Directory for", 0) == 0) {
            in_list = true;
            continue;
        }
        // mdir groups the digits, as in "1 213 952 bytes free", so the digits of the whole line
        // are joined into one number. A caller that passes null skips this.
        if (line.find("bytes free") != std::string::npos && free_bytes) {
            std::string digits;
            for (char ch : line)
                if (ch >= '0' && ch <= '9') digits += ch;
            *free_bytes = std::stoll(digits);
        }
        // Entries start in the first column, while header and summary lines start with a space and
        // blank lines are too short. The length test also keeps the fixed-column substr calls
        // below within the line.
        if (!in_list || line.size() < 13 || line[0] == ' ') continue;
        auto trim = [](std::string text) {
            while (!text.empty() && text.back() == ' ') text.pop_back();
            return text;
        };
        // Names sit in fixed columns: eight for the name, a space, three for the extension, both
        // padded with spaces. "HELLO    TXT" becomes the key HELLO.TXT, and "." and ".." keep no
        // extension. A long name at the end of the line is left unread.
        std::string name = trim(line.substr(0, 8));
        std::string ext = trim(line.substr(9, 3));
        std::istringstream rest(line.substr(12));
        Listed entry;
        std::string date, time;
        rest >> entry.size >> date >> time;
        if (time.size() == 4) time = "0" + time;  // mdir writes hours before ten as " 9:05"
        entry.when = date + " " + time;
        listed[ext.empty() ? name : name + "." + ext] = entry;
    }
    return listed;
}

// Unpacks the DOS words into the form Listed::when has. The date holds years since 1980 in its top
// seven bits, then four bits of month and five of day: 0x14A3 gives 10, 5 and 3, so 1990-05-03.
// The time holds five bits of hours and six of minutes; the low five bits, seconds halved, are
// dropped because mdir does not show them.
std::string when_of(const DosFindData& found) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", (found.date >> 9) + 1980, (found.date >> 5) & 15,
                  found.date & 31, found.time >> 11, (found.time >> 5) & 63);
    return text;
}

// Shell script that fills the image. The order of the copies matters, because the test expects
// entries in directory order. mcopy -m keeps the times set by touch, and mcopy sets the archive
// bit, which is why only PLAIN, where it is cleared, is expected with attributes 0.
const char* ACCEPTANCE_DISK = R"(
printf hello > h.txt; touch -d "1990-05-03 10:20:30" h.txt
head -c 3000 /dev/urandom > big.bin; touch -d "1989-12-31 23:59:58" big.bin
mcopy -m -i "$IMG" h.txt ::/HELLO.TXT
mcopy -m -i "$IMG" h.txt ::/RO.TXT; mattrib -i "$IMG" +r ::/RO.TXT
mcopy -m -i "$IMG" h.txt ::/HID.TXT; mattrib -i "$IMG" +h ::/HID.TXT
mcopy -m -i "$IMG" h.txt ::/SYS.COM; mattrib -i "$IMG" +s ::/SYS.COM
mcopy -m -i "$IMG" h.txt ::/PLAIN; mattrib -i "$IMG" -a ::/PLAIN
mcopy -m -i "$IMG" h.txt ::/GONE.TXT; mdel -i "$IMG" ::/GONE.TXT
mcopy -m -i "$IMG" big.bin "::/a long file name.text"
mmd -i "$IMG" ::/SUB; mcopy -m -i "$IMG" big.bin ::/SUB/IN.BIN
)";

}  // namespace

TEST_F(FatDrive, Listing_AcceptanceDisk_EqualsWhatMtoolsLists) {
    make("-n MYDISK", 1440, ACCEPTANCE_DISK);
    // Free space is never negative, so if mdir printed no such line the comparison below fails
    // instead of passing by chance.
    long long free_bytes = -1;
    std::map<std::string, Listed> root = mdir(image, "/", &free_bytes);
    std::map<std::string, Listed> sub = mdir(image, "/SUB", nullptr);
    mount();

    struct Case {
        const char* pattern;
        // The mask adds hidden, system, directory and label entries to the ordinary files.
        // Read-only and archive hide nothing: RO.TXT (0x21) is expected even with mask 0. The
        // label bit alone is different, as it returns the label and no files.
        uint16_t mask;
        std::vector<std::pair<std::string, uint8_t>> expected;  // in directory order
    } cases[] = {
        {"A:\\*.*",
         0xFFFF,
         {{"MYDISK", 0x08},
          {"HELLO.TXT", 0x20},
          {"RO.TXT", 0x21},
          {"HID.TXT", 0x22},
          {"SYS.COM", 0x24},
          {"PLAIN", 0x00},
          {"ALONGF~1.TEX", 0x20},
          {"SUB", 0x10}}},
        {"A:\\*.*", 0, {{"HELLO.TXT", 0x20}, {"RO.TXT", 0x21}, {"PLAIN", 0x00}, {"ALONGF~1.TEX", 0x20}}},
        {"A:\\*.TXT", DOS_ATTR_HIDDEN, {{"HELLO.TXT", 0x20}, {"RO.TXT", 0x21}, {"HID.TXT", 0x22}}},
        {"A:\\SUB\\*.*", DOS_ATTR_DIRECTORY, {{".", 0x10}, {"..", 0x10}, {"IN.BIN", 0x20}}},
        {"A:\\SUB\\*.*", DOS_ATTR_VOLUME, {{"MYDISK", 0x08}}},  // a label search reads the root
    };
    for (const Case& k : cases) {
        std::vector<DosFindData> found = find_all(k.pattern, k.mask);
        // Must stop the test on a mismatch, since the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(found.size(), k.expected.size()) << k.pattern << " mask " << k.mask;
        bool in_sub = std::string(k.pattern).find("SUB") != std::string::npos;
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].name, k.expected[i].first) << k.pattern;
            EXPECT_EQ(found[i].attributes, k.expected[i].second) << found[i].name;
            // mdir reports the label in its header, not as an entry, so there is nothing to look
            // up.
            if (found[i].attributes & DOS_ATTR_VOLUME) continue;
            const std::map<std::string, Listed>& listed = in_sub ? sub : root;
            auto it = listed.find(found[i].name);
            // An ASSERT, because the iterator is dereferenced right after.
            ASSERT_NE(it, listed.end()) << found[i].name;
            EXPECT_EQ(it->second.size,
                      (found[i].attributes & DOS_ATTR_DIRECTORY) ? "<DIR>" : std::to_string(found[i].size))
                << found[i].name;
            EXPECT_EQ(it->second.when, when_of(found[i])) << found[i].name;
        }
    }
    // Date and time words as stored, seconds included.
    std::vector<DosFindData> hello = find_all("A:\\HELLO.TXT", 0);
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_EQ(hello[0].date, dos_pack_date(1990, 5, 3));
    // DOS stores seconds in steps of two. The script uses even seconds (30 and 58), so the words
    // compare exactly.
    EXPECT_EQ(hello[0].time, dos_pack_time(10, 20, 30));
    std::vector<DosFindData> big = find_all("A:\\SUB\\IN.BIN", 0);
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big[0].time, dos_pack_time(23, 59, 58));

    DosFreeSpace space;
    // Drive 1 is A:, as 0 would mean the default drive. The product is widened to long long before
    // multiplying, so large images cannot overflow it.
    ASSERT_EQ(dos_free_space(1, &space), 0);
    EXPECT_EQ(static_cast<long long>(space.available_clusters) * space.sectors_per_cluster * space.bytes_per_sector,
              free_bytes);

    EXPECT_EQ(get("A:\\HELLO.TXT"), "hello");
    // A lower-case path must find the same entry. The content is random, so a wrong cluster order
    // would show.
    EXPECT_EQ(get("a:\\sub\\in.bin"), fat_sh("cat '" + dir.path + "/big.bin'"));
    // Both are copies of big.bin; the first was stored under a long name and is reached through
    // its short alias.
    EXPECT_EQ(get("A:\\ALONGF~1.TEX"), get("A:\\SUB\\IN.BIN"));
    // Deleting leaves the directory entry in place with its first byte marked, so the search has
    // to pass over it and report file not found.
    EXPECT_EQ(get("A:\\GONE.TXT"), "<error 2>");
    EXPECT_EQ(dos_chdir("A:\\SUB"), 0);
    // Without a backslash after the colon the path starts at the drive's current directory, set to
    // SUB just above, and ".." climbs back to the root.
    EXPECT_EQ(get("A:IN.BIN").size(), 3000u);
    EXPECT_EQ(get("A:..\\HELLO.TXT"), "hello");
}

// Every geometry DOS formatted diskettes in, and the larger images.
TEST_F(FatDrive, Formats_StandardGeometriesAndLargeImages_ReadAsMtoolsDoes) {
    // The options vary what fixes where the data area starts: cluster size, root entries, FAT
    // width and number of FATs. With "-f 1" the root directory follows the first FAT directly.
    struct Case {
        const char* what;
        std::string mkfs;
        int kilobytes;
    } cases[] = {
        {"160 KB", "-F 12", 160},
        {"360 KB", "-F 12", 360},
        {"720 KB", "-F 12", 720},
        {"1.2 MB", "-F 12", 1200},
        {"1.44 MB", "-F 12", 1440},
        {"2.88 MB", "-F 12", 2880},
        {"DMF 1.68 MB", "-F 12 -g 2/21 -s 4 -r 16", 1680},
        {"16 MB FAT12", "-F 12", 16384},
        {"32 MB FAT16", "-F 16", 32768},
        {"one FAT copy", "-F 12 -f 1", 1440},
    };
    for (const Case& k : cases) {
        // The file's text names its own format, so a read from the wrong place cannot match.
        make(k.mkfs + " -n DISK", k.kilobytes,
             "printf 'data of %s' '" + std::string(k.what) +
                 "' > f; mcopy -i \"$IMG\" f ::/F.TXT; mmd -i \"$IMG\" ::/D");
        long long free_bytes = -1;
        mdir(image, "/", &free_bytes);
        mount();
        EXPECT_EQ(get("A:\\F.TXT"), std::string("data of ") + k.what) << k.what;
        // 0x3F sets all six attribute bits, so the three entries are the label DISK, F.TXT and the
        // folder D.
        EXPECT_EQ(find_all("A:\\*.*", 0x3F).size(), 3u) << k.what;
        DosFreeSpace space;
        ASSERT_EQ(dos_free_space(1, &space), 0) << k.what;
        EXPECT_EQ(static_cast<long long>(space.available_clusters) * space.sectors_per_cluster * space.bytes_per_sector,
                  free_bytes)
            << k.what;
        release();
    }
}

// Partition entries are 16 bytes from 0x1BE on, so 0x1CE is the second and 0x1DE the third; the
// type is at +4, the first sector at +8 and the sector count at +12. The FAT16 entry starts at
// sector 0x800, 2048 * 512 = 1 MB, where part.img was appended, and has 0xA000 sectors, the 20480
// KB of that image.
TEST_F(FatDrive, Formats_HardDiskImage_ServesItsFirstFatPartition) {
    // An MBR with an empty entry, a Linux partition and then a FAT16 one at 1 MB.
    fat_sh("cd '" + dir.path +
           "'; mkfs.fat -C -F 16 -n PART part.img 20480 >/dev/null; printf inside > f;"
           "mcopy -i part.img f ::/IN.TXT; head -c 1048576 /dev/zero > disk.img; cat part.img >> disk.img;"
           "printf '\\x83' | dd of=disk.img bs=1 seek=$((0x1CE+4)) conv=notrunc status=none;"
           "printf '\\x01' | dd of=disk.img bs=1 seek=$((0x1CE+8)) conv=notrunc status=none;"
           "printf '\\x06' | dd of=disk.img bs=1 seek=$((0x1DE+4)) conv=notrunc status=none;"
           "printf '\\x00\\x08\\x00\\x00\\x00\\xA0\\x00\\x00' | dd of=disk.img bs=1 seek=$((0x1DE+8)) conv=notrunc "
           "status=none;"
           "printf '\\x55\\xAA' | dd of=disk.img bs=1 seek=510 conv=notrunc status=none");
    mount(dir.path + "/disk.img");
    EXPECT_EQ(get("A:\\IN.TXT"), "inside");
    std::vector<DosFindData> label = find_all("A:\\*.*", DOS_ATTR_VOLUME);
    ASSERT_EQ(label.size(), 1u);
    EXPECT_STREQ(label[0].name, "PART");
}

TEST_F(FatDrive, Formats_DiskettesWithoutParameterBlock_ReadByMediaByte) {
    // The options spell out one head, eight sectors per track, 64 root entries and two FATs. The
    // next command zeroes bytes 3 to 61, parameter block included, which leaves the 0xFE media
    // byte at the start of the FAT to tell the layout.
    make("-F 12 -M 0xFE -s 1 -r 64 -f 2 -R 1 -g 1/8", 160, "printf old > f; mcopy -i \"$IMG\" f ::/OLD.TXT");
    // DOS 1.x wrote no parameter block: only the boot code.
    fat_sh("dd if=/dev/zero of='" + image + "' bs=1 seek=3 count=59 conv=notrunc status=none");
    mount();
    EXPECT_EQ(get("A:\\OLD.TXT"), "old");
}

TEST_F(FatDrive, Formats_Fat32ExfatAndUnknown_GiveGeneralFailure) {
    // The random image has exactly the size of a 360 KB diskette, so size alone must not be enough
    // to accept it. The last case clears only bytes 11 to 35 and leaves the FATs intact, yet has
    // to fail as well.
    struct Case {
        const char* what;
        std::string script;
    } cases[] = {
        {"FAT32", "mkfs.fat -C -F 32 \"$IMG\" 40000 >/dev/null"},
        {"exFAT",
         "head -c 1048576 /dev/zero > \"$IMG\"; printf '\\xEB\\x76\\x90EXFAT   ' | dd of=\"$IMG\" conv=notrunc "
         "status=none"},
        {"random", "head -c 368640 /dev/urandom > \"$IMG\""},
        {"empty", ": > \"$IMG\""},
        {"zero parameter block",
         "mkfs.fat -C \"$IMG\" 1440 >/dev/null; dd if=/dev/zero of=\"$IMG\" bs=1 seek=11 count=25 conv=notrunc "
         "status=none"},
    };
    for (const Case& k : cases) {
        // The old file goes first because mkfs.fat -C refuses to create an image that already
        // exists.
        fat_sh("IMG='" + image + "'; rm -f \"$IMG\"; " + k.script);
        mount();
        // Answers the critical error with Fail, so the service returns error 31. The log must then
        // hold a single code: one failed access, asked about once.
        CriticalLog::install({DOS_CRITICAL_FAIL});
        EXPECT_EQ(get("A:\\X.TXT"), "<error 31>") << k.what;
        EXPECT_EQ(CriticalLog::codes, std::vector<int>{DOS_CRIT_GENERAL_FAILURE}) << k.what;
        release();
    }
}

TEST_F(FatDrive, Reads_TreeListing_FatOnceAndEachDirectorySectorOncePerSearch) {
    // Folders of several sectors (60 entries), two levels deep, on FAT12 and FAT16.
    const char* tree = R"(
mkdir -p t/ONE/TWO; for f in $(seq 1 60); do printf $f > t/ONE/F$f.TXT; printf $f > t/ONE/TWO/G$f.TXT; done
mcopy -s -i "$IMG" t/ONE ::/
)";
    for (const char* mkfs : {"", "-F 16"}) {
        make(mkfs, mkfs[0] ? 32768 : 1440, tree);
        // The -v keeps od from folding repeated lines into "*", which would break the count of 512
        // numbers.
        std::string boot = fat_sh("head -c 512 '" + image + "' | od -An -tu1 -v");
        std::istringstream numbers(boot);
        // The extra parentheses keep this from being parsed as a function declaration.
        std::vector<unsigned> b((std::istream_iterator<unsigned>(numbers)), std::istream_iterator<unsigned>());
        ASSERT_EQ(b.size(), 512u);
        // Little-endian fields of the boot sector: reserved sectors at 14, number of FATs at 16,
        // sectors per FAT at 22. On 1.44 MB that is 1 and 1 + 2 * 9 = 19, so sectors 1 to 18 are
        // the FATs.
        const unsigned fat_start = b[14] | b[15] << 8, fat_end = fat_start + b[16] * (b[22] | b[23] << 8);
        mount();
        std::vector<FatHostRead> log;
        fat_record_reads(&log);
        DosFreeSpace space;
        ASSERT_EQ(dos_free_space(1, &space), 0);  // mounts: the boot sector and the FAT
        size_t mount_reads = log.size();
        int searches = 0;
        // ONE comes twice to show that a repeated search goes back to the image.
        for (const char* folder : {"A:\\", "A:\\ONE\\", "A:\\ONE\\TWO\\", "A:\\ONE\\"}) {
            log.clear();
            // 0x37 is every attribute bit except the volume label.
            std::vector<DosFindData> found = find_all(std::string(folder) + "*.*", 0x37);
            ASSERT_FALSE(found.empty()) << folder;
            // Without this the checks per sector would pass trivially on an empty log.
            EXPECT_FALSE(log.empty()) << "the directory is read at each search";
            // Splits each read into sectors: 1024 bytes at offset 9728 count for sectors 19 and
            // 20.
            std::map<uint64_t, int> per_sector;
            for (const FatHostRead& read : log)
                for (uint64_t sector = read.offset / 512; sector * 512 < read.offset + read.bytes; ++sector)
                    ++per_sector[sector];
            for (const auto& [sector, count] : per_sector) {
                EXPECT_EQ(count, 1) << mkfs << " " << folder << " sector " << sector;
                EXPECT_FALSE(sector >= fat_start && sector < fat_end) << "the FAT is read again: " << sector;
            }
            ++searches;
        }
        EXPECT_EQ(searches, 4);
        EXPECT_LE(mount_reads, 3u) << mkfs;
        // Recording has to stop before log goes out of scope, as the recorder was given its
        // address.
        fat_record_reads(nullptr);
        release();
    }
}
