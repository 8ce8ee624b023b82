// A damaged catalogue on the real program: the exists check never offers to
// create over a data file that is there, the salvage offered instead (and in
// Database Utilities) brings the whole records back into a new catalogue, and
// the damaged files are kept byte for byte under backup names.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/terminal/harness.h"
#include "platform/terminal/keyboard.h"

#include "db/database.h"

#include "catalog/store.h"

#include "tests/db/tool_runner.h"
#include "tests/support/catalog_records.h"
#include "tests/support/e2e.h"
#include "tests/support/temp_dir.h"

namespace {

const char NAME[] = "C:\\zorbel";
constexpr int RECORDS = 105;
constexpr int HEADER_DAMAGE_BYTES = 21;

uint16_t ch(char c) { return key_word_for_char(static_cast<unsigned char>(c)); }


void overwrite_start(const std::string& path, size_t count) {
    int handle = -1;
    if (dos_open(path.c_str(), DOS_OPEN_READWRITE, &handle) != DOSERR_NONE) return e2e_fail("cannot open " + path);
    const std::string garbage(count, '\xA5');
    size_t done = 0;
    if (dos_write(handle, garbage.data(), garbage.size(), &done) != DOSERR_NONE || done != count) e2e_fail("write");
    dos_close(handle);
}

// The damaged files as they were before the program touched them.
std::string g_damaged_db, g_damaged_idx;

void make_damaged_catalog() {
    if (catalog_make(NAME, nullptr) != CATALOG_DONE) return e2e_fail("catalog_make " + std::to_string(DbError));
    DbHandle* db = db_open(NAME);
    if (db == nullptr || !add_sample_records(db, RECORDS) || db_close(db) != 1) return e2e_fail("records");
    overwrite_start("C:\\ZORBEL.DB", HEADER_DAMAGE_BYTES);
    g_damaged_db = e2e_dos_file("C:\\ZORBEL.DB");
    g_damaged_idx = e2e_dos_file("C:\\ZORBEL.IDX");
}

void expect_files_untouched(const char* data, const char* index, const char* when) {
    if (e2e_dos_file(data) != g_damaged_db) e2e_fail(std::string(when) + ": " + data + " changed");
    if (e2e_dos_file(index) != g_damaged_idx) e2e_fail(std::string(when) + ": " + index + " changed");
}

bool screen_has(const std::string& text) { return harness_screen_text().find(text) != std::string::npos; }

Script& expect(Script& s, const std::string& text) {
    return s.check([text] {
        if (!screen_has(text)) e2e_fail("screen lacks \"" + text + "\":\n" + harness_screen_text());
    });
}

// The ERROR box, then the salvage offer and never the create offer.
Script& expect_no_create_offer(Script& s) {
    expect(s, "I/O error ..Possible corrupted Db file");
    s.key(KEY_WORD_ENTER);
    expect(s, "C:\\zorbel.db cannot be read.");
    expect(s, "Do you wish to salvage it? <Y/N>");
    return s.expect_screen_lacks("does not exist");
}

// Runs the script to "QUIT to DOS"; zorbel-db's check then passes with
// `records` records.
void run_and_check(const TempDir& drive, Script& s, int records) {
    E2eSetup setup;
    setup.drive_root[2] = drive.path;
    s.keys({ch('r'), ch('q')});
    E2eResult r = e2e_run(setup, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
    auto [report, code] = run_tool(drive.path, {"check", "zorbel"});
    EXPECT_EQ(code, 0) << report;
    EXPECT_EQ(report.rfind(std::to_string(records) + " records, 0 holes", 0), 0u) << report;
}

std::set<std::string> sample_lines(int count) {
    std::set<std::string> lines;
    for (int i = 0; i < count; ++i) lines.insert(record_line(sample_record(i)));
    return lines;
}

}  // namespace

TEST(Salvage_DamagedDataFileHeader_NoCreateOfferSalvageBringsRecordsBack, BackupsByteIdentical) {
    TempDir drive;
    Script s;
    s.key(KEY_WORD_ENTER);
    s.check(make_damaged_catalog);
    // Every function that runs the exists check: Rebuild Data file, Create
    // New Index file and a report.  N leaves the files as they are.
    for (std::initializer_list<uint16_t> keys :
         {std::initializer_list<uint16_t>{ch('d'), ch('b')}, std::initializer_list<uint16_t>{ch('c')},
          std::initializer_list<uint16_t>{ch('r'), ch('i'), ch('d')}}) {
        s.keys(keys);
        expect_no_create_offer(s);
        s.keys({ch('x'), ch('n')});
        s.check([] { expect_files_untouched("C:\\ZORBEL.DB", "C:\\ZORBEL.IDX", "after N"); });
    }
    // The report's check again, this time Y.
    s.keys({ch('d')});
    expect_no_create_offer(s);
    s.key(ch('y'));
    expect(s, std::to_string(RECORDS) + " records saved");
    expect(s, "0 damaged stretches skipped");
    expect(s, "Old files kept as ZORBEL.DB1/.IX1");
    expect(s, "    -Press any key-    ");
    s.key(KEY_WORD_ENTER);
    // The report goes on with the salvaged catalogue: its first prompt.
    expect(s, "Enter tray number ... ");
    s.key(KEY_WORD_ESC);
    expect(s, "Reports Menu");
    s.check([] {
        if (screen_has("ERROR") || screen_has("salvage")) e2e_fail("not back at the menu:\n" + harness_screen_text());
        expect_files_untouched("C:\\ZORBEL.DB1", "C:\\ZORBEL.IX1", "backups");
        if (catalog_open_indexes(NAME) != CATALOG_DONE) return e2e_fail("salvaged catalogue does not open");
        std::set<std::string> lines;
        IndexHandle* by_disk = catalog_db.index[IDEX1];
        for (int state = ix_first(catalog_db.db, by_disk); state == 1; state = ix_next(catalog_db.db, by_disk)) {
            bool failed = false;
            if (catalog_read_record(by_disk, &failed) != 1) return e2e_fail("read");
            lines.insert(record_line(std::vector<std::string>(catalog_record.begin(), catalog_record.end())));
        }
        catalog_close();
        if (lines != sample_lines(RECORDS)) e2e_fail("records differ: " + std::to_string(lines.size()));
    });
    run_and_check(drive, s, RECORDS);
}

// From Database Utilities: the question first (N changes nothing), then the
// salvage of a sound catalogue keeps every record; a second salvage takes the
// next backup names.
TEST(Salvage_FromDatabaseUtilities_AskedFirstThenNextBackupNames, EveryRecordKept) {
    TempDir drive;
    Script s;
    s.key(KEY_WORD_ENTER);
    s.check([] {
        if (catalog_make(NAME, nullptr) != CATALOG_DONE) return e2e_fail("catalog_make");
        DbHandle* db = db_open(NAME);
        if (db == nullptr || !add_sample_records(db, 12) || db_close(db) != 1) e2e_fail("records");
    });
    s.keys({ch('d'), ch('v')});
    expect(s, "Salvage the records of C:\\zorbel.db?");
    s.key(ch('n'));
    expect(s, "Database Utilities Zor");
    s.check([] {
        if (e2e_dos_file("C:\\ZORBEL.DB1") != "<missing>") e2e_fail("N salvaged");
    });
    for (const char* kept : {"Old files kept as ZORBEL.DB1/.IX1", "Old files kept as ZORBEL.DB2/.IX2"}) {
        s.keys({ch('v'), ch('y')});
        expect(s, "12 records saved");
        expect(s, kept);
        s.key(KEY_WORD_ENTER);
    }
    run_and_check(drive, s, 12);
}
