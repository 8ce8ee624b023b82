// "Catalog a Diskette" on the real program: a small folder diskette in A:
// catalogued in summary and in detail, the disk number that follows, the
// removal of a diskette catalogued before, comments ended with Esc.
#include <ctime>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include "platform/terminal/keyboard.h"

#include "catalog/filter.h"

#include "app/shell.h"

#include "tests/e2e/cataloging_script.h"
#include "tests/support/e2e.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace cataloging_e2e;

// Month and day come in as people write them and are turned into the tm form: 1990, 5, 3 becomes
// year 90, month 4, day 3. Noon, with tm_isdst -1 so that mktime works out summer time itself,
// keeps the date from slipping to a neighbouring day.
void set_time(const std::string& path, int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    // utimes takes the access time first and the modification time second; both get the same
    // moment.
    const timeval times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
    utimes(path.c_str(), times);
}

// A: holds README.TXT (100 bytes), SYSTEM.SYS (20 bytes, read-only, hidden,
// system, no archive) and the sub-directory WORK; labelled MYDISK on
// 3 May 1990.
struct Diskette {
    // setup() hands over only the path of this folder, so the Diskette has to stay in scope until
    // e2e_run has returned.
    TempDir dir;
    Diskette() {
        dir.write_file("README.TXT", std::string(100, 'r'));
        dir.write_file("SYSTEM.SYS", std::string(20, 's'));
        // Writing a file inside WORK is what makes the sub-directory. Its five bytes are not part
        // of the totals for A:\*.*, which stay at 100 + 20 = 120.
        dir.write_file("WORK/INNER.TXT", "inner");
        const std::string sys = dir.path + "/SYSTEM.SYS";
        // The value is the text 0x06, four characters without the closing NUL. This has to come
        // before the chmod, since Linux lets an ordinary user set such an attribute only on a file
        // that user may write to.
        setxattr(sys.c_str(), "user.dos.attrib", "0x06", 4, 0);
        // Read-only is expressed by the host's missing write permission and not by the attribute
        // text above.
        chmod(sys.c_str(), 0444);
        // Last on purpose: each file created in the folder sets the folder's modification time to
        // now, which would undo a date set earlier.
        set_time(dir.path, 1990, 5, 3);
    }
    // Drive slots count from A:, so index 0 is A:, 1 is B: and 2 is C:.
    E2eSetup setup() const {
        E2eSetup s;
        s.drive_root[0] = dir.path;
        s.drive_label[0] = "MYDISK";
        return s;
    }
};

}  // namespace

// N at the question whether to add must leave the database empty, yet the form still moves on:
// disk number 7 becomes 8 and the other five fields keep what was typed.
TEST(Cataloging_SummaryThenNoAdd_StoresNothing, NextFormShowsEightWithSameFields) {
    Diskette disk;
    Script s = started();
    fill_form(s, {"7", "2", "GAMES", "ARCADE", "BOX ONE", "first shelf"});
    read_diskette(s);
    expect(s, "Volume Label:MYDISK");
    expect(s, "Created on 05/03/90");
    expect(s, "Files: 2");
    expect(s, "Sub-directories: 1");
    expect(s, "Bytes used:      120");
    s.key(ch('n'));
    expect(s, "Enter Diskette Label Info");
    // The script is put together before e2e_run receives it, so this function looks at the
    // program's form fields when the run reaches this step, not while the test is being built.
    s.check([] {
        // Pairs of expected value and name for the failure text. Row i belongs to fields[i], so
        // both tables must keep the same order and length. The comment typed as "first shelf" is
        // expected back as "First shelf", with a capital.
        const char* want[][2] = {{"8", "diskno"},        {"2", "disktray"},       {"GAMES", "disktitle"},
                                 {"ARCADE", "disk_cat"}, {"BOX ONE", "disk_sub"}, {"First shelf", "comment1"}};
        const CatalogField fields[] = {FIELD_DISKNO,   FIELD_DISKTRAY, FIELD_DISKTITLE,
                                       FIELD_DISK_CAT, FIELD_DISK_SUB, FIELD_COMMENT1};
        for (int i = 0; i < 6; ++i)
            if (std::string(catalog_fields[fields[i]]) != want[i][0])
                e2e_fail(std::string(want[i][1]) + ": " + catalog_fields[fields[i]]);
    });
    // Esc leaves the form first, so the database is looked at only once cataloguing is over.
    s.key(KEY_WORD_ESC);
    s.check([] {
        if (!stored().empty()) e2e_fail("something stored");
    });
    s.key(ch('q'));
    EXPECT_EQ(e2e_run(disk.setup(), s).exit_code, 0);
}

// A disk number with leading zeros is stored as typed, 007, while the number offered for the next
// diskette is counted from its value and comes out as plain 8.
TEST(Cataloging_Summary_StoresHeaderWithLabelDate, CountOnStatusLine) {
    Diskette disk;
    Script s = started();
    fill_form(s, {"007", "2", "GAMES", "", "", ""});
    read_diskette(s);
    // Y adds the diskette to the database and S picks the summary, which stores one header record
    // and nothing for the single entries.
    s.keys({ch('y'), ch('s')});
    expect(s, "Cataloging of this Diskete has been COMPLETED ...  Press any key");
    expect(s, "0000001 records in database");
    s.key(KEY_WORD_ENTER);
    s.check([] {
        if (std::string(catalog_fields[FIELD_DISKNO]) != "8") e2e_fail("next disk number");
    });
    s.key(KEY_WORD_ESC);
    s.check([] {
        const std::vector<Record> r = stored();
        // Returning here keeps r[0] below from being read when nothing was stored.
        if (r.size() != 1) return e2e_fail("records: " + std::to_string(r.size()));
        const Record& h = r[0];
        // All header fields are joined into one string, so one comparison covers them and a
        // failure prints them together. The parts are number, tray, header mark with record type,
        // volume label, date, files, directories, bytes and label date; HS is H for a header and S
        // for a summary.
        const std::string got = h.at("diskno") + "|" + h.at("disktray") + "|" + h.at("header") + h.at("rec_type") +
                                "|" + h.at("volumeid") + "|" + h.at("datemo") + "/" + h.at("dateda") + "/" +
                                h.at("dateyr") + "|" + h.at("no_files") + "|" + h.at("no_dir") + "|" + h.at("used") +
                                "|" + h.at("labeldate");
        if (got != "007|2|HS|MYDISK|05/03/90|2|1|120|05/03/90") e2e_fail("header: " + got);
    });
    s.key(ch('q'));
    EXPECT_EQ(e2e_run(disk.setup(), s).exit_code, 0);
}

// The diskette is catalogued in detail, then the same number is entered again and confirmed for
// replacement. The old records go at the confirmation, before the new reading starts, so
// cancelling at the insert prompt leaves an empty database.
TEST(Cataloging_DetailThenReplace_RemovesHeaderAndFileRecords, CancelLeavesItUncataloged) {
    Diskette disk;
    Script s = started();
    fill_form(s, {"3", "1", "", "", "", ""});
    read_diskette(s);
    s.keys({ch('y'), ch('d')});
    expect(s, "Do you want to add COMMENTS with each file? <Y/N>");
    s.key(ch('n'));
    // Before each store after the first a waiting key is read: ";" asks to
    // abort, N goes on, other keys are dropped.
    s.key(ch(';'));
    expect(s, "Abort selected ... Are You SURE? <Y/N>");
    // N turns down the abort and the run continues; the two x are waiting keys that must be
    // dropped without effect on what is stored.
    s.keys({ch('n'), ch('x'), ch('x')});
    expect(s, "Cataloging of this diskette COMPLETE ... Press any key ");
    s.key(KEY_WORD_ENTER);
    s.check([] {
        const std::vector<Record> r = stored();
        // The header, then the label, README.TXT, SYSTEM.SYS and WORK.
        if (r.size() != 5) return e2e_fail("records: " + std::to_string(r.size()));
        const Record* sys = find(r, "SYSTEM.SYS");
        // Each lookup that finds nothing ends the check with its own message before the pointer is
        // used.
        if (sys == nullptr) return e2e_fail("SYSTEM.SYS missing");
        // Read-only, hidden and system are each marked with a star and an unset archive flag is
        // empty, so the joined text is *** then nothing, size 20, and FR for a file in an entry
        // record.
        const std::string attrs = sys->at("read") + sys->at("hidden") + sys->at("system") + "|" + sys->at("archive") +
                                  "|" + sys->at("size") + "|" + sys->at("type") + sys->at("rec_type");
        if (attrs != "***||20|FR") e2e_fail("SYSTEM.SYS: " + attrs);
        const Record* work = find(r, "WORK");
        // A directory has the text <DIR> where a file has its size, and type D. The null test
        // stands first so that the later tests are not reached without a record.
        if (work == nullptr || work->at("size") != "<DIR>" || work->at("type") != "D") e2e_fail("WORK");
        const Record* label = find(r, "MYDISK");
        // The volume label is stored as an entry of its own with type V, and it carries the date
        // given to the diskette's folder.
        if (label == nullptr || label->at("type") != "V" || label->at("date") != "05/03/90") e2e_fail("label");
        int headers = 0;
        // Each comparison chain is 0 or 1, so the sum counts the detail headers of disk 3; exactly
        // one is right.
        for (const Record& x : r) headers += x.at("header") == "H" && x.at("rec_type") == "D" && x.at("diskno") == "3";
        if (headers != 1) e2e_fail("header");
    });
    // The same diskette again: continue, confirm, then cancel at the insert prompt.
    // The form now offers disk 4: back to 3.
    s.key(KEY_WORD_BACKSPACE).type("3").key(KEY_WORD_F1);
    expect(s, "This entry IS currently on file! .... <C>ontinue  <ESC> cancel");
    s.key(ch('c'));
    expect(s, "This will DELETE this Disk catalog ... Confirm <Y/N>");
    s.key(ch('y'));
    s.key(KEY_WORD_ENTER);
    expect(s, "Insert DISKETTE into Drive A:");
    s.key(KEY_WORD_ESC);
    s.check([] {
        // Nothing may be left, neither the header nor the entries that belonged to it.
        const std::vector<Record> r = stored();
        if (!r.empty()) e2e_fail("left: " + std::to_string(r.size()));
    });
    s.key(ch('q'));
    EXPECT_EQ(e2e_run(disk.setup(), s).exit_code, 0);
}

// With four extra files there are eight entries: the label, README.TXT, SYSTEM.SYS, WORK and F0 to
// F3. Esc in the fifth comment ends the run there, so the first four stay and the fifth is not
// stored.
TEST(Cataloging_DetailWithComments_EscInFifthCommentKeepsFour, FileWindowShowsAttributes) {
    Diskette disk;
    for (int i = 0; i < 4; ++i) disk.dir.write_file("F" + std::to_string(i) + ".TXT", "x");
    Script s = started();
    fill_form(s, {"5", "1", "", "", "", ""});
    read_diskette(s);
    // The last Y answers the question about comments with each file, which makes the program stop
    // at every entry.
    s.keys({ch('y'), ch('d'), ch('y')});
    // Entries in directory order: comment the first four, Esc in the fifth.
    for (int i = 0; i < 4; ++i) {
        expect(s, "<ENTER> saves \xB3 <SPACE> skips \xB3 <ESC> cancel");
        s.key(KEY_WORD_ENTER);
        expect(s, "Enter comment for this FILE ...");
        s.type("Note " + std::to_string(i)).key(KEY_WORD_ENTER);
    }
    // Enter chooses to save the fifth entry and opens its comment; the Esc after the typed text
    // must discard the entry together with that text.
    s.key(KEY_WORD_ENTER);
    s.type("lost").key(KEY_WORD_ESC);
    expect(s, "Cataloging of this diskette COMPLETE ... Press any key ");
    s.key(KEY_WORD_ENTER);
    s.key(KEY_WORD_ESC);
    s.check([] {
        const std::vector<Record> r = stored();
        // Entries are counted by record type R and not by name, so the check does not depend on
        // which four come first in directory order.
        int files = 0, noted = 0;
        for (const Record& x : r) {
            files += x.at("rec_type") == "R";
            // rfind with position 0 can match only at the start, which makes this a test for the
            // prefix "Note ".
            noted += x.at("comment2").rfind("Note ", 0) == 0;
        }
        // Five records are the header and four entries, and each of the four must have its
        // comment.
        if (r.size() != 5 || files != 4 || noted != 4)
            e2e_fail("records " + std::to_string(r.size()) + " files " + std::to_string(files));
    });
    s.key(ch('q'));
    EXPECT_EQ(e2e_run(disk.setup(), s).exit_code, 0);
}

// The file window spells out the flags as YES or NO. The diskette gets no label here, so
// SYSTEM.SYS is the only entry and is on screen as soon as comments are turned on.
TEST(Cataloging_FileWindowLine_HiddenReadOnlySystem, YesYesYesNo) {
    TempDir dir;
    dir.write_file("SYSTEM.SYS", std::string(20, 's'));
    const std::string sys = dir.path + "/SYSTEM.SYS";
    setxattr(sys.c_str(), "user.dos.attrib", "0x06", 4, 0);
    chmod(sys.c_str(), 0444);
    E2eSetup setup;
    setup.drive_root[0] = dir.path;
    Script s = started();
    fill_form(s, {"9", "1", "", "", "", ""});
    read_diskette(s);
    s.keys({ch('y'), ch('d'), ch('y')});
    expect(s, "SYSTEM.SYS          20");
    // In order: read-only, hidden, system, archive. Only the archive flag is off.
    expect(s, "YES   YES    YES    NO ");
    // Esc ends the run at the first entry, Enter answers the completion message, and the second
    // Esc leaves the form.
    s.key(KEY_WORD_ESC);
    s.key(KEY_WORD_ENTER);
    s.key(KEY_WORD_ESC);
    s.key(ch('q'));
    EXPECT_EQ(e2e_run(setup, s).exit_code, 0);
}

// A detail run that stores no entry: a filter that matches nothing, or
// Space at every entry with comments on.  Only the header is stored.
TEST(Cataloging_DetailStoringNoEntry_EmptyFilterOrSpaceForEach, HeaderOnlyWithRecTypeD) {
    for (const bool empty_filter : {true, false}) {
        SCOPED_TRACE(empty_filter ? "empty filter" : "Space for each");
        Diskette disk;
        Script s = started();
        fill_form(s, {"6", "1", "", "", "", ""});
        // Del empties the filter field with its offered A:\*.*; without it the new text would not
        // stand alone in the field.
        if (empty_filter) s.key(KEY_WORD_DEL).type("A:\\*.XYZ");
        read_diskette(s);
        s.keys({ch('y'), ch('d')});
        expect(s, "Do you want to add COMMENTS with each file? <Y/N>");
        if (empty_filter) {
            s.key(ch('n'));
        } else {
            s.key(ch('y'));
            for (int entry = 0; entry < 4; ++entry) {  // the label, two files, WORK
                expect(s, "<ENTER> saves \xB3 <SPACE> skips \xB3 <ESC> cancel");
                s.key(ch(' '));
            }
        }
        expect(s, "Cataloging of this diskette COMPLETE ... Press any key ");
        s.key(KEY_WORD_ENTER);
        s.check([] {
            const std::vector<Record> r = stored();
            // The size is tested first, so r[0] is touched only when there is exactly one record.
            // HD is H for a header and D for a detail run.
            if (r.size() != 1 || r[0].at("header") + r[0].at("rec_type") != "HD")
                e2e_fail("records: " + std::to_string(r.size()));
        });
        leave(s);
        EXPECT_EQ(e2e_run(disk.setup(), s).exit_code, 0);
    }
}

// 34 entries: the title is rewritten at every third record, last at the
// 33rd, which is 97 per cent and shows as 100.
TEST(Cataloging_DetailProgress_NinetySevenPerCent, TitleShows100) {
    TempDir dir;
    for (int i = 0; i < 34; ++i) dir.write_file("F" + std::to_string(i) + ".TXT", "x");
    E2eSetup setup;
    // No label is set, so the 34 files are all the entries there are. With a label there would be
    // 35, and the 33rd would be 94 per cent instead of 97.
    setup.drive_root[0] = dir.path;
    Script s = started();
    fill_form(s, {"8", "1", "", "", "", ""});
    read_diskette(s);
    s.keys({ch('y'), ch('d'), ch('n')});
    s.wait_for_screen("Cataloging of this diskette COMPLETE ... Press any key ");
    // The bytes around the text are line-drawing characters of code page 437, a piece of the
    // window's top frame in which the title sits.
    expect(s, "\xCD\xCD\xB5 100% Completed \xC6\xCD");
    s.key(KEY_WORD_ENTER);
    leave(s);
    EXPECT_EQ(e2e_run(setup, s).exit_code, 0);
}

// P at the label question prints the label of the diskette being read:
// the directory the filter named (B:), not A:'s.
TEST(Cataloging_LabelAtTheLabelQuestion_ListsTheDisketteRead, FilterOnB) {
    Diskette disk;
    TempDir a, c;
    a.write_file("OTHER.TXT", "other");
    c.write_file("zorbl.ini", "C: 0 1");  // the 3.5-inch diskette label
    E2eSetup setup;
    setup.drive_root[0] = a.path;
    setup.drive_root[1] = disk.dir.path;
    setup.drive_root[2] = c.path;
    Script s = started();
    fill_form(s, {"12", "3", "LABELLED", "", "", ""});
    // A drive letter with its colon and no pattern is enough as a filter; the insert prompt that
    // follows must already name B:.
    s.key(KEY_WORD_DEL).type("B:").key(KEY_WORD_ENTER);
    expect(s, " Insert DISKETTE into Drive B: ... <ENTER> continue");
    s.key(KEY_WORD_ENTER);
    expect(s, "Is this acceptable? .. <Y/N>");
    s.key(ch('y'));
    expect(s, "\xB3 <P>rint diskette LABEL \xB3 <L>abel Alignment test \xB3 <N>o Label \xB3");
    s.key(ch('p')).wait_for_screen("Please Ready Your Printer ..").key(KEY_WORD_ENTER);
    s.wait_for_screen("ADD this to DATABASE? <Y/N>").key(ch('n'));
    leave(s);
    EXPECT_EQ(e2e_run(setup, s).exit_code, 0);
    // If no printout was made the text is empty, so the searches below fail as ordinary
    // expectations and no missing file is read.
    const std::string printed = c.exists("zorbel.prn") ? c.read_file("zorbel.prn") : "";
    EXPECT_NE(printed.find("LABELLED"), std::string::npos) << printed;
    EXPECT_NE(printed.find("README"), std::string::npos) << printed;
    EXPECT_NE(printed.find("WORK"), std::string::npos) << printed;
    // OTHER.TXT exists on A: alone; finding it would mean that the wrong drive was listed.
    EXPECT_EQ(printed.find("OTHER"), std::string::npos) << printed;
}

// Ctrl-P at the form: the filter, the file manager on it, and back to the
// form with its values at the first field.
TEST(Cataloging_CtrlPAtTheForm_FileManagerThenTheFormAgain, ValuesKept) {
    Diskette disk;
    Script s = started();
    // The title is left without Enter, so Ctrl-P arrives while that field is still being edited;
    // its text must survive too.
    s.type("21").key(KEY_WORD_ENTER).type("5").key(KEY_WORD_ENTER).type("REVIEWED");
    // Ctrl-P is character 16: the code of P, 0x50, less 0x40.
    s.key(ch('\x10'));
    expect(s, "Enter FILTER ie., C:\\*.EXE, F???.*, etc.[A:\\*.*___");
    s.key(KEY_WORD_ENTER);
    s.wait_for_screen("Sort Selection").key(ch('i'));
    expect(s, "A:\\*.* \xB3 Sorted by Filename");
    expect(s, " README   TXT ");
    s.key(KEY_WORD_ESC);
    expect(s, "Enter Diskette Label Info ...\xB3 <CTRL-P>review DISK contents \xB3 <ESC> cancel");
    expect(s, "Diskette Cataloging Information");
    expect(s, " REVIEWED ");
    s.check([] {
        // The three values are joined with slashes, so one comparison covers number, tray and
        // title.
        if (std::string(catalog_fields[FIELD_DISKNO]) + "/" + catalog_fields[FIELD_DISKTRAY] + "/" +
                catalog_fields[FIELD_DISKTITLE] !=
            "21/5/REVIEWED")
            e2e_fail("form values");
    });
    // On at the first field: F1 reads the diskette.
    s.key(KEY_WORD_F1);
    read_diskette(s);
    s.key(ch('n'));
    leave(s);
    EXPECT_EQ(e2e_run(disk.setup(), s).exit_code, 0);
}

// An empty filter is *.*, whose first character names no drive: refused,
// and asked again.  A:\WORK\ searches A:\WORK\*.*, where "." and ".." are
// sub-directories.
TEST(Cataloging_Filter_EmptyRefusedThenSubDirectory, DotEntriesCountAsDirectories) {
    Diskette disk;
    Script s = started();
    fill_form(s, {"4", "1", "", "", "", ""});
    s.keys({KEY_WORD_DEL, KEY_WORD_ENTER});
    expect(s, "Drive is not available on this system .. Press any key");
    s.key(KEY_WORD_ENTER);
    // The refused filter is not kept: the field offers A:\*.* once more.
    expect(s, "Enter FILTER ie., C:\\*.EXE, F???.*, etc.[A:\\*.*___");
    s.key(KEY_WORD_DEL).type("A:\\WORK\\").key(KEY_WORD_ENTER);
    expect(s, " Insert DISKETTE into Drive A: .... <ENTER> continue  <ESC> cancel");
    s.key(KEY_WORD_ENTER);
    expect(s, "Is this acceptable? .. <Y/N>");
    // The one file is INNER.TXT, whose text "inner" gives the five bytes below; the two
    // directories are the dot entries.
    expect(s, "Files: 1");
    expect(s, "Sub-directories: 2");
    expect(s, "Bytes used:        5");
    s.key(ch('n'));
    leave(s);
    EXPECT_EQ(e2e_run(disk.setup(), s).exit_code, 0);
}

// Entering a directory in the file manager changes the filter itself, so after Esc the filter
// names A:\WORK, while the disk number typed before Ctrl-P is still in the form.
TEST(Cataloging_CtrlP_FileManagerOnTheFilter, DirectoryEnteredStaysInTheFilter) {
    Diskette disk;
    Script s = started();
    s.type("5");
    s.key(key_word_for_char(16));  // Ctrl-P
    expect(s, "Enter FILTER ie., C:\\*.EXE, F???.*, etc.");
    s.key(KEY_WORD_ENTER);
    expect(s, "\xB4 Sort Selection \xC3");
    s.key(ch('i'));
    expect(s, "\xB4 A:\\*.* \xB3 Sorted by Filename\xC3");
    // MYDISK, README.TXT, SYSTEM.SYS, WORK.
    s.keys({KEY_WORD_DOWN, KEY_WORD_DOWN, KEY_WORD_DOWN, KEY_WORD_ENTER});
    expect(s, "\xB4 A:\\WORK\\*.* \xB3 Sorted by Filename\xC3");
    s.key(KEY_WORD_ESC);
    expect(s, "Enter Diskette Label Info");
    s.check([] {
        if (directory_filter != "A:\\WORK\\*.*") e2e_fail("filter " + directory_filter);
        if (std::string(catalog_fields[FIELD_DISKNO]) != "5")
            e2e_fail("disk number " + std::string(catalog_fields[FIELD_DISKNO]));
    });
    s.keys({KEY_WORD_ESC, ch('q')});
    E2eResult r = e2e_run(disk.setup(), s);
    EXPECT_EQ(r.exit_code, 0);
    // No key may be left over; a rest would mean that the program ended before the script did.
    EXPECT_EQ(r.keys_left, 0u);
}

// ADD mode keeps the bottom bar hidden: a "Press any key" message leaves the
// message line, not the clock bar, and leaving ADD mode brings the bar back
// over " Exiting ADD mode ...".  A diskette catalogued is a click, not the
// error beep; the file window the browser shows next has no progress title.
TEST(Cataloging_PressAnyKeyMessages_MessageLineStaysAndBarBackAtTheEnd, SuccessClicks) {
    Diskette disk;
    // The row is 80 characters wide: two at the left, 76 double lines, two at the right. It is
    // turned into UTF-8 because that is what the row text is compared in.
    const std::string border = cp437_to_utf8(("\xB0\xC6" + std::string(76, '\xCD') + "\xB5\xB0").c_str());
    // Builds a check for one row. The inner function takes copies of border and row, because it
    // runs later, when this call has long returned.
    const auto row_is_border = [border](int row) {
        return [border, row] {
            if (harness_row_text(row) != border) e2e_fail("row " + std::to_string(row) + ": " + harness_row_text(row));
        };
    };
    Script s = started();
    // F1 on a form without disk number and tray brings up the first "Press any key" message.
    s.key(KEY_WORD_F1);
    expect(s, "You MUST enter a DISK# and TRAY#... Press any key");
    s.key(KEY_WORD_ENTER);
    s.check(row_is_border(22));
    fill_form(s, {"7", "2", "FIRST", "", "", ""});
    read_diskette(s);
    // Tones heard so far, from the message above, are dropped here so that the count below covers
    // the saving alone.
    s.check([] { harness_clear_tones(); });
    s.keys({ch('y'), ch('s')});
    expect(s, "Cataloging of this Diskete has been COMPLETED ...  Press any key");
    s.check([] {
        int clicks = 0, beeps = 0;
        for (const HarnessTone& t : harness_tones()) {
            // A tone of 1000 Hz counts as a click and one of 800 Hz as the error beep; the check
            // wants at least one click and no beep.
            clicks += t.frequency_hz == 1000;
            beeps += t.frequency_hz == 800;
        }
        if (clicks == 0 || beeps != 0)
            e2e_fail("clicks " + std::to_string(clicks) + ", beeps " + std::to_string(beeps));
    });
    s.key(KEY_WORD_ENTER);
    s.check(row_is_border(22));
    fill_form(s, {"8", "2", "SECOND", "", "", ""});
    read_diskette(s);
    detail_without_comments(s);
    s.check(row_is_border(22));
    s.key(KEY_WORD_ESC);
    s.wait_for_screen("Zorbel Main");
    s.check([border] {
        // Row 23 must have lost the leaving message, and row 22 must no longer be the plain
        // border, since the bottom bar is back over both.
        if (harness_row_text(23).find("Exiting ADD mode") != std::string::npos)
            e2e_fail("row 23: " + harness_row_text(23));
        if (harness_row_text(22) == border) e2e_fail("no bottom bar on row 22");
    });
    s.key(ch('t'));
    s.wait_for_screen("Item Selection Criteria").key(ch('f'));
    s.wait_for_screen("Enter 'FILENAME'");
    // The title with the percentage belongs to the detail run just made and must not show up in
    // the browser's window.
    s.expect_screen_lacks("Completed");
    s.key(KEY_WORD_ESC);
    s.wait_for_screen("Item Selection Criteria").keys({ch('r'), ch('q')});
    EXPECT_EQ(e2e_run(disk.setup(), s).exit_code, 0);
}
