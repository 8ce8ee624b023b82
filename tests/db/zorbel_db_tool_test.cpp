// The companion tool as a separate program: scripted runs, check, dump and
// export; a second program refused while the catalogue is open; a process
// killed in the middle of adding records, and killed between commands.
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/dos.h"

#include "db/database_internal.h"

#include "tests/db/database_fixture.h"
#include "tests/db/tool_runner.h"

namespace {

// Each call is a new process on the same folder, so only what is in the files carries over from
// one script to the next; an open database or chosen index does not.
struct ZorbelDbTool : DatabaseFixture {
    std::pair<std::string, int> run(const std::string& script) { return run_tool(dir.path, {"run"}, script); }
};

}  // namespace

TEST_F(ZorbelDbTool, Run_Script_AnswersEveryLineWithEngineResults) {
    // An answer is the result, a tab and the error number, then any values; lines the tool itself
    // rejects answer "error" and a reason. The comment and the empty line get no answer. After the
    // update of beta to a longer record, read gives gamma: the position has moved on to the next
    // key. Deleting gamma then leaves nothing to read, hence -3. In physical order Alpha now comes
    // first, although beta was added before it.
    auto [output, code] =
        run("# a comment, then an empty line\n"
            "\n"
            "init\t22\t512\n"
            "create\tC:\\CAT\t0\tname\tkind\n"
            "add_index\tby_name\tname\n"
            "add\tbeta\tx\n"
            "add\tAlpha\t\n"
            "add\tgamma\ty\n"
            "field_count\n"
            "index\tBY_NAME\n"
            "find\talpha\n"
            "read\n"
            "where\n"
            "length\n"
            "next\n"
            "update\tbeta\ta much longer kind than before\n"
            "read\n"
            "delete\n"
            "read\n"
            "last\n"
            "next\n"
            "goto_mark\n"
            "index\tPhysical Index\n"
            "prev\n"
            "first\n"
            "read\n"
            "open\tC:\\OTHER\n"
            "fly\n"
            "find\ta\tb\n"
            "find\ta\tb\tc\n"
            "init\tx\t1\n"
            "index\tnope\n"
            "close\n"
            "first\n"
            "copy\tC:\\CAT\tC:\\COPY\tby_name\t0\n"
            "open\tC:\\COPY\n"
            "index\tby_name\n"
            "first\n"
            "read\n"
            "close\n"
            "rename\tC:\\COPY\tC:\\COPY2\n"
            "destroy\tC:\\COPY2\n");
    EXPECT_EQ(output,
              "1\t0\n"
              "1\t0\n"
              "1\t0\n"
              "1\t0\n"
              "1\t0\n"
              "1\t0\n"
              "2\t0\n"
              "1\t0\n"
              "2\t0\n"
              "1\t0\tAlpha\t\n"
              "1\t0\t23\n"
              "1\t0\t7\n"
              "1\t0\n"
              "1\t0\n"
              "1\t0\tgamma\ty\n"
              "1\t0\n"
              "-3\t0\n"
              "1\t0\n"
              "-3\t0\n"
              "-1\t9\n"
              "1\t0\n"
              "-1\t6\n"
              "1\t0\n"
              "1\t0\tAlpha\t\n"
              "error\ta database is open\n"
              "error\tunknown operation: fly\n"
              "-1\t6\n"
              "error\texpected 2 values, got 3\n"
              "error\tnot a number: x\n"
              "-1\t8\n"
              "1\t0\n"
              "error\tno database is open\n"
              "1\t0\n"
              "1\t0\n"
              "1\t0\n"
              "1\t0\n"
              "1\t0\tAlpha\t\n"
              "1\t0\n"
              "1\t0\n"
              "1\t0\n");
    // The script was worked through to its end despite the failed lines, and the exit code still
    // tells of them.
    EXPECT_EQ(code, 1);
}

TEST_F(ZorbelDbTool, CheckDumpExport_SoundDatabase_ReportAndListRecords) {
    // The values are chosen for the export: quotes and a comma that need quoting, and byte 82 hex,
    // which is an accented e in the DOS character set. The deleted record is there to leave a
    // hole.
    auto [made, made_code] =
        run("create\tC:\\CAT\t0\tname\tnote\n"
            "add_index\tby_name\tname\n"
            "add\tzeta\tsay \"hi\", then go\n"
            "add\tcaf\x82\tplain\n"
            "add\tdoomed\t\n"
            "index\tby_name\n"
            "find\tdoomed\n"
            "delete\n"
            "close\n");
    ASSERT_EQ(made_code, 0) << made;
    auto [report, check_code] = run_tool(dir.path, {"check", "CAT"});
    EXPECT_EQ(check_code, 0);
    EXPECT_EQ(report, "2 records, 1 holes, by_name 2\n");
    // Without an index the dump follows the data file, so zeta comes first; by_name puts it last.
    // Both give byte 82 hex as stored.
    EXPECT_EQ(run_tool(dir.path, {"dump", "CAT"}).first, "zeta\tsay \"hi\", then go\ncaf\x82\tplain\n");
    EXPECT_EQ(run_tool(dir.path, {"dump", "CAT", "by_name"}).first, "caf\x82\tplain\nzeta\tsay \"hi\", then go\n");
    // Export doubles the inner quotes, ends lines with CR LF and turns byte 82 hex into the two
    // UTF-8 bytes C3 A9.
    EXPECT_EQ(run_tool(dir.path, {"export", "CAT"}).first,
              "name,note\r\nzeta,\"say \"\"hi\"\", then go\"\r\ncaf\xc3\xa9,plain\r\n");
}

TEST_F(ZorbelDbTool, Check_DamagedFiles_PrintsFaultsAndFails) {
    ASSERT_EQ(run("create\tC:\\CAT\t0\tname\nadd_index\tby_name\tname\nadd\tfirst\nadd\tsecond\nclose\n").second, 0);
    std::string data = bytes_of("CAT.DB");
    size_t at = data.find("second");
    // "second" becomes "Tecond" at the same length, so the record keeps its shape and only the key
    // differs. A mere capital S might not do, as finds take "alpha" for "Alpha".
    data[at] = 'S' + 1;  // the key no longer matches
    dir.write_file("CAT.DB", data);
    auto [report, code] = run_tool(dir.path, {"check", "CAT"});
    EXPECT_EQ(code, 1);
    EXPECT_NE(report.find("has another key"), std::string::npos) << report;
    // Now the data file stands without its index file, which has to be reported as a different
    // fault.
    ASSERT_EQ(dos_delete("C:\\CAT.IDX"), DOSERR_NONE);
    std::tie(report, code) = run_tool(dir.path, {"check", "CAT"});
    EXPECT_EQ(code, 1);
    EXPECT_NE(report.find("missing or damaged"), std::string::npos) << report;
}

TEST_F(ZorbelDbTool, Open_DatabaseOpenInAnotherProgram_RefusedAsInUseElsewhere) {
    ASSERT_EQ(db_init(22, 512), 1);
    Values fields{"name"};
    // This handle stays open in the test's own process while the tool tries from another one.
    DbHandle* db = db_create("C:\\CAT", 0, fields.get());
    ASSERT_NE(db, nullptr);
    auto [output, code] = run("open\tC:\\CAT\ncreate\tC:\\CAT\t0\tother\ndestroy\tC:\\CAT\n");
    // Create and destroy must be refused as well as open, or they would replace or remove files in
    // use here.
    EXPECT_EQ(output, "-1\t23\n-1\t23\n-1\t23\n");
    auto [report, check_code] = run_tool_stderr(dir.path, {"check", "CAT"});
    EXPECT_EQ(check_code, 1);
    EXPECT_NE(report.find("(DbError 23, Database in use by another program ..)"), std::string::npos) << report;
    EXPECT_TRUE(dir.exists("CAT.IDX"));
    ASSERT_EQ(db_close(db), 1);
    // Once the handle is closed, the same open succeeds, so the refusal did not outlast its cause.
    EXPECT_EQ(run("open\tC:\\CAT\nclose\n").first, "1\t0\n1\t0\n");
}

TEST_F(ZorbelDbTool, KilledWhileAdding_AcknowledgedRecordsSurviveAndRebuildIsSound) {
    ToolProcess tool(dir.path, {"run"});
    std::string line;
    tool.send("init\t5\t512\ncreate\tC:\\CAT\t0\tname\tpad\nadd_index\tby_name\tname\nadd_index\tby_pad\tpad\n");
    // These four answers are read before anything more is sent, so a failed setup shows up here
    // and not as a missing record later.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(tool.line(&line) && line == "1\t0") << line;
    // Holes first, so that new records go into slots the map names.
    std::string script = "index\tby_name\n";
    for (int i = 0; i < 300; ++i)
        script += "add\tn" + std::to_string(1000 + i) + "\t" + std::string(static_cast<size_t>(i % 40), 'p') + "\n";
    // Deletes the even numbers, n1000 to n1298. The pads differ in length, from 0 to 39
    // characters, so the holes differ in size too.
    for (int i = 0; i < 150; ++i) script += "find\tn" + std::to_string(1000 + 2 * i) + "\ndelete\n";
    tool.send(script);
    // One answer for index, 300 for the adds and 300 for the 150 pairs of find and delete.
    for (int i = 0; i < 1 + 300 + 300; ++i) ASSERT_TRUE(tool.line(&line)) << i;
    std::vector<std::string> acknowledged;
    // The odd numbers, n1001 to n1299, are what remains.
    for (int i = 0; i < 150; ++i) acknowledged.push_back("n" + std::to_string(1000 + 2 * i + 1));
    // The last adds go as one batch, and the kill comes while it is worked
    // through: after 250 answers, with up to 150 more lines waiting.
    std::string batch;
    // Names that may be in the file without an answer having been read for them.
    std::set<std::string> sent;
    for (int i = 0; i < 400; ++i) {
        std::string name = "m" + std::to_string(5000 + i);
        batch += "add\t" + name + "\t" + std::string(static_cast<size_t>(i % 30), 'q') + "\n";
        sent.insert(name);
    }
    tool.send(batch);
    for (int i = 0; i < 250; ++i) {
        ASSERT_TRUE(tool.line(&line) && line == "1\t0") << line;
        // From its answer on, a record counts as promised and has to be found after the kill.
        acknowledged.push_back("m" + std::to_string(5000 + i));
    }
    tool.kill_now();

    // kill_now has waited for the child to end, so this process can open the database without
    // being refused as a second user.
    ASSERT_EQ(db_init(22, 512), 1);
    DbHandle* db = db_open("C:\\CAT");
    ASSERT_NE(db, nullptr);
    // Killed in the middle of a batch, the index file may not have been
    // brought up to date: the database opens without it then.
    EXPECT_TRUE(DbError == DBERR_NONE || DbError == DBERR_INDEX_DAMAGED) << DbError;
    // The physical order is walked because it can be had even when the database opens without its
    // index file.
    IndexHandle* physical = db_index(db, DB_PHYSICAL_INDEX);
    std::set<std::string> stored;
    for (int state = ix_first(db, physical); state == 1; state = ix_next(db, physical))
        stored.insert(read_record(db, physical)[0]);
    // Checked both ways: nothing answered may be missing, and nothing may be there that was
    // neither answered nor sent. A deleted name such as n1000 coming back fails the second loop.
    for (const std::string& name : acknowledged) EXPECT_TRUE(stored.count(name)) << name;
    for (const std::string& name : stored)
        EXPECT_TRUE(sent.count(name) || std::find(acknowledged.begin(), acknowledged.end(), name) != acknowledged.end())
            << name;
    // Both indexes are made anew from the records that survived, so the check afterwards judges
    // the data file and the rebuild, whatever state the old index file was in.
    ASSERT_EQ(db_new_index_file(db, 512, 1), 1);
    Values by_name{"name"}, by_pad{"pad"};
    ASSERT_EQ(db_add_index(db, "by_name", by_name.get()), 1);
    ASSERT_EQ(db_add_index(db, "by_pad", by_pad.get()), 1);
    ASSERT_EQ(db_close(db), 1);
    auto [report, code] = run_tool(dir.path, {"check", "CAT"});
    EXPECT_EQ(code, 0) << report;
}

// Killed (SIGKILL) once its last command was answered - sent one at a time
// or as a batch of lines - after random adds, updates and deletes: the
// database passes the check with its index file and holds exactly what the
// answers said.  ZORBEL_LONG=1 kills 200 runs.
TEST_F(ZorbelDbTool, KilledAfterAnAnswer_CheckPassesWithIndexesAndEveryAnsweredChange) {
    const int runs = std::getenv("ZORBEL_LONG") ? 200 : 12;
    // The fixed seed gives the same operations each time, so a run number in a failure message
    // leads back to the same sequence.
    std::mt19937 random(29);
    // Gives 0 to n - 1; n must be above 0, which is why an empty model is handled before a victim
    // is picked.
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int run_number = 0; run_number < runs; ++run_number) {
        SCOPED_TRACE("run " + std::to_string(run_number));
        // Declared before the tool, so if an assertion leaves the loop early, the child is killed
        // before its folder object goes.
        TempDir folder;
        ToolProcess tool(folder.path, {"run"});
        std::string line;
        tool.send(
            "init\t5\t512\ncreate\tC:\\CAT\t0\tname\tpad\nadd_index\tby_name\tname\n"
            "add_index\tby_pad\tpad\nindex\tby_name\n");
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(tool.line(&line) && line == "1\t0") << line;
        std::map<std::string, std::string> model;  // name -> pad
        const int operations = 1 + below(150);
        int next_name = 0;
        // The inner loop advances the count, so a batch stops at the planned number of operations
        // even when it is not full.
        for (int done = 0; done < operations;) {
            // A batch of up to 8 operations in one write, or a single one.
            const int batch = below(2) ? 1 : 1 + below(8);
            std::string lines;
            std::vector<std::string> expected;
            for (int i = 0; i < batch && done < operations; ++i, ++done) {
                const std::string pad(static_cast<size_t>(below(60)), static_cast<char>('a' + below(26)));
                // With nothing stored only an add is possible; otherwise 0 adds, 1 updates and 2
                // deletes.
                const int kind = model.empty() ? 0 : below(3);
                if (kind == 0) {
                    // Stepping by 7919 modulo 100003 scatters the keys without repeating one in at
                    // most 150 adds: 0 gives n100000, 1 gives n107919, 13 gives n102944. All have
                    // six digits, so their order as text is their order as numbers.
                    const std::string name = "n" + std::to_string(100000 + next_name++ * 7919 % 100003);
                    lines += "add\t" + name + "\t" + pad + "\n";
                    expected.push_back("1\t0");
                    model[name] = pad;
                    continue;
                }
                auto victim = model.begin();
                std::advance(victim, below(static_cast<int>(model.size())));
                // Update and delete work on the current record, so a find has to put the position
                // on the victim first. Such an operation therefore takes two lines and two answers
                // but counts as one.
                lines += "find\t" + victim->first + "\n";
                expected.push_back("2\t0");
                if (kind == 1) {
                    // The name stays, so by_name keeps its key while the pad, and with it the key
                    // in by_pad, changes.
                    lines += "update\t" + victim->first + "\t" + pad + "\n";
                    victim->second = pad;
                } else {
                    lines += "delete\n";
                    // Erased only after its name has gone into the find line, as the iterator is
                    // invalid from here on.
                    model.erase(victim);
                }
                expected.push_back("1\t0");
            }
            tool.send(lines);
            // Exactly as many answers are read as lines were sent, so at the kill below no command
            // is still waiting and the model is the full truth.
            for (const std::string& answer : expected) ASSERT_TRUE(tool.line(&line) && line == answer) << line;
        }
        tool.kill_now();

        auto [report, code] = run_tool(folder.path, {"check", "CAT"});
        EXPECT_EQ(code, 0) << report;
        // The report begins with the number of records, as in "2 records, 1 holes", so the part
        // before the first comma is compared.
        EXPECT_EQ(report.substr(0, report.find(',')), std::to_string(model.size()) + " records");
        std::string listed;
        // The map is sorted by name, which is the order the dump by by_name must give.
        for (const auto& [name, pad] : model) listed += name + "\t" + pad + "\n";
        EXPECT_EQ(run_tool(folder.path, {"dump", "CAT", "by_name"}).first, listed);
    }
}

// Reading commands open both files read-only: neither their bytes nor their
// modification times change, also for a catalogue marked in use.
TEST_F(ZorbelDbTool, CheckDumpExport_WriteNothing_TimesAndBytesUnchanged) {
    ASSERT_EQ(run("create\tC:\\CAT\t0\tname\nadd_index\tby_name\tname\nadd\tfirst\nadd\tsecond\nclose\n").second, 0);
    const std::string files[] = {"CAT.DB", "CAT.IDX"};
    // Both times are put far in the past, so a write would show however coarse the file system's
    // clock is. Only the modification time is compared below, since reading may change the access
    // time.
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const std::string& file : files)
        ASSERT_EQ(utimensat(AT_FDCWD, (dir.path + "/" + file).c_str(), old_times, 0), 0);
    // Taken after the times are set; comparing the bytes too would catch a change that left the
    // time alone.
    const std::string before = bytes_of("CAT.DB") + "|" + bytes_of("CAT.IDX");
    for (const char* command : {"check", "dump", "export"}) {
        auto [output, code] = run_tool(dir.path, {command, "CAT"});
        EXPECT_EQ(code, 0) << command << ": " << output;
        for (const std::string& file : files) {
            struct stat st {};
            ASSERT_EQ(stat((dir.path + "/" + file).c_str(), &st), 0);
            EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << command << " touched " << file;
        }
        EXPECT_EQ(bytes_of("CAT.DB") + "|" + bytes_of("CAT.IDX"), before) << command;
    }
}

// Every failure names its DbError number and sentence.
TEST_F(ZorbelDbTool, Errors_CarryCodeAndText) {
    struct Case {
        std::vector<std::string> args;
        const char* report;
    };
    // CAT must exist, so that the dump fails over the unknown index and not over a missing file.
    ASSERT_EQ(run("create\tC:\\CAT\t0\tname\nclose\n").second, 0);
    const Case cases[] = {
        {{"check", "NONE"}, "zorbel-db: cannot open NONE (DbError 10, File not found ..)"},
        {{"dump", "CAT", "nope"},
         "zorbel-db: no index nope (DbError 8, Use of UNKNOWN index name or File is Empty ..)"},
        {{"salvage", "NONE"}, "zorbel-db: cannot salvage NONE (DbError 10, File not found ..)"},
    };
    for (const Case& c : cases) {
        auto [output, code] = run_tool_stderr(dir.path, c.args);
        EXPECT_EQ(code, 1) << c.report;
        EXPECT_NE(output.find(c.report), std::string::npos) << output;
    }
}

// An open of a data file that the system refuses to write says so, and a
// missing one says that.
TEST_F(ZorbelDbTool, Open_FileRefusedOrMissing_AnswerNamesTheReason) {
    ASSERT_EQ(run("create\tC:\\CAT\t0\tname\nclose\n").second, 0);
    const std::string data = dir.path + "/CAT.DB";
    // The immutable flag is tried first because permission bits do not hold back root; where it
    // cannot be set, chmod has to do.
    int status = std::system(("chattr +i '" + data + "' 2>/dev/null || chmod 444 '" + data + "'").c_str());
    (void)status;
    // Opening the file directly shows whether the protection really holds for this user.
    const int probe = open(data.c_str(), O_RDWR);
    if (probe >= 0) close(probe);
    const std::string refused = run("open\tC:\\CAT\n").first;
    // Undone before the skip and the checks, so that the file can be opened again below and the
    // folder removed, whichever way the test ends.
    status = std::system(("chattr -i '" + data + "' 2>/dev/null; chmod 644 '" + data + "'").c_str());
    if (probe >= 0) GTEST_SKIP() << "the file cannot be made unwritable here";
    // The data file reads but may not be written: read-only (24), and why.
    EXPECT_EQ(refused, "-1\t24\tAccess denied\n");
    EXPECT_EQ(run("open\tC:\\NONE\n").first, "-1\t10\tFile not found\n");
    EXPECT_EQ(run("open\tC:\\CAT\nclose\n").first, "1\t0\n1\t0\n");
}

namespace {

// The catalogue's 27 fields, as the program creates them.
const char CATALOG_FIELDS_LINE[] =
    "diskno\tdisktray\tdisktitle\tdisk_cat\tdisk_sub\tdatemo\tdateda\tdateyr\tvolumeid\tno_files\tno_dir\tused\t"
    "avail\tfilename\ttype\tdate\ttime\tsize\tread\thidden\tsystem\tarchive\tlabeldate\tcomment1\tcomment2\theader\t"
    "rec_type";

}  // namespace

// Salvage of a sound database that is not a catalogue is refused and changes
// nothing; of a catalogue it reports each index it makes on a line of its own.
TEST_F(ZorbelDbTool, Salvage_NotACatalog_RefusedNothingChanged) {
    ASSERT_EQ(run("create\tC:\\OTHER\t0\tname\tkind\tnote\nadd\ta\tb\tc\nclose\n").second, 0);
    const std::string before = bytes_of("OTHER.DB") + "|" + bytes_of("OTHER.IDX");
    auto [output, code] = run_tool_stderr(dir.path, {"salvage", "OTHER"});
    EXPECT_EQ(code, 1);
    EXPECT_NE(output.find("zorbel-db: OTHER is not a catalogue"), std::string::npos) << output;
    EXPECT_EQ(output.find("records saved"), std::string::npos) << output;
    EXPECT_EQ(bytes_of("OTHER.DB") + "|" + bytes_of("OTHER.IDX"), before);
    // Unchanged bytes in the two files would not reveal extra ones, so leftovers are looked for by
    // name.
    EXPECT_FALSE(dir.exists("OTHER.DB1"));
    EXPECT_FALSE(dir.exists("ZORBEL1.DB"));

    // An empty catalogue is enough: its fields alone make it acceptable, and all 11 indexes are
    // still made, with 0 records saved.
    ASSERT_EQ(run(std::string("create\tC:\\CAT\t0\t") + CATALOG_FIELDS_LINE + "\nclose\n").second, 0);
    std::tie(output, code) = run_tool_stderr(dir.path, {"salvage", "CAT"});
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("Making Index 1\nMaking Index 2\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Making Index 11\n0 records saved"), std::string::npos) << output;
}

// The check keeps to a fixed amount of memory whatever the database's size:
// 60 MB of records are checked in well under that.
TEST_F(ZorbelDbTool, Check_LargeDataFile_MemoryStaysWithinBudget) {
    // 2000 records of 30000 bytes make 60 MB against a budget of 40 MB, so a check that held the
    // whole file in memory would go over it.
    constexpr int RECORDS = 2000;
    constexpr long BUDGET_KB = 40 * 1024;
    {
        // Fed a piece at a time: the check's peak counts what it was forked
        // from too.
        ToolProcess made(dir.path, {"run"});
        made.send("create\tC:\\BIG\t0\tname\tpad\nadd_index\tby_name\tname\n");
        // The answers are not read meanwhile: some 2003 lines of 4 bytes are about 8 KB, which the
        // pipe can hold, so neither side blocks.
        for (int i = 0; i < RECORDS; ++i)
            made.send("add\tr" + std::to_string(i) + "\t" + std::string(30000, static_cast<char>('a' + i % 26)) + "\n");
        made.send("close\n");
        made.close_input();
        const std::string answers = made.rest();
        ASSERT_EQ(made.wait_exit(), 0) << answers.substr(0, 200);
    }
    // Started directly and not through run_tool, which would drop the process object and its
    // peak_kb with it.
    ToolProcess tool(dir.path, {"check", "BIG"});
    tool.close_input();
    // The output is read to its end before waiting for the exit, and wait_exit is what fills in
    // peak_kb, so the comparison with the budget has to come last.
    const std::string report = tool.rest();
    EXPECT_EQ(tool.wait_exit(), 0) << report;
    EXPECT_EQ(report, "2000 records, 0 holes, by_name 2000\n");
    EXPECT_LT(tool.peak_kb, BUDGET_KB);
}
