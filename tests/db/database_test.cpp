// Databases, index definitions, the copy and the index rebuild, and the
// record operations' states and error codes.
#include <cstring>

#include "platform/dos/dos.h"

#include "db/btree.h"
#include "db/database_internal.h"

#include "tests/db/database_fixture.h"

namespace {

// The helpers all work on the handle in db. A test that reopens, copies or makes a second database
// assigns db again, and from then on add, index and walk act on the newest one.
struct DatabaseTest : DatabaseFixture {
    DbHandle* db = nullptr;
    // Fields a, b, c; indexes ia (a) and ib (b, c).
    void make(const char* name = "C:\\DB") {
        // make may run twice in one test, and a second db_init without a shutdown between answers
        // -1, so the pool is set up only when there is none.
        if (!tree_pool_exists()) {
            ASSERT_EQ(db_init(22, 512), 1);
        }
        Values fields{"a", "b", "c"};
        db = db_create(name, 0, fields.get());
        ASSERT_NE(db, nullptr) << DbError;
        Values ka{"a"}, kb{"b", "c"};
        ASSERT_EQ(db_add_index(db, "ia", ka.get()), 1) << DbError;
        ASSERT_EQ(db_add_index(db, "ib", kb.get()), 1) << DbError;
    }
    void add(const std::string& a, const std::string& b = "", const std::string& c = "") {
        Values values{a, b, c};
        ASSERT_EQ(db_add(db, nullptr, values.get()), 1) << DbError;
    }
    // Names are looked up anew on each call, so the handle fits whatever db holds now. A failed
    // lookup is recorded but not fatal, and the caller then gets null.
    IndexHandle* index(const char* name) {
        IndexHandle* found = db_index(db, name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Values of field a along an index.
    std::vector<std::string> walk(IndexHandle* ix) {
        // Moves the index's current record, leaving it past the last one after a full walk. The
        // loop stops at any state other than 1, so an error also just ends the list, and tests
        // compare its size or contents to notice a walk that was cut short.
        std::vector<std::string> seen;
        for (int state = ix_first(db, ix); state == 1; state = ix_next(db, ix)) seen.push_back(read_record(db, ix)[0]);
        return seen;
    }
};

// The progress callback is a plain function without a context argument, so its numbers have to go
// into a global. Tests clear it before they register the callback, or the calls of an earlier test
// would be counted too.
std::vector<int32_t> g_progress;
void record_progress(int32_t number) { g_progress.push_back(number); }

}  // namespace

TEST_F(DatabaseTest, Open_MissingIndexFile_DowngradesToPhysicalIndex) {
    make();
    add("x");
    ASSERT_EQ(db_close(db), 1);
    ASSERT_EQ(dos_delete("C:\\DB.IDX"), DOSERR_NONE);
    db = db_open("C:\\DB");
    ASSERT_NE(db, nullptr);
    // A non-null handle does not mean a whole database: db_open succeeds here and still sets
    // DbError, so a caller has to look at both.
    EXPECT_EQ(DbError, DBERR_INDEX_DAMAGED);
    EXPECT_EQ(db_index(db, "ia"), nullptr);
    EXPECT_EQ(DbError, DBERR_INDEX_DAMAGED);
    IndexHandle* physical = db_index(db, "physical index");
    ASSERT_NE(physical, nullptr);
    EXPECT_EQ(ix_first(db, physical), 1);
    EXPECT_EQ(read_record(db, physical)[0], "x");
    // New records are appended; nothing can be freed.
    Values more{"y", "", ""};
    EXPECT_EQ(db_add(db, nullptr, more.get()), 1);
    EXPECT_EQ(ix_delete(db, physical), -1);
    EXPECT_EQ(DbError, DBERR_INDEX_FILE);
    // The stored record x takes 4 bytes (x and three NULs) and this one 34, so it cannot stay in
    // its slot. Moving it would free the old slot, which needs the index file, so the update is
    // refused and x stays readable.
    Values longer{"a much longer value than before", "", ""};
    EXPECT_EQ(ix_update(db, physical, longer.get()), -1);
    EXPECT_EQ(DbError, DBERR_INDEX_FILE);
    EXPECT_EQ(read_record(db, physical)[0], "x");
}

TEST_F(DatabaseTest, Open_DamagedHeader_DowngradesToPhysicalIndex) {
    make();
    add("x");
    ASSERT_EQ(db_close(db), 1);
    std::string index = bytes_of("DB.IDX");
    // Byte 3 is the second byte of the little-endian root number in bytes 2 to 5, so the flipped
    // bit turns a root of 1 into 16385. The check word is the exclusive or of the header's words,
    // so a single changed bit cannot go unnoticed.
    index[3] ^= 0x40;  // the root page, without a new check word
    dir.write_file("DB.IDX", index);
    db = db_open("C:\\DB");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(DbError, DBERR_INDEX_DAMAGED);
    EXPECT_NE(db_index(db, DB_PHYSICAL_INDEX), nullptr);
}

TEST_F(DatabaseTest, OpenDestroyRename_WhileOpen_FailWithOpenError) {
    make();
    // The lower-case path has to be recognised as the database already open. Without folding, the
    // same two files would be open under two handles.
    EXPECT_EQ(db_open("c:\\db"), nullptr);
    EXPECT_EQ(DbError, DBERR_OPEN);
    EXPECT_EQ(db_destroy("C:\\DB"), -1);
    EXPECT_EQ(DbError, DBERR_OPEN);
    EXPECT_EQ(db_rename("C:\\DB", "C:\\OTHER"), -1);
    EXPECT_EQ(DbError, DBERR_OPEN);
    Values fields{"a"};
    EXPECT_EQ(db_create("C:\\DB", 0, fields.get()), nullptr);
    EXPECT_EQ(DbError, DBERR_OPEN);
    // The refused destroy, rename and create must fail before they touch the files, so the data
    // file is still under its own name.
    EXPECT_TRUE(dir.exists("DB.DB"));
}

TEST_F(DatabaseTest, Close_Twice_FailsWithHandleError) {
    make();
    ASSERT_EQ(db_close(db), 1);
    // The old pointer is passed on purpose: after the close both a second close and an ordinary
    // query must answer -1 with the handle error.
    EXPECT_EQ(db_close(db), -1);
    EXPECT_EQ(DbError, DBERR_BAD_DB_HANDLE);
    EXPECT_EQ(db_field_count(db), -1);
    EXPECT_EQ(DbError, DBERR_BAD_DB_HANDLE);
}

TEST_F(DatabaseTest, Destroy_MissingIndexFile_DeletesDataFileAndReportsFileError) {
    make();
    ASSERT_EQ(db_close(db), 1);
    ASSERT_EQ(dos_delete("C:\\DB.IDX"), DOSERR_NONE);
    // The result reports the missing index file, but the data file is deleted all the same. A -1
    // from db_destroy therefore does not mean that nothing was removed.
    EXPECT_EQ(db_destroy("C:\\DB"), -1);
    EXPECT_EQ(DbError, DBERR_FILE);
    EXPECT_FALSE(dir.exists("DB.DB"));
}

TEST_F(DatabaseTest, Rename_OntoExistingDatabase_FailsAndLeavesBoth) {
    make();
    add("first");
    ASSERT_EQ(db_close(db), 1);
    make("C:\\OTHER");
    add("second");
    ASSERT_EQ(db_close(db), 1);
    // Both databases are closed before their bytes are taken, so the comparison after the refused
    // rename is between finished files.
    std::string first = bytes_of("DB.DB"), second = bytes_of("OTHER.DB");
    EXPECT_EQ(db_rename("C:\\DB", "C:\\OTHER"), -1);
    EXPECT_EQ(DbError, DBERR_RENAME);
    EXPECT_EQ(bytes_of("DB.DB"), first);
    EXPECT_EQ(bytes_of("OTHER.DB"), second);
    EXPECT_TRUE(dir.exists("DB.IDX"));
    // The same source renames well to a free name, which shows that the refusal left its pair of
    // files complete and usable.
    EXPECT_EQ(db_rename("C:\\DB", "C:\\THIRD"), 1);
    EXPECT_TRUE(dir.exists("THIRD.DB"));
    EXPECT_TRUE(dir.exists("THIRD.IDX"));
    EXPECT_FALSE(dir.exists("DB.DB"));
}

TEST_F(DatabaseTest, Init_ArgumentsAndSecondCall_NormaliseAndRefuse) {
    // The first two numbers are what is asked for, the last two what the pool must have. A count
    // of 0 gives 5 buffers while 2 is raised to 4, and sizes of 0 and 20 both become 512; larger
    // requests are kept as they are.
    struct Case {
        int count, size, buffers, buffer_size;
    } cases[] = {{0, 0, 5, 512}, {2, 20, 4, 512}, {22, 512, 22, 512}, {6, 1024, 6, 1024}};
    for (const Case& c : cases) {
        ASSERT_EQ(db_init(c.count, c.size), 1);
        EXPECT_EQ(tree_buffer_count(), c.buffers);
        EXPECT_EQ(tree_pool_buffer_size(), c.buffer_size);
        // Even a call with the same arguments is refused while a pool exists, so each round has to
        // end with db_shutdown before the next can start.
        EXPECT_EQ(db_init(c.count, c.size), -1);
        EXPECT_EQ(DbError, DBERR_INITIALIZED);
        ASSERT_EQ(db_shutdown(), 1);
    }
}

TEST_F(DatabaseTest, AddIndex_NameTakenOrUnknownField_Refused) {
    make();
    Values ka{"a"}, unknown{"a", "nope"};
    EXPECT_EQ(db_add_index(db, "IA", ka.get()), -1);
    EXPECT_EQ(DbError, DBERR_INDEX_EXISTS);
    // The first field of this key exists and only the second is unknown. The definition must be
    // refused as a whole, leaving no index on a alone.
    EXPECT_EQ(db_add_index(db, "ic", unknown.get()), -1);
    EXPECT_EQ(DbError, DBERR_NOT_A_FIELD);
    EXPECT_EQ(db_index(db, "ic"), nullptr);
    EXPECT_EQ(DbError, DBERR_NO_SUCH_INDEX);
    ASSERT_EQ(db_close(db), 1);
    // Reopening reads the definitions back from disk, so this also catches a refused index that
    // was written to the file but hidden in memory.
    db = db_open("C:\\DB");
    EXPECT_EQ(db_index(db, "ic"), nullptr);
}

TEST_F(DatabaseTest, AddIndex_Numbers_RunFromOneAndKeysStartWithThem) {
    make();
    add("k");
    EXPECT_EQ(index("ia")->number, 1);
    EXPECT_EQ(index("ib")->number, 2);
    // make has already used numbers 1 and 2, so i3 to i11 receive 3 to 11 and each name matches
    // its number.
    for (int i = 3; i <= 11; ++i) {
        Values key{"c"};
        ASSERT_EQ(db_add_index(db, ("i" + std::to_string(i)).c_str(), key.get()), 1);
    }
    IndexHandle* eleventh = index("i11");
    EXPECT_EQ(eleventh->number, 11);
    ASSERT_EQ(ix_first(db, eleventh), 1);
    uint8_t first = 0;
    // A key in the tree begins with one byte holding its index number, which keeps the entries of
    // each index together. Reading a single byte is enough to tell whose entry the cursor is on,
    // and it is the raw value 11, not digits.
    ASSERT_EQ(tree_read_key(eleventh->cursor, &first, 1), 1);
    EXPECT_EQ(first, 11);
    ASSERT_EQ(ix_first(db, index("ia")), 1);
    ASSERT_EQ(tree_read_key(index("ia")->cursor, &first, 1), 1);
    EXPECT_EQ(first, 1);
    EXPECT_TRUE(DatabaseSound(db));
}

TEST_F(DatabaseTest, AddIndex_HundredRecords_ReportsEachAndStandsOnFirst) {
    make();
    // Records go in from 100 down to 1, so storage order differs from key order. The values of b
    // run from 0 to 6, with 14 records sharing 0 (7, 14 and so on to 98).
    for (int i = 100; i > 0; --i) add(std::to_string(i), std::to_string(i % 7));
    g_progress.clear();
    db_set_progress(record_progress);
    Values key{"b"};
    ASSERT_EQ(db_add_index(db, "by_b", key.get()), 1);
    ASSERT_EQ(g_progress.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(g_progress[static_cast<size_t>(i)], i + 1);
    // No ix_first comes before this read: db_add_index itself must leave the new index on its
    // first record, which is one with b equal to 0.
    std::vector<std::string> record = read_record(db, index("by_b"));
    EXPECT_EQ(record[1], "0");
    EXPECT_TRUE(DatabaseSound(db));
}

TEST_F(DatabaseTest, Copy_OntoItself_FailsBeforeOpening) {
    make();
    ASSERT_EQ(db_close(db), 1);
    // The two paths differ only in case and must still count as one database, otherwise the copy
    // would overwrite its own source.
    EXPECT_EQ(db_copy("C:\\DB", "c:\\db", nullptr, 0), -1);
    EXPECT_EQ(DbError, DBERR_COPY_TO_ITSELF);
    EXPECT_EQ(db_copy("C:\\DB", "C:\\BAD.NAMES", nullptr, 0), -1);
    EXPECT_EQ(DbError, DBERR_BAD_NAME);
}

TEST_F(DatabaseTest, Copy_ByIndex_CompactsAndKeepsIndexes) {
    make();
    for (int i = 0; i < 60; ++i) add("r" + std::to_string(100 + i), std::to_string(i % 5));
    IndexHandle* ia = index("ia");
    ASSERT_EQ(ix_first(db, ia), 1);
    // ix_delete moves the index on to the next record, so the loop needs no ix_next. It removes
    // r100 to r119 and leaves r120 first, with 40 records and their holes behind in the source.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(ix_delete(db, ia), 1);
    ASSERT_EQ(db_close(db), 1);
    g_progress.clear();
    db_set_progress(record_progress);
    ASSERT_EQ(db_copy("C:\\DB", "C:\\COPY", "ib", 0), 1) << DbError;
    EXPECT_EQ(g_progress.size(), 40u);
    db = db_open("C:\\COPY");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(DbError, 0);
    EXPECT_TRUE(DatabaseSound(db));
    EXPECT_EQ(walk(index("ia")).size(), 40u);
    EXPECT_EQ(walk(index("ia")).front(), "r120");
    // In the order of ib: b first.
    EXPECT_EQ(read_record(db, index("ib")), (std::vector<std::string>{"<-2>"}));
    // Opening gives ib no position, which read_record shows as <-2>, so the index has to be moved
    // to its first record before a value can be read.
    ASSERT_EQ(ix_first(db, index("ib")), 1);
    EXPECT_EQ(read_record(db, index("ib"))[1], "0");
    std::vector<std::string> faults;
    DbCheckSummary summary;
    ASSERT_TRUE(db_check(db, &faults, &summary));
    // The source had holes from the 20 deletions. Only records are written to the copy, so none of
    // that free space goes along.
    EXPECT_EQ(summary.holes, 0);
}

TEST_F(DatabaseTest, Copy_MissingIndexFile_CopiesStorageOrderWithDefaultBlocks) {
    make();
    add("z");
    add("a");
    ASSERT_EQ(db_close(db), 1);
    ASSERT_EQ(dos_delete("C:\\DB.IDX"), DOSERR_NONE);
    // The order by ia is asked for but cannot be followed, since the index definitions went with
    // the index file. The copy still succeeds and takes the records as they are stored: z before
    // a, where ia would give a before z.
    ASSERT_EQ(db_copy("C:\\DB", "C:\\COPY", "ia", 0), 1) << DbError;
    EXPECT_EQ(tree_block_size("C:\\COPY.IDX"), 512);
    db = db_open("C:\\COPY");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(walk(index(DB_PHYSICAL_INDEX)), (std::vector<std::string>{"z", "a"}));
    EXPECT_EQ(db_index(db, "ia"), nullptr);
}

TEST_F(DatabaseTest, NewIndexFile_ExistsWithoutReplace_RefusedAndLeftWithoutIndexes) {
    make();
    EXPECT_EQ(db_new_index_file(db, 512, 0), -1);
    EXPECT_EQ(DbError, DBERR_INDEX_FILE_EXISTS);
    // The refusal is not without effect: the database has given up its indexes by then, even the
    // Physical Index. After a failed call the caller cannot go on as before.
    EXPECT_EQ(db_index(db, DB_PHYSICAL_INDEX), nullptr);
    // A block must fit into one pool buffer. make sets up buffers of 512 bytes, so 1024 is refused
    // although replacing is allowed this time.
    EXPECT_EQ(db_new_index_file(db, 1024, 1), -1);
    EXPECT_EQ(DbError, DBERR_BLOCK_TOO_LARGE);
}

TEST_F(DatabaseTest, NewIndexFile_ThenAddIndexes_MakesDamagedDatabaseWhole) {
    make();
    for (int i = 0; i < 50; ++i) add("v" + std::to_string(i), "b" + std::to_string(i % 3));
    ASSERT_EQ(db_close(db), 1);
    std::string index_file = bytes_of("DB.IDX");
    // Overwrites the first block after the header. The header keeps its valid check word, so
    // db_open still returns a handle and the damage shows only when the tree itself is checked.
    index_file.replace(512, 512, std::string(512, '\x55'));
    dir.write_file("DB.IDX", index_file);
    db = db_open("C:\\DB");
    ASSERT_NE(db, nullptr);
    EXPECT_FALSE(DatabaseSound(db));
    // The new index file holds no definitions of ia and ib, so both must be added again
    // afterwards. Each db_add_index fills its index from the records in the data file, which the
    // damage did not touch.
    ASSERT_EQ(db_new_index_file(db, 512, 1), 1) << DbError;
    Values ka{"a"}, kb{"b", "c"};
    ASSERT_EQ(db_add_index(db, "ia", ka.get()), 1);
    ASSERT_EQ(db_add_index(db, "ib", kb.get()), 1);
    EXPECT_TRUE(DatabaseSound(db));
    EXPECT_EQ(walk(index("ia")).size(), 50u);
}

TEST_F(DatabaseTest, Find_CaseAndBeyondEnd_ExactNearestAndAfterLast) {
    make();
    add("Apple", "1");
    add("banana", "2");
    add("cherry", "1");
    IndexHandle* ia = index("ia");
    Values apple{"APPLE"}, b{"b"}, zzz{"zzz"};
    EXPECT_EQ(ix_find(db, ia, apple.get()), DB_FOUND);
    EXPECT_EQ(read_record(db, ia)[0], "Apple");
    EXPECT_EQ(ix_find(db, ia, b.get()), DB_NEAREST);
    EXPECT_EQ(read_record(db, ia)[0], "banana");
    // Standing on banana, the value b is not the whole key (0) but is the start of it (1), so the
    // nearest record can be tested for a prefix search.
    EXPECT_EQ(ix_matches(db, ia, b.get()), 0);
    EXPECT_EQ(ix_matches_prefix(db, ia, b.get()), 1);
    // DB_NEAREST does not promise a record. Nothing sorts after zzz, so the index now stands past
    // its end, and reading or matching there fails for want of a current record.
    EXPECT_EQ(ix_find(db, ia, zzz.get()), DB_NEAREST);
    EXPECT_EQ(read_record(db, ia)[0], "<-3>");
    EXPECT_EQ(ix_matches(db, ia, zzz.get()), -1);
    EXPECT_EQ(DbError, DBERR_NO_CURRENT);
    // The last record of ia is followed by ib's entries in the tree.
    ASSERT_EQ(ix_last(db, ia), 1);
    EXPECT_EQ(read_record(db, ia)[0], "cherry");
    EXPECT_EQ(ix_next(db, ia), DB_AFTER_LAST);
    // Past the end is a position of its own, not an error: one step back returns to the last
    // record rather than the one before it. The same holds in the other direction before the
    // first.
    EXPECT_EQ(ix_prev(db, ia), 1);
    EXPECT_EQ(read_record(db, ia)[0], "cherry");
    ASSERT_EQ(ix_first(db, ia), 1);
    EXPECT_EQ(ix_prev(db, ia), DB_BEFORE_FIRST);
    EXPECT_EQ(ix_next(db, ia), 1);
    EXPECT_EQ(read_record(db, ia)[0], "Apple");
}

TEST_F(DatabaseTest, EmptyIndex_LastAndFirst_GiveStates) {
    make();
    // On an empty index each move runs out on the far side of its own direction: ix_last ends
    // before the first record, ix_first after the last.
    EXPECT_EQ(ix_last(db, index("ia")), DB_BEFORE_FIRST);
    EXPECT_EQ(ix_first(db, index("ib")), DB_AFTER_LAST);
    EXPECT_EQ(ix_first(db, index(DB_PHYSICAL_INDEX)), DB_AFTER_LAST);
}

TEST_F(DatabaseTest, PhysicalIndex_RefusedOperationsAndHoleSkippingWalk) {
    make();
    for (const char* value : {"one", "two", "three", "four"}) add(value);
    IndexHandle* physical = index(DB_PHYSICAL_INDEX);
    Values key{"one", "", ""};
    EXPECT_EQ(ix_find(db, physical, key.get()), -1);
    EXPECT_EQ(DbError, DBERR_NOT_PHYSICAL);
    // These four take the same arguments and can share a loop. ix_find also needs a key and is
    // therefore tried by itself above.
    for (int (*op)(DbHandle*, IndexHandle*) : {ix_last, ix_prev, ix_mark, ix_goto_mark}) {
        EXPECT_EQ(op(db, physical), -1);
        EXPECT_EQ(DbError, DBERR_NOT_PHYSICAL);
    }
    // Building the indexes walked the Physical Index to its end.
    EXPECT_EQ(read_record(db, physical)[0], "<-3>");
    ASSERT_EQ(ix_find(db, index("ia"), Values{"two"}.get()), DB_FOUND);
    ASSERT_EQ(ix_delete(db, index("ia")), 1);
    EXPECT_EQ(walk(physical), (std::vector<std::string>{"one", "three", "four"}));
}

TEST_F(DatabaseTest, Delete_CurrentAndOnly_MovesOnOrAfterLast) {
    make();
    add("a1");
    add("a2");
    IndexHandle* ia = index("ia");
    ASSERT_EQ(ix_first(db, ia), 1);
    ASSERT_EQ(ix_delete(db, ia), 1);
    EXPECT_EQ(read_record(db, ia)[0], "a2");
    // Deleting the last remaining record leaves nothing to move on to, so the index goes past its
    // end and another delete has no current record. Reading with no fields and no buffer just asks
    // for that state.
    ASSERT_EQ(ix_delete(db, ia), 1);
    EXPECT_EQ(ix_read(db, ia, nullptr, nullptr, 0), DB_AFTER_LAST);
    EXPECT_EQ(ix_delete(db, ia), -1);
    EXPECT_EQ(DbError, DBERR_NO_CURRENT);
    EXPECT_TRUE(DatabaseSound(db));
}

TEST_F(DatabaseTest, Marks_NoneAndSurvivingChanges) {
    make();
    IndexHandle* ia = index("ia");
    EXPECT_EQ(ix_goto_mark(db, ia), -1);
    EXPECT_EQ(DbError, DBERR_INDEX_FILE);
    for (int i = 0; i < 40; ++i) add("m" + std::to_string(100 + i));
    Values key{"m120"};
    ASSERT_EQ(ix_find(db, ia, key.get()), DB_FOUND);
    ASSERT_EQ(ix_mark(db, ia), 1);
    IndexHandle* ib = index("ib");
    ASSERT_EQ(ix_first(db, ib), 1);
    // All forty records have the same empty key in ib, so this removes the first ten of equal
    // entries, and m120 is not among them. With the additions after it, the tree changes around
    // the marked entry while ia itself is moved elsewhere.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(ix_delete(db, ib), 1);
    for (int i = 0; i < 30; ++i) add("n" + std::to_string(i));
    ASSERT_EQ(ix_last(db, ia), 1);
    EXPECT_EQ(ix_goto_mark(db, ia), 1);
    EXPECT_EQ(read_record(db, ia)[0], "m120");
}

TEST_F(DatabaseTest, Add_OneIndexKeyTooLong_RecordStaysReachable) {
    make();
    Values values{"short", std::string(600, 'b'), "c"};
    // A -1 from db_add does not mean that nothing was stored. Only the entry in ib is lacking; the
    // record can be reached through ia and the Physical Index.
    EXPECT_EQ(db_add(db, nullptr, values.get()), -1);
    EXPECT_EQ(DbError, DBERR_KEY_TOO_LONG);
    EXPECT_EQ(walk(index("ia")), (std::vector<std::string>{"short"}));
    EXPECT_EQ(walk(index(DB_PHYSICAL_INDEX)), (std::vector<std::string>{"short"}));
    Values tree_refuses{"x", std::string(486, 'b'), ""};  // fits the buffer, not the tree
    // The error code tells the two limits apart: 600 letters fail while the key is being built,
    // 486 get past that and are turned down by the tree.
    EXPECT_EQ(db_add(db, nullptr, tree_refuses.get()), -1);
    EXPECT_EQ(DbError, DBERR_INDEX_FILE);
}

TEST_F(DatabaseTest, Update_Grows_MovesAndEveryIndexFollows) {
    make();
    add("aa", "b1");
    add("bb", "b2");
    IndexHandle* ia = index("ia");
    Values key{"aa"};
    ASSERT_EQ(ix_find(db, ia, key.get()), DB_FOUND);
    int32_t before = 0, after = 0;
    ASSERT_EQ(ix_current(db, ia, &before), 1);
    // The record grows from 7 bytes to 106 and another record lies right behind it, so it has to
    // move. Its key in ia stays the same, yet that entry must take the new address as well.
    Values grown{"aa", std::string(100, 'g'), "c"};
    ASSERT_EQ(ix_update(db, ia, grown.get()), 1);
    ASSERT_EQ(ix_find(db, ia, key.get()), DB_FOUND);
    ASSERT_EQ(ix_current(db, ia, &after), 1);
    EXPECT_NE(before, after);
    // Keys are compared in folded case, so the capitals find the record stored with small letters.
    // Both indexes must then lead to the same new address.
    Values kb{std::string(100, 'G'), "C"};
    ASSERT_EQ(ix_find(db, index("ib"), kb.get()), DB_FOUND);
    int32_t via_b = 0;
    ASSERT_EQ(ix_current(db, index("ib"), &via_b), 1);
    EXPECT_EQ(via_b, after);
    EXPECT_TRUE(DatabaseSound(db));
    std::vector<std::string> faults;
    DbCheckSummary summary;
    db_check(db, &faults, &summary);
    EXPECT_EQ(summary.holes, 1);
}

TEST_F(DatabaseTest, IndexHandle_OfOtherDatabase_Refused) {
    make();
    IndexHandle* ia = index("ia");
    // Replaces db while the first database stays open. ia is thus still a live handle, but one
    // that belongs to the other database.
    make("C:\\SECOND");
    EXPECT_EQ(ix_first(db, ia), -1);
    EXPECT_EQ(DbError, DBERR_BAD_INDEX_HANDLE);
}

// Each way an index or the free-space map can differ from the data file is
// named by the check, and a flush at rest leaves both files whole for a
// second program while the database stays open.
TEST_F(DatabaseTest, Check_IndexOrMapDiffersFromRecords_EachFaultNamed) {
    // The damage functions are lambdas without captures, so they convert to plain function
    // pointers. An ASSERT inside one returns from that lambda only; the round goes on and its
    // failure is already recorded.
    struct Case {
        const char* what;
        // Changes the tree behind the engine's back (cursor: folding order).
        void (*damage)(TreeCursor* cursor, int32_t first_record);
        const char* fault;
    };
    const Case cases[] = {
        {"entry removed",
         [](TreeCursor* c, int32_t record) {
             // The key is the number of by_name (1), the folded name and a NUL: 1 + 5 + 1 = 7
             // bytes. The literal is split because a hex escape takes in all hex digits that
             // follow, and the a of alpha would become part of it.
             ASSERT_EQ(tree_delete(c,
                                   "\x01"
                                   "alpha\0",
                                   7, record),
                       1);
         },
         "by_name: the record at"},
        {"entry for no record",
         [](TreeCursor* c, int32_t) {
             // No record can lie at address 3. The header here takes 4 bytes and the names name
             // and note 10 with their NULs, so the first record starts at 14.
             ASSERT_EQ(tree_insert(c,
                                   "\x01"
                                   "ghost\0",
                                   7, 3, true),
                       1);
         },
         "which is no record"},
        {"entry with another key",
         [](TreeCursor* c, int32_t record) {
             ASSERT_EQ(tree_delete(c,
                                   "\x01"
                                   "alpha\0",
                                   7, record),
                       1);
             // Puts an entry back for the same address under another name. The number of entries
             // is right again, so only comparing keys with the record can show the fault.
             ASSERT_EQ(tree_insert(c,
                                   "\x01"
                                   "omega\0",
                                   7, record, true),
                       1);
         },
         "has another key"},
        {"hole mapped that is none",
         [](TreeCursor* c, int32_t) { ASSERT_EQ(tree_insert(c, "\xFE\x00\x00\x00\x09", 5, 4, false), 1); },
         "by-address entries differ"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Every round starts from nothing: the pool is shut down and the files of the round before
        // are deleted. The results are ignored because in the first round there is nothing to
        // delete.
        db_shutdown();
        dos_delete("C:\\CAT.DB");
        dos_delete("C:\\CAT.IDX");
        ASSERT_EQ(db_init(22, 512), 1);
        Values fields{"name", "note"}, by_name{"name"};
        DbHandle* db = db_create("C:\\CAT", 0, fields.get());
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(db_add_index(db, "by_name", by_name.get()), 1);
        for (const char* name : {"alpha", "Beta", "gamma"}) {
            Values values{name, "n"};
            ASSERT_EQ(db_add(db, nullptr, values.get()), 1);
        }
        ASSERT_TRUE(DatabaseSound(db));
        IndexHandle* physical = db_index(db, DB_PHYSICAL_INDEX);
        int32_t first = 0;
        ASSERT_EQ(ix_first(db, physical), 1);
        // The Physical Index follows storage order, so this is the address of alpha, the record
        // added first and the one the damage functions work on.
        ASSERT_EQ(ix_current(db, physical, &first), 1);
        // Whole on disk at rest: a second, read-only opening sees no mark.
        ASSERT_EQ(db_flush(db), 1);
        EXPECT_TRUE(dir.read_file("CAT.IDX").substr(IN_USE_OFFSET, IN_USE_BYTES) != IN_USE_MARK);
        test.damage(db->definitions, first);
        std::vector<std::string> faults;
        DbCheckSummary summary;
        EXPECT_FALSE(db_check(db, &faults, &summary));
        std::string all;
        for (const std::string& fault : faults) all += fault + "\n";
        // Looks for the expected words within all the faults together, since one change may be
        // reported in more than one way.
        EXPECT_NE(all.find(test.fault), std::string::npos) << all;
        db_close(db);
    }
}
