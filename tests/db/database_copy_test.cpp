// Copy and index building over a data file that holds records longer than one
// read, holes, moved records and more bytes than one read of the walk brings:
// the copy must produce exactly the files that creating the target and adding
// the source's records one by one produces, and a rebuilt index must hold
// every record once.
#include <map>

#include "db/btree.h"

#include "tests/db/database_fixture.h"

namespace {

struct CopyTest : DatabaseFixture {
    const Values fields{"name", "group", "text"};
    // Each index: its name, then its key fields.
    std::vector<std::vector<std::string>> indexes{{"by_name", "name"}, {"by_group", "group", "name"}};

    DbHandle* create(const char* name) {
        DbHandle* db = db_create(name, 0, fields.get());
        for (const auto& index : indexes) {
            Values keys(std::vector<std::string>(index.begin() + 1, index.end()));
            EXPECT_EQ(db_add_index(db, index[0].c_str(), keys.get()), 1);
        }
        return db;
    }

    std::string text_of(int i) {
        int length = i % 41 == 0 ? 30000 - i : i % 13 == 0 ? 1000 + i * 7 : i % 5 == 0 ? 1022 : i % 50;
        return std::string(static_cast<size_t>(length), static_cast<char>('a' + i % 26));
    }

    // 160 records (about 170 KB) with every kind of slot in storage order.
    void make_source() {
        DbHandle* db = create("C:\\SRC");
        ASSERT_NE(db, nullptr);
        for (int i = 0; i < 160; ++i) {
            Values record{"n" + std::to_string(1000 + i * 37 % 160), std::to_string(i % 7), text_of(i)};
            ASSERT_EQ(db_add(db, nullptr, record.get()), 1);
        }
        IndexHandle* name = db_index(db, "by_name");
        ASSERT_EQ(ix_first(db, name), 1);
        for (int i = 0; i < 40; ++i) {
            std::vector<std::string> values = read_record(db, name);
            if (i % 3 == 0) {
                ASSERT_EQ(ix_delete(db, name), 1);
                continue;
            }
            values[2] += std::string(static_cast<size_t>(i % 2 ? 2000 : 0), 'g');
            Values changed(values);
            ASSERT_EQ(ix_update(db, name, changed.get()), 1);
            ASSERT_EQ(ix_next(db, name), 1);
        }
        ASSERT_EQ(db_close(db), 1);
    }

    // What the copy is: a new database with the same indexes, and every
    // record of the walk added in turn.
    void make_reference(const char* target, const char* walk_name) {
        DbHandle* from = db_open("C:\\SRC");
        ASSERT_NE(from, nullptr);
        DbHandle* to = create(target);
        ASSERT_NE(to, nullptr);
        IndexHandle* walk = db_index(from, walk_name);
        for (int state = ix_first(from, walk); state == 1; state = ix_next(from, walk)) {
            Values record(read_record(from, walk));
            ASSERT_EQ(db_add(to, nullptr, record.get()), 1);
        }
        ASSERT_EQ(db_close(to), 1);
        ASSERT_EQ(db_close(from), 1);
    }
};

int g_reports = 0;
void count_report(int32_t) { ++g_reports; }

}  // namespace

// Every index of a database walked from its first entry: each entry's record
// address and values.
std::vector<std::string> every_index(const char* name, const std::vector<std::string>& index_names = {
                                                           DB_PHYSICAL_INDEX, "by_name", "by_group"}) {
    std::vector<std::string> lines;
    DbHandle* db = db_open(name);
    if (!db || DbError != 0) return {"cannot open"};
    for (const std::string& index_name : index_names) {
        IndexHandle* index = db_index(db, index_name.c_str());
        if (!index) return {"no index"};
        lines.push_back(index_name);
        for (int state = ix_first(db, index); state == 1; state = ix_next(db, index)) {
            int32_t address = 0;
            ix_current(db, index, &address);
            std::string line = std::to_string(address);
            for (const std::string& value : read_record(db, index)) line += "|" + value.substr(0, 40);
            lines.push_back(line);
        }
    }
    if (!DatabaseSound(db)) lines.push_back("unsound");
    db_close(db);
    return lines;
}

// The copy's data file is byte for byte what adding each record in turn
// gives; its index file is built from all keys at once, so its pages differ,
// but every index holds the same entries in the same order.
TEST_F(CopyTest, Copy_LongRecordsAndHoles_SameRecordsAndIndexesAsAddingEachRecord) {
    make_source();
    ASSERT_GT(bytes_of("SRC.DB").size(), 128u * 1024);
    for (const char* walk : {DB_PHYSICAL_INDEX, "by_group"}) {
        SCOPED_TRACE(walk);
        g_reports = 0;
        db_set_progress(count_report);
        ASSERT_EQ(db_copy("C:\\SRC", "C:\\COPY", walk == std::string(DB_PHYSICAL_INDEX) ? nullptr : walk, 0), 1)
            << DbError;
        db_set_progress(nullptr);
        make_reference("C:\\REF", walk);
        EXPECT_TRUE(bytes_of("COPY.DB") == bytes_of("REF.DB"));
        std::vector<std::string> copy = every_index("C:\\COPY"), reference = every_index("C:\\REF");
        EXPECT_EQ(copy, reference);
        EXPECT_EQ(g_reports, static_cast<int>(copy.size()) / 3 - 1);
        EXPECT_LE(bytes_of("COPY.IDX").size(), bytes_of("REF.IDX").size());
        ASSERT_EQ(db_destroy("C:\\COPY"), 1);
        ASSERT_EQ(db_destroy("C:\\REF"), 1);
    }
}

// Keys that agree in their first sixteen bytes or more, differ in letter
// case or length only, or repeat: the copy's sort must order them exactly as
// the tree does.
TEST_F(CopyTest, Copy_KeysAlikeForLong_SameOrderAsAddingEachRecord) {
    DbHandle* db = db_create("C:\\SRC", 0, fields.get());
    ASSERT_NE(db, nullptr);
    Values by_name{"name"}, by_group{"group", "name"};
    ASSERT_EQ(db_add_index(db, "by_name", by_name.get()), 1);
    ASSERT_EQ(db_add_index(db, "by_group", by_group.get()), 1);
    const char* tails[] = {"", "a", "A", "ab", "aB", "b", "zz", "0", " ", "~", "Z"};
    for (int i = 0; i < 600; ++i) {
        std::string stem = i % 3 == 0 ? "Diskette 0001 " : i % 3 == 1 ? "DISKETTE 0001 Games " : "diskette 0001 games";
        std::string name = stem + tails[i * 7 % 11] + (i % 5 == 0 ? "" : std::string(static_cast<size_t>(i % 4), 'x'));
        Values record{name, i % 2 ? "Group" : "GROUP", std::to_string(i)};
        ASSERT_EQ(db_add(db, nullptr, record.get()), 1);
    }
    ASSERT_EQ(db_close(db), 1);
    ASSERT_EQ(db_copy("C:\\SRC", "C:\\COPY", nullptr, 0), 1) << DbError;
    make_reference("C:\\REF", DB_PHYSICAL_INDEX);
    EXPECT_EQ(every_index("C:\\COPY"), every_index("C:\\REF"));
}

// Enough records and indexes that the copy hands its records on in many
// pieces and judges the room for its keys from a sample; walked in storage
// order and through an index.
TEST_F(CopyTest, Copy_ThousandsOfRecordsSixIndexes_SameEntriesAsAddingEachRecord) {
    indexes = {{"by_name", "name"},        {"by_group", "group", "name"}, {"by_text", "text"},
               {"by_gt", "group", "text"}, {"by_tn", "text", "name"},     {"by_all", "name", "group", "text"}};
    DbHandle* db = create("C:\\SRC");
    ASSERT_NE(db, nullptr);
    for (int i = 0; i < 12000; ++i) {
        Values record{"n" + std::to_string(i * 7919 % 12000), i % 3 ? "Group" : "group " + std::to_string(i % 11),
                      text_of(i % 997).substr(0, 60) + std::to_string(i % 89)};
        ASSERT_EQ(db_add(db, nullptr, record.get()), 1);
    }
    ASSERT_EQ(db_close(db), 1);
    ASSERT_GT(bytes_of("SRC.DB").size(), 512u * 1024);
    std::vector<std::string> names{DB_PHYSICAL_INDEX};
    for (const auto& index : indexes) names.push_back(index[0]);
    for (const char* walk : {DB_PHYSICAL_INDEX, "by_text"}) {
        SCOPED_TRACE(walk);
        ASSERT_EQ(db_copy("C:\\SRC", "C:\\COPY", walk == std::string(DB_PHYSICAL_INDEX) ? nullptr : walk, 0), 1)
            << DbError;
        make_reference("C:\\REF", walk);
        EXPECT_TRUE(bytes_of("COPY.DB") == bytes_of("REF.DB"));
        EXPECT_EQ(every_index("C:\\COPY", names), every_index("C:\\REF", names));
        ASSERT_EQ(db_destroy("C:\\COPY"), 1);
        ASSERT_EQ(db_destroy("C:\\REF"), 1);
    }
}

// Work memory running out at any point of the copy fails it with 5 and
// leaves the source as it was; with memory to spare it makes the same copy.
TEST_F(CopyTest, Copy_WorkMemoryRunsOut_FailsWithNoMemory) {
    make_source();
    const std::vector<std::string> source = every_index("C:\\SRC");
    fault_clear_all();
    ASSERT_EQ(db_copy("C:\\SRC", "C:\\COPY", nullptr, 0), 1);
    const long takes = fault_calls(FAULT_WORK_MEMORY);
    ASSERT_GT(takes, 2);
    const std::vector<std::string> copied = every_index("C:\\COPY");
    ASSERT_EQ(db_destroy("C:\\COPY"), 1);
    for (long nth = 1; nth <= takes; ++nth) {
        SCOPED_TRACE(nth);
        fault_clear_all();
        fault_arm(FAULT_WORK_MEMORY, static_cast<int>(nth), 0, nth % 2 == 0);
        int result = db_copy("C:\\SRC", "C:\\COPY", nullptr, 0);
        int error = DbError;
        fault_clear_all();
        if (nth == 1) {
            EXPECT_EQ(result, -1);
        }
        // How many takes a copy makes depends on which thread sorts which
        // list, so a late failure may miss the copy altogether.
        if (result == 1) {
            EXPECT_EQ(every_index("C:\\COPY"), copied);
        } else {
            EXPECT_EQ(error, DBERR_NO_MEMORY);
        }
        EXPECT_EQ(every_index("C:\\SRC"), source);
        ASSERT_EQ(db_destroy("C:\\COPY"), 1);
    }
}

TEST_F(CopyTest, Rebuild_LongRecordsAndHoles_IndexesEveryRecordOnce) {
    make_source();
    DbHandle* db = db_open("C:\\SRC");
    ASSERT_NE(db, nullptr);
    std::map<std::string, std::string> stored;  // name -> text, by the Physical Index
    IndexHandle* physical = db_index(db, DB_PHYSICAL_INDEX);
    for (int state = ix_first(db, physical); state == 1; state = ix_next(db, physical)) {
        std::vector<std::string> values = read_record(db, physical);
        stored[values[0]] = values[2];
    }
    ASSERT_EQ(db_new_index_file(db, 512, 1), 1);
    g_reports = 0;
    db_set_progress(count_report);
    Values by_name{"name"};
    ASSERT_EQ(db_add_index(db, "by_name", by_name.get()), 1) << DbError;
    EXPECT_EQ(g_reports, static_cast<int>(stored.size()));
    // The walk of the build leaves the Physical Index after its last record.
    physical = db_index(db, DB_PHYSICAL_INDEX);
    EXPECT_EQ(ix_next(db, physical), DB_AFTER_LAST);
    IndexHandle* name = db_index(db, "by_name");
    std::map<std::string, std::string> indexed;
    for (int state = ix_first(db, name); state == 1; state = ix_next(db, name)) {
        std::vector<std::string> values = read_record(db, name);
        EXPECT_TRUE(indexed.emplace(values[0], values[2]).second) << values[0];
    }
    EXPECT_TRUE(indexed == stored);
    EXPECT_TRUE(DatabaseSound(db));
    ASSERT_EQ(db_close(db), 1);
}

TEST_F(CopyTest, Read_RecordEndsBeyondFile_FailsWithDataError) {
    make_source();
    DbHandle* db = db_open("C:\\SRC");
    ASSERT_NE(db, nullptr);
    IndexHandle* physical = db_index(db, DB_PHYSICAL_INDEX);
    Values big{"zz", "9", std::string(32000, 'z')};  // 32006 bytes, larger than any hole
    ASSERT_EQ(db_add(db, physical, big.get()), 1);
    int32_t last = 0;
    ASSERT_EQ(ix_current(db, physical, &last), 1);
    ASSERT_EQ(db_close(db), 1);
    std::string data = bytes_of("SRC.DB");
    ASSERT_EQ(data.size(), static_cast<size_t>(last) + 2 + 32006);
    // The last record loses its final byte, or everything after its first 98.
    for (size_t cut : {size_t{1}, size_t{32006 - 98}}) {
        SCOPED_TRACE(cut);
        dir.write_file("SRC.DB", data.substr(0, data.size() - cut));
        db = db_open("C:\\SRC");
        ASSERT_NE(db, nullptr);
        physical = db_index(db, DB_PHYSICAL_INDEX);
        int state = ix_first(db, physical);
        int32_t at = 0;
        while (state == 1 && ix_current(db, physical, &at) == 1 && at != last) state = ix_next(db, physical);
        ASSERT_EQ(at, last);
        EXPECT_EQ(read_record(db, physical), (std::vector<std::string>{"<-1>"}));
        EXPECT_EQ(DbError, DBERR_DATA_IO);
        ASSERT_EQ(db_close(db), 1);
        EXPECT_EQ(db_copy("C:\\SRC", "C:\\COPY", nullptr, 0), -1);
        EXPECT_EQ(DbError, DBERR_DATA_IO);
        ASSERT_EQ(db_destroy("C:\\COPY"), 1);
    }
}

// Keys the target's tree refuses (longer than 512 - 28 bytes with the
// pool's 512-byte buffers) or longer than the key buffer itself: the copy
// fails where adding the records one by one first fails, with the same
// error, and leaves the same records in the target's data file.
TEST_F(CopyTest, Copy_KeysBeyondTreeLimit_FailsAsAddingEachRecord) {
    // by_name's key is the name and 2 bytes; by_group's the group, the name
    // and 3 bytes.  The tree takes 484 bytes, the key buffer holds 512.
    struct Case {
        std::vector<size_t> names;  // each record's name length
        std::vector<size_t> groups;
    };
    const Case cases[] = {
        {{10, 480, 20}, {1, 1, 1}},   // every key fits
        {{10, 481, 20}, {1, 1, 1}},   // by_group refused by the tree
        {{10, 483, 600}, {1, 1, 1}},  // both by the tree, then both longer than the key buffer
        {{10, 600, 483}, {1, 1, 1}},  // the other way round
        {{10, 300}, {1, 300}},        // by_group longer than the key buffer, by_name fits
        {{10, 483}, {1, 100}},        // by_name refused by the tree, by_group too long for the buffer
        {{10, 510}, {1, 1}},          // the same with the buffer filled exactly by by_name
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.names) + " " + testing::PrintToString(test.groups));
        std::vector<Values> records;
        records.reserve(test.names.size());  // the values point into their texts
        for (size_t i = 0; i < test.names.size(); ++i)
            records.emplace_back(std::vector<std::string>{std::string(test.names[i], static_cast<char>('a' + i)),
                                                          std::string(test.groups[i], 'g'), std::to_string(i)});
        DbHandle* source = create("C:\\SRC");
        ASSERT_NE(source, nullptr);
        for (const Values& record : records) db_add(source, nullptr, record.get());
        ASSERT_EQ(db_close(source), 1);
        DbHandle* reference = create("C:\\REF");
        ASSERT_NE(reference, nullptr);
        int expected = 1, error = 0;
        for (const Values& record : records)
            if ((expected = db_add(reference, nullptr, record.get())) != 1) {
                error = DbError;
                break;
            }
        ASSERT_EQ(db_close(reference), 1);
        EXPECT_EQ(db_copy("C:\\SRC", "C:\\COPY", nullptr, 0), expected);
        EXPECT_EQ(DbError, error);
        EXPECT_TRUE(bytes_of("COPY.DB") == bytes_of("REF.DB"));
        for (const char* name : {"C:\\SRC", "C:\\REF", "C:\\COPY"}) ASSERT_EQ(db_destroy(name), 1);
    }
}
