// The Print Label Menu on the real program, with the printer's bytes read
// back: catalogued diskettes' labels by date and by tray for each label
// type, the backup labels with their form, the alignment pattern, Esc at
// every prompt and the refused date.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/terminal/keyboard.h"

#include "tests/print/label_paper.h"
#include "tests/support/catalog_records.h"
#include "tests/support/e2e.h"
#include "tests/support/temp_dir.h"

namespace {

using S = std::string;

uint16_t ch(char c) { return key_word_for_char(static_cast<unsigned char>(c)); }

constexpr char TODAY[] = "05/03/90";  // the harness clock

// The label date is set apart from the other header values because the menu's 'd' item selects by
// it, so every diskette here can be given its own date.
CatalogValues dated(const S& disk, const S& tray, const S& title, const S& date) {
    CatalogValues v = catalog_header(disk, tray, "D", title);
    v[FIELD_LABELDATE] = date;
    return v;
}

// Diskettes of two dates and two trays, each with a few files; disk 4 is a
// summary.
std::vector<CatalogValues> catalogue() {
    // The browser tests pick headers by position, [4] for disk 2 and [6] for disk 3, so a record
    // inserted before those shifts what they compare. B.TXT is added before a.txt, in another
    // letter case: added order and plain byte order both differ from the a.txt, B.TXT, DIR that
    // files_of gives.
    std::vector<CatalogValues> r = {
        dated("1", "1", "First diskette", "05/03/90"),
        catalog_file("1", "1", "B.TXT", "F"),
        catalog_file("1", "1", "a.txt", "F"),
        catalog_file("1", "1", "DIR", "D"),
        dated("2", "2", "Second diskette title", "05/01/90"),
        catalog_file("2", "2", "ONLY.COM", "F"),
        dated("3", "1", "Third", "05/03/90"),
        catalog_file("3", "1", "X.EXE", "F"),
    };
    // Built as a "D" header and then turned into "S". No other diskette has its date, so 05/03/90
    // leaves it out while tray 1 and the blank date take it in. It has no file records, so
    // files_of returns an empty list for it.
    CatalogValues summary = dated("4", "1", "Summary", "05/02/90");
    summary[FIELD_REC_TYPE] = "S";
    r.push_back(summary);
    return r;
}

// A file belongs to a diskette when disk number and tray both agree with the header's. The result
// holds copies, so the list passed in may be a temporary.
std::vector<CatalogValues> files_of(const std::vector<CatalogValues>& all, const CatalogValues& h) {
    std::vector<CatalogValues> out;
    for (const CatalogValues& v : all)
        if (v[FIELD_REC_TYPE] == "R" && v[FIELD_DISKNO] == h[FIELD_DISKNO] && v[FIELD_DISKTRAY] == h[FIELD_DISKTRAY])
            out.push_back(v);
    // Letter case is ignored, as the labels are expected to list a.txt before B.TXT; the stable
    // sort keeps equal names in the order they were added.
    std::stable_sort(out.begin(), out.end(), [](const CatalogValues& a, const CatalogValues& b) {
        return strcasecmp(a[FIELD_FILENAME].c_str(), b[FIELD_FILENAME].c_str()) < 0;
    });
    return out;
}

// Nothing runs yet: the keys are played when ProgramRun hands the script to e2e_run. It stops in
// the label menu, so the next key a test adds is one of that menu's letters.
Script started() {
    Script s;
    s.key(KEY_WORD_ENTER);  // past the title screen
    s.keys({ch('l')});      // Label Utilities
    return s;
}

// Must come last in a script that ends in the label menu. It waits for the menu first, so that 'r'
// and 'q' are not taken by a prompt still open, then goes back to the main menu and quits. The
// caller's own script is extended and returned.
Script& leave(Script& s) {
    s.wait_for_screen("Print Label Menu");
    return s.keys({ch('r'), ch('q')});
}

// The constructor does the whole run: it writes the catalogue and settings into a fresh folder,
// plays the script and reads the printer's file back. The folder is a member, so it lasts as long
// as the results do.
struct ProgramRun {
    TempDir c;
    E2eResult result;
    S printed;
    ProgramRun(const Script& s, int printer, int label_type, const std::vector<CatalogValues>& records = catalogue()) {
        catalog_write_under(c.path, records);
        // The two numbers choose the printer type and the label type. The file has to exist before
        // the program starts.
        c.write_file("zorbl.ini", fmt("C: %d %d", printer, label_type));
        E2eSetup setup;
        // Index 2 is drive C, counting from A as 0.
        setup.drive_root[2] = c.path;
        result = e2e_run(setup, s);
        EXPECT_EQ(result.exit_code, 0);
        // Keys left over mean the program ended earlier than the script assumed, even if the exit
        // code is 0.
        EXPECT_EQ(result.keys_left, 0u);
        // With no printer file the string stays empty, which is what the tests for "nothing
        // printed" compare with.
        if (c.exists("zorbel.prn")) printed = c.read_file("zorbel.prn");
    }
};

// The diskettes whose field equals the value (blank: all), in the order of
// the index (equal keys in the order they were added).
std::vector<CatalogValues> selected(CatalogField key, const S& value) {
    std::vector<CatalogValues> out;
    for (const CatalogValues& v : catalogue())
        if (v[FIELD_HEADER] == "H" && (value.empty() || v[key] == value)) out.push_back(v);
    // The keys are compared as text, which is also date order within one month and year. A blank
    // date gives disks 2, 4, 1, 3: 05/01, 05/02, then the two of 05/03 as added.
    std::stable_sort(out.begin(), out.end(),
                     [key](const CatalogValues& a, const CatalogValues& b) { return a[key] < b[key]; });
    return out;
}

// Files are looked up in the standard catalogue, so this model does not fit a run given other
// records. For label type 0 the form feed comes once after all the labels, not after each one.
S labels_of(int printer, int label_type, const std::vector<CatalogValues>& diskettes) {
    S bytes;
    for (const CatalogValues& h : diskettes)
        bytes += label_type == 0 ? mailing_label(printer, h)
                                 : catalog_label(printer, label_type, h, files_of(catalogue(), h));
    // The mailing labels are a listing run, which ends with a form feed.
    return label_type == 0 ? bytes + "\f" : bytes;
}

TEST(LabelMenu_ByDateAndByTray_EachLabelType, BytesOfTheMatchingDiskettes) {
    // The item is the menu letter and the key is the header field it searches; the two have to
    // agree, since selected() works from the key while the program sees the letter.
    struct Case {
        char item;
        S typed;
        CatalogField key;
        int printer, label_type;
    };
    const Case cases[] = {
        {'d', "05/03/90", FIELD_LABELDATE, 0, 0},
        {'d', "05/03/90", FIELD_LABELDATE, 1, 1},
        {'d', "05/03/90", FIELD_LABELDATE, 2, 2},
        {'t', "1", FIELD_DISKTRAY, 3, 0},
        {'t', "1", FIELD_DISKTRAY, 0, 1},
        {'t', "2", FIELD_DISKTRAY, 3, 2},
        // A blank date selects every diskette, for every label type.
        {'d', "", FIELD_LABELDATE, 2, 0},
        {'d', "", FIELD_LABELDATE, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt("item %c '%s' printer %d label %d", c.item, c.typed.c_str(), c.printer, c.label_type));
        Script s = started();
        s.key(ch(c.item));
        // Although the prompt speaks of a starting tray, the expected labels are those of the
        // typed tray alone: "1" gives disks 1, 3 and 4 and leaves out disk 2 in tray 2.
        s.wait_for_screen(c.item == 'd' ? "Enter 'DATE' of labels" : "Enter starting tray number");
        s.type(c.typed).key(KEY_WORD_ENTER);
        // Only the mailing-label run asks for the printer first.
        if (c.label_type == 0) s.wait_for_screen("Please Ready Your Printer ..").key(KEY_WORD_ENTER);
        ProgramRun run(leave(s), c.printer, c.label_type);
        EXPECT_BYTES(labels_of(c.printer, c.label_type, selected(c.key, c.typed)), run.printed);
    }
}

// Label type 1 is used, so no printer prompt comes before the message and no closing form feed is
// expected: the output must be entirely empty.
TEST(LabelMenu_ByDate, NoSuchDate_NoMatchFound) {
    Script s = started();
    s.key(ch('d')).wait_for_screen("Enter 'DATE'").type("12/31/99").key(KEY_WORD_ENTER);
    s.wait_for_screen("No match FOUND ... Press any key").key(KEY_WORD_ENTER);
    ProgramRun run(leave(s), 0, 1);
    EXPECT_EQ(run.printed, "");
}

// "1/2/90" lacks the leading zeros of MO/DA/YR. After the message the same prompt returns, and the
// second date selects disk 2 alone, which shows that nothing of the refused text is left in the
// field.
TEST(LabelMenu_ByDate, ShortDateRefused_AskedAgain) {
    Script s = started();
    s.key(ch('d')).wait_for_screen("Enter 'DATE'").type("1/2/90").key(KEY_WORD_ENTER);
    s.wait_for_screen("Invalid date ... Must be in the form of <MO/DA/YR>.. Press any key").key(KEY_WORD_ENTER);
    s.wait_for_screen("Enter 'DATE'").type("05/01/90").key(KEY_WORD_ENTER);
    ProgramRun run(leave(s), 2, 2);
    EXPECT_BYTES(labels_of(2, 2, selected(FIELD_LABELDATE, "05/01/90")), run.printed);
}

// Unlike a blank date, a blank tray does not mean every diskette. The prompt comes back after the
// message, and Esc is then the way out.
TEST(LabelMenu_ByTray, EmptyTrayRefused) {
    Script s = started();
    s.key(ch('t')).wait_for_screen("Enter starting tray number").key(KEY_WORD_ENTER);
    s.wait_for_screen("You must enter a tray number ... Press any key").key(KEY_WORD_ENTER);
    s.wait_for_screen("Enter starting tray number").key(KEY_WORD_ESC);
    ProgramRun run(leave(s), 0, 1);
    EXPECT_EQ(run.printed, "");
}

// Esc at every prompt prints nothing and goes back to the menu.
TEST(LabelMenu_EscAtEveryPrompt, NothingPrinted) {
    // Each row is played from the label menu. In the backup rows Enter leaves a field, and Tab and
    // Down are tried in its place after the number. The last row leaves all four fields with
    // Enter, so its Esc falls on the printer prompt.
    const std::vector<std::vector<uint16_t>> ways = {
        {ch('d'), KEY_WORD_ESC},
        {ch('t'), KEY_WORD_ESC},
        {ch('p'), KEY_WORD_ESC},                           // the printer-ready prompt
        {ch('b'), KEY_WORD_ESC},                           // the series title
        {ch('b'), ch('T'), KEY_WORD_ENTER, KEY_WORD_ESC},  // the number
        {ch('b'), KEY_WORD_ENTER, ch('2'), KEY_WORD_TAB, KEY_WORD_ESC},
        {ch('b'), KEY_WORD_ENTER, ch('2'), KEY_WORD_DOWN, KEY_WORD_ENTER, KEY_WORD_ESC},
        {ch('b'), KEY_WORD_ENTER, ch('2'), KEY_WORD_ENTER, KEY_WORD_ENTER, KEY_WORD_ENTER, KEY_WORD_ESC},
    };
    for (size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE(i);
        Script s = started();
        for (uint16_t k : ways[i]) s.key(k);
        // Finding the menu is not enough: the backup form must also be gone from the screen.
        s.wait_for_screen("Print Label Menu").expect_screen_lacks("Backup Label Info");
        ProgramRun run(leave(s), 0, 0);
        EXPECT_EQ(run.printed, "");
    }
}

// ---- backup labels ------------------------------------------------------------------------------

Script backup(const BackupForm& f) {
    Script s = started();
    s.key(ch('b')).wait_for_screen("Backup Label Info");
    // The form takes its fields in this order, and Enter on the fourth one finishes it. An empty
    // string types nothing, so that field stays blank.
    s.type(f.title).key(KEY_WORD_ENTER).type(f.number).key(KEY_WORD_ENTER);
    s.type(f.path).key(KEY_WORD_ENTER).type(f.comment).key(KEY_WORD_ENTER);
    // This prompt appears for all three label types here, whereas labels from the catalogue ask
    // for the printer with type 0 alone.
    s.wait_for_screen("Please Ready Your Printer ..").key(KEY_WORD_ENTER);
    return s;
}

TEST(BackupLabels_EachLabelTypeAndPrinter, BytesFollowTheLayout) {
    const S path50 = "C:\\A-LONG-PATH\\WITH\\MANY\\FOLDERS\\DEEPER\\STILL\\ANDX";
    // The typed number and n are kept apart because the label may show the text while the count
    // comes from its value: "03" is 3, "-" is 0 and "-2" is -2.
    struct Case {
        int printer, label_type;
        BackupForm form;
        int n;
    };
    const Case cases[] = {
        {0, 0, {"Taxes", "03", "C:\\TAX", "Yearly"}, 3},
        {3, 0, {"Sixteen chars!!!", "2", path50, "A comment"}, 2},
        {1, 1, {"Taxes", "3", path50, "Yearly"}, 3},
        {2, 1, {"Series", "2", "C:\\", ""}, 2},
        {2, 2, {"Taxes", "3", path50, "Yearly backup of everything"}, 3},
        {0, 2, {"A longer series title", "1", "D:\\DATA", "X"}, 1},
        {0, 1, {"None", "-", "C:\\", ""}, 0},  // no digits: only the resets
        {1, 2, {"None", "-2", "C:\\", ""}, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt("printer %d label %d number '%s'", c.printer, c.label_type, c.form.number.c_str()));
        Script s = backup(c.form);
        ProgramRun run(leave(s), c.printer, c.label_type);
        EXPECT_BYTES(backup_run(c.printer, c.label_type, c.n, c.form, TODAY), run.printed);
    }
}

TEST(BackupLabels, Literal_NumberAsTyped_ThreeDigitN_PathCuts) {
    const S path50 = "C:\\A-LONG-PATH\\WITH\\MANY\\FOLDERS\\DEEPER\\STILL\\ANDX";
    {
        // With label type 0 the total is printed as typed, "03" and not "3", and the 50-character
        // path goes out whole, its NUL directly after the last character.
        Script s = backup({"Taxes", "03", path50, "c"});
        ProgramRun run(leave(s), 0, 0);
        EXPECT_NE(run.printed.find("Disk 1   of 03                      Backed up on 05/03/90"), S::npos);
        EXPECT_NE(run.printed.find("   PATH: " + path50 + S(1, '\0')), S::npos);
    }
    {
        Script s = backup({"Taxes", "3", path50, "c"});
        ProgramRun run(leave(s), 2, 2);
        for (const char* second : {"DISK 001 of 003", "DISK 002 of 003", "DISK 003 of 003"})
            EXPECT_NE(run.printed.find(S(second) + "        Date of Backup 05/03/90"), S::npos) << second;
        // The NULs on both sides show that the path starts its own piece and is cut at 45
        // characters, which here ends it after "STILL" and drops "\ANDX".
        EXPECT_NE(run.printed.find(S(1, '\0') + path50.substr(0, 45) + S(1, '\0') + "\r\n"), S::npos);
        // Three labels of nine line ends each.
        EXPECT_EQ(line_ends(run.printed), 27);
    }
}

TEST(BackupLabels, TenLabelsType1Printer0_200LineEndsNoFormFeed) {
    Script s = backup({"Series", "10", "C:\\", "All"});
    ProgramRun run(leave(s), 0, 1);
    // Ten labels of 20 line ends. That is far more than the 59 after which a report page ends, yet
    // labels must run on without a form feed, or they would lose their place on the paper.
    EXPECT_EQ(line_ends(run.printed), 200);
    EXPECT_EQ(run.printed.find('\f'), S::npos);
}

// Up from the path field goes back to the number, which is emptied; Up on
// the title finishes the form.
TEST(BackupLabels, UpEmptiesTheFieldItEnters) {
    Script s = started();
    s.key(ch('b')).wait_for_screen("Backup Label Info");
    // The "9" must vanish when Up returns to the number; if it stayed, the "2" typed next would
    // join it. The path keeps its text although it was left with Up, and the comment is never
    // reached, so it is blank.
    s.type("Title").key(KEY_WORD_ENTER).type("9").key(KEY_WORD_ENTER);
    s.type("C:\\PATH").key(KEY_WORD_UP);
    s.type("2").key(KEY_WORD_UP).key(KEY_WORD_UP);  // the title, emptied, then Up: print
    s.wait_for_screen("Please Ready Your Printer ..").key(KEY_WORD_ENTER);
    ProgramRun run(leave(s), 2, 2);
    EXPECT_BYTES(backup_run(2, 2, 2, {"", "2", "C:\\PATH", ""}, TODAY), run.printed);
}

// The alignment pattern of a label type.
S alignment_bytes(int printer, int label_type) {
    // Both arrays are indexed by label type, 0 to 2: type 0 gives 5 lines of 34 X, type 1 gives 17
    // of 26, type 2 gives 8 of 47. A blank line and a second reset follow.
    const int lines[] = {5, 17, 8}, widths[] = {34, 26, 47};
    Paper p{printer, {}};
    p.code(CODE_RESET);
    for (int i = 0; i < lines[label_type]; ++i) p.line(S(static_cast<size_t>(widths[label_type]), 'X'));
    p.nl();
    p.code(CODE_RESET);
    return p.bytes;
}

TEST(LabelMenu_Alignment, EachLabelType) {
    for (int label_type = 0; label_type < 3; ++label_type) {
        SCOPED_TRACE(label_type);
        Script s = started();
        s.key(ch('p')).wait_for_screen("Please Ready Your Printer ..").key(KEY_WORD_ENTER);
        ProgramRun run(leave(s), 1, label_type);
        EXPECT_BYTES(alignment_bytes(1, label_type), run.printed);
    }
}

// ---- labels from the browser ----------------------------------------------------------------


// Thumb thru Zor by file name, the name typed, then the print menu.
Script browse_file(const S& name) {
    // Each key waits for the screen that takes it. The script ends with the print menu open, so
    // the next key may be 'a', 'l' or 'c'.
    Script s = started();
    s.wait_for_screen("Print Label Menu").key(ch('r'));  // back to the main menu
    s.wait_for_screen("Zorbel Main").key(ch('t'));
    s.wait_for_screen("Item Selection Criteria").key(ch('f'));
    s.wait_for_screen("Enter 'FILENAME'").type(name).key(KEY_WORD_ENTER);
    s.wait_for_screen("Type FILE").key(ch('r'));
    return s.wait_for_screen("Label Alignment");
}

// Expects the record view, not the print menu: Esc there returns to the selection criteria, from
// which 'r' and 'q' lead out.
Script& leave_browse(Script& s) {
    s.wait_for_screen("p<R>int").key(KEY_WORD_ESC);
    s.wait_for_screen("Item Selection Criteria");
    return s.keys({ch('r'), ch('q')});
}

TEST(Browser_FileViewLabel_TheDisketteOfTheFile, AfterTheAlignmentPattern) {
    struct Case {
        int printer, label_type;
    };
    for (const Case& c : {Case{0, 1}, Case{3, 2}, Case{1, 0}}) {
        SCOPED_TRACE(fmt("printer %d label %d", c.printer, c.label_type));
        // The alignment pattern keeps the menu open; the label closes it.
        Script s = browse_file("only.com");
        s.key(ch('a')).wait_for_screen("Please Ready Your Printer ..").key(KEY_WORD_ENTER);
        s.wait_for_screen("Label Alignment").key(ch('l'));
        s.wait_for_screen("Please Ready Your Printer ..").key(KEY_WORD_ENTER);
        // The file record is read again: Next goes on from it.
        s.wait_for_screen("p<R>int").key(ch('n'));
        // X.EXE follows ONLY.COM by name, so seeing it proves that printing the label, which reads
        // other records, did not lose the browser's place.
        s.wait_for_screen("X.EXE");
        ProgramRun run(leave_browse(s), c.printer, c.label_type);
        // Copied, because the vector that catalogue() returns is gone at the end of this
        // statement.
        const CatalogValues h = catalogue()[4];  // disk 2, which holds ONLY.COM
        const S label = c.label_type == 0 ? mailing_label(c.printer, h)
                                          : catalog_label(c.printer, c.label_type, h, files_of(catalogue(), h));
        // A mailing label printed from here has no closing form feed, so labels_of, which adds
        // one, cannot be used.
        EXPECT_BYTES(alignment_bytes(c.printer, c.label_type) + label, run.printed);
    }
}

TEST(Browser_DisketteViewLabel_TheDisplayedDiskette, LabelType1) {
    Script s = started();
    s.wait_for_screen("Print Label Menu").key(ch('r'));
    s.wait_for_screen("Zorbel Main").key(ch('t'));
    s.wait_for_screen("Item Selection Criteria").key(ch('d'));
    s.wait_for_screen("Enter 'DISK NUMBER'").type("3").key(KEY_WORD_ENTER);
    s.wait_for_screen("Enter 'TRAY NUMBER'").type("1").key(KEY_WORD_ENTER);
    s.wait_for_screen("p<R>int").key(ch('r'));
    s.wait_for_screen("Label Alignment").key(ch('l'));
    s.wait_for_screen("Please Ready Your Printer ..").key(KEY_WORD_ENTER);
    ProgramRun run(leave_browse(s), 2, 1);
    const CatalogValues h = catalogue()[6];  // disk 3 in tray 1
    EXPECT_BYTES(catalog_label(2, 1, h, files_of(catalogue(), h)), run.printed);
}

TEST(Browser_FileViewLabel_DisketteHeaderMissing, NothingPrinted) {
    std::vector<CatalogValues> records = catalogue();
    // No header exists for disk 8 in tray 8, so the file can be browsed but its diskette cannot be
    // found.
    records.push_back(catalog_file("8", "8", "LOST.TXT", "F"));
    Script s = browse_file("lost.txt");
    // The printer prompt still comes before the missing header shows; afterwards the browser is
    // back on the file. The empty output at the end covers both this attempt and the cancelled
    // one.
    s.key(ch('l')).wait_for_screen("Please Ready Your Printer ..").key(KEY_WORD_ENTER);
    // Cancel prints nothing either.
    s.wait_for_screen("p<R>int").key(ch('r'));
    s.wait_for_screen("Label Alignment").key(ch('c'));
    ProgramRun run(leave_browse(s), 0, 1, records);
    EXPECT_EQ(run.printed, "");
}

}  // namespace
