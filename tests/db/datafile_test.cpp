// The data file's bytes and the reuse and joining of its holes.
#include "db/database_internal.h"

#include "tests/db/database_fixture.h"

namespace {

// Only the Physical Index is used, so no keys come into play and the tests can follow the
// addresses and lengths in the data file alone. A test that reopens the file has to fetch physical
// again.
struct DataFileTest : DatabaseFixture {
    DbHandle* db = nullptr;
    IndexHandle* physical = nullptr;
    void make(std::initializer_list<std::string> fields) {
        ASSERT_EQ(db_init(22, 512), 1);
        Values names(fields);
        db = db_create("C:\\D", 0, names.get());
        ASSERT_NE(db, nullptr) << DbError;
        physical = db_index(db, DB_PHYSICAL_INDEX);
        ASSERT_NE(physical, nullptr);
    }
    // Adds a one-field record of n data bytes; returns its address.
    int32_t add(int n, char fill = 'r') {
        // One NUL belongs to the data, so n bytes are n - 1 letters, and n must be at least 1.
        // Passing physical to db_add puts that index on the new record, which is how its address
        // is read back.
        Values values{std::string(static_cast<size_t>(n - 1), fill)};
        EXPECT_EQ(db_add(db, physical, values.get()), 1) << DbError;
        int32_t address = 0;
        EXPECT_EQ(ix_current(db, physical, &address), 1);
        return address;
    }
    // Steps from the first record to the given address before deleting. If no record lies there,
    // ix_next runs past the end and the assertion stops the helper before it deletes anything
    // else.
    void remove(int32_t address) {
        ASSERT_EQ(ix_first(db, physical), 1);
        int32_t at = 0;
        while (ix_current(db, physical, &at) == 1 && at != address) ASSERT_EQ(ix_next(db, physical), 1);
        ASSERT_EQ(ix_delete(db, physical), 1) << DbError;
    }
    std::string file() { return bytes_of("D.DB"); }
    // The slots of the data file as (address, length word).
    std::vector<std::pair<int32_t, int>> slots() {
        std::string bytes = file();
        std::vector<std::pair<int32_t, int>> out;
        for (size_t at = static_cast<size_t>(db->data.data_start); at + 2 <= bytes.size();) {
            // A positive length is a record and a negative one a hole, and neither counts the two
            // bytes of the word itself: a slot of -28 at 12 is followed by one at 42. A zero is
            // put in the list before the walk stops, so the tests can see it.
            int length = le16(bytes, at);
            out.emplace_back(static_cast<int32_t>(at), length);
            if (length == 0) break;
            at += static_cast<size_t>(length < 0 ? -length : length) + 2;
        }
        return out;
    }
};

using Slots = std::vector<std::pair<int32_t, int>>;

}  // namespace

TEST_F(DataFileTest, Create_TwoFields_WritesEightBytesAndTwoBlockIndexFile) {
    ASSERT_EQ(db_init(22, 512), 1);
    Values fields{"a", "b"};
    DbHandle* made = db_create("C:\\AB", 0, fields.get());
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(db_close(made), 1);
    // Two words come before the names: their total size with NULs (4) and the number of fields
    // (2). That makes 4 + 4 = 8 bytes for a file without records.
    EXPECT_EQ(bytes_of("AB.DB"), std::string("\x04\x00\x02\x00"
                                             "a\0b\0",
                                             8));
    std::string index = bytes_of("AB.IDX");
    ASSERT_EQ(index.size(), 1024u);
    std::string header(512, '\0');
    // B, root 1, highest 1, first and last leaf 1, no free page, height 1.
    const uint8_t fields_le[] = {0x00, 0x02, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    for (size_t i = 0; i < sizeof fields_le; ++i) header[i] = static_cast<char>(fields_le[i]);
    // The check word is the exclusive or of the twelve little-endian words before it. Here 0x0200
    // meets five words of 1, which leaves 0x0201, stored as 01 02 at bytes 24 and 25.
    uint16_t check = 0;
    for (int i = 0; i < 24; i += 2)
        check ^= static_cast<uint16_t>(static_cast<uint8_t>(header[i]) | static_cast<uint8_t>(header[i + 1]) << 8);
    header[24] = static_cast<char>(check & 0xFF);
    header[25] = static_cast<char>(check >> 8);
    EXPECT_EQ(index.substr(0, 512), header);
    std::string leaf(512, '\0');
    const uint8_t page[] = {0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,  0, 0, 0, 0, 0,
                            1,    0,    0xF0, 0x01, 0xF0, 0x01, 16, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < sizeof page; ++i) leaf[i] = static_cast<char>(page[i]);
    // A zero byte, the fourteen characters of the name and a NUL make 16 bytes. They are placed at
    // the very end of the block, at 512 - 16 = 496, which is 0x01F0 in the page bytes above.
    std::string definition("\0Physical Index\0", 16);
    leaf.replace(496, 16, definition);
    EXPECT_EQ(index.substr(512), leaf);
}

TEST_F(DataFileTest, Header_ThreeFields_NamesThenFirstRecordAtThirteen) {
    make({"a", "bb", "ccc"});
    Values empty{"", "", ""};
    ASSERT_EQ(db_add(db, physical, empty.get()), 1);
    int32_t address = 0;
    ASSERT_EQ(ix_current(db, physical, &address), 1);
    // Four bytes of words and 2 + 3 + 4 bytes of names put the first record at 13. Three empty
    // values still need a NUL each, so its length is 3 and the file ends at 13 + 2 + 3 = 18.
    EXPECT_EQ(address, 13);
    EXPECT_EQ(file(), std::string("\x09\x00\x03\x00"
                                  "a\0bb\0ccc\0"
                                  "\x03\x00\0\0\0",
                                  18));
    int length = 0;
    EXPECT_EQ(ix_record_length(db, physical, &length), 1);
    EXPECT_EQ(length, 3);
}

TEST_F(DataFileTest, Add_IntoFortyByteHole_TakesWholeSlotOrFront) {
    // A remainder becomes a hole only if it can hold a length word and at least one byte. For 38
    // just 2 bytes are left, so the slot stays 40; for 37 there are 3, giving a hole of 1 at
    // offset 39; for 10 the hole has 40 - 10 - 2 = 28.
    struct Case {
        int n;
        Slots after;  // relative to the hole's address
    } cases[] = {
        {40, {{0, 40}}}, {39, {{0, 40}}}, {38, {{0, 40}}}, {37, {{0, 37}, {39, -1}}}, {10, {{0, 10}, {12, -28}}},
    };
    for (const Case& c : cases) {
        // The framework calls SetUp once per test, not per case, so the loop calls it itself and
        // shuts the pool down at the end of each round.
        SetUp();
        make({"a"});
        int32_t hole = add(40);
        // A record behind the hole bounds it, so the remainder has nothing to join with and the
        // slot sizes stay as the table gives them.
        int32_t keeper = add(10, 'k');
        remove(hole);
        int32_t reused = add(c.n, 'n');
        EXPECT_EQ(reused, hole) << c.n;
        Slots expected;
        for (auto [offset, length] : c.after) expected.emplace_back(hole + offset, length);
        expected.emplace_back(keeper, 10);
        EXPECT_EQ(slots(), expected) << c.n;
        EXPECT_TRUE(DatabaseSound(db)) << c.n;
        db_shutdown();
    }
}

TEST_F(DataFileTest, Add_LargerThanLargestHole_IsAppended) {
    make({"a"});
    int32_t hole = add(49);
    int32_t keeper = add(10);
    remove(hole);
    int32_t appended = add(50);
    // The hole is one byte too short and must stay as it is. The record goes behind the keeper's
    // 10 bytes and its length word.
    EXPECT_EQ(appended, keeper + 12);
    EXPECT_EQ(slots(), (Slots{{hole, -49}, {keeper, 10}, {appended, 50}}));
    EXPECT_TRUE(DatabaseSound(db));
}

TEST_F(DataFileTest, Delete_BetweenHoles_JoinsNeighboursIntoOne) {
    make({"a"});
    int32_t r1 = add(10), r2 = add(20), r3 = add(30), r4 = add(40), r5 = add(5);
    remove(r1);
    remove(r3);
    EXPECT_EQ(slots(), (Slots{{r1, -10}, {r2, 20}, {r3, -30}, {r4, 40}, {r5, 5}}));
    remove(r2);
    // Joining turns the length words of the second and third slot into free bytes, hence the 4.
    // The word of the first slot stays in use and is not counted.
    EXPECT_EQ(slots(), (Slots{{r1, -(10 + 20 + 30 + 4)}, {r4, 40}, {r5, 5}}));
    EXPECT_TRUE(DatabaseSound(db));
    remove(r4);  // joins the hole before it
    EXPECT_EQ(slots(), (Slots{{r1, -(64 + 40 + 2)}, {r5, 5}}));
    EXPECT_TRUE(DatabaseSound(db));
    // Splits the hole of 106 into 7 bytes and a hole of 97 behind them. Removing the record joins
    // them again: 7 + 2 + 97 = 106.
    int32_t r6 = add(7);
    EXPECT_EQ(r6, r1);
    remove(r6);  // joins the hole after it
    EXPECT_EQ(slots(), (Slots{{r1, -106}, {r5, 5}}));
    EXPECT_TRUE(DatabaseSound(db));
}

TEST_F(DataFileTest, Delete_MoreThan32KNeighbours_HolesStayWithinLengthWord) {
    make({"a"});
    std::vector<int32_t> addresses;
    for (int i = 0; i < 45; ++i) addresses.push_back(add(1000));
    add(5);
    for (int32_t address : addresses) remove(address);
    // The length word is signed and ends at 32767, so 45 slots of 1002 bytes cannot become one
    // hole. At most 32 of them fit (32062), so at least two holes and the last record remain.
    // Adding 2 for each hole makes the total independent of where the holes are cut.
    long total = 0;
    for (auto [address, length] : slots()) {
        if (length < 0) total += -length + 2;
        EXPECT_NE(length, 0);
    }
    EXPECT_EQ(total, 45 * 1002);
    EXPECT_GE(slots().size(), 3u);
    EXPECT_TRUE(DatabaseSound(db));
    // Reopened, the walk still finds the one record past the holes.
    ASSERT_EQ(db_close(db), 1);
    db = db_open("C:\\D");
    ASSERT_NE(db, nullptr);
    physical = db_index(db, DB_PHYSICAL_INDEX);
    ASSERT_EQ(ix_first(db, physical), 1);
    EXPECT_EQ(read_record(db, physical)[0], "rrrr");
    EXPECT_EQ(ix_next(db, physical), DB_AFTER_LAST);
    EXPECT_TRUE(DatabaseSound(db));
}

TEST_F(DataFileTest, Read_IntoSmallBuffer_CutsAndLeavesLaterFieldsNull) {
    make({"a", "b", "c"});
    Values values{"abcdefgh", "ijklmnop", "x"};  // 20 data bytes
    ASSERT_EQ(db_add(db, physical, values.get()), 1);
    // The first value takes 9 of the 10 bytes with its NUL. The second would be cut off after one
    // letter, so its pointer is null rather than leading to half a value.
    char buffer[10];
    char* fields[4];
    ASSERT_EQ(ix_read(db, physical, fields, buffer, sizeof buffer), 1);
    EXPECT_STREQ(fields[0], "abcdefgh");
    EXPECT_EQ(fields[1], nullptr);
    EXPECT_EQ(fields[2], nullptr);
    EXPECT_EQ(fields[3], nullptr);
}

// Readers take a value's end from where the next value begins.
TEST_F(DataFileTest, Read_Values_LieOneAfterAnotherEachEndedByItsNul) {
    make({"a", "b", "c", "d"});
    Values values{"", "ijklmnop", "", "xyz"};
    ASSERT_EQ(db_add(db, physical, values.get()), 1);
    char buffer[64];
    char* fields[5];
    ASSERT_EQ(ix_read(db, physical, fields, buffer, sizeof buffer), 1);
    // An empty value takes up just its NUL, so the four values start at offsets 0, 1, 10 and 11 of
    // the buffer. The array has one more pointer than there are fields, and the last is null.
    for (int f = 0; f < 3; ++f) EXPECT_EQ(fields[f + 1], fields[f] + std::strlen(fields[f]) + 1) << f;
    EXPECT_STREQ(fields[3], "xyz");
    EXPECT_EQ(fields[4], nullptr);
}

TEST_F(DataFileTest, Update_ShrinkInPlaceAndGrowMoves_KeepsSlotsAndMap) {
    make({"a"});
    int32_t r1 = add(100), r2 = add(10);
    ASSERT_EQ(ix_first(db, physical), 1);
    // The one byte saved is too little for a hole. At 50 bytes the rest is 100 - 50 - 2 = 48,
    // enough for one, which starts 52 bytes after r1.
    Values shrunk{std::string(98, 's')};  // 99 bytes: the length word stays 100
    ASSERT_EQ(ix_update(db, physical, shrunk.get()), 1);
    EXPECT_EQ(slots(), (Slots{{r1, 100}, {r2, 10}}));
    Values smaller{std::string(49, 's')};  // 50 bytes: a 48-byte hole behind
    ASSERT_EQ(ix_update(db, physical, smaller.get()), 1);
    EXPECT_EQ(slots(), (Slots{{r1, 50}, {r1 + 52, -48}, {r2, 10}}));
    EXPECT_TRUE(DatabaseSound(db));
    // Even joined with the hole behind it the slot offers only 100 bytes, so 200 must go to the
    // end of the file. The old slot then joins that hole: 50 + 2 + 48 = 100.
    Values larger{std::string(199, 'g')};
    ASSERT_EQ(ix_update(db, physical, larger.get()), 1);
    int32_t moved = 0;
    // The index follows the record it updated, so the new address can be read without looking for
    // the record again.
    ASSERT_EQ(ix_current(db, physical, &moved), 1);
    EXPECT_EQ(moved, r2 + 12);
    EXPECT_EQ(slots(), (Slots{{r1, -100}, {r2, 10}, {moved, 200}}));
    EXPECT_TRUE(DatabaseSound(db));
}

// Both splits of a record's bytes find the values written out in the table
// (data_split leaves missing ones null, data_split_values makes them empty),
// and data_split_values tells exactly the bytes data_pack lays out: values
// long enough to cross the sixteen-byte steps of the search, NULs on those
// steps and two in one step, too few or too many values, a last value
// without its NUL.
TEST(DataSplitValues, Records_FindEachValueAndPackedOnlyWhenExact) {
    // With their NULs these take 38, 16 and 17 bytes, so ends fall inside a sixteen-byte step, on
    // its last byte and on the first byte of the next.
    const std::string long_value(37, 'v'), step(15, 's'), sixteen(16, 't');
    struct Case {
        std::string bytes;
        std::vector<std::string> present;  // the values there are, in order
        bool packed;
    };
    const Case cases[] = {
        {std::string("a\0b\0c\0", 6), {"a", "b", "c"}, true},
        {std::string("\0\0\0", 3), {"", "", ""}, true},
        {long_value + '\0' + step + '\0' + long_value + '\0', {long_value, step, long_value}, true},
        {step + '\0' + sixteen + '\0' + '\0', {step, sixteen, ""}, true},
        {std::string("aaaaaaa\0bbbbbbb\0", 16) + long_value + '\0', {"aaaaaaa", "bbbbbbb", long_value}, true},
        {std::string("a\0b\0", 4), {"a", "b"}, false},
        {std::string("a\0b\0c\0d\0", 8), {"a", "b", "c"}, false},
        {std::string("a\0b\0c", 5), {"a", "b", "c"}, false},
        {long_value + '\0' + long_value, {long_value, long_value}, false},
        {std::string("a\0b\0c\0\0", 7), {"a", "b", "c"}, false},
    };
    DataFile file;
    file.field_count = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const char* values[3];
        uint32_t lengths[3];
        EXPECT_EQ(data_split_values(c.bytes, 3, values, lengths), c.packed);
        // data_split takes a buffer it may write to, so it gets a copy. The pointers in values
        // lead to their own text and are not disturbed by it.
        std::string copy = c.bytes;
        char* fields[4];
        data_split(&file, copy.data(), static_cast<int>(copy.size()), fields);
        for (size_t i = 0; i < 3; ++i) {
            const std::string expected = i < c.present.size() ? c.present[i] : "";
            EXPECT_EQ(std::string(values[i], lengths[i]), expected) << i;
            // This must hold for a last value without a NUL in the record too; a std::string keeps
            // one after its last byte. For missing values it means that a caller can read an empty
            // string.
            EXPECT_EQ(values[i][lengths[i]], '\0') << i;
            if (i < c.present.size()) {
                EXPECT_EQ(fields[i] ? std::string(fields[i]) : "<null>", expected) << i;
            } else {
                EXPECT_EQ(fields[i], nullptr) << i;
            }
        }
        EXPECT_EQ(fields[3], nullptr);
    }
}
