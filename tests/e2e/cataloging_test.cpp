// "Catalog a Diskette" on the real program: a small folder diskette in A:
// catalogued in summary and in detail, the disk number that follows, the
// removal of a diskette catalogued before, comments ended with Esc.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>

#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "app/shell.h"
#include "catalog/catalog.h"
#include "catalog/filter.h"
#include "catalog/record.h"
#include "db/database.h"
#include "platform/cp437.h"
#include "platform/harness.h"
#include "platform/keyboard.h"
#include "tests/support/e2e.h"
#include "tests/support/temp_dir.h"

namespace {

const char NAME[] = "C:\\zorbel";

uint16_t ch(char c) { return key_word_for_char(static_cast<unsigned char>(c)); }

using Record = std::map<std::string, std::string>;

// Every record of the catalogue, read through Idex1a inside the run; while
// the program has it open its handles are used and its buffers kept.
std::vector<Record> stored() {
    std::vector<Record> records;
    const bool was_open = catalog_db.db != nullptr;
    char saved[CATALOG_FIELDS][CATALOG_FIELD_BYTES];
    std::memcpy(saved, catalog_fields, sizeof saved);
    if (!was_open && catalog_open(NAME) != 0) {
        e2e_fail("catalogue does not open");
        return records;
    }
    IndexHandle* index = catalog_db.index[IDEX1A];
    for (int at = ix_first(catalog_db.db, index); at == 1; at = ix_next(catalog_db.db, index)) {
        if (catalog_load(index) != 1) break;
        Record r;
        for (int f = 0; f < CATALOG_FIELDS; ++f) r[CATALOG_FIELD_DEFS[f].name] = catalog_fields[f];
        records.push_back(r);
    }
    if (!was_open) catalog_close();
    std::memcpy(catalog_fields, saved, sizeof saved);
    return records;
}

void set_time(const std::string& path, int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    const timeval times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
    utimes(path.c_str(), times);
}

// A: holds README.TXT (100 bytes), SYSTEM.SYS (20 bytes, read-only, hidden,
// system, no archive) and the sub-directory WORK; labelled MYDISK on
// 3 May 1990.
struct Diskette {
    TempDir dir;
    Diskette() {
        dir.write_file("README.TXT", std::string(100, 'r'));
        dir.write_file("SYSTEM.SYS", std::string(20, 's'));
        dir.write_file("WORK/INNER.TXT", "inner");
        const std::string sys = dir.path + "/SYSTEM.SYS";
        setxattr(sys.c_str(), "user.dos.attrib", "0x06", 4, 0);
        chmod(sys.c_str(), 0444);
        set_time(dir.path, 1990, 5, 3);
    }
    E2eSetup setup() const {
        E2eSetup s;
        s.drive_root[0] = dir.path;
        s.drive_label[0] = "MYDISK";
        return s;
    }
};

bool screen_has(const std::string& text) {
    return harness_screen_text().find(cp437_to_utf8(text)) != std::string::npos;
}

Script& expect(Script& s, const std::string& text) {
    return s.check([text] {
        if (!screen_has(text)) e2e_fail("screen lacks \"" + text + "\":\n" + harness_screen_text());
    });
}

// Past the title into the form, with a new catalogue.
Script started() {
    Script s;
    s.key(KEY_WORD_ENTER);
    s.check([] {
        if (catalog_create(NAME) != 0) e2e_fail("create");
    });
    s.key(ch('c'));
    return s;
}

// Fills the form (each value ended with Enter) and finishes it with F1.
void fill_form(Script& s, const std::vector<std::string>& values) {
    for (const std::string& v : values) s.type(v).key(KEY_WORD_ENTER);
    s.key(KEY_WORD_F1);
}

// Filter A:\*.* accepted, diskette inserted, the reading accepted, no label.
void read_diskette(Script& s) {
    s.key(KEY_WORD_ENTER);
    expect(s, " Insert DISKETTE into Drive A: .... <ENTER> continue  <ESC> cancel");
    s.key(KEY_WORD_ENTER);
    expect(s, "Is this acceptable? .. <Y/N>");
    s.keys({ch('y'), ch('n')});
    expect(s, "ADD this to DATABASE? <Y/N>");
}

const Record* find(const std::vector<Record>& records, const std::string& filename) {
    for (const Record& r : records)
        if (r.at("filename") == filename) return &r;
    return nullptr;
}

}  // namespace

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
    s.check([] {
        const char* want[][2] = {{"8", "diskno"}, {"2", "disktray"}, {"GAMES", "disktitle"},
                                 {"ARCADE", "disk_cat"}, {"BOX ONE", "disk_sub"}, {"First shelf", "comment1"}};
        const CatalogField fields[] = {FIELD_DISKNO, FIELD_DISKTRAY, FIELD_DISKTITLE, FIELD_DISK_CAT,
                                       FIELD_DISK_SUB, FIELD_COMMENT1};
        for (int i = 0; i < 6; ++i)
            if (std::string(catalog_fields[fields[i]]) != want[i][0])
                e2e_fail(std::string(want[i][1]) + ": " + catalog_fields[fields[i]]);
    });
    s.key(KEY_WORD_ESC);
    s.check([] {
        if (!stored().empty()) e2e_fail("something stored");
    });
    s.key(ch('q'));
    EXPECT_EQ(e2e_run(disk.setup(), s).exit_code, 0);
}

TEST(Cataloging_Summary_StoresHeaderWithLabelDate, CountOnStatusLine) {
    Diskette disk;
    Script s = started();
    fill_form(s, {"007", "2", "GAMES", "", "", ""});
    read_diskette(s);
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
        if (r.size() != 1) return e2e_fail("records: " + std::to_string(r.size()));
        const Record& h = r[0];
        const std::string got = h.at("diskno") + "|" + h.at("disktray") + "|" + h.at("header") + h.at("rec_type") + "|" +
                                h.at("volumeid") + "|" + h.at("datemo") + "/" + h.at("dateda") + "/" + h.at("dateyr") +
                                "|" + h.at("no_files") + "|" + h.at("no_dir") + "|" + h.at("used") + "|" +
                                h.at("labeldate");
        if (got != "007|2|HS|MYDISK|05/03/90|2|1|120|05/03/90") e2e_fail("header: " + got);
    });
    s.key(ch('q'));
    EXPECT_EQ(e2e_run(disk.setup(), s).exit_code, 0);
}

TEST(Cataloging_DetailThenReplace_RemovesHeaderAndFileRecords, CancelLeavesItUncatalogued) {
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
    s.keys({ch('n'), ch('x'), ch('x')});
    expect(s, "Cataloging of this diskette COMPLETE ... Press any key ");
    s.key(KEY_WORD_ENTER);
    s.check([] {
        const std::vector<Record> r = stored();
        // The header, then the label, README.TXT, SYSTEM.SYS and WORK.
        if (r.size() != 5) return e2e_fail("records: " + std::to_string(r.size()));
        const Record* sys = find(r, "SYSTEM.SYS");
        if (sys == nullptr) return e2e_fail("SYSTEM.SYS missing");
        const std::string attrs = sys->at("read") + sys->at("hidden") + sys->at("system") + "|" + sys->at("archive") +
                                  "|" + sys->at("size") + "|" + sys->at("type") + sys->at("rec_type");
        if (attrs != "***||20|FR") e2e_fail("SYSTEM.SYS: " + attrs);
        const Record* work = find(r, "WORK");
        if (work == nullptr || work->at("size") != "<DIR>" || work->at("type") != "D") e2e_fail("WORK");
        const Record* label = find(r, "MYDISK");
        if (label == nullptr || label->at("type") != "V" || label->at("date") != "05/03/90") e2e_fail("label");
        int headers = 0;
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
        const std::vector<Record> r = stored();
        if (!r.empty()) e2e_fail("left: " + std::to_string(r.size()));
    });
    s.key(ch('q'));
    EXPECT_EQ(e2e_run(disk.setup(), s).exit_code, 0);
}

TEST(Cataloging_DetailWithComments_EscInFifthCommentKeepsFour, FileWindowShowsAttributes) {
    Diskette disk;
    for (int i = 0; i < 4; ++i) disk.dir.write_file("F" + std::to_string(i) + ".TXT", "x");
    Script s = started();
    fill_form(s, {"5", "1", "", "", "", ""});
    read_diskette(s);
    s.keys({ch('y'), ch('d'), ch('y')});
    // Entries in directory order: comment the first four, Esc in the fifth.
    for (int i = 0; i < 4; ++i) {
        expect(s, "<ENTER> saves \xB3 <SPACE> skips \xB3 <ESC> cancel");
        s.key(KEY_WORD_ENTER);
        expect(s, "Enter comment for this FILE ...");
        s.type("Note " + std::to_string(i)).key(KEY_WORD_ENTER);
    }
    s.key(KEY_WORD_ENTER);
    s.type("lost").key(KEY_WORD_ESC);
    expect(s, "Cataloging of this diskette COMPLETE ... Press any key ");
    s.key(KEY_WORD_ENTER);
    s.key(KEY_WORD_ESC);
    s.check([] {
        const std::vector<Record> r = stored();
        int files = 0, noted = 0;
        for (const Record& x : r) {
            files += x.at("rec_type") == "R";
            noted += x.at("comment2").rfind("Note ", 0) == 0;
        }
        if (r.size() != 5 || files != 4 || noted != 4)
            e2e_fail("records " + std::to_string(r.size()) + " files " + std::to_string(files));
    });
    s.key(ch('q'));
    EXPECT_EQ(e2e_run(disk.setup(), s).exit_code, 0);
}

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
    expect(s, "YES   YES    YES    NO ");
    s.key(KEY_WORD_ESC);
    s.key(KEY_WORD_ENTER);
    s.key(KEY_WORD_ESC);
    s.key(ch('q'));
    EXPECT_EQ(e2e_run(setup, s).exit_code, 0);
}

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
        if (std::string(catalog_fields[FIELD_DISKNO]) != "5") e2e_fail("disk number " + std::string(catalog_fields[FIELD_DISKNO]));
    });
    s.keys({KEY_WORD_ESC, ch('q')});
    E2eResult r = e2e_run(disk.setup(), s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
}
