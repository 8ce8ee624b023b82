// The deep index in the program: a diskette image holding a ZIP inside a
// ZIP catalogued in detail, a member of the inner ZIP found by a piece of
// its name through "Anywhere on any Diskette", Enter showing its diskette;
// zorbel-db finds the same and its check finds both files in step.  The
// same image as two diskettes: the duplicate report groups their files, and
// "Read a Diskette in DEPTH" reads one again.
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/cataloging_script.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace cataloging_e2e;

std::string read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The drive's diskette catalogued in detail as disk 1 (FIRST) and disk 2
// (SECOND), both in tray 4.
void cataloged_twice(Script& s) {
    fill_form(s, {"1", "4", "FIRST", "", "", ""});
    read_diskette(s);
    detail_without_comments(s);
    fill_form(s, {"", "", "SECOND", "", "", ""});  // disk 2, tray 4 kept
    read_diskette(s);
    detail_without_comments(s);
}

// From the cataloguing form, back to the main menu and into "Anywhere on any
// Diskette" with PATTERN typed and entered.
void find_anywhere(Script& s, const std::string& pattern) {
    s.key(KEY_WORD_ESC);
    s.wait_for_screen("Zorbel Main").key(ch('t'));
    s.wait_for_screen("Item Selection Criteria").key(ch('a'));
    s.wait_for_screen("Find ANYWHERE").type(pattern).key(KEY_WORD_ENTER);
}

}  // namespace

TEST(DeepFind_PieceOfAnInnerMembersName_ListedEnterShowsDiskette, AndZorbelDbAgrees) {
    TempDir folder;
    fat_sh("cd '" + folder.path +
           "'; mkfs.fat -C -n GAMES disk.img 1440 >/dev/null; mkdir s; cd s;"
           "echo 'read me first' > DOOMREAD.TXT; echo other > OTHER.TXT; zip -q INNER.ZIP DOOMREAD.TXT;"
           "zip -q OUTER.ZIP INNER.ZIP OTHER.TXT; mmd -i ../disk.img ::/DOCS;"
           "mcopy -i ../disk.img OUTER.ZIP ::/; mcopy -i ../disk.img OTHER.TXT ::/DOCS/");
    E2eSetup setup;
    setup.drive_root[0] = folder.path + "/disk.img";
    Script s = started();
    fill_form(s, {"1", "4", "IMAGE", "", "", ""});
    read_diskette(s);
    detail_without_comments(s);
    find_anywhere(s, "oomre");
    s.wait_for_screen("A:\\OUTER.ZIP>INNER.ZIP>DOOMREAD.TXT");
    expect(s, "1 of 1");
    s.key(KEY_WORD_ENTER);
    s.wait_for_screen("Tray: 4");
    expect(s, "IMAGE");
    s.key(KEY_WORD_ESC);
    s.wait_for_screen("Found Anywhere").key(KEY_WORD_ESC);
    s.wait_for_screen("Find ANYWHERE").key(KEY_WORD_ESC);
    s.wait_for_screen("Item Selection Criteria").keys({ch('r'), ch('q')});
    const E2eResult r = e2e_run(setup, s);
    EXPECT_EQ(r.exit_code, 0);

    auto [found, code] = run_tool(r.c_root, {"find", "zorbel", "*DOOM*"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(found.substr(0, found.find('\t', found.find('\t', found.find('\t') + 1) + 1)),
              "1\t4\tA:\\OUTER.ZIP>INNER.ZIP>DOOMREAD.TXT");
    auto [other, other_code] = run_tool(r.c_root, {"find", "zorbel", "OTHER.TXT"});
    EXPECT_NE(other.find("A:\\DOCS\\OTHER.TXT"), std::string::npos) << other;
    EXPECT_NE(other.find("A:\\OUTER.ZIP>OTHER.TXT"), std::string::npos) << other;
    // zorbel-db deepen: another diskette's image is refused unless forced,
    // then replaces the diskette's deep records.
    fat_sh("cd '" + folder.path +
           "'; mkfs.fat -C -n OTHER other.img 360 >/dev/null; echo x > NEWONE.TXT;"
           "mcopy -i other.img NEWONE.TXT ::/");
    const std::string other_image = folder.path + "/other.img";
    auto [refused, refused_code] = run_tool_stderr(r.c_root, {"deepen", "zorbel", "1", "4", other_image});
    EXPECT_EQ(refused_code, 1);
    EXPECT_NE(refused.find("volume label is OTHER"), std::string::npos) << refused;
    EXPECT_EQ(run_tool(r.c_root, {"find", "zorbel", "NEWONE.TXT"}).second, 3);  // nothing found
    auto [forced, forced_code] = run_tool(r.c_root, {"deepen", "zorbel", "1", "4", other_image, "--force"});
    EXPECT_EQ(forced_code, 0) << forced;
    EXPECT_EQ(run_tool(r.c_root, {"find", "zorbel", "NEWONE.TXT"}).first.substr(0, 20),
              "1\t4\tA:\\NEWONE.TXT\t2\t");  // "x" and its line end
    EXPECT_EQ(run_tool(r.c_root, {"find", "zorbel", "*DOOM*"}).second, 3);
    auto [report, check_code] = run_tool(r.c_root, {"check", "zorbel"});
    EXPECT_EQ(check_code, 0) << report;
    // The label, NEWONE.TXT, the end and info records.
    EXPECT_NE(report.find("deep index: 4 records, 1 diskettes, in step with the catalogue"), std::string::npos)
        << report;
}

// Forty matches in pages of fourteen: the first page, then End shows the
// last match on the last page and Up and PgUp scroll back through entries
// read only as they come into view.
TEST(DeepFind_ManyMatches_FirstPageThenEndShowsTheLast, ScrollingBackReadsEachPage) {
    TempDir folder;
    fat_sh("cd '" + folder.path +
           "'; mkfs.fat -C -n MANY disk.img 1440 >/dev/null; mkdir s; cd s;"
           "for i in $(seq -w 1 40); do echo $i > DOOM$i.TXT; done; echo x > OTHER.TXT;"
           "mcopy -i ../disk.img OTHER.TXT $(ls -r DOOM*.TXT) ::/");
    const auto lacks = [](Script& s, const std::string& text) {
        s.check([text] {
            if (screen_has(text)) e2e_fail("screen holds \"" + text + "\":\n" + harness_screen_text());
        });
    };
    E2eSetup setup;
    setup.drive_root[0] = folder.path + "/disk.img";
    Script s = started();
    fill_form(s, {"1", "4", "MANY", "", "", ""});
    read_diskette(s);
    detail_without_comments(s);
    find_anywhere(s, "*oom*");
    s.wait_for_screen("1 of 40");
    expect(s, "A:\\DOOM01.TXT");
    expect(s, "A:\\DOOM14.TXT");
    lacks(s, "A:\\DOOM15.TXT");
    lacks(s, "OTHER.TXT");
    s.key(KEY_WORD_END);
    s.wait_for_screen("40 of 40");
    expect(s, "A:\\DOOM27.TXT");
    expect(s, "A:\\DOOM40.TXT");
    lacks(s, "A:\\DOOM26.TXT");
    s.key(KEY_WORD_PGUP);
    s.wait_for_screen("26 of 40");
    expect(s, "A:\\DOOM13.TXT");
    lacks(s, "A:\\DOOM12.TXT");
    lacks(s, "A:\\DOOM27.TXT");
    s.key(KEY_WORD_HOME);
    s.wait_for_screen("1 of 40");
    expect(s, "A:\\DOOM01.TXT");
    s.key(KEY_WORD_ESC);
    s.wait_for_screen("Find ANYWHERE").key(KEY_WORD_ESC);
    s.wait_for_screen("Item Selection Criteria").keys({ch('r'), ch('q')});
    const E2eResult r = e2e_run(setup, s);
    EXPECT_EQ(r.exit_code, 0);
}

// A diskette deleted from the diskette view that Enter showed: back in the
// list, its matches are gone and the other diskette's is listed alone.
TEST(DeepFind_DisketteDeletedFromItsView_ListSearchedAgain, OtherDisketteLeft) {
    TempDir folder;
    fat_sh("cd '" + folder.path +
           "'; mkfs.fat -C -n TWIN disk.img 1440 >/dev/null; echo x > DOOM.TXT;"
           "mcopy -i disk.img DOOM.TXT ::/");
    E2eSetup setup;
    setup.drive_root[0] = folder.path + "/disk.img";
    Script s = started();
    cataloged_twice(s);
    find_anywhere(s, "doom");
    s.wait_for_screen("1 of 2").key(KEY_WORD_ENTER);
    s.wait_for_screen("FIRST").key(ch('d'));
    s.wait_for_screen("Confirm DELETE this record ... <Y/N>").key(ch('y'));
    s.wait_for_screen("1 of 1");
    expect(s, "  2   4 A:\\DOOM.TXT");
    s.key(KEY_WORD_ESC);
    s.wait_for_screen("Find ANYWHERE").key(KEY_WORD_ESC);
    s.wait_for_screen("Item Selection Criteria").keys({ch('r'), ch('q')});
    const E2eResult r = e2e_run(setup, s);
    EXPECT_EQ(r.exit_code, 0);
    auto [report, check_code] = run_tool(r.c_root, {"check", "zorbel"});
    EXPECT_EQ(check_code, 0) << report;
}

TEST(DeepDupes_SameFilesOnTwoDiskettes_ReportGroupsThemDepthReadsAgain, BothSafeToReuse) {
    TempDir folder;
    fat_sh("cd '" + folder.path +
           "'; mkfs.fat -C -n TWIN disk.img 1440 >/dev/null;"
           "head -c 3000 /dev/zero | tr '\\0' x > SAME.DAT; mcopy -i disk.img SAME.DAT ::/");
    E2eSetup setup;
    setup.drive_root[0] = folder.path + "/disk.img";
    Script s = started();
    cataloged_twice(s);
    s.key(KEY_WORD_ESC);
    s.wait_for_screen("Zorbel Main").key(ch('i'));
    s.wait_for_screen("Reports Menu").key(ch('w'));
    s.wait_for_screen("Please Ready Your Printer ..").key(KEY_WORD_ENTER);
    s.wait_for_screen("Reports Menu").key(ch('r'));
    s.wait_for_screen("Zorbel Main").key(ch('d'));
    s.wait_for_screen("Database Utilities").key(ch('e'));
    s.wait_for_screen("Enter 'DISK NUMBER'").type("2").key(KEY_WORD_ENTER);
    s.wait_for_screen("Enter 'TRAY NUMBER'").type("4").key(KEY_WORD_ENTER);
    s.wait_for_screen("Drive holding it").type("A").key(KEY_WORD_ENTER);
    s.wait_for_screen("ALL DONE!");
    expect(s, "2 entries read");  // the label and SAME.DAT
    s.key(KEY_WORD_ENTER);
    s.wait_for_screen("Database Utilities").keys({ch('r'), ch('q')});
    const E2eResult r = e2e_run(setup, s);
    EXPECT_EQ(r.exit_code, 0);
    const std::string printed = read_host_file(r.c_root + "/zorbel.prn");
    EXPECT_NE(printed.find("Duplicate Files Report"), std::string::npos) << printed;
    EXPECT_NE(printed.find("3000 bytes"), std::string::npos) << printed;
    EXPECT_NE(printed.find("A:\\SAME.DAT"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Dsk#   1  Try#   4  held elsewhere: safe to reuse"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Dsk#   2  Try#   4  held elsewhere: safe to reuse"), std::string::npos) << printed;
    auto [report, check_code] = run_tool(r.c_root, {"check", "zorbel"});
    EXPECT_EQ(check_code, 0) << report;
}
