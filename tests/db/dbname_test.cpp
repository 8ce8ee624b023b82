/*
 * Turns names as a user might type them into full paths and compares the results with the expected
 * ones. The fixture makes a directory and changes into it, since relative names are resolved
 * against the current directory, and the path functions then write into a buffer of the caller's.
 * A null result stands for refusal and is compared as the text "<null>". The last test goes
 * through the database itself, to show that two spellings of a name meet in one file.
 */
#include "db/dbname.h"

#include <cstring>

#include "platform/dos/dos.h"

#include "tests/db/database_fixture.h"

struct DbName : DatabaseFixture {
    // Takes a path from the root with its leading backslash. "\A\B" becomes "A/B" on the host, and
    // writing KEEP there makes the directory exist before the change into it; for "\" nothing has
    // to be made.
    void enter(const std::string& directory) {
        std::string host = directory.substr(1);
        for (char& c : host)
            if (c == '\\') c = '/';
        if (!host.empty()) dir.write_file(host + "/KEEP", "");
        ASSERT_EQ(dos_chdir(("C:" + directory).c_str()), DOSERR_NONE);
    }
    // Works on a copy because the path functions take a writable string.
    std::string data_path(const std::string& name) {
        std::string copy = name;
        char out[DB_PATH_SIZE];
        return db_data_path(copy.data(), out, sizeof out) ? out : "<null>";
    }
};

TEST_F(DbName, MakePath_NamesAndCurrentDirectory_GiveFullUpperCasePaths) {
    // From \A\B, "..\X" drops B and gives C:\A\X, while from the root there is nothing to drop and
    // the name is refused. Nine characters before the dot or four after it are refused too, not
    // cut short.
    struct Case {
        std::string cwd;
        std::string name;
        std::string path;  // of db_make_path, "<null>" when it fails
    } cases[] = {
        {"\\DATA", "zorbel", "C:\\DATA\\ZORBEL"},
        {"\\DATA", "c:/zorbel/zorbel", "C:\\ZORBEL\\ZORBEL"},
        {"\\A\\B", "..\\X", "C:\\A\\X"},
        {"\\", "..\\X", "<null>"},
        {"\\A\\B", ".\\..\\..\\y.z", "C:\\Y.Z"},
        {"\\DATA", "catalog.dat", "C:\\DATA\\CATALOG.DAT"},
        {"\\DATA", "notes.text", "<null>"},
        {"\\DATA", "ninechars", "<null>"},
        {"\\DATA", "eightchr.abc", "C:\\DATA\\EIGHTCHR.ABC"},
        {"\\DATA", "x:zorbel", "<null>"},
        {"\\DATA", "cc:zorbel", "<null>"},
        // 64 characters of directory as given; 63 pass.
        {"\\DATA", "\\" + std::string(62, 'D') + "\\Z", "<null>"},
        {"\\DATA", "\\" + std::string(61, 'D') + "\\Z", "C:\\" + std::string(61, 'D') + "\\Z"},
    };
    for (const Case& c : cases) {
        enter(c.cwd);
        std::string name = c.name;
        char out[DB_PATH_SIZE];
        const char* made = db_make_path(name.data(), out, sizeof out);
        EXPECT_EQ(made ? std::string(made) : "<null>", c.path) << c.cwd << " " << c.name;
    }
}

TEST_F(DbName, MakePath_SlashName_RewritesCallersStringInPlace) {
    // The caller's string gets its slashes turned but keeps its lower case; only the path written
    // to the buffer is in capitals.
    char name[] = "c:/zorbel/zorbel";
    char out[DB_PATH_SIZE];
    ASSERT_NE(db_make_path(name, out, sizeof out), nullptr);
    EXPECT_STREQ(name, "c:\\zorbel\\zorbel");
}

TEST_F(DbName, DataAndIndexPaths_SetTheirExtensions) {
    enter("\\DATA");
    EXPECT_EQ(data_path("zorbel"), "C:\\DATA\\ZORBEL.DB");
    std::string name = "zorbel";
    char out[DB_PATH_SIZE];
    ASSERT_NE(db_index_path(name.data(), out, sizeof out), nullptr);
    EXPECT_STREQ(out, "C:\\DATA\\ZORBEL.IDX");
    EXPECT_EQ(data_path("catalog.dat"), "C:\\DATA\\CATALOG.DB");
    // C:\DATA\ZORBEL takes 14 characters and a terminator, so 10 bytes must give null, not a
    // shortened path.
    char small[10];
    std::string other = "zorbel";
    EXPECT_EQ(db_make_path(other.data(), small, sizeof small), nullptr);
}

TEST_F(DbName, OpenOtherCase_WhileOpen_FailsWithOpenError) {
    Values fields{"a"};
    DbHandle* db = db_create("ZORBEL", 0, fields.get());
    ASSERT_NE(db, nullptr);
    // The refused second open must leave the first handle usable, which the close below confirms.
    EXPECT_EQ(db_open("zorbel"), nullptr);
    EXPECT_EQ(DbError, DBERR_OPEN);
    EXPECT_EQ(db_close(db), 1);
}
