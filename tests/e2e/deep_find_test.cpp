// The deep index in the program: a diskette image holding a ZIP inside a
// ZIP catalogued in detail, a member of the inner ZIP found by a piece of
// its name through "Anywhere on any Diskette", Enter showing its diskette;
// zorbel-db finds the same and its check finds both files in step.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/cataloging_script.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace cataloging_e2e;

}  // namespace

TEST(DeepFind_PieceOfAnInnerMembersName_ListedEnterShowsDiskette, AndZorbelDbAgrees) {
    TempDir folder;
    fat_sh("cd '" + folder.path + "'; mkfs.fat -C -n GAMES disk.img 1440 >/dev/null; mkdir s; cd s;"
           "echo 'read me first' > DOOMREAD.TXT; echo other > OTHER.TXT; zip -q INNER.ZIP DOOMREAD.TXT;"
           "zip -q OUTER.ZIP INNER.ZIP OTHER.TXT; mmd -i ../disk.img ::/DOCS;"
           "mcopy -i ../disk.img OUTER.ZIP ::/; mcopy -i ../disk.img OTHER.TXT ::/DOCS/");
    E2eSetup setup;
    setup.drive_root[0] = folder.path + "/disk.img";
    Script s = started();
    fill_form(s, {"1", "4", "IMAGE", "", "", ""});
    read_diskette(s);
    detail_without_comments(s);
    s.key(KEY_WORD_ESC);
    s.wait_for_screen("Zorbel Main").key(ch('t'));
    s.wait_for_screen("Item Selection Criteria").key(ch('a'));
    s.wait_for_screen("Find ANYWHERE").type("oomre").key(KEY_WORD_ENTER);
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
    auto [report, check_code] = run_tool(r.c_root, {"check", "zorbel"});
    EXPECT_EQ(check_code, 0) << report;
    // The label, DOCS, its file, OUTER.ZIP, its two members, the inner one, the end and info records.
    EXPECT_NE(report.find("deep index: 9 records, 1 diskettes, in step with the catalogue"), std::string::npos) << report;
}
