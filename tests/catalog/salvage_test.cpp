// Salvaging damaged catalogues: a table of damages on a catalogue of a few
// thousand records (with holes, and records that took a hole whole), each
// salvaged into a new catalogue that passes the check; and the scan's rules
// on small slots.
#include "catalog/salvage.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"

#include "db/database.h"
#include "db/dbcheck.h"

#include "catalog/store.h"

#include "tests/support/catalog_records.h"
#include "tests/support/drive_fixture.h"

namespace {

// Given in lower case and without an extension; the files on the drive are ZORBEL.DB and
// ZORBEL.IDX.
const char NAME[] = "C:\\zorbel";
constexpr int RECORDS = 3000;

// One record as the tests compare it. The address is the offset of its slot in the data file,
// which lets a damage be aimed at it; the line is its content as a single text.
struct Stored {
    int32_t address;
    std::string line;
};

std::vector<std::string> values_of(DbHandle* db, IndexHandle* index) {
    std::vector<char> buffer(DB_MAX_RECORD + 2);
    std::vector<char*> fields(CATALOG_FIELDS + 1);
    // Anything but 1 gives an empty list. On success the values are copied into strings, because
    // the buffer and the pointer array end with this function.
    if (ix_read(db, index, fields.data(), buffer.data(), static_cast<int>(buffer.size())) != 1) return {};
    std::vector<std::string> values;
    for (int f = 0; f < CATALOG_FIELDS; ++f)
        values.emplace_back(fields[static_cast<size_t>(f)] ? fields[static_cast<size_t>(f)] : "");
    return values;
}

// Every record in storage order with its address.
std::vector<Stored> stored_records(const char* name) {
    std::vector<Stored> records;
    DbHandle* db = db_open(name);
    // A catalogue that does not open looks like an empty one here, so callers have to check the
    // number of records.
    if (db == nullptr) return records;
    IndexHandle* physical = db_index(db, DB_PHYSICAL_INDEX);
    for (int state = ix_first(db, physical); state == 1; state = ix_next(db, physical)) {
        int32_t address = 0;
        ix_current(db, physical, &address);
        records.push_back({address, record_line(values_of(db, physical))});
    }
    db_close(db);
    return records;
}

// Each test gets its own temporary drive. The engine starts after the drive exists and shuts down
// before the drive goes.
struct SalvageDrive : TempDriveFixture {
    void SetUp() override {
        TempDriveFixture::SetUp();
        db_set_progress(nullptr);
        catalog_engine_start();
    }
    void TearDown() override {
        db_shutdown();
        TempDriveFixture::TearDown();
    }
    // RECORDS records; every tenth then deleted and as many added again, of
    // the same sizes, so that they take the holes whole.
    void build() {
        ASSERT_EQ(catalog_make(NAME, nullptr), CATALOG_DONE);
        DbHandle* db = db_open(NAME);
        ASSERT_NE(db, nullptr);
        ASSERT_TRUE(add_sample_records(db, RECORDS));
        IndexHandle* physical = db_index(db, DB_PHYSICAL_INDEX);
        int n = 0;
        for (int state = ix_first(db, physical); state == 1; ++n) {
            // The count n also advances past deleted records, so the visits numbered 5, 15, 25 and
            // so on are the ones removed, about 300 of 3000.
            if (n % 10 == 5) {
                ASSERT_EQ(ix_delete(db, physical), 1);
                state = ix_next(db, physical);
            } else {
                state = ix_next(db, physical);
            }
        }
        // Adds 3000 / 20 = 150 records, fewer than were deleted, so some slots are refilled and
        // others stay holes.
        for (int i = 0; i < RECORDS / 20; ++i) {
            std::vector<std::string> values = sample_record(i);
            // Changing only the first character keeps the record's length, so it can fit a hole of
            // the same size exactly, and still sets it apart from the sample it came from. The
            // field must not be empty, or substr would throw.
            values[FIELD_DISKTRAY] = "9" + values[FIELD_DISKTRAY].substr(1);
            std::vector<const char*> list;
            for (const std::string& v : values) list.push_back(v.c_str());
            ASSERT_EQ(db_add(db, nullptr, list.data()), 1);
        }
        ASSERT_EQ(db_close(db), 1);
    }
};

// Low byte first, as the slot length words are stored. Negative values come out in two's
// complement: -10 becomes F6 FF.
std::string le16(int value) { return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)}; }

}  // namespace

TEST_F(SalvageDrive, Salvage_TableOfDamages_WholeRecordsBackCheckPasses) {
    build();
    const std::vector<Stored> original = stored_records(NAME);
    ASSERT_GT(original.size(), 2500u);
    // Salvaged records are looked up here by content, since their addresses in the new catalogue
    // may differ.
    std::set<std::string> original_lines;
    for (const Stored& r : original) original_lines.insert(r.line);
    // Read after the catalogue is closed. Each case damages a fresh copy of these bytes, so
    // damages do not add up.
    const std::string pristine_db = dir.read_file("ZORBEL.DB"), pristine_idx = dir.read_file("ZORBEL.IDX");
    const Stored& middle = original[original.size() / 2];
    const size_t size = pristine_db.size();

    struct Case {
        const char* what;
        std::function<void(std::string*)> damage;
        // Records that cannot come back (whole slots the damage touches).
        std::function<long(const std::vector<Stored>&)> lost_at_most;
        // Set where a damage can change bytes inside a value and still leave a slot that passes as
        // whole; such a record comes back altered.
        bool may_alter;
    };
    // Builds a function that counts the records whose stretch overlaps the bytes from "from" up to
    // but not including "to". A stretch runs to the next record's address, so a hole counts with
    // the record before it, and the last one has no end. With records at 100, 200 and 300, damage
    // from 150 to 210 touches the first two. The inner lambda copies both limits, because it is
    // called after this one has returned.
    auto touched = [&](size_t from, size_t to) {
        return [from, to](const std::vector<Stored>& records) {
            long count = 0;
            for (size_t i = 0; i < records.size(); ++i) {
                const size_t start = static_cast<size_t>(records[i].address);
                const size_t end = i + 1 < records.size() ? static_cast<size_t>(records[i + 1].address) : SIZE_MAX;
                count += start < to && end > from;
            }
            return count;
        };
    };
    const size_t zeros_at = size / 2 + 7, cut_at = size * 2 / 3 + 5;
    // The overwritten header may cost no record at all. The broken length, 0x7FF0 or 32752, may
    // cost only its own record, so the scan has to find the next slot without trusting that
    // length.
    const Case cases[] = {
        {"header overwritten (21 bytes)", [](std::string* f) { f->replace(0, 21, std::string(21, '\xA5')); },
         [](const std::vector<Stored>&) { return 0L; }, false},
        {"one slot length broken",
         [&](std::string* f) { f->replace(static_cast<size_t>(middle.address), 2, le16(0x7FF0)); },
         [](const std::vector<Stored>&) { return 1L; }, false},
        {"4 KB of zeros in the middle", [&](std::string* f) { f->replace(zeros_at, 4096, std::string(4096, '\0')); },
         touched(zeros_at, zeros_at + 4096), false},
        {"file cut short", [&](std::string* f) { f->resize(cut_at); }, touched(cut_at, SIZE_MAX), false},
        {"64 random bytes flipped",
         [&](std::string* f) {
             // The fixed seed repeats the same damage on each run with one standard library; the
             // distributions may give other numbers with another library.
             std::mt19937 random(12345);
             std::uniform_int_distribution<size_t> at(static_cast<size_t>(CATALOG_DATA_START), f->size() - 1);
             // Zero is left out, since an exclusive or with 0 would change nothing.
             std::uniform_int_distribution<int> bits(1, 255);
             for (int i = 0; i < 64; ++i) (*f)[at(random)] ^= static_cast<char>(bits(random));
         },
         // A flip can break the slot it hits and, through a length word, its
         // neighbour.
         [](const std::vector<Stored>&) { return 128L; }, true},
    };
    std::printf("| damage | records | recovered | of them altered | damaged stretches (bytes) |\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = pristine_db;
        c.damage(&damaged);
        dir.write_file("ZORBEL.DB", damaged);
        // The index file is intact but no longer fits the damaged data file. It must come out of
        // the salvage as the second backup, byte for byte.
        dir.write_file("ZORBEL.IDX", pristine_idx);
        SalvageResult result;
        ASSERT_EQ(catalog_salvage(NAME, nullptr, &result), CATALOG_DONE) << DbError;
        EXPECT_EQ(result.data_backup, "C:\\ZORBEL.DB1");
        EXPECT_EQ(dir.read_file("ZORBEL.DB1"), damaged) << "the backup is the damaged file, untouched";
        EXPECT_EQ(dir.read_file("ZORBEL.IX1"), pristine_idx);

        const std::vector<Stored> salvaged = stored_records(NAME);
        long altered = 0;
        // Adds 1 for a line that no original record has.
        for (const Stored& r : salvaged) altered += !original_lines.count(r.line);
        EXPECT_EQ(static_cast<long>(salvaged.size()), result.records);
        // A lower bound only: a salvage that saves more than the estimate also passes.
        EXPECT_GE(result.records, static_cast<long>(original.size()) - c.lost_at_most(original));
        if (!c.may_alter) {
            EXPECT_EQ(altered, 0);
        }
        DbHandle* db = db_open(NAME);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(DbError, DBERR_NONE);
        std::vector<std::string> faults;
        DbCheckSummary summary;
        // Opening without an error is not enough; the check goes through the new catalogue and its
        // indexes, and the first fault found is shown on failure.
        EXPECT_TRUE(db_check(db, &faults, &summary)) << (faults.empty() ? "" : faults[0]);
        EXPECT_EQ(summary.entries.size(), static_cast<size_t>(CATALOG_INDEXES));
        EXPECT_EQ(db_close(db), 1);
        std::printf("| %s | %zu | %ld | %ld | %ld (%ld) |\n", c.what, original.size(), result.records, altered,
                    result.damaged, result.damaged_bytes);
        // Back to one catalogue for the next case.
        ASSERT_EQ(db_destroy(NAME), 1);
        // With the backups gone, the next case gets the same .DB1 and .IX1 names again, which the
        // expectations above rely on.
        for (const char* backup : {"C:\\ZORBEL.DB1", "C:\\ZORBEL.IX1"}) ASSERT_EQ(dos_delete(backup), DOSERR_NONE);
    }
}

// The scan on small files: what is taken and what is skipped.
TEST(SalvageScan_Slots_TakenOnlyWhenWhole, TableOfSlots) {
    const std::vector<std::string> header = sample_record(0), file_record = sample_record(1);
    // A record's bytes are its values in field order, each ended by a NUL.
    auto values = [](const std::vector<std::string>& v) {
        std::string bytes;
        for (const std::string& value : v) bytes += value + '\0';
        return bytes;
    };
    // The length word counts the data and the extra zero bytes together, but not itself.
    auto slot = [](const std::string& data, int extra = 0) {
        return le16(static_cast<int>(data.size()) + extra) + data + std::string(static_cast<size_t>(extra), '\0');
    };
    const std::string start(static_cast<size_t>(CATALOG_DATA_START), 'h');
    const std::string a = values(header), b = values(file_record);
    // Sample 0 must be a header and sample 1 a file record for these two variants to break the
    // pairing of header mark and record type.
    std::vector<std::string> wrong_kind = header;
    wrong_kind[FIELD_REC_TYPE] = REC_FILE;
    std::vector<std::string> bad_header = file_record;
    bad_header[FIELD_HEADER] = "X";
    struct Case {
        const char* what;
        std::string file;
        size_t records;
        long damaged;
    };
    // A positive length word starts a record and a negative one a hole of that many bytes, so -10
    // skips ten. Up to two slack bytes are accepted; a third makes the slot damaged. One bad slot
    // counts as one damaged stretch, and the scan picks up again at the next whole record.
    const Case cases[] = {
        {"two records", start + slot(a) + slot(b), 2, 0},
        {"two slack bytes after the values", start + slot(a, 2) + slot(b), 2, 0},
        {"three slack bytes", start + slot(a, 3) + slot(b), 1, 1},
        {"a hole between", start + slot(a) + le16(-10) + std::string(10, 'x') + slot(b), 2, 0},
        {"a hole running past the end", start + slot(a) + le16(-100) + std::string(10, 'x'), 1, 1},
        {"a record cut off", start + slot(a) + slot(b).substr(0, 20), 1, 1},
        {"one value short", start + slot(a.substr(a.find('\0') + 1)) + slot(b), 1, 1},
        {"header H with rec_type R", start + slot(values(wrong_kind)) + slot(b), 1, 1},
        {"header neither H nor empty", start + slot(values(bad_header)) + slot(b), 1, 1},
        {"a zero length word", start + le16(0) + slot(a), 1, 1},
        {"garbage before the first slot's place only",
         std::string(static_cast<size_t>(CATALOG_DATA_START), '\xFF') + slot(a), 1, 0},
        {"nothing after the name area", start, 0, 0},
        {"shorter than the name area", start.substr(0, 9), 0, 0},
    };
    for (const Case& c : cases) {
        const SalvageScan scan = salvage_scan(c.file);
        EXPECT_EQ(scan.records.size(), c.records) << c.what;
        EXPECT_EQ(scan.damaged, c.damaged) << c.what;
        // The records come back without slack: the slot with two extra bytes must still yield
        // exactly the bytes of a.
        for (const std::string& record : scan.records) EXPECT_TRUE(record == a || record == b) << c.what;
    }
}
