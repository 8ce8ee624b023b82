// Damaged and hostile images: DOS errors and critical errors, never a crash,
// a hang or a read outside the image.  The fuzz corpus of the FAT reader is
// replayed here too, with damaged variants.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "fuzz/fat_fuzz_entry.h"
#include "tests/platform/fat_fixture.h"

namespace {

// The 1.44 MB layout mkfs.fat gives: FATs at sectors 1 and 10, the root at
// 19, cluster 2 at sector 33, one sector per cluster.
constexpr size_t SECTOR = 512;
// Byte offsets, not sector numbers: the root is at 19 * 512 = 9728 and cluster 2 at 16896. Cluster
// n starts at DATA + (n - 2) * SECTOR, so SUB in cluster 13 lies at 22528.
constexpr size_t FAT1 = 1 * SECTOR, FAT2 = 10 * SECTOR, ROOT = 19 * SECTOR, DATA = 33 * SECTOR;

struct Image {
    std::vector<uint8_t> bytes;
    // FAT12 packs two 12-bit entries into three bytes, so neighbours share a byte and the other
    // one's nibble has to be kept. For cluster 3 and 0xF00 the offset is 3 + 1 = 4: byte 4 keeps
    // its low nibble, which belongs to cluster 2, and byte 5 becomes 0xF0. Both copies are changed
    // alike, so they never disagree.
    void set_fat(uint32_t cluster, uint32_t value) {
        for (size_t fat : {FAT1, FAT2}) {
            size_t at = fat + cluster + cluster / 2;
            if (cluster & 1) {
                bytes[at] = static_cast<uint8_t>((bytes[at] & 0x0F) | (value << 4 & 0xF0));
                bytes[at + 1] = static_cast<uint8_t>(value >> 4);
            } else {
                bytes[at] = static_cast<uint8_t>(value & 0xFF);
                bytes[at + 1] = static_cast<uint8_t>((bytes[at + 1] & 0xF0) | (value >> 8 & 0x0F));
            }
        }
    }
    // The directory entry with this 11-byte name, in the root or in the
    // sub-directory's first cluster.
    size_t entry(const char* name11) {
        // Steps through the root and on through clusters 2 to 21, which takes in SUB's. A name
        // that is not found fails the test without stopping it, and the caller then patches from
        // offset 0 of its copy.
        for (size_t at = ROOT; at + 32 <= bytes.size() && at < DATA + 20 * SECTOR; at += 32)
            if (std::memcmp(&bytes[at], name11, 11) == 0) return at;
        ADD_FAILURE() << "no entry " << name11;
        return 0;
    }
    void put16(size_t at, uint32_t value) {
        bytes[at] = static_cast<uint8_t>(value);
        bytes[at + 1] = static_cast<uint8_t>(value >> 8);
    }
    void put32(size_t at, uint32_t value) {
        put16(at, value & 0xFFFF);
        put16(at + 2, value >> 16);
    }
};

}  // namespace

// The image is built once and kept in memory; each case damages a copy, writes it over the file,
// mounts and walks it, reads the file it names, if any, and then tries to write.
TEST_F(FatDrive, DamagedImages_GiveErrorsAndEnd) {
    // A.TXT: clusters 2-11; B.TXT: 12; SUB: 13; SUB\IN.TXT: 14.
    make("", 1440,
         "head -c 5000 /dev/zero | tr '\\0' a > a; printf hello > b; mcopy -i \"$IMG\" a ::/A.TXT;"
         "mcopy -i \"$IMG\" b ::/B.TXT; mmd -i \"$IMG\" ::/SUB; mcopy -i \"$IMG\" b ::/SUB/IN.TXT");
    std::ifstream in(image, std::ios::binary);
    const std::vector<uint8_t> clean((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(clean.size(), 1440u * 1024);

    struct Case {
        const char* what;
        std::function<void(Image&)> damage;
        std::vector<int> critical;  // codes asked on the first find-first
        const char* file;           // read afterwards ("" none)
        // Clusters reached times 512, cut at the size in the entry. The loop 2, 3, 4, 2 still
        // fills A.TXT's 5000 bytes; a bad link in cluster 3 leaves 2 * 512 = 1024; a size of
        // 1000000 gives all 10 clusters, 5000 letters and 120 zero bytes of slack.
        std::string expect;         // what the read gives
    } cases[] = {
        {"bytes per sector zero", [](Image& i) { i.put16(11, 0); }, {DOS_CRIT_GENERAL_FAILURE}, "", ""},
        {"sectors per cluster 3", [](Image& i) { i.bytes[13] = 3; }, {DOS_CRIT_GENERAL_FAILURE}, "", ""},
        {"root entries absurd", [](Image& i) { i.put16(17, 0xFFFF); }, {DOS_CRIT_GENERAL_FAILURE}, "", ""},
        {"total sectors beyond the image", [](Image& i) { i.put16(19, 0xFFFF); }, {DOS_CRIT_GENERAL_FAILURE}, "", ""},
        {"no FAT copies", [](Image& i) { i.bytes[16] = 0; }, {DOS_CRIT_GENERAL_FAILURE}, "", ""},
        {"255 FAT copies", [](Image& i) { i.bytes[16] = 255; }, {DOS_CRIT_GENERAL_FAILURE}, "", ""},
        {"3 FAT copies", [](Image& i) { i.bytes[16] = 3; }, {DOS_CRIT_GENERAL_FAILURE}, "", ""},
        {"1024-byte sectors on a diskette", [](Image& i) { i.put16(11, 1024); }, {DOS_CRIT_GENERAL_FAILURE}, "", ""},
        {"2048-byte sectors on a diskette", [](Image& i) { i.put16(11, 2048); }, {DOS_CRIT_GENERAL_FAILURE}, "", ""},
        {"4096-byte sectors on a diskette", [](Image& i) { i.put16(11, 4096); }, {DOS_CRIT_GENERAL_FAILURE}, "", ""},
        {"no reserved sectors", [](Image& i) { i.put16(14, 0); }, {DOS_CRIT_GENERAL_FAILURE}, "", ""},
        {"FAT too small for the clusters", [](Image& i) { i.put16(22, 1); }, {DOS_CRIT_GENERAL_FAILURE}, "", ""},
        {"looping chain", [](Image& i) { i.set_fat(4, 2); }, {}, "A:\\A.TXT", std::string(5000, 'a')},
        {"chain past the end", [](Image& i) { i.set_fat(3, 0xF00); }, {}, "A:\\A.TXT", std::string(1024, 'a')},
        {"chain into a free cluster", [](Image& i) { i.set_fat(2, 0); }, {}, "A:\\A.TXT", std::string(512, 'a')},
        {"cross-linked files", [](Image& i) { i.put16(i.entry("B       TXT") + 26, 2); }, {}, "A:\\B.TXT", "aaaaa"},
        {"size beyond the chain",
         [](Image& i) { i.put32(i.entry("A       TXT") + 28, 1000000); },
         {},
         "A:\\A.TXT",
         std::string(5000, 'a') + std::string(120, '\0')},
        {"first cluster beyond the volume",
         [](Image& i) { i.put16(i.entry("B       TXT") + 26, 0xFF0); },
         {},
         "A:\\B.TXT",
         ""},
        {"directory containing itself",
         [](Image& i) {
             // Attribute 0x10 turns IN.TXT into a directory whose first cluster is 13, SUB's own.
             // SUB\IN.TXT is then SUB again, however often it is repeated, and B.TXT is not in it.
             size_t at = i.entry("IN      TXT");
             i.bytes[at + 11] = 0x10;
             i.put16(at + 26, 13);
         },
         {},
         "A:\\SUB\\IN.TXT\\IN.TXT\\IN.TXT\\B.TXT",
         "<error 2>"},
        {"directory chain looping", [](Image& i) { i.set_fat(13, 13); }, {}, "A:\\SUB\\IN.TXT", "hello"},
        {"control bytes in a name",
         [](Image& i) { i.bytes[i.entry("B       TXT")] = 0x01; },
         {},
         "A:\\B.TXT",
         "<error 2>"},
        {"image cut short", [](Image& i) { i.bytes.resize(DATA + 4 * SECTOR); }, {}, "A:\\A.TXT", "<error 27>"},
    };
    for (const Case& k : cases) {
        Image damaged{clean};
        k.damage(damaged);
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before mount. Truncating matters for the case that shortens the image.
        std::ofstream(image, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(damaged.bytes.data()),
                   static_cast<std::streamsize>(damaged.bytes.size()));
        mount();
        // Must follow mount, which clears the handler. With an empty list each question is
        // answered Fail.
        CriticalLog::install();
        FatWalkStats stats;
        fat_fuzz_walk("A:\\", 0, &stats);
        // Compares only as many codes as the case lists, since the walk may ask more than once; a
        // shorter log gives a shorter vector and so a mismatch.
        EXPECT_EQ(std::vector<int>(CriticalLog::codes.begin(),
                                   CriticalLog::codes.begin() + std::min(CriticalLog::codes.size(), k.critical.size())),
                  k.critical)
            << k.what;
        if (k.critical.empty()) {
            EXPECT_GE(stats.folders, 2) << k.what;
        }
        // An empty name skips the read, an empty expect does not: B.TXT with its first cluster
        // beyond the volume must read as no bytes.
        if (*k.file) {
            EXPECT_EQ(get(k.file), k.expect) << k.what;
        }
        // Writing on it ends too.
        put("A:\\NEW.TXT", "new");
        dos_mkdir("A:\\NEWDIR");
        release();
    }
}

TEST(FatFuzzReplay, CorpusAndDamagedVariants_EndWithoutCrash) {
    const char* source = std::getenv("ZORBEL_SOURCE_DIR");
    std::filesystem::path corpus = std::filesystem::path(source ? source : "..") / "fuzz/corpus/fat";
    // Stops here on a wrong folder, before directory_iterator would throw.
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    int variants = std::getenv("ZORBEL_LONG") ? 1500 : 25;
    int files = 0;
    // The fixed seed gives the same numbers on every run, so the same files in the same listing
    // order give the same variants.
    std::mt19937 random(13);
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fat_fuzz_one(bytes.data(), bytes.size());
        for (int v = 0; v < variants && bytes.size() > 64; ++v) {
            std::vector<uint8_t> damaged = bytes;
            int flips = 1 + static_cast<int>(random() % 16);
            // Mostly the boot sector, the FATs and the root, where the numbers are.
            size_t span = std::min<size_t>(damaged.size(), 20 * SECTOR);
            // Positions may repeat and a byte may get the value it had, so flips is an upper limit
            // on the bytes changed.
            for (int f = 0; f < flips; ++f) damaged[random() % span] = static_cast<uint8_t>(random());
            fat_fuzz_one(damaged.data(), damaged.size());
        }
        ++files;
    }
    // Keeps an empty corpus folder from passing as a success.
    EXPECT_GE(files, 3);
}
