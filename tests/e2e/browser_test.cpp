// "Thumb thru Zor" on the real program: the four kinds of search with the
// closest match, stepping past the ends, Match, deleting a detail diskette
// with its files, editing among diskettes of one category, Esc and Z, and
// the catalogue checked with zorbel-db afterwards.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/terminal/harness.h"
#include "platform/terminal/keyboard.h"

#include "db/database.h"

#include "catalog/record.h"

#include "screens/catalog.h"

#include "tests/db/tool_runner.h"
#include "tests/e2e/browser_script.h"
#include "tests/support/catalog_records.h"
#include "tests/support/e2e.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

using S = std::string;

CatalogValues diskette(const S& disk, const S& tray, const S& kind, const S& title, const S& category) {
    CatalogValues v = catalog_header(disk, tray, kind, title);
    v[FIELD_DISK_CAT] = category;
    return v;
}

// Idex1 order: disk 1's files, its header, disk 2 (a summary), disk 3's
// files and header, disk 5's file and header, then a file whose diskette
// header is missing.  Disks 1 and 3 share their category.
std::vector<CatalogValues> catalogue() {
    return {
        diskette("1", "1", "D", "First diskette", "UTILITIES"),
        catalog_file("1", "1", "A.TXT", "F"),
        catalog_file("1", "1", "B.COM", "F"),
        diskette("2", "1", "S", "Second diskette", "GAMES"),
        diskette("3", "2", "D", "Third diskette", "UTILITIES"),
        catalog_file("3", "2", "C.EXE", "F"),
        catalog_file("3", "2", "README.TXT", "F"),
        diskette("5", "1", "D", "Fifth diskette", "WORDS"),
        catalog_file("5", "1", "D.DOC", "F"),
        catalog_file("7", "1", "ORPHAN.TXT", "F"),
    };
}

// Every stored record as a line, in Idex1 order, read after the run.
std::vector<S> stored(const S& c_root) {
    PlatformSettings settings;
    settings.drive_root[2] = c_root;
    platform_use_settings(settings);
    std::vector<S> lines;
    if (db_init(22, 512) == 1 && catalog_open_indexes("C:\\zorbel") == CATALOG_DONE) {
        IndexHandle* by_disk = catalog_db.index[IDEX1];
        for (int at = ix_first(catalog_db.db, by_disk); at == 1; at = ix_next(catalog_db.db, by_disk)) {
            bool failed = false;
            if (catalog_read_record(by_disk, &failed) != 1) break;
            lines.push_back(record_line(CatalogValues(catalog_record.begin(), catalog_record.end())));
        }
        catalog_close();
    }
    db_shutdown();
    platform_use_settings(PlatformSettings{});
    return lines;
}

// The catalogue under c_root holds these records and no others.
void expect_stored(const S& c_root, const std::vector<CatalogValues>& records) {
    std::vector<S> want, got = stored(c_root);
    for (const CatalogValues& v : records) want.push_back(record_line(v));
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
}

struct BrowseRun {
    TempDir c;
    E2eResult result;
    S check_report;
    BrowseRun(Script& s, const std::vector<CatalogValues>& records = catalogue()) {
        catalog_write_under(c.path, records);
        c.write_file("zorbl.ini", "C: 0 1");
        leave(s);
        E2eSetup setup;
        setup.drive_root[2] = c.path;
        result = e2e_run(setup, s);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.keys_left, 0u);
        auto [report, code] = run_tool(c.path, {"check", "zorbel"});
        EXPECT_EQ(code, 0) << report;
        check_report = report;
    }
    // zorbel-db's count, which the status line must have shown last.
    void expect_records(int n) const {
        EXPECT_EQ(check_report.rfind(std::to_string(n) + " records", 0), 0u) << check_report;
    }
};

TEST(Browser_DiskAndTray_ClosestMatchAndEnds, Table) {
    struct Case {
        const char* name;
        S disk, tray;
        std::vector<uint16_t> keys;  // after the search
        std::vector<S> shown;        // in turn, one per key
    };
    // Each case's keys, and a text that must be on the screen after each.
    const Case cases[] = {
        // Not catalogued, Y: the next diskette in key order, past disk 5's file.
        {"closest", "4", "1", {ch('y')}, {"Fifth diskette"}},
        // Next and Previous skip the file records between the diskettes.
        {"next-previous",
         "1",
         "1",
         {ch('n'), ch('N'), ch('p')},
         {"Second diskette", "Third diskette", "Second diskette"}},
        // End and Home: the last and the first diskette.
        {"end-home", "2", "1", {KEY_WORD_END, KEY_WORD_HOME}, {"Fifth diskette", "First diskette"}},
        // Next on the last diskette (past a file without its diskette): only
        // Esc takes the message away, then a new search.
        {"end of file",
         "5",
         "1",
         {ch('n'), ch('x'), KEY_WORD_ENTER, KEY_WORD_ESC},
         {"End of File ...  <ESC> to continue", "End of File ...  <ESC> to continue",
          "End of File ...  <ESC> to continue", "Enter 'DISK NUMBER'"}},
        {"beginning of file",
         "1",
         "1",
         {ch('p'), KEY_WORD_ESC},
         {"Beginning of File ...  <ESC> to conitinue", "Enter 'DISK NUMBER'"}},
        // Beyond the last key, Y: the message, any key, a new search.
        {"beyond",
         "9",
         "9",
         {ch('y'), ch('x')},
         {"BOI, EOI, or ERROR encountered ... Press any key", "Enter 'DISK NUMBER'"}},
        // N to the closest match: a new search.
        {"no closest", "4", "1", {ch('n')}, {"Enter 'DISK NUMBER'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script s = browse('d');
        search_disk(s, c.disk, c.tray);
        for (size_t i = 0; i < c.keys.size(); ++i) {
            s.key(c.keys[i]);
            s.wait_for_screen(c.shown[i]);
        }
        s.key(KEY_WORD_ESC);
        BrowseRun run(s);
        run.expect_records(10);
    }
}

TEST(Browser_DiskAndTray_ScreenOfADiskette, ValuesAtTheirColumns) {
    Script s = browse('d');
    search_disk(s, "3", "2");
    // The Disk Information window stands at column 7, row 4.
    s.expect_row(0, "Current mode=THUMB\xE2\x94\x82");
    s.expect_screen_contains("0000010 records in database");
    s.check([] {
        const S row = harness_row_text(5);
        // diskno at window column 4, the title centred on 32, the tray at 60.
        if (row.find("# 3 ") == S::npos || row.find("Tray: 2") == S::npos || row.find("Third diskette") == S::npos)
            e2e_fail("row 5: " + row);
        const S cat = harness_row_text(9);
        if (cat.find("UTILITIES") == S::npos || cat.find("Tools") == S::npos) e2e_fail("row 9: " + cat);
        if (harness_row_text(10).find("Label comment of disk 3") == S::npos) e2e_fail("row 10");
    });
    s.key(KEY_WORD_ESC);
    BrowseRun run(s);
}

TEST(Browser_PromptRepeat_UpF1CtrlD, AskedAgain) {
    // Up or F1 leaving the tray number asks for the disk number again; in the
    // file-name prompt Ctrl-D does too.
    Script s = browse('d');
    s.wait_for_screen("Enter 'DISK NUMBER'").type("1").key(KEY_WORD_ENTER);
    s.wait_for_screen("Enter 'TRAY NUMBER'").type("1").key(KEY_WORD_UP);
    s.wait_for_screen("Enter 'DISK NUMBER'").key(KEY_WORD_ENTER);
    s.wait_for_screen("Enter 'TRAY NUMBER'").key(KEY_WORD_F1);
    s.wait_for_screen("Enter 'DISK NUMBER'").key(KEY_WORD_ESC);
    s.wait_for_screen("Item Selection Criteria").key(ch('f'));
    s.wait_for_screen("Enter 'FILENAME'").type("a.txt").key(key_word_for_char(4));
    s.wait_for_screen("Enter 'FILENAME'").type("a.txt").key(KEY_WORD_ENTER);
    s.wait_for_screen("Type FILE");
    s.key(KEY_WORD_ESC);
    BrowseRun run(s);
}

TEST(Browser_Category_MatchAndUniqueCategory, Table) {
    struct Case {
        S category;
        std::vector<S> shown;  // the search's diskette, then each Match
    };
    // Two diskettes of UTILITIES (typed in lower case), one of WORDS.
    const Case cases[] = {{"utilities", {"First diskette", "Third diskette"}}, {"WORDS", {"Fifth diskette"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category);
        Script s = browse('c');
        search_text(s, "Enter 'CATEGORY'", c.category);
        for (const S& title : c.shown) s.wait_for_screen(title).key(ch('m'));
        s.wait_for_screen("No more MATCHES -End of file ... <ESC> to continue").key(KEY_WORD_ESC);
        s.wait_for_screen("Enter 'CATEGORY'").key(KEY_WORD_ESC);
        BrowseRun run(s);
    }
}

TEST(Browser_Delete_DetailDisketteWithItsFiles, CountEqualsCatalog) {
    // In the category view the displayed diskette (the second of the shared
    // category) goes with its two files: 10 - 3 records.
    Script s = browse('c');
    search_text(s, "Enter 'CATEGORY'", "UTILITIES");
    s.wait_for_screen("First diskette").key(ch('m'));
    s.wait_for_screen("Third diskette").key(ch('d'));
    s.wait_for_screen("Confirm DELETE this record ... <Y/N>").keys({ch('x'), ch('y')});
    s.wait_for_screen("Enter 'CATEGORY'");
    s.expect_screen_contains("0000007 records in database");
    // N keeps it.
    search_text(s, "Enter 'CATEGORY'", "UTILITIES");
    s.wait_for_screen("First diskette").key(ch('d'));
    s.wait_for_screen("Confirm DELETE this record ... <Y/N>").key(ch('n'));
    s.wait_for_screen("Enter 'CATEGORY'").key(KEY_WORD_ESC);
    BrowseRun run(s);
    run.expect_records(7);
    std::vector<CatalogValues> left = catalogue();
    left.erase(left.begin() + 4, left.begin() + 7);
    expect_stored(run.c.path, left);
}

TEST(Browser_Delete_LastRecords_DatabaseIsEmpty, AtTheNextSearch) {
    // A summary diskette and a file: each deleted alone.
    Script s = browse('f');
    search_text(s, "Enter 'FILENAME'", "ONLY.TXT");
    s.wait_for_screen("Type FILE").key(ch('d'));
    s.wait_for_screen("Confirm DELETE this record ... <Y/N>").key(ch('y'));
    s.wait_for_screen("Enter 'FILENAME'").key(KEY_WORD_ESC);
    s.wait_for_screen("Item Selection Criteria").key(ch('d'));
    search_disk(s, "1", "1");
    s.wait_for_screen("Summary diskette").key(ch('d'));
    s.wait_for_screen("Confirm DELETE this record ... <Y/N>").key(ch('Y'));
    s.wait_for_screen("Database is EMPTY ... Cannot perform this service. <ESC> to continue");
    s.expect_screen_contains("0000000 records in database");
    s.keys({ch('x'), KEY_WORD_ESC});
    s.wait_for_screen("Item Selection Criteria").key(ch('c'));
    s.wait_for_screen("Database is EMPTY").key(KEY_WORD_ESC);
    BrowseRun run(s, {diskette("1", "1", "S", "Summary diskette", "X"), catalog_file("2", "2", "ONLY.TXT", "F")});
    run.expect_records(0);
}

// Edits the title (emptied with Del first) and ends the editing with Esc.
Script& edit_title(Script& s, const S& title) {
    s.key(ch('e'));
    s.wait_for_screen("Enter NEW field data ... <ESC> when done");
    s.key(KEY_WORD_DEL).type(title).key(KEY_WORD_ESC);
    return s.wait_for_screen("<M>odify this record ... ESC> to cnacel");
}

TEST(Browser_Edit_EqualKeys_TheModifiedRecordShownAgain, IndexesInStep) {
    // Disk 1 is the first of two diskettes of UTILITIES.  A longer title moves
    // its record to a new slot, whose entry now follows disk 3's: the browse
    // stands on disk 1 itself, so Match finds no more.
    const S title = "A much longer title of thirty.";
    Script s = browse('c');
    search_text(s, "Enter 'CATEGORY'", "UTILITIES");
    s.wait_for_screen("First diskette");
    edit_title(s, title).keys({ch('x'), ch('m')});
    s.wait_for_screen(title);
    s.key(ch('m'));
    s.wait_for_screen("No more MATCHES -End of file").key(KEY_WORD_ESC);
    // Key fields: disk 3's category, subject and title (disk 3 is now the
    // first of UTILITIES); then N from there.
    search_text(s, "Enter 'CATEGORY'", "UTILITIES");
    s.wait_for_screen("Third diskette").key(ch('e'));
    s.wait_for_screen("Enter NEW field data").key(KEY_WORD_DEL).type("Retitled").key(KEY_WORD_TAB);
    s.key(KEY_WORD_DEL).type("AARDVARK").key(KEY_WORD_ENTER).key(KEY_WORD_DEL).type("Topic").key(KEY_WORD_ESC);
    s.wait_for_screen("<M>odify this record").key(ch('M'));
    s.wait_for_screen("Retitled").expect_screen_contains("AARDVARK");
    s.key(ch('n'));
    s.wait_for_screen("Second diskette").key(KEY_WORD_ESC);
    BrowseRun run(s);
    run.expect_records(10);
    std::vector<CatalogValues> want = catalogue();
    want[0][FIELD_DISKTITLE] = title;
    want[4][FIELD_DISKTITLE] = "Retitled";
    want[4][FIELD_DISK_CAT] = "AARDVARK";
    want[4][FIELD_DISK_SUB] = "Topic";
    expect_stored(run.c.path, want);
}

TEST(Browser_Edit_EscAtModify_DiscardsAndEnds, FileCommentToo) {
    Script s = browse('d');
    search_disk(s, "1", "1");
    s.wait_for_screen("First diskette");
    edit_title(s, "Never stored").key(KEY_WORD_ESC);
    s.wait_for_screen("Item Selection Criteria").key(ch('f'));
    // The file view edits the comment alone; Up ends it.
    search_text(s, "Enter 'FILENAME'", "c.exe");
    s.wait_for_screen("Type FILE").key(ch('e'));
    s.wait_for_screen("Enter NEW field data").type("A note").key(KEY_WORD_ENTER).key(KEY_WORD_UP);
    s.wait_for_screen("<M>odify this record").key(ch('m'));
    s.wait_for_screen("A note");
    s.key(KEY_WORD_ESC);
    BrowseRun run(s);
    std::vector<CatalogValues> want = catalogue();
    want[5][FIELD_COMMENT2] = "A note";
    expect_stored(run.c.path, want);
}

TEST(Browser_Commands_UpperZEndsLowerZDoesNot, OtherKeysIgnored) {
    Script s = browse('s');
    search_text(s, "Enter 'SUBJECT'", "Tools");
    s.wait_for_screen("First diskette").keys({ch('z'), ch('q'), KEY_WORD_F1});
    s.wait_for_screen("p<R>int").expect_screen_contains("First diskette");
    s.key(ch('Z'));
    s.wait_for_screen("Item Selection Criteria");
    BrowseRun run(s);
}

TEST(Browser_FileView_BottomLineAndComment, TypeInWords) {
    struct Case {
        const char* name;
        const char* type;
        const char* words;
    };
    const Case cases[] = {{"DIR1", "D", "DIRECTORY"}, {"VOL1", "V", "VOLUME ID"}, {"ODD1", "Q", "Q"}};
    Script s = browse('f');
    for (const Case& c : cases) {
        search_text(s, "Enter 'FILENAME'", c.name);
        s.wait_for_screen(S("Type ") + c.words);
        s.check([c] {
            const S row = harness_row_text(11);
            if (row.find(c.name) == S::npos) e2e_fail(S("row 11: ") + row);
        });
        s.key(KEY_WORD_ESC);
        s.wait_for_screen("Item Selection Criteria").key(ch('f'));
    }
    search_text(s, "Enter 'FILENAME'", "DIR1");
    s.wait_for_screen("Disk# 9    \xE2\x95\x9E").expect_screen_contains("Comment of DIR1");
    s.key(ch('n'));
    s.wait_for_screen("Type Q ").key(KEY_WORD_ESC);  // the next name: ODD1
    std::vector<CatalogValues> records = {diskette("9", "9", "D", "Nine", "X")};
    for (const Case& c : cases) {
        records.push_back(catalog_file("9", "9", c.name, c.type));
        records.back()[FIELD_COMMENT2] = S("Comment of ") + c.name;
    }
    BrowseRun run(s, records);
}

}  // namespace

// A catalogue whose files may only be read (another user's, or made
// immutable here): browsing works, a change is refused saying why, and
// cataloguing into it is refused the same way; nothing is written.
TEST(Browser_ReadOnlyCatalog_BrowsesAndRefusesChanges, EditDeleteAndAdd) {
    TempDir c;
    catalog_write_under(c.path, catalogue());
    c.write_file("zorbl.ini", "C: 0 1");
    const S files = "'" + c.path + "/ZORBEL.DB' '" + c.path + "/ZORBEL.IDX'";
    int status = 0;
    fat_sh("chattr +i " + files, &status);
    struct Undo {
        S files;
        ~Undo() { fat_sh("chattr -i " + files + " 2>/dev/null; true"); }
    } undo{files};
    if (status != 0) GTEST_SKIP() << "no immutable attribute here: a read-only catalogue cannot be made";
    const S refused = "This database is READ-ONLY: it cannot be changed ... Press any key";
    Script s = browse('c');
    search_text(s, "Enter 'CATEGORY'", "UTILITIES");
    s.wait_for_screen("First diskette").key(ch('d'));
    s.wait_for_screen(refused).key(ch('x'));
    s.expect_screen_lacks("Confirm DELETE");
    s.key(ch('e'));
    s.wait_for_screen(refused).key(ch('x'));
    s.expect_screen_lacks("Enter NEW field data");
    s.key(ch('n'));
    s.wait_for_screen("Third diskette").key(KEY_WORD_ESC);
    s.wait_for_screen("Item Selection Criteria").key(ch('r'));
    s.wait_for_screen("Zorbel Main").key(ch('c'));
    s.wait_for_screen("Database is read-only .. no changes possible").key(ch('x'));
    s.wait_for_screen("Zorbel Main").key(ch('q'));
    E2eSetup setup;
    setup.drive_root[2] = c.path;
    E2eResult result = e2e_run(setup, s);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.keys_left, 0u);
    fat_sh("chattr -i " + files);
    expect_stored(c.path, catalogue());
}
