// The catalogue as a whole on the real program: the Database Utilities
// menu, the exists check with its create offer, opening with the eleven
// indexes, rebuilding the index file and the data file, also with write
// failures injected at every step.
#include "screens/catalog.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/cp437.h"
#include "platform/dos/dos.h"
#include "platform/host/fault.h"
#include "platform/terminal/harness.h"
#include "platform/terminal/keyboard.h"

#include "ui/window.h"

#include "db/database.h"
#include "db/dbcheck.h"

#include "screens/dialogs.h"

#include "app/shell.h"

#include "tests/support/e2e.h"
#include "tests/support/temp_dir.h"

namespace {

const char NAME[] = "C:\\zorbel";
const char TEMP[] = "C:\\zorbel1";
const char FIELD_LIST[] =
    "diskno disktray disktitle disk_cat disk_sub datemo dateda dateyr volumeid no_files no_dir used avail filename "
    "type date time size read hidden system archive labeldate comment1 comment2 header rec_type";
const char INDEX_LIST[] = "Idex1 Idex1a Idex6 Idex6a Idex7 Idex7a Idex4 Idex8 Idex2 Idex3 Idex5";
const char ALL_DONE[] = "    ALL DONE!    ";
const char ABORTING[] = "    ABORTING!    ";
const uint16_t CTRL_D = 0x2004;

uint16_t ch(char c) { return key_word_for_char(static_cast<unsigned char>(c)); }

bool screen_has(const std::string& text) { return harness_screen_text().find(text) != std::string::npos; }

bool file_exists(const std::string& path) {
    uint8_t attributes = 0;
    return dos_get_attributes(path.c_str(), &attributes) == DOSERR_NONE;
}


// ---- catalogues made and read through the engine, inside the program's run ----

std::string disk_number(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", i);
    return text;
}

// `records` header records (disk numbers 000 upward, tray 001), then every
// other one from the second removed, `deleted` of them in all; the index
// named `missing` is left out.
void build_catalog(int records, int deleted, const char* missing = nullptr) {
    std::vector<const char*> fields;
    for (const CatalogFieldDef& def : CATALOG_FIELD_DEFS) fields.push_back(def.name);
    fields.push_back(nullptr);
    DbHandle* db = db_create(NAME, 0, fields.data());
    if (db == nullptr) return e2e_fail("db_create " + std::to_string(DbError));
    for (const CatalogIndexDef& def : CATALOG_INDEX_DEFS) {
        if (missing != nullptr && std::string(def.name) == missing) continue;
        const char* keys[INDEX_MAX_KEYS + 1] = {};
        for (int k = 0; k < def.key_count; ++k) keys[k] = CATALOG_FIELD_DEFS[def.keys[k]].name;
        if (db_add_index(db, def.name, keys) != 1) e2e_fail("db_add_index " + std::to_string(DbError));
    }
    for (int i = 0; i < records; ++i) {
        std::vector<std::string> values(CATALOG_FIELDS);
        values[FIELD_DISKNO] = disk_number(i);
        values[FIELD_DISKTRAY] = "001";
        values[FIELD_DISKTITLE] = "Diskette number " + std::to_string(i);
        values[FIELD_HEADER] = "H";
        values[FIELD_REC_TYPE] = "S";
        std::vector<const char*> list;
        for (const std::string& v : values) list.push_back(v.c_str());
        if (db_add(db, nullptr, list.data()) != 1) e2e_fail("db_add " + std::to_string(DbError));
    }
    IndexHandle* by_pair = db_index(db, "Idex1");
    for (int j = 0; j < deleted; ++j) {
        const std::string number = disk_number(2 * j + 1);
        const char* key[] = {number.c_str(), "001", "H"};
        if (ix_find(db, by_pair, key) != DB_FOUND || ix_delete(db, by_pair) != 1)
            e2e_fail("deleting " + number + ": " + std::to_string(DbError));
    }
    if (db_close(db) != 1) e2e_fail("db_close " + std::to_string(DbError));
}

// What a name holds on disk, as one line: its files, whether it opens, its
// records (in storage order, by disk number), holes, check result, fields
// and indexes.
struct Catalogue {
    bool data_file = false, index_file = false;
    int open_error = -1;  // DbError after db_open; -1 when it did not open
    std::vector<std::string> records;
    long holes = 0;
    bool sound = false;
    std::string faults, fields, indexes;
    std::string line() const {
        std::string text = std::string(data_file ? "DB" : "--") + (index_file ? "+IDX" : "+---");
        if (open_error < 0) return text + " does not open";
        text += " opens (DbError " + std::to_string(open_error) + "), " + std::to_string(records.size()) + " records";
        if (open_error == 0) {
            const long index_count = indexes.empty() ? 0 : std::count(indexes.begin(), indexes.end(), ' ') + 1;
            text += ", " + std::to_string(holes) + " holes, " + std::to_string(index_count) + " indexes, " +
                    (sound ? "check passes" : "check fails");
        }
        return text;
    }
};

Catalogue read_catalog(const std::string& name) {
    Catalogue c;
    c.data_file = file_exists(name + ".DB");
    c.index_file = file_exists(name + ".IDX");
    DbHandle* db = db_open(name.c_str());
    if (db == nullptr) return c;
    c.open_error = DbError;
    const int field_count = db_field_count(db);
    const char* const* names = db_field_names(db);
    for (int f = 0; f < field_count; ++f) c.fields += (f ? " " : "") + std::string(names[f]);
    IndexHandle* physical = db_index(db, DB_PHYSICAL_INDEX);
    std::vector<char> buffer(DB_MAX_RECORD + 2);
    std::vector<char*> values(static_cast<size_t>(field_count) + 1);
    for (int state = ix_first(db, physical); state == 1; state = ix_next(db, physical)) {
        if (ix_read(db, physical, values.data(), buffer.data(), static_cast<int>(buffer.size())) != 1) break;
        c.records.push_back(values[0] ? values[0] : "");
    }
    if (c.open_error == 0) {
        std::vector<std::string> faults;
        DbCheckSummary summary;
        c.sound = db_check(db, &faults, &summary) && faults.empty();
        for (const std::string& f : faults) c.faults += f + "\n";
        c.holes = summary.holes;
        for (const auto& [index, count] : summary.entries) c.indexes += (c.indexes.empty() ? "" : " ") + index;
    }
    db_close(db);
    return c;
}

// The live disk numbers of build_catalog(records, deleted).
std::vector<std::string> live_numbers(int records, int deleted) {
    std::vector<std::string> numbers;
    for (int i = 0; i < records; ++i)
        if (!(i % 2 == 1 && i / 2 < deleted)) numbers.push_back(disk_number(i));
    return numbers;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

void expect_sound_catalog(const std::vector<std::string>& numbers) {
    const Catalogue c = read_catalog(NAME);
    if (!c.sound || c.open_error != 0) e2e_fail("catalogue: " + c.line() + "\n" + c.faults);
    if (sorted(c.records) != sorted(numbers)) e2e_fail("records differ: " + c.line());
    if (c.holes != 0) e2e_fail("holes left: " + c.line());
    if (c.fields != FIELD_LIST) e2e_fail("fields: " + c.fields);
    if (c.indexes != INDEX_LIST) e2e_fail("indexes: " + c.indexes);
}

void expect_no_files_under(const char* name) {
    for (const char* ext : {".DB", ".IDX"})
        if (file_exists(std::string(name) + ext)) e2e_fail(std::string(name) + ext + " left");
}

void expect_no_files(const char* what) {
    for (const char* name : {NAME, TEMP})
        for (const char* ext : {".DB", ".IDX"})
            if (file_exists(std::string(name) + ext)) e2e_fail(std::string(what) + ": " + name + ext + " exists");
}

Script& expect(Script& s, const std::string& text) {
    return s.check([text] {
        if (!screen_has(text)) e2e_fail("screen lacks \"" + text + "\":\n" + harness_screen_text());
    });
}

Script started() {
    Script s;
    s.key(KEY_WORD_ENTER);  // past the title screen
    return s;
}

int error_beeps(const E2eResult& r) {
    int beeps = 0;
    for (size_t i = 0; i + 1 < r.tones.size(); ++i)
        beeps += r.tones[i].frequency_hz == 800 && r.tones[i + 1].frequency_hz != 800;
    return beeps;
}

}  // namespace

TEST(Catalog_CreateAndDestroy_BehindCtrlD, EscChangesNothing) {
    Script s = started();
    s.keys({ch('d'), ch('n')});
    expect(s, "This selection will DESTROY the");
    expect(s, "Otherwise press <CTRL-D> to continue");
    s.keys({ch('x'), KEY_WORD_ESC});
    s.check([] { expect_no_files("Esc at the warning"); });
    expect(s, "Database Utilities Zor");
    s.check([] {
        if (screen_has("DESTROY")) e2e_fail("warning still shown");
    });
    s.keys({ch('n'), CTRL_D});
    s.check([] { expect_sound_catalog({}); });
    // Destroy, Esc first: still there.
    s.keys({ch('d'), KEY_WORD_ESC});
    s.check([] {
        if (!file_exists(std::string(NAME) + ".DB")) e2e_fail("Esc destroyed it");
    });
    s.keys({ch('d'), CTRL_D});
    s.check([] { expect_no_files("destroyed"); });
    // Nothing left to destroy: the ERROR box, then the menu.
    s.keys({ch('d'), CTRL_D});
    expect(s, "File not found ..");
    s.key(KEY_WORD_ENTER);
    s.check([] {
        if (screen_has("DESTROY") || screen_has("ERROR")) e2e_fail("a window stayed:\n" + harness_screen_text());
    });
    s.keys({ch('r'), ch('q')});
    E2eResult r = e2e_run(E2eSetup{}, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
    EXPECT_EQ(error_beeps(r), 1) << "only the refused x";
}

// A data folder that takes no new files (read-only): the cause is named,
// not a corrupted file; nothing is left behind.
TEST(Catalog_CreateInFolderRefusingFiles_SaysAccessDenied, NoCorruptionMessage) {
    Script s = started();
    s.keys({ch('d'), ch('n')});
    expect(s, "This selection will DESTROY the");
    s.check([] { fault_arm(FAULT_OPEN, 1, DOSERR_ACCESS_DENIED, true); });
    s.key(CTRL_D);
    s.check([] {
        fault_clear_all();
        if (harness_row_text(23).find("Access denied: C: ... Press any key") == std::string::npos)
            e2e_fail("message line: " + harness_row_text(23));
        if (screen_has("corrupted")) e2e_fail("said corrupted:\n" + harness_screen_text());
    });
    s.key(KEY_WORD_ENTER);
    expect(s, "Database Utilities Zor");
    s.check([] { expect_no_files("refused"); });
    s.keys({ch('r'), ch('q')});
    E2eResult r = e2e_run(E2eSetup{}, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
}

// A root data path makes no directory (make_directories would move to C:\);
// a data path below it gets its directories.
TEST(Catalog_CreateUnderDataPath_DirectoriesOnlyBelowRoot, CountOfEmptyIsZero) {
    struct Case {
        const char* config;
        const char* name;
    };
    for (const Case c : {Case{"C: 0 0", "C:\\zorbel"}, Case{"C:\\DATA\\CAT 0 0", "C:\\DATA\\CAT\\zorbel"}}) {
        static std::string name;
        name = c.name;
        TempDir drive;
        drive.write_file("WORK/ZORBL.INI", c.config);
        E2eSetup setup;
        setup.drive_root[2] = drive.path;
        setup.start_folder = "WORK";
        Script s = started();
        s.keys({ch('d'), ch('n'), CTRL_D});
        s.check([] {
            char cwd[DOS_MAX_CWD + 1] = {};
            dos_getcwd(0, cwd);
            const bool below_root = name != NAME;
            if (!below_root && std::string(cwd) != "WORK") e2e_fail("moved to \"" + std::string(cwd) + "\"");
            if (catalog_open(name) != 0) return e2e_fail("does not open");
            if (catalog_count(IDEX1, "COUNT") != 0) e2e_fail("count is not 0");
            char expected[96];
            std::snprintf(expected, sizeof expected,
                          "Current mode=COUNT\xB3%-24.24s = OPENED\xB3%s records in database", name.c_str(), "0000000");
            if (harness_row_text(0).rfind(cp437_to_utf8(expected), 0) != 0) e2e_fail("status: " + harness_row_text(0));
            catalog_close();
        });
        s.keys({ch('r'), ch('q')});
        E2eResult r = e2e_run(setup, s);
        EXPECT_EQ(r.exit_code, 0) << c.config;
    }
}

TEST(Catalog_CountAndStatusLine_CountEveryRecordWithSpinner, ZeroPaddedCount) {
    Script s = started();
    s.check([] {
        build_catalog(12, 0);
        if (catalog_open(NAME) != 0) return e2e_fail("does not open");
        if (catalog_count(IDEX1, "ADD") != 12) e2e_fail("count");
        const std::string row = harness_row_text(0);
        if (row.rfind(cp437_to_utf8("Current mode=  ADD\xB3"), 0) != 0) e2e_fail("mode: " + row);
        if (row.find(cp437_to_utf8("= OPENED\xB3"
                                   "0000012 records in database")) == std::string::npos)
            e2e_fail("count: " + row);
        const std::string spinner = {static_cast<char>(harness_cell_char(76, 23)),
                                     static_cast<char>(harness_cell_char(77, 23)),
                                     static_cast<char>(harness_cell_char(78, 23))};
        // Twelve steps: the character has turned three times round to "-".
        if (spinner != "[-]") e2e_fail("spinner: " + spinner);
        catalog_close();
    });
    s.key(ch('q'));
    EXPECT_EQ(e2e_run(E2eSetup{}, s).exit_code, 0);
}

// Start-up hands the engine the progress function: while an index is built
// the record number with a turning character stands on row 5 of the
// progress window.
TEST(Catalog_Progress_ShowsRecordWithTurningCharacter, OnRowFive) {
    Script s = started();
    s.check([] {
        build_catalog(6, 0);
        win_show(progress_window, -1, PROGRESS_ROW, 1);
        DbHandle* db = db_open(NAME);
        const char* keys[] = {"volumeid", nullptr};
        if (db_add_index(db, "Extra", keys) != 1) e2e_fail("db_add_index");
        db_close(db);
        // Six records: the character has turned through \ | / - \ to |.
        const std::string expected = "[|] Processing Record       6";
        if (harness_row_text(PROGRESS_ROW + PROGRESS_RECORD_ROW).find(expected) == std::string::npos)
            e2e_fail("progress row: " + harness_row_text(PROGRESS_ROW + PROGRESS_RECORD_ROW));
        win_hide(progress_window);
    });
    s.key(ch('q'));
    EXPECT_EQ(e2e_run(E2eSetup{}, s).exit_code, 0);
}

TEST(Catalog_IndexFileLacksIdex4_ErrorBoxUntilNewIndexFile, ThenOpens) {
    Script s = started();
    s.check([] { build_catalog(6, 2, "Idex4"); });
    s.keys({ch('i'), KEY_WORD_ENTER});
    expect(s, "Use of UNKNOWN index name or File is Empty ..");
    s.key(KEY_WORD_ENTER);
    expect(s, "Reports Menu");
    s.keys({ch('r'), ch('d'), ch('c')});
    expect(s, ALL_DONE);
    expect(s, "    -Press any key-    ");
    expect(s, "IMPORTANT!");
    s.key(KEY_WORD_ENTER);
    s.check([] {
        if (screen_has("IMPORTANT!") || screen_has("ALL DONE")) e2e_fail("progress windows stayed");
        const Catalogue c = read_catalog(NAME);
        if (!c.sound || c.indexes != INDEX_LIST || sorted(c.records) != live_numbers(6, 2)) e2e_fail(c.line());
    });
    // The report opens it now: no ERROR box, straight back to the menu.
    s.keys({ch('r'), ch('i'), ch('d')});
    s.check([] {
        if (screen_has("ERROR")) e2e_fail("still refused:\n" + harness_screen_text());
    });
    expect(s, "Enter tray number ... ");
    s.key(KEY_WORD_ESC);
    expect(s, "Reports Menu");
    s.keys({ch('r'), ch('q')});
    E2eResult r = e2e_run(E2eSetup{}, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
}

TEST(Catalog_RebuildDataFile_KeepsEveryRecordWithoutHoles, EmptyAndWithHoles) {
    struct Case {
        int records, deleted;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{25, 8}}) {
        static Case current;
        current = c;
        Script s = started();
        s.check([] { build_catalog(current.records, current.deleted); });
        s.keys({ch('d'), ch('b')});
        expect(s, "Knowing this, do you STILL want to REBUILD?");
        expect(s, "<Y>es/<N>o");
        s.keys({ch('x'), ch('y')});
        expect(s, ALL_DONE);
        s.key(KEY_WORD_ENTER);
        s.check([] {
            expect_sound_catalog(live_numbers(current.records, current.deleted));
            expect_no_files_under(TEMP);
        });
        s.keys({ch('r'), ch('q')});
        E2eResult r = e2e_run(E2eSetup{}, s);
        EXPECT_EQ(r.exit_code, 0) << c.records;
        EXPECT_EQ(error_beeps(r), 0) << "x at the question is read again without a sound";
    }
}

TEST(Catalog_RebuildDataFileAnsweredN_ChangesNothing, FilesByteForByte) {
    static std::string before;
    Script s = started();
    s.check([] {
        build_catalog(9, 3);
        before = e2e_dos_file(std::string(NAME) + ".DB") + "|" + e2e_dos_file(std::string(NAME) + ".IDX");
    });
    s.keys({ch('d'), ch('b'), ch('n')});
    s.check([] {
        if (e2e_dos_file(std::string(NAME) + ".DB") + "|" + e2e_dos_file(std::string(NAME) + ".IDX") != before)
            e2e_fail("files changed");
        if (screen_has("REBUILD")) e2e_fail("warning stayed");
    });
    expect(s, "Database Utilities Zor");
    s.keys({ch('r'), ch('q')});
    EXPECT_EQ(e2e_run(E2eSetup{}, s).exit_code, 0);
}

TEST(Catalog_ReportWithoutCatalog_ErrorBoxThenCreateOffer, NBeepsYCreates) {
    Script s = started();
    s.keys({ch('i'), KEY_WORD_ENTER});
    expect(s, "File not found ..");
    s.key(KEY_WORD_ENTER);
    expect(s, "C:\\zorbel.db does not exist.");
    expect(s, "Do you wish to create? <Y/N>");
    s.keys({ch('x'), ch('n')});
    expect(s, "Reports Menu");
    s.check([] {
        expect_no_files("refused");
        if (screen_has("does not exist")) e2e_fail("offer stayed");
    });
    // The first label run starts the same way; this time Y.
    s.keys({ch('r'), ch('l'), KEY_WORD_ENTER, KEY_WORD_ENTER, ch('Y')});
    // The created catalogue opens and the run asks for its date; Esc leaves it.
    expect(s, "Enter 'DATE' of labels to print");
    s.key(KEY_WORD_ESC);
    expect(s, "Print Label Menu");
    s.check([] { expect_sound_catalog({}); });
    s.keys({ch('r'), ch('q')});
    E2eResult r = e2e_run(E2eSetup{}, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
    EXPECT_EQ(error_beeps(r), 2) << "x refused, then N back to the menu";
}

// The pool's 22 buffers are the last allocations before the clock's record.
TEST(Catalog_NoMemoryForBufferPool_SaysSoAndEnds, ExitZero) {
    // Allocations from the title screen to the main menu, counted in a
    // first run and handed back through a file.
    static std::string count_file;
    static long at_title = 0, allocations = 0;
    {
        TempDir out;
        count_file = out.path + "/calls";
        Script s;
        s.check([] { at_title = fault_calls(FAULT_ALLOC); });
        s.key(KEY_WORD_ENTER);
        s.check([] { std::ofstream(count_file) << fault_calls(FAULT_ALLOC) - at_title; });
        s.key(ch('q'));
        ASSERT_EQ(e2e_run(E2eSetup{}, s).exit_code, 0);
        allocations = std::stol(out.read_file("calls"));
    }
    Script s;
    s.check([] { fault_arm(FAULT_ALLOC, static_cast<int>(allocations) - 1, DOSERR_NO_MEMORY, true); });
    s.key(KEY_WORD_ENTER);
    s.key(ch('q'));
    E2eResult r = e2e_run(E2eSetup{}, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.console.find("\nNot enough memory for BUFFER POOL ... Decrease 'Buffers=^ in"
                             "\nCONFIG.SYS file and/or remove Memory resident programs\n"),
              std::string::npos)
        << r.console;
    EXPECT_EQ(r.keys_left, 1u) << "ended before the main menu";
}

namespace {

// One faulted run: what the user saw, what was on disk afterwards, and
// whether a fault-free "Create New Index file" then gave back every record.
struct FaultRun {
    std::string seen, on_disk, after_mend;
};

// The log a run's child writes for the parent, one field a line.
std::string g_log_path;

void log_line(const std::string& text) { std::ofstream(g_log_path, std::ios::app) << text << "\n"; }

// What is on the screen now, in a word or two.
std::string screen_summary() {
    if (screen_has("ERROR ERROR")) {
        const std::string row = harness_row_text(5);
        const size_t first = row.find_first_not_of(" \u2502", row.find("\u2502", 2) + 3);
        std::string message = row.substr(first == std::string::npos ? 0 : first);
        message = message.substr(0, message.find("  "));
        return "ERROR box \"" + message + "\"";
    }
    if (screen_has("ALL DONE!")) return "ALL DONE!";
    if (screen_has("ABORTING!")) return "ABORTING!";
    if (screen_has("does not exist.")) return "create offer";
    return "";
}

// Up to `count` keys answered with Esc, noting each new screen on the way.
void watch(Script& s, int count, const char* label) {
    static std::string last;
    s.check([] { last.clear(); });
    for (int i = 0; i < count; ++i) {
        s.check([label] {
            const std::string now = screen_summary();
            if (!now.empty() && now != last) log_line(std::string(label) + now);
            last = now;
        });
        s.key(KEY_WORD_ESC);
    }
}

constexpr int FAULT_RECORDS = 20, FAULT_DELETED = 6;

// Runs the operation behind `keys` with the nth write failing (0: none).
FaultRun faulted_run(const std::vector<uint16_t>& keys, int nth, long* writes) {
    TempDir log_dir;
    g_log_path = log_dir.path + "/log";
    static int armed;
    armed = nth;
    Script s = started();
    s.check([] {
        build_catalog(FAULT_RECORDS, FAULT_DELETED);
        fault_clear_all();
        if (armed > 0) fault_arm(FAULT_WRITE, armed, DOSERR_WRITE_FAULT);
    });
    s.keys({ch('d')});
    for (uint16_t key : keys) s.key(key);
    watch(s, 6, "seen:");
    s.check([] {
        log_line("writes:" + std::to_string(fault_calls(FAULT_WRITE)));
        fault_clear_all();
        log_line("disk:" + read_catalog(NAME).line() + "; zorbel1 " + read_catalog(TEMP).line());
    });
    s.key(ch('c'));
    watch(s, 4, "mend:");
    s.check([] {
        const Catalogue c = read_catalog(NAME);
        const bool whole =
            c.sound && sorted(c.records) == live_numbers(FAULT_RECORDS, FAULT_DELETED) && c.indexes == INDEX_LIST;
        log_line(std::string("after:") + (whole ? "all records, sound" : c.line()));
    });
    s.keys({ch('r'), ch('q')});
    E2eResult r = e2e_run(E2eSetup{}, s);
    EXPECT_EQ(r.exit_code, 0) << "write " << nth;
    FaultRun run;
    std::istringstream log(log_dir.read_file("log"));
    std::string line;
    while (std::getline(log, line)) {
        const std::string field = line.substr(0, line.find(':')), value = line.substr(line.find(':') + 1);
        if (field == "seen") run.seen += (run.seen.empty() ? "" : ", ") + value;
        if (field == "disk") run.on_disk = value;
        if (field == "after") run.after_mend = value;
        if (field == "writes" && writes != nullptr) *writes = std::stol(value);
    }
    return run;
}

// Every write of the operation fails in turn; runs with the same outcome
// are reported together as one row of a table.
void sweep_write_faults(const std::vector<uint16_t>& keys, const char* title) {
    long writes = 0;
    const FaultRun clean = faulted_run(keys, 0, &writes);
    ASSERT_EQ(clean.after_mend, "all records, sound");
    ASSERT_GT(writes, 0);
    std::cout << "\n"
              << title << ": " << writes << " writes; without a fault: " << clean.seen << "\n"
              << "| write | user sees | on disk afterwards | after Create New Index file |\n";
    std::string row_outcome;
    long row_first = 1;
    auto flush = [&](long last) {
        if (row_outcome.empty()) return;
        std::cout << "| " << row_first << (last > row_first ? "-" + std::to_string(last) : "") << " " << row_outcome
                  << "\n";
    };
    for (long n = 1; n <= writes; ++n) {
        const FaultRun run = faulted_run(keys, static_cast<int>(n), nullptr);
        // Nothing is lost, and a failure is never reported as success with
        // a catalogue that is not whole.
        EXPECT_EQ(run.after_mend, "all records, sound") << "write " << n << ": " << run.seen << " / " << run.on_disk;
        if (run.seen.find("ALL DONE!") != std::string::npos) {
            EXPECT_NE(run.on_disk.find("11 indexes, check passes"), std::string::npos)
                << "write " << n << ": " << run.on_disk;
        }
        const std::string outcome = "| " + run.seen + " | " + run.on_disk + " | " + run.after_mend + " |";
        if (outcome != row_outcome) {
            flush(n - 1);
            row_outcome = outcome;
            row_first = n;
        }
    }
    flush(writes);
}

}  // namespace

TEST(Catalog_WriteFailsDuringDataFileRebuild_NothingIsLost, EveryWrite) {
    sweep_write_faults({ch('b'), ch('y')}, "Rebuild Data file");
}

TEST(Catalog_WriteFailsDuringNewIndexFile_NothingIsLost, EveryWrite) {
    sweep_write_faults({ch('c')}, "Create New Index file");
}

// Without its index file the old catalogue cannot be destroyed whole: its
// data file goes, the missing index file is an error.  The copy still takes
// the name, so the records stay the catalogue's.
TEST(Catalog_RebuildDataFileWithoutIndexFile_CopyTakesTheName, AllDone) {
    Script s = started();
    s.check([] {
        build_catalog(10, 3);
        dos_delete("C:\\ZORBEL.IDX");
    });
    s.keys({ch('d'), ch('b'), ch('y')});
    expect(s, ALL_DONE);
    s.key(KEY_WORD_ENTER);
    s.check([] {
        expect_sound_catalog(live_numbers(10, 3));
        expect_no_files_under(TEMP);
    });
    s.keys({ch('r'), ch('q')});
    E2eResult r = e2e_run(E2eSetup{}, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
}

// A rebuild cut off between removing the old files and renaming the copy
// leaves the records under zorbel1 alone: the next exists check gives the
// copy the catalogue's name again, but only a whole copy.
TEST(Catalog_RenameOfCopyFails_NextExistsCheckRenamesItBack, OnlyAWholeCopy) {
    Script s = started();
    s.check([] {
        build_catalog(10, 3);
        // A folder in the index file's place can be neither removed nor
        // renamed over.
        dos_delete("C:\\ZORBEL.IDX");
        dos_mkdir("C:\\ZORBEL.IDX");
    });
    s.keys({ch('d'), ch('b'), ch('y')});
    expect(s, "Cannot rename database ..");
    s.key(KEY_WORD_ENTER);
    expect(s, ABORTING);
    s.key(KEY_WORD_ENTER);
    s.check([] {
        if (file_exists(std::string(NAME) + ".DB")) e2e_fail("old data file still there");
        const Catalogue copy = read_catalog(TEMP);
        if (!copy.sound || sorted(copy.records) != live_numbers(10, 3)) e2e_fail("copy: " + copy.line());
        dos_rmdir("C:\\ZORBEL.IDX");
    });
    // The next report finds the copy and gives it the name; the copy of a
    // catalogue without its index file has no indexes until a new index file
    // is made.
    s.keys({ch('r'), ch('i'), ch('d')});
    expect(s, "Use of UNKNOWN index name or File is Empty ..");
    s.keys({KEY_WORD_ENTER, ch('r'), ch('d'), ch('c'), KEY_WORD_ENTER, ch('r'), ch('i'), ch('d')});
    expect(s, "Enter tray number ... ");
    s.key(KEY_WORD_ESC);
    s.check([] {
        if (screen_has("ERROR") || screen_has("does not exist")) e2e_fail("not recovered:\n" + harness_screen_text());
        expect_sound_catalog(live_numbers(10, 3));
        expect_no_files_under(TEMP);
        // A copy without its index file is not taken.
        build_catalog(4, 0);
        if (db_copy(NAME, TEMP, nullptr, 0) != 1) e2e_fail("db_copy");
        dos_delete("C:\\ZORBEL1.IDX");
        db_destroy(NAME);
    });
    s.key(ch('d'));
    expect(s, "File not found ..");
    s.key(KEY_WORD_ENTER);
    s.keys({ch('n'), ch('r'), ch('q')});
    E2eResult r = e2e_run(E2eSetup{}, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
}
