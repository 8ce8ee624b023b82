/*
 * Checks how DOS 8.3 names map to the host files of a folder drive: aliases for host names that do
 * not fit, names that are cut or refused, and paths or links that lead out of the drive. Most
 * tests fill the folder directly on the host, call the DOS services, then compare their results or
 * what lies on the host. Pointing C: at another folder takes a change of settings followed by
 * apply().
 */
#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/dos_files_internal.h"

#include "tests/platform/dos_fixture.h"

using DosNames = DosDrives;

namespace {

// Host name -> DOS name of every entry of C:\ as a full search lists it.
std::map<std::string, std::string> dos_names_by_content(const char* pattern) {
    // Key and value are both the found DOS name, so the map is a sorted set: the order the search
    // gave is lost and a name listed twice counts once. A search that cannot start gives an empty
    // map.
    std::map<std::string, std::string> names;
    DosFindData found;
    for (int error = dos_find_first(pattern, 0x3F & ~DOS_ATTR_VOLUME, &found); error == 0;
         error = dos_find_next(&found))
        names[found.name] = found.name;
    return names;
}

// README.TXT is valid as it stands and keeps its name, so readme.txt, which folds to the same
// letters, has to take an alias; x has no such rival and is simply X.
const char* const kAliasHostNames[] = {
    "readme.txt",
    "README.TXT",
    "Long File Name.text",
    "longfile.html",
    ".bashrc",
    "a.b.c",
    "\xe6\x97\xa5\xe6\x9c\xac.txt",
    "x",
    "trailing.",
    "with space.txt",
    "ninechars",
};
// Entry i is the name expected for entry i above. Long File Name.text loses its spaces, keeps six
// letters before ~1 and three of the extension: LONGFI~1.TEX. longfile.html also gets ~1 because
// its extension makes the full name differ. In a.b.c only the last dot starts the extension,
// giving AB~1.C, and each of the two non-ASCII characters becomes one underscore.
const char* const kAliasDosNames[] = {
    "README~1.TXT", "README.TXT", "LONGFI~1.TEX", "LONGFI~1.HTM", "BASHRC~1", "AB~1.C",
    "__~1.TXT",     "X",          "TRAILI~1",     "WITHSP~1.TXT", "NINECH~1",
};

}  // namespace

TEST_F(DosNames, HostNames_NotValid83_GetStableAliasesThatOpenThem) {
    static_assert(std::size(kAliasHostNames) == std::size(kAliasDosNames));
    for (const char* host : kAliasHostNames) drive_c.write_file(host, host);
    for (size_t i = 0; i < std::size(kAliasHostNames); ++i)
        EXPECT_EQ(dos_get(("C:\\" + std::string(kAliasDosNames[i])).c_str()), kAliasHostNames[i]) << kAliasDosNames[i];
    // The same folder made in the opposite order gives the same aliases.
    TempDir other;
    for (size_t i = std::size(kAliasHostNames); i-- > 0;) other.write_file(kAliasHostNames[i], kAliasHostNames[i]);
    std::map<std::string, std::string> first = dos_names_by_content("C:\\*.*");
    settings.drive_root[2] = other.path;
    apply();
    EXPECT_EQ(dos_names_by_content("C:\\*.*"), first);
    // Since the map folds equal names together, a full count means that no two files share a DOS
    // name.
    EXPECT_EQ(first.size(), std::size(kAliasHostNames));
}

TEST_F(DosNames, Lookup_AnyCaseAndSeparator_FindsTheHostFile) {
    drive_c.write_file("Sub Dir/Data.Db", "found");
    for (const char* path : {"C:\\SUBDIR~1\\DATA.DB", "c:\\subdir~1\\data.db", "C:/SubDir~1/Data.DB",
                             "subdir~1\\data.db", "C:\\SUBDIR~1\\.\\DATA.DB", "C:\\SUBDIR~1\\..\\SUBDIR~1\\DATA.DB"})
        EXPECT_EQ(dos_get(path), "found") << path;
}

TEST_F(DosNames, LongComponents_AreCutTo83AsDosDoes) {
    drive_c.write_file("NOTES.TEX", "notes");
    EXPECT_EQ(dos_get("C:\\NOTES.TEXT"), "notes");
    // A new file gets the cut name NINECHAR.TEX on the host, not an alias with ~1: aliases are for
    // host names that are already there.
    ASSERT_EQ(dos_put("C:\\NINECHARS.TEXT", "nine"), 0);
    EXPECT_TRUE(drive_c.exists("NINECHAR.TEX"));
    EXPECT_EQ(dos_get("C:\\NINECHAR.TEX"), "nine");
    std::string name;
    EXPECT_EQ(dosfs_normalize_component("verylongname.extension", &name), DOSFS_NAME_OK);
    EXPECT_EQ(name, "VERYLONG.EXT");
}

TEST_F(DosNames, InvalidNames_AreRefusedWithoutTouchingTheHost) {
    struct Case {
        const char* path;
        int create_error;
    };
    const Case cases[] = {
        {"C:\\A.B.C", DOSERR_PATH_NOT_FOUND},     {"C:\\BAD|NAME", DOSERR_PATH_NOT_FOUND},
        {"C:\\.TXT", DOSERR_PATH_NOT_FOUND},      {"C:\\SP ACE", DOSERR_PATH_NOT_FOUND},
        {"C:\\WILD*.TXT", DOSERR_PATH_NOT_FOUND}, {"C:\\\\DOUBLE", DOSERR_PATH_NOT_FOUND},
        {"C:\\BELL\x07", DOSERR_PATH_NOT_FOUND},  {"C:", DOSERR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        int handle = -1;
        EXPECT_EQ(dos_create(c.path, 0, &handle), c.create_error) << c.path;
    }
    // 130 letters in one component would be cut to eight like NINECHARS above, so the refusal here
    // comes from the length of the path.
    std::string long_path = "C:\\" + std::string(130, 'A');
    int handle = -1;
    EXPECT_EQ(dos_create(long_path.c_str(), 0, &handle), DOSERR_PATH_NOT_FOUND);
    EXPECT_TRUE(std::filesystem::is_empty(drive_c.path));
}

TEST_F(DosNames, ParentOfRoot_IsRefusedEverywhere) {
    TempDir outside;
    outside.write_file("SECRET.TXT", "secret");
    drive_c.write_file("SUB/FILE", "f");
    std::string escape = std::string("C:\\..\\") + std::filesystem::path(outside.path).filename().string();
    int handle = -1;
    uint8_t attributes = 0;
    DosFindData found;
    EXPECT_EQ(dos_chdir("C:\\.."), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_chdir(".."), DOSERR_PATH_NOT_FOUND);
    // The first .. comes back to the root and the second would leave it, so the path fails
    // although it starts inside the drive.
    EXPECT_EQ(dos_open("C:\\SUB\\..\\..\\SECRET.TXT", DOS_OPEN_READ, &handle), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_create("..\\NEW.TXT", 0, &handle), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_get_attributes((escape + "\\SECRET.TXT").c_str(), &attributes), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_find_first("C:\\..\\*.*", 0x3F, &found), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_mkdir("C:\\SUB\\..\\..\\X"), DOSERR_PATH_NOT_FOUND);
    ASSERT_EQ(dos_chdir("C:\\SUB"), 0);
    EXPECT_EQ(dos_get("..\\SUB\\FILE"), "f");
    EXPECT_EQ(dos_open("..\\..\\SECRET.TXT", DOS_OPEN_READ, &handle), DOSERR_PATH_NOT_FOUND);
}

TEST_F(DosNames, SymlinksLeadingOut_AreInvisibleAndUnreachable) {
    TempDir outside;
    outside.write_file("SECRET.TXT", "secret");
    outside.write_file("DIR/INNER.TXT", "inner");
    drive_c.write_file("REAL/FILE.TXT", "inside");
    ASSERT_EQ(symlink((outside.path + "/SECRET.TXT").c_str(), (drive_c.path + "/OUTFILE").c_str()), 0);
    ASSERT_EQ(symlink((outside.path + "/DIR").c_str(), (drive_c.path + "/OUTDIR").c_str()), 0);
    // Seen from REAL, ../.. is the parent of the drive's folder, so this link leaves the drive
    // without an absolute target.
    ASSERT_EQ(symlink("../..", (drive_c.path + "/REAL/UP").c_str()), 0);
    ASSERT_EQ(symlink("REAL", (drive_c.path + "/INLINK").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (drive_c.path + "/BROKEN").c_str()), 0);
    int handle = -1;
    // A hidden link as the last component counts as a missing file; as a folder on the way it
    // makes the path invalid.
    EXPECT_EQ(dos_open("C:\\OUTFILE", DOS_OPEN_READ, &handle), DOSERR_FILE_NOT_FOUND);
    EXPECT_EQ(dos_chdir("C:\\OUTDIR"), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_open("C:\\OUTDIR\\INNER.TXT", DOS_OPEN_READ, &handle), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_chdir("C:\\REAL\\UP"), DOSERR_PATH_NOT_FOUND);
    // The host name is taken by the hidden link: nothing is written through it.
    EXPECT_EQ(dos_create("C:\\OUTFILE", 0, &handle), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(dos_rename("C:\\REAL\\FILE.TXT", "C:\\OUTFILE"), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(dos_mkdir("C:\\OUTDIR"), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(outside.read_file("SECRET.TXT"), "secret");
    // A link that stays inside the drive works like the folder it names.
    EXPECT_EQ(dos_get("C:\\INLINK\\FILE.TXT"), "inside");
    std::map<std::string, std::string> listed = dos_names_by_content("C:\\*.*");
    std::vector<std::string> names;
    for (const auto& [name, unused] : listed) names.push_back(name);
    // OUTFILE, OUTDIR and BROKEN are left out; UP lies in REAL and not in the root. The map has
    // sorted the names, so the order is fixed.
    EXPECT_EQ(names, (std::vector<std::string>{"INLINK", "REAL"}));
}

TEST_F(DosNames, DosDirectoryOfHost_LongHostFolders_UseTheirAliases) {
    drive_c.write_file("My Project/sub/file", "");
    std::string dos_dir;
    ASSERT_TRUE(dosfs_dos_directory_of_host(2, drive_c.path + "/My Project/sub", &dos_dir));
    EXPECT_EQ(dos_dir, "\\MYPROJ~1\\SUB");
    ASSERT_TRUE(dosfs_dos_directory_of_host(2, drive_c.path, &dos_dir));
    EXPECT_EQ(dos_dir, "\\");
    EXPECT_FALSE(dosfs_dos_directory_of_host(2, drive_a.path, &dos_dir));
}

// The names of a folder are kept between calls; whatever another program
// does to the folder meanwhile (make, delete, rename, put another folder in
// its place) is seen at the very next call, even within the same moment.
TEST_F(DosNames, KeptNames_FolderChangedByAnotherProgram_SeenAtTheNextCall) {
    ASSERT_EQ(dos_put("C:\\A.TXT", "a"), 0);
    ASSERT_EQ(dos_mkdir("C:\\SUB"), 0);
    ASSERT_EQ(dos_put("C:\\SUB\\X.TXT", "x"), 0);
    EXPECT_EQ(dos_get("C:\\A.TXT"), "a");

    drive_c.write_file("Long Name.txt", "long");
    EXPECT_EQ(dos_get("C:\\LONGNA~1.TXT"), "long");
    std::filesystem::remove(drive_c.path + "/A.TXT");
    EXPECT_EQ(dos_get("C:\\A.TXT"), "<error 2>");
    std::filesystem::rename(drive_c.path + "/Long Name.txt", drive_c.path + "/Long Other.txt");
    EXPECT_EQ(dos_get("C:\\LONGNA~1.TXT"), "<error 2>");
    EXPECT_EQ(dos_get("C:\\LONGOT~1.TXT"), "long");
    // An 8.3 name made by another program takes its own name before the aliases.
    drive_c.write_file("longot~1.txt", "mine");
    EXPECT_EQ(dos_get("C:\\LONGOT~1.TXT"), "mine");
    // The alias of Long Other.txt moves from ~1 to ~2: an alias depends on the other names in the
    // folder and can change while its file stays the same.
    EXPECT_EQ(dos_get("C:\\LONGOT~2.TXT"), "long");

    EXPECT_EQ(dos_get("C:\\SUB\\X.TXT"), "x");
    // The new SUB has the same path as the old one, so names kept by path alone would still show
    // X.TXT.
    std::filesystem::rename(drive_c.path + "/SUB", drive_c.path + "/OLD");
    std::filesystem::create_directory(drive_c.path + "/SUB");
    drive_c.write_file("SUB/Y.TXT", "y");
    EXPECT_EQ(dos_get("C:\\SUB\\X.TXT"), "<error 2>");
    EXPECT_EQ(dos_get("C:\\SUB\\Y.TXT"), "y");
    EXPECT_EQ(dos_get("C:\\OLD\\X.TXT"), "x");
    // What this program makes is there at once, next to what the other one made.
    ASSERT_EQ(dos_put("C:\\SUB\\Z.TXT", "z"), 0);
    EXPECT_EQ(dos_get("C:\\SUB\\Z.TXT"), "z");
    EXPECT_EQ(dos_get("C:\\SUB\\Y.TXT"), "y");
}

TEST_F(DosNames, HostNamesInCp437_AreTheirDosNamesBothWays) {
    // Host names are UTF-8 and DOS names CP437: Ü is the two bytes C3 9C on the host and the one
    // byte 9A in DOS.
    drive_c.write_file("M\xc3\x9cLLER.TXT", "umlaut");  // MÜLLER.TXT
    drive_c.write_file("\xcf\x83.TXT", "sigma");        // σ.TXT: E5h, a deleted mark on a diskette
    std::map<std::string, std::string> listed = dos_names_by_content("C:\\*.*");
    EXPECT_EQ(listed.count("M\x9aLLER.TXT"), 1u);
    EXPECT_EQ(listed.count("\xe5.TXT"), 1u);
    EXPECT_EQ(dos_get("C:\\M\x9aLLER.TXT"), "umlaut");
    EXPECT_EQ(dos_get("C:\\\xe5.TXT"), "sigma");
    ASSERT_EQ(dos_rename("C:\\M\x9aLLER.TXT", "C:\\\x8eRGER.TXT"), 0);
    EXPECT_EQ(drive_c.read_file("\xc3\x84RGER.TXT"), "umlaut");  // ÄRGER.TXT
    // The literal is split because a hex escape takes in every hex digit that follows: in one
    // piece, the B and E of BER would become part of the number.
    ASSERT_EQ(dos_put("C:\\\x81"
                      "BER.TXT",
                      "new"),
              0);
    EXPECT_EQ(drive_c.read_file("\xc3\xbc"
                                "BER.TXT"),
              "new");  // üBER.TXT
    ASSERT_EQ(dos_mkdir("C:\\\x94L"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(drive_c.path + "/\xc3\xb6L"));  // öL
    EXPECT_EQ(dos_delete("C:\\\xe5.TXT"), 0);
    EXPECT_FALSE(drive_c.exists("\xcf\x83.TXT"));
}
