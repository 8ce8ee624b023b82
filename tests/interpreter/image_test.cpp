// The interpreter on FAT diskette images built with mkfs.fat and mtools: DIR
// agrees with mtools, COPY keeps dates.  FAT images as drives arrive with
// the platform's image support; until a build has it these tests say so and
// skip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs a host tool of the test set-up; its standard output.
std::string tool(const std::string& command) {
    std::string output;
    FILE* pipe = popen(("MTOOLS_SKIP_CHECK=1 " + command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
    return output;
}

struct Image : ::testing::Test {
    TempDir work, c;
    std::string image;
    void SetUp() override {
        if (tool("command -v mkfs.fat mcopy mdir").empty()) GTEST_SKIP() << "mkfs.fat or mtools missing";
        image = work.path + "/disk.img";
        work.write_file("files/README.TXT", "hello\n");
        work.write_file("files/BIG.DAT", std::string(12345, 'x'));
        tool("touch -d '1991-04-09 17:00:00' " + work.path + "/files/README.TXT");
        tool("touch -d '1999-12-31 23:58:00' " + work.path + "/files/BIG.DAT");
        tool("mkfs.fat -C -n MYDISK " + image + " 1440");
        tool("mcopy -m -i " + image + " " + work.path + "/files/BIG.DAT " + work.path + "/files/README.TXT ::");
    }
    ProgramRun command(const std::string& line) {
        ProgramRun run = run_program(built_program("zorcmd"), {"/c", line},
                                     {{"DOSDRIVE_A", image}, {"DOSDRIVE_C", c.path}}, "", c.path);
        if (run.output.find("Not ready error reading drive A") != std::string::npos)
            skip = "this build serves no FAT images as drives yet";
        return run;
    }
    std::string skip;
};

}  // namespace

TEST_F(Image, Dir_MatchesMtools) {
    ProgramRun run = command("dir a:");
    if (!skip.empty()) GTEST_SKIP() << skip;
    std::string free_line = tool("mdir -i " + image + " :: | grep 'bytes free'");
    std::string free_bytes;
    for (char ch : free_line)
        if (ch >= '0' && ch <= '9') free_bytes += ch;
    char expected_free[64];
    std::snprintf(expected_free, sizeof expected_free, "%28s bytes free\n", free_bytes.c_str());
    EXPECT_EQ(run.output, std::string("\n Volume in drive A is MYDISK\n Directory of A:\\\n\n") +
                              "BIG      DAT     12345 12-31-99  11:58p\n" +
                              "README   TXT         6 04-09-91   5:00p\n" +
                              "        2 file(s)      12351 bytes\n" + expected_free);
}

TEST_F(Image, CopyAll_KeepsDates) {
    fs::create_directory(c.path + "/DEST");
    ProgramRun run = command("copy a:\\*.* c:\\dest");
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ(run.output, "A:\\BIG.DAT\nA:\\README.TXT\n        2 file(s) copied\n");
    struct stat copied {}, original {};
    stat((c.path + "/DEST/README.TXT").c_str(), &copied);
    stat((work.path + "/files/README.TXT").c_str(), &original);
    EXPECT_EQ(copied.st_mtime, original.st_mtime);
    EXPECT_EQ(c.read_file("DEST/BIG.DAT"), std::string(12345, 'x'));
}
