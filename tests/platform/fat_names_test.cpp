// Names as a diskette's directory holds them: code page 437 letters (80h-FFh,
// a first byte 05h standing for E5h) are names like any other and reach every
// service; a byte no DOS name can hold ("SUB/X", "A:B") makes the entry one
// that is never offered, so nothing reaches another file through it.
#include <fstream>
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
