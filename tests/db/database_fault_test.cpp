// Write failures injected at every step of the changing operations: records
// that were acknowledged stay in the data file, and a rebuilt index file
// gives a sound database.
#include <functional>
#include <set>

#include "platform/dos/dos.h"

#include "tests/db/database_fixture.h"

namespace {

// Fails one chosen write of an operation, then checks that the database can be brought back with
// its acknowledged records. make() builds a file with holes in it, add() notes in acknowledged the
// names the engine reported as stored, and verify() reopens the file, looks for those names and
// rebuilds the index file. The test repeats this round with a later write failing each time, until
// the operation finishes in fewer writes. The fault must be armed after make(), or the writes that
// build the database would be hit, and cleared before the file is checked.
struct FaultRun : DatabaseFixture {
    std::set<std::string> acknowledged;  // names whose records must be there
    DbHandle* db = nullptr;

    std::string name_of(int i) { return "r" + std::to_string(1000 + i); }
    int add(int i, int pad) {
        Values values{name_of(i), std::string(static_cast<size_t>(pad), 'p')};
        int result = db_add(db, nullptr, values.get());
        if (result == 1) acknowledged.insert(name_of(i));
        return result;
    }
    void make(const std::string& name) {
        acknowledged.clear();
        Values fields{"name", "pad"};
        db = db_create(name.c_str(), 0, fields.get());
        ASSERT_NE(db, nullptr);
        add_indexes();
        for (int i = 0; i < 60; ++i) ASSERT_EQ(add(i, (i * 7) % 45), 1);
        IndexHandle* by_name = db_index(db, "by_name");
        // Deleting r1000, r1003 and so on up to r1057 frees 20 of the 60 records, so the
        // operations meet holes as well as the file's end.
        for (int i = 0; i < 60; i += 3) {
            Values key{name_of(i)};
            ASSERT_EQ(ix_find(db, by_name, key.get()), DB_FOUND);
            ASSERT_EQ(ix_delete(db, by_name), 1);
            acknowledged.erase(name_of(i));
        }
    }
    int add_indexes() {
        Values by_name{"name"}, by_pad{"pad", "name"};
        int result = db_add_index(db, "by_name", by_name.get());
        if (db_add_index(db, "by_pad", by_pad.get()) != 1) result = -1;
        return result;
    }
    // After the failure: the acknowledged records are there, and a new index
    // file makes the database sound.
    void verify(const std::string& name, const std::string& context) {
        // Clear first, or a fault still armed could strike the close, the reopening or the
        // rebuild.
        fault_clear_all();
        if (db) db_close(db);
        db = db_open(name.c_str());
        ASSERT_NE(db, nullptr) << context;
        IndexHandle* physical = db_index(db, DB_PHYSICAL_INDEX);
        std::set<std::string> stored;
        for (int state = ix_first(db, physical); state == 1; state = ix_next(db, physical))
            stored.insert(read_record(db, physical)[0]);
        // The check goes one way: a stored name that is not in acknowledged is accepted, since an
        // add that reported failure may have written its record.
        for (const std::string& kept : acknowledged) ASSERT_TRUE(stored.count(kept)) << context << " lost " << kept;
        ASSERT_EQ(db_new_index_file(db, 512, 1), 1) << context;
        ASSERT_EQ(add_indexes(), 1) << context;
        ASSERT_TRUE(DatabaseSound(db)) << context;
        ASSERT_EQ(db_close(db), 1);
        db = nullptr;
    }
};

}  // namespace

TEST_F(FaultRun, WriteFailureAtEachStep_KeepsAcknowledgedRecordsAndRebuildsSound) {
    struct Operation {
        const char* name;
        std::function<void(FaultRun&)> run;
    };
    Operation operations[] = {
        {"db_add",
         [](FaultRun& f) {
             for (int i = 60; i < 90; ++i) f.add(i, (i * 13) % 70);
         }},
        {"ix_update",
         [](FaultRun& f) {
             IndexHandle* by_name = db_index(f.db, "by_name");
             int state = ix_first(f.db, by_name);
             for (int i = 0; i < 20 && state == 1; ++i) {
                 std::vector<std::string> values = read_record(f.db, by_name);
                 if (values.size() != 2) break;
                 // The name stays as it was, so acknowledged holds whether or not the update
                 // succeeds, and the walk by name keeps its order.
                 Values changed{values[0], std::string(static_cast<size_t>((i * 17) % 90), 'u')};
                 ix_update(f.db, by_name, changed.get());
                 state = ix_next(f.db, by_name);
             }
         }},
        {"ix_delete",
         [](FaultRun& f) {
             IndexHandle* by_pad = db_index(f.db, "by_pad");
             if (ix_first(f.db, by_pad) != 1) return;
             for (int i = 0; i < 15; ++i) {
                 std::vector<std::string> values = read_record(f.db, by_pad);
                 if (values.size() != 2) break;
                 // A delete that failed may still have freed its record.
                 f.acknowledged.erase(values[0]);
                 // A successful delete leaves the index on the following entry, so ix_next is
                 // needed just after a failed one.
                 if (ix_delete(f.db, by_pad) != 1 && ix_next(f.db, by_pad) != 1) break;
             }
         }},
        {"db_copy",
         [](FaultRun& f) {
             db_close(f.db);
             // Null tells verify() that there is nothing to close.
             f.db = nullptr;
             if (db_copy("C:\\F", "C:\\COPY", "by_name", 0) == 1) {
                 DbHandle* copy = db_open("C:\\COPY");
                 EXPECT_TRUE(copy && DbError == 0 && DatabaseSound(copy));
                 db_close(copy);
             }
             db_destroy("C:\\COPY");
         }},
        {"rebuild",
         [](FaultRun& f) {
             if (db_new_index_file(f.db, 512, 1) == 1) f.add_indexes();
         }},
    };
    int failures_hit = 0;
    for (const Operation& operation : operations) {
        for (int nth = 1; nth < 2000; ++nth) {
            std::string context = std::string(operation.name) + " write " + std::to_string(nth);
            db_shutdown();
            ASSERT_EQ(db_init(5, 512), 1);
            db_destroy("C:\\F");
            make("C:\\F");
            if (HasFatalFailure()) return;
            fault_clear_all();
            fault_arm(FAULT_WRITE, nth, DOSERR_WRITE_FAULT);
            operation.run(*this);
            // Read before verify(), which clears the faults. No hit means the operation made fewer
            // than nth writes and ran undisturbed, so the next operation is due.
            bool hit = fault_calls(FAULT_WRITE) >= nth;
            verify("C:\\F", context);
            if (HasFatalFailure()) return;
            if (!hit) break;
            ++failures_hit;
        }
    }
    EXPECT_GT(failures_hit, 100);
}
