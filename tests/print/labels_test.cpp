// Diskette labels and the alignment pattern, byte for byte: every label
// kind on every printer type, against bytes built here from the layout
// rules, with the titles, comments and contents that reach the limits.
#include "print/labels.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>

#include <gtest/gtest.h>

#include "platform/host/platform.h"
#include "platform/host/printer.h"

#include "db/database.h"

#include "screens/catalog.h"

#include "print/output.h"
#include "print/printer_codes.h"

#include "tests/print/label_paper.h"
#include "tests/support/catalog_records.h"
#include "tests/support/temp_dir.h"

namespace {

using S = std::string;

// T15 and T16 lie on the two sides of the title limit: up to 15 characters are centred, 16 are
// framed in stars. C50 is longer than the 45 columns of a comment line, so it gets cut.
const S T15 = "Fifteen chars!!";   // 15
const S T16 = "Sixteen chars!!!";  // 16
const S C50 = "A comment of fifty characters for the label line!!";


// Every diskette made here goes into tray 1, which stand_on(), header_of() and files_of() take for
// granted.
CatalogValues header(const S& disk, const S& kind, const S& title, const S& comment) {
    CatalogValues v = catalog_header(disk, "1", kind, title);
    v[FIELD_COMMENT1] = comment;
    return v;
}

// Diskettes in tray 1: 1 a mixed one (names that fold equal, a directory,
// the volume label, a name without extension), 2 with 66 files, 3 a summary,
// 4 with a 16-character title and a 50-character comment, 5 with 11 rows'
// worth of files, 6 with 20, 7 with none.
std::vector<CatalogValues> label_catalog() {
    std::vector<CatalogValues> r;
    r.push_back(header("1", "D", T15, "Label comment of disk 1"));
    // ALPHA.COM and Alpha.com are equal once letter case is ignored, so their order on the label
    // shows which was added first.
    for (const char* name : {"README", "zeta.txt", "ALPHA.COM", "SUBDIR", "MYVOL", "Alpha.com", "beta.exe"}) {
        const S type = S(name) == "SUBDIR" ? "D" : S(name) == "MYVOL" ? "V" : "F";
        r.push_back(catalog_file("1", "1", name, type));
    }
    r.push_back(header("2", "D", T16, ""));
    // Added from F65 down to F00, so a label in the right order can't come from the order of
    // adding. The two-digit numbers make name order the same as number order.
    for (int i = 65; i >= 0; --i) r.push_back(catalog_file("2", "1", fmt("F%02d.DAT", i), "F"));
    r.push_back(header("3", "S", "Summary", "x"));
    r.push_back(header("4", "D", T16, C50));
    r.push_back(catalog_file("4", "1", "ONE.TXT", "F"));
    r.push_back(header("5", "D", "Eleven rows", ""));
    // At five names a row 55 files fill 11 rows exactly; at three a row the same files need 19 and
    // run over.
    for (int i = 0; i < 55; ++i) r.push_back(catalog_file("5", "1", fmt("E%02d", i), "F"));
    r.push_back(header("6", "D", "Twenty", ""));
    for (int i = 0; i < 20; ++i) r.push_back(catalog_file("6", "1", fmt("G%02d.BIN", i), "F"));
    r.push_back(header("7", "D", "", ""));
    // A comment of 44 characters: "%*c" of width 0 still gives one blank.
    r.push_back(header("8", "D", T15, C50.substr(0, 44)));
    // Other diskettes' files with the same names never show up.
    r.push_back(catalog_file("1", "2", "README", "F"));
    // Disk 11 begins with the same character as disk 1, and the record above it shares the number
    // but not the tray. A label that matched only part of the key would list them.
    r.push_back(catalog_file("11", "1", "ALPHA.COM", "F"));
    return r;
}

// The fixture writes one catalogue to a temporary folder, prints labels from it to a file there
// and hands back the bytes. The same records vector feeds the database and, through header_of()
// and files_of(), the expected bytes, so a diskette added to label_catalog() serves both sides.
class LabelTest : public ::testing::Test {
protected:
    TempDir folder;
    std::vector<CatalogValues> records = label_catalog();
    void SetUp() override {
        PlatformSettings settings;
        settings.drive_root[2] = folder.path;
        settings.printer = {PrinterDestination::FILE, folder.path + "/out.prn"};
        // Must come before the catalogue is written and opened: the settings map drive C: to the
        // temporary folder and send the printer to out.prn.
        platform_use_settings(settings);
        ASSERT_EQ(db_init(22, 512), 1);
        catalog_write(records);
        ASSERT_EQ(catalog_open("C:\\zorbel"), 0);
        print_output = PrintOutput{};
    }
    // Closes the catalogue while the database is still up, then puts the default settings back,
    // since they outlast the test and would point the next one at a deleted folder.
    void TearDown() override {
        catalog_close();
        db_shutdown();
        platform_use_settings(PlatformSettings{});
    }
    // What went to the printer since the last call.
    S printed() {
        // The job has to be ended before the file is read, and the file is removed afterwards so
        // that the next call returns its own job alone. A missing file counts as no bytes.
        EXPECT_EQ(printer_job_end(), PRINTER_READY);
        const S bytes = folder.exists("out.prn") ? folder.read_file("out.prn") : "";
        std::remove((folder.path + "/out.prn").c_str());
        return bytes;
    }
    // Idex1 on the diskette's header record, its record in the buffers.
    void stand_on(const S& disk) {
        // Clearing first leaves the three fields set here as the only ones filled when the key is
        // looked up.
        catalog_clear_record();
        std::strcpy(catalog_fields[FIELD_DISKNO], disk.c_str());
        std::strcpy(catalog_fields[FIELD_DISKTRAY], "1");
        std::strcpy(catalog_fields[FIELD_HEADER], "H");
        ASSERT_EQ(ix_find(catalog_db.db, catalog_db.index[IDEX1], catalog_key_list(IDEX1).list().data()), DB_FOUND);
        // ix_find() only moves the index; this brings the record into the buffers. The ASSERTs
        // need a void function, and a failed one leaves stand_on() but not its caller.
        ASSERT_EQ(catalog_load(catalog_db.index[IDEX1]), 1);
    }
    S label(int printer, int label_type, const S& disk) {
        // Codes and label type are loaded before printing because the layout depends on both. The
        // return value holds this one label, as printed() empties the file.
        load_printer_codes(printer, label_type);
        stand_on(disk);
        EXPECT_EQ(print_diskette_label(catalog_db.db, catalog_db.index[IDEX1], catalog_key_list(IDEX1)), 0);
        return printed();
    }
    // The diskette must be in label_catalog(): the search result is dereferenced without a test
    // for the end. The reference points into records, which must not change while it is in use.
    const CatalogValues& header_of(const S& disk) const {
        return *std::find_if(records.begin(), records.end(), [&](const CatalogValues& v) {
            return v[FIELD_DISKNO] == disk && v[FIELD_DISKTRAY] == "1" && v[FIELD_HEADER] == "H";
        });
    }
    // The diskette's file records in file-name order (letter case ignored,
    // equal names in the order they were added).
    std::vector<CatalogValues> files_of(const S& disk) const {
        std::vector<CatalogValues> out;
        for (const CatalogValues& v : records)
            if (v[FIELD_DISKNO] == disk && v[FIELD_DISKTRAY] == "1" && v[FIELD_REC_TYPE] == "R") out.push_back(v);
        // A stable sort is needed for names that compare equal: ALPHA.COM was added before
        // Alpha.com and has to stay in front.
        std::stable_sort(out.begin(), out.end(), [](const CatalogValues& a, const CatalogValues& b) {
            return strcasecmp(a[FIELD_FILENAME].c_str(), b[FIELD_FILENAME].c_str()) < 0;
        });
        return out;
    }
    S want_catalog_label(int printer, int label_type, const S& disk) const {
        return catalog_label(printer, label_type, header_of(disk), files_of(disk));
    }
};

TEST_F(LabelTest, MailingLabel_EachPrinterTitleAndComment_SixLinesAsLaidOut) {
    for (int printer = 0; printer < PRINTER_TYPES; ++printer) {
        // The four diskettes cover a 15-character title with a comment, a 16-character one
        // without, the same title with 50 characters of comment, and neither title nor comment.
        for (const char* disk : {"1", "2", "4", "7"}) {
            SCOPED_TRACE(fmt("printer %d disk %s", printer, disk));
            const S got = label(printer, 0, disk);
            EXPECT_BYTES(mailing_label(printer, header_of(disk)), got);
            EXPECT_EQ(line_ends(got), 6);
            // Six line ends went out, yet the counter stands at 1, so labels printed one after
            // another never add up to a page end and its form feed.
            EXPECT_EQ(print_output.line_count, 1);
        }
    }
}

// The two title forms, written out once.
TEST(MailingLabelTitle, FifteenWideCentred_SixteenFramed) {
    // The wide form is 17 characters, 1 + 15 + 1, and the framed one 34, 1 + 8 + 16 + 8 + 1. As a
    // wide character takes two columns, both fill the same width. An empty title splits its 15
    // blanks into 7 and 8.
    EXPECT_EQ(S(" Fifteen chars!! "), mailing_title(T15));
    EXPECT_EQ(S(" ") + S(7, ' ') + S(8, ' ') + " ", mailing_title(""));
    EXPECT_EQ(S("*") + S(8, ' ') + T16 + S(8, ' ') + "*", mailing_title(T16));
}

TEST_F(LabelTest, CatalogLabels_EveryPrinterAndForm_BytesFollowTheLayout) {
    for (int label_type = 1; label_type <= 2; ++label_type) {
        for (int printer = 0; printer < PRINTER_TYPES; ++printer) {
            for (const char* disk : {"1", "2", "3", "4", "5", "6", "7", "8"}) {
                SCOPED_TRACE(fmt("label %d printer %d disk %s", label_type, printer, disk));
                EXPECT_BYTES(want_catalog_label(printer, label_type, disk), label(printer, label_type, disk));
            }
        }
    }
}

// Heights in line ends, and where the contents stop.
TEST_F(LabelTest, CatalogLabels_HeightsAndLimits) {
    struct Case {
        int printer, label_type;
        const char* disk;
        int line_ends;
        const char* overflow;
    };
    // The two texts differ by a blank on each side of the words: two for printer 0, one for
    // printers 2 and 3.
    const char* small = "  * *  Contents Exceeds Label Length  * *";
    const char* plain = "  * * Contents Exceeds Label Length * *";
    // Printer 0 gives 35 line ends for 66 files and for none, so short contents are filled up with
    // empty lines there. Disk 6 with 20 files needs 7 rows of three or 4 rows of five, and both
    // fit.
    const Case cases[] = {
        // 66 files on printer 0: 22 full rows, then the text although nothing is left.
        {0, 1, "2", 35, small},
        {1, 1, "1", 35, nullptr},
        // Printer 2 stops after 11 rows and grows by a line.
        {2, 1, "2", 19, plain},
        {2, 1, "5", 19, plain},
        {3, 1, "6", 18, nullptr},
        {0, 2, "2", 17, "                   * *  Contents Exceeds Label Length  * *"},
        {2, 2, "6", 10, nullptr},
        {3, 2, "2", 11, "                   * * Contents Exceeds Label Length * *"},
        {2, 2, "3", 9, nullptr},
        {0, 1, "7", 35, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt("label %d printer %d disk %s", c.label_type, c.printer, c.disk));
        const S got = label(c.printer, c.label_type, c.disk);
        EXPECT_EQ(line_ends(got), c.line_ends);
        if (c.overflow) {
            // Strings are sent with their NUL, so finding it right after the text proves that
            // nothing was added to the string.
            const size_t at = got.find(S(c.overflow) + S(1, '\0'));
            ASSERT_NE(at, S::npos);
            // The footer's first line end ends its line.
            const S rest =
                got.substr(at + std::strlen(c.overflow), got.find("\r\n", at) - at - std::strlen(c.overflow));
            // A file name after the text would show here as letters or digits.
            EXPECT_TRUE(std::none_of(rest.begin(), rest.end(), ::isalnum)) << rest;
        } else {
            EXPECT_EQ(got.find("Contents Exceeds"), S::npos);
        }
    }
}

TEST_F(LabelTest, CatalogLabel_Contents_NamesInOrderDirectoriesMarkedNoVolumeLabel) {
    const S got = label(2, 1, "1");
    // Names start 15 columns apart: ALPHA.COM is 9 characters and 6 blanks. Looking for both rows
    // as one string also proves that nothing comes between them.
    const S row1 = S(" ALPHA.COM      Alpha.com      beta.exe     ") + S(1, '\0') + "\r\n";
    const S row2 = S(" README         SUBDIR <DR>    zeta.txt     ") + S(1, '\0') + "\r\n";
    EXPECT_NE(got.find(row1 + row2), S::npos) << got;
    EXPECT_EQ(got.find("MYVOL"), S::npos);
    EXPECT_EQ(got.find("Summary Cataloging"), S::npos);
    EXPECT_NE(label(0, 2, "3").find(S("Summary Cataloging/NO FILES AVAILABLE") + S(1, '\0') + "\r\n"), S::npos);
}

TEST_F(LabelTest, CatalogLabel35_LongComments_ThreeBlanksCutAt45_OneBlankAtWidthZero) {
    const S got = label(0, 1, "4");
    // 3 blanks and 42 characters make 45 columns, so the last 8 of the 50 are lost.
    const S want = S("   ") + C50.substr(0, 42) + S(1, '\0') + "\r\n";
    EXPECT_NE(got.find(want), S::npos);
    // 1 blank and 44 characters again make 45. The line feed in the searched text pins the blank
    // to the first column; without it, a wider indent would match too.
    EXPECT_NE(label(0, 1, "8").find(S("\n ") + C50.substr(0, 44) + S(1, '\0')), S::npos);
}

// The label of a diskette being catalogued: its directory as read just now.
std::vector<LabelDirEntry> g_directory;
// The reader is given nothing but the vector to fill, so a test passes its directory through
// g_directory, set before the label is printed.
void read_test_directory(std::vector<LabelDirEntry>* entries) { *entries = g_directory; }

std::vector<LabelDirEntry> directory_of(int files) {
    // Three special entries come first: a volume label (0x08), a directory (0x10) and a hidden
    // directory (0x12), so the result has files + 3 entries. Every third file, from F00 on, has no
    // extension.
    std::vector<LabelDirEntry> d = {{"MYVOL", "", 0x08}, {"SUB", "", 0x10}, {"HIDDEN", "", 0x12}};
    for (int i = 0; i < files; ++i) d.push_back({fmt("F%02d", i), i % 3 ? "TXT" : "", 0x20});
    return d;
}

TEST_F(LabelTest, DirectoryLabels_EveryPrinterAndForm_BytesFollowTheLayout) {
    for (int files : {0, 4, 20, 70}) {
        // Takes off the three special entries to reach the total wanted. Zero needs its own case,
        // because directory_of() returns at least those three.
        g_directory = files ? directory_of(files - 3) : std::vector<LabelDirEntry>{};
        for (int label_type = 1; label_type <= 2; ++label_type) {
            for (int printer = 0; printer < PRINTER_TYPES; ++printer) {
                SCOPED_TRACE(fmt("files %d label %d printer %d", files, label_type, printer));
                load_printer_codes(printer, label_type);
                stand_on("4");
                EXPECT_EQ(print_directory_label(read_test_directory), 0);
                EXPECT_BYTES(directory_label(printer, label_type, header_of("4"), g_directory), printed());
            }
        }
    }
}

TEST_F(LabelTest, DirectoryLabels_LimitsDifferFromCatalog) {
    struct Case {
        int printer, label_type, files, rows;
        bool text;
    };
    const Case cases[] = {
        {2, 1, 40, 9, true},                         // the catalogue label of printer 2 takes 11 rows
        {3, 2, 20, 3, false},                        // 20 entries: 3 rows, no text
        {2, 2, 20, 3, true},  {0, 1, 66, 22, true},  // also when no entry is left
        {0, 2, 35, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt("label %d printer %d", c.label_type, c.printer));
        g_directory.clear();
        for (int i = 0; i < c.files; ++i) g_directory.push_back({fmt("N%02d", i), "X", 0x20});
        load_printer_codes(c.printer, c.label_type);
        stand_on("1");
        print_directory_label(read_test_directory);
        const S got = printed();
        // The last name that fits is rows times 3 or 5, less one, unless the entries run out
        // first. For 40 entries in 9 rows of three it is N26, and N27 must be missing.
        const S last = fmt("N%02d.X", std::min(c.files, c.rows * (c.label_type == 1 ? 3 : 5)) - 1);
        EXPECT_NE(got.find(last), S::npos) << last;
        EXPECT_EQ(got.find(fmt("N%02d.X", c.rows * (c.label_type == 1 ? 3 : 5))), S::npos);
        EXPECT_EQ(got.find("Contents Exceeds") != S::npos, c.text);
    }
}

TEST_F(LabelTest, DirectoryLabel_VolumeLabelAndBareNameWithDot_DirectoryMarked) {
    // Unlike the catalogue label, this one lists the volume label, and a name without extension
    // keeps its dot. Only the entry with attribute 0x10 is marked <DR>; with the hidden bit added,
    // 0x12, it is not.
    g_directory = {{"MYVOL", "", 0x08}, {"README", "", 0x20}, {"SUB", "", 0x10}, {"HID", "", 0x12}};
    load_printer_codes(2, 1);
    stand_on("1");
    print_directory_label(read_test_directory);
    const S got = printed();
    EXPECT_NE(got.find(S(" MYVOL.          README.         SUB <DR>     ") + S(1, '\0') + "\r\n"), S::npos);
    EXPECT_NE(got.find(S(" HID.       ")), S::npos) << "a hidden directory is listed as a file";
}

TEST_F(LabelTest, DirectoryLabel_NoReader_EmptyContents) {
    load_printer_codes(0, 1);
    stand_on("1");
    EXPECT_EQ(print_directory_label(nullptr), 0);
    // Having no reader must give the same bytes as an empty directory, title and comment included.
    EXPECT_BYTES(directory_label(0, 1, header_of("1"), {}), printed());
}

TEST_F(LabelTest, Alignment_EachLabelType_LinesOfXThenAnEmptyLine) {
    for (int printer = 0; printer < PRINTER_TYPES; ++printer) {
        for (int label_type = 0; label_type < LABEL_TYPES; ++label_type) {
            SCOPED_TRACE(fmt("label %d printer %d", label_type, printer));
            load_printer_codes(printer, label_type);
            // Three line ends short of the 60 at which a newline adds a form feed. Even the
            // shortest pattern would cross it if the count were not restarted, and the form feed
            // would spoil the bytes.
            print_output.line_count = 57;
            EXPECT_EQ(print_label_alignment(), 0);
            // Indexed by label type. With the empty line that follows, the patterns take 6, 18 and
            // 9 line ends; the 6 are those of a mailing label.
            const int lines[] = {5, 17, 8}, widths[] = {34, 26, 47};
            Paper p{printer, {}};
            p.code(CODE_RESET);
            for (int i = 0; i < lines[label_type]; ++i) p.line(S(static_cast<size_t>(widths[label_type]), 'X'));
            p.nl();
            p.code(CODE_RESET);
            EXPECT_BYTES(p.bytes, printed());
            EXPECT_EQ(print_output.page_number, 0);
        }
    }
}

}  // namespace
