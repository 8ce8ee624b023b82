/*
 * Runs one database through its life, from the buffer pool to the close, with an index on a whose
 * 200 records share 37 keys, so the find for K5 meets six equal entries in another case and the
 * delete takes one of them.
 */
#include "tests/db/database_fixture.h"

struct DatabaseSmoke : DatabaseFixture {};

TEST_F(DatabaseSmoke, CreateAddFindDelete_Basic_Works) {
    ASSERT_EQ(db_init(22, 512), 1);
    Values fields{"a", "b"};
    DbHandle* db = db_create("C:\\T", 0, fields.get());
    ASSERT_NE(db, nullptr) << DbError;
    Values key{"a"};
    ASSERT_EQ(db_add_index(db, "ia", key.get()), 1) << DbError;
    IndexHandle* ia = db_index(db, "IA");
    ASSERT_NE(ia, nullptr);
    for (int i = 0; i < 200; ++i) {
        Values record{"k" + std::to_string(i % 37), std::string(i % 50, 'x')};
        ASSERT_EQ(db_add(db, nullptr, record.get()), 1) << DbError;
    }
    EXPECT_TRUE(DatabaseSound(db));
    Values find{"K5"};
    EXPECT_EQ(ix_find(db, ia, find.get()), DB_FOUND);
    EXPECT_EQ(read_record(db, ia)[0], "k5");
    EXPECT_EQ(ix_delete(db, ia), 1) << DbError;
    EXPECT_TRUE(DatabaseSound(db));
    EXPECT_EQ(db_close(db), 1);
}
