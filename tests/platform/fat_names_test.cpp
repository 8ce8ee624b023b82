// Names as a diskette's directory holds them: code page 437 letters (80h-FFh,
// a first byte 05h standing for E5h) are names like any other and reach every
// service; a byte no DOS name can hold ("SUB/X", "A:B") makes the entry one
// that is never offered, so nothing reaches another file through it.
#include <fstream>
#include <functional>
#include <iterator>

#include "tests/platform/fat_fixture.h"
#include "tests/support/shell.h"

using FatNames = FatDrive;

namespace {

std::vector<std::string> names_of(const std::vector<DosFindData>& found) {
    std::vector<std::string> names;
    for (const DosFindData& entry : found) names.push_back(entry.name);
    return names;
}

// The diskette: A:\SUB\X.TXT, a root entry that reads "SUB/X.TXT", one that
// reads "A:B.TXT", "M\x9aLLER.TXT" (MÜLLER) and "\x05IGMA.TXT" (σIGMA).
const char DISKETTE[] =
    "printf real > X.TXT; printf decoy > SUBXX.TXT; printf colon > AXB.TXT; printf umlaut > MXLLER.TXT;"
    "printf sigma > XIGMA.TXT; mmd -i \"$IMG\" ::/SUB; mcopy -i \"$IMG\" X.TXT ::/SUB;"
    "mcopy -i \"$IMG\" SUBXX.TXT AXB.TXT MXLLER.TXT XIGMA.TXT ::";

}  // namespace

class FatNamesOnDisk : public FatNames {
protected:
    void SetUp() override {
        make("", 1440, DISKETTE);
        fat_rename_raw(image, "SUBXX   TXT", "SUB/X   TXT");
        fat_rename_raw(image, "AXB     TXT", "A:B     TXT");
        fat_rename_raw(image, "MXLLER  TXT", "M\x9aLLER  TXT");
        fat_rename_raw(image, "XIGMA   TXT", "\x05IGMA   TXT");
        mount();
    }
};

TEST_F(FatNamesOnDisk, Find_NamesNoDosNameCanBe_AreNotOfferedCp437NamesAre) {
    EXPECT_EQ(names_of(find_all("A:\\*.*", DOS_ATTR_DIRECTORY)),
              (std::vector<std::string>{"SUB", "M\x9aLLER.TXT", "\xe5IGMA.TXT"}));
    // Asked for by the name the entry seems to have, the path reaches the real file only.
    EXPECT_EQ(get("A:\\SUB/X.TXT"), "real");
    EXPECT_EQ(get("A:\\A:B.TXT"), "<error 2>");
}

TEST_F(FatNamesOnDisk, Cp437Names_OpenCopyRenameDelete_LikeAnyName) {
    EXPECT_EQ(get("A:\\M\x9aLLER.TXT"), "umlaut");
    EXPECT_EQ(get("a:\\m\x9aller.txt"), "umlaut");
    EXPECT_EQ(get("A:\\\xe5IGMA.TXT"), "sigma");
    uint8_t attributes = 0;
    EXPECT_EQ(dos_get_attributes("A:\\\xe5IGMA.TXT", &attributes), 0);
    EXPECT_EQ(dos_rename("A:\\M\x9aLLER.TXT", "A:\\\x8eRGER.TXT"), 0);  // ÄRGER
    EXPECT_EQ(get("A:\\\x8eRGER.TXT"), "umlaut");
    EXPECT_EQ(dos_delete("A:\\\xe5IGMA.TXT"), 0);
    EXPECT_EQ(put("A:\\\xe5NEW.TXT", "made"), 0);
    EXPECT_EQ(get("A:\\\xe5NEW.TXT"), "made");
    // Onto a folder drive: the host name is the characters in UTF-8.
    EXPECT_EQ(put("C:\\\x8eRGER.TXT", get("A:\\\x8eRGER.TXT")), 0);
    EXPECT_EQ(dir.read_file("\xc3\x84RGER.TXT"), "umlaut");
    EXPECT_EQ(names_of(find_all("A:\\*.*", DOS_ATTR_DIRECTORY)),
              (std::vector<std::string>{"SUB", "\x8eRGER.TXT", "\xe5NEW.TXT"}));
    release();
    // With the two hostile names put back as they were made, nothing else is amiss.
    fat_rename_raw(image, "SUB/X   TXT", "SUBXX   TXT");
    fat_rename_raw(image, "A:B     TXT", "AXB     TXT");
    EXPECT_EQ(fsck(), "");
    // The new entry holds E5h as its stand-in 05h.
    std::ifstream in(image, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(bytes.find(std::string("\x05NEW    TXT", 11)), std::string::npos);
}

namespace {

// The long-name diskette: "A long name.txt" (two long-name parts in root
// slots 0 and 1, its entry ALONGN~1.TXT in slot 2), then "Grüße €.txt" (one
// part in slot 3, GRÜßEE~1.TXT in slot 4), then short.txt (no parts: the
// case bits say it is written small).
const char LONG_NAMES[] =
    "printf one > 'A long name.txt'; printf two > 'Gr\xc3\xbc\xc3\x9f"
    "e \xe2\x82\xac.txt'; printf three > short.txt;"
    "mcopy -i \"$IMG\" 'A long name.txt' 'Gr\xc3\xbc\xc3\x9f"
    "e \xe2\x82\xac.txt' short.txt ::";
const char LONG_ONE[] = "A long name.txt";
const char LONG_TWO[] =
    "Gr\xc3\xbc\xc3\x9f"
    "e \xe2\x82\xac.txt";
// The root directory of a 1.44 MB diskette: after the boot sector and two FATs of 9 sectors.
constexpr long ROOT_OFFSET = 19 * 512;

void patch_slot(const std::string& image, int slot, int offset, std::initializer_list<uint8_t> bytes) {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(ROOT_OFFSET + slot * 32 + offset);
    for (uint8_t b : bytes) file.put(static_cast<char>(b));
}
uint8_t slot_byte(const std::string& image, int slot, int offset) {
    std::ifstream file(image, std::ios::binary);
    file.seekg(ROOT_OFFSET + slot * 32 + offset);
    return static_cast<uint8_t>(file.get());
}

// "NAME.EXT=long name" of every entry found.
std::vector<std::string> long_names_of(const std::vector<DosFindData>& found) {
    std::vector<std::string> names;
    for (const DosFindData& entry : found) names.push_back(std::string(entry.name) + "=" + entry.long_name);
    return names;
}

}  // namespace

// Damaged or stray long-name parts name nothing: the entry keeps its 8.3
// name, and its neighbour its long name.
TEST_F(FatNames, LongNames_SoundAndDamagedParts_NamedOnlyWhenWhole) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> damage;
        std::string first;  // what the find gives for the first file
    };
    const std::string sound = std::string("ALONGN~1.TXT=") + LONG_ONE;
    const std::vector<Case> cases = {
        {"sound", [](const std::string&) {}, sound},
        {"one part's checksum",
         [](const std::string& i) { patch_slot(i, 1, 0x0D, {uint8_t(slot_byte(i, 1, 0x0D) ^ 1)}); }, "ALONGN~1.TXT="},
        {"entry renamed as DOS does",
         [](const std::string& i) {
             patch_slot(i, 2, 0, {'R', 'E', 'N', 'A', 'M', 'E', 'D', ' '});
         },
         "RENAMED.TXT="},
        {"first part not marked last", [](const std::string& i) { patch_slot(i, 0, 0, {0x02}); }, "ALONGN~1.TXT="},
        {"parts out of order", [](const std::string& i) { patch_slot(i, 1, 0, {0x03}); }, "ALONGN~1.TXT="},
        {"a part deleted", [](const std::string& i) { patch_slot(i, 0, 0, {0xE5}); }, "ALONGN~1.TXT="},
        {"part number past 20", [](const std::string& i) { patch_slot(i, 0, 0, {0x40 | 0x1F}); }, "ALONGN~1.TXT="},
        {"a control character",
         [](const std::string& i) {
             patch_slot(i, 1, 1, {0x01, 0x00});
         },
         "ALONGN~1.TXT="},
        {"a cluster in a part", [](const std::string& i) { patch_slot(i, 1, 0x1A, {0x05}); }, "ALONGN~1.TXT="},
        {"a type in a part", [](const std::string& i) { patch_slot(i, 0, 0x0C, {0x01}); }, "ALONGN~1.TXT="},
        {"half a surrogate pair",
         [](const std::string& i) {
             patch_slot(i, 1, 1, {0x00, 0xD8});
         },
         "ALONGN~1.TXT=\xef\xbf\xbd long name.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make("", 1440, LONG_NAMES);
        ASSERT_EQ(slot_byte(image, 0, 0x0B), 0x0F);  // the layout this table patches
        ASSERT_EQ(slot_byte(image, 3, 0x0B), 0x0F);
        c.damage(image);
        mount();
        EXPECT_EQ(long_names_of(find_all("A:\\*.*", 0)), (std::vector<std::string>{c.first,
                                                                                   "GR\x9a\xe1"
                                                                                   "EE~1.TXT=" +
                                                                                       std::string(LONG_TWO),
                                                                                   "SHORT.TXT="}));
        release();
    }
}

// A file written through DOS keeps the long name its parts give, in the
// directory as kept between searches too; a folder drive's host names are
// long names where they are not the 8.3 names.
TEST_F(FatNames, LongNames_EntryRewrittenAndFolderDrive_LongNameKept) {
    make("", 1440, LONG_NAMES);
    mount();
    ASSERT_EQ(find_all("A:\\*.*", 0).size(), 3u);  // the root now kept
    int handle = -1;
    ASSERT_EQ(dos_open("A:\\ALONGN~1.TXT", DOS_OPEN_WRITE, &handle), 0);
    size_t done = 0;
    ASSERT_EQ(dos_write(handle, "longer text", 11, &done), 0);
    ASSERT_EQ(dos_close(handle), 0);
    const std::vector<DosFindData> after = find_all("A:\\ALONGN~1.TXT", 0);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].size, 11u);
    EXPECT_EQ(after[0].long_name, LONG_ONE);
    release();

    dir.write_file("folder/A long name.txt", "one");
    dir.write_file("folder/readme.txt", "two");
    dir.write_file("folder/README.TXT", "three");
    mount(dir.path + "/folder");
    EXPECT_EQ(long_names_of(find_all("A:\\*.*", 0)),
              (std::vector<std::string>{"ALONGN~1.TXT=A long name.txt", "README.TXT=", "README~1.TXT=readme.txt"}));
}
