// The companion tool as a separate program: scripted runs, check, dump and
// export; a second program refused while the catalogue is open; a process
// killed in the middle of adding records.
#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <tuple>

#include "db/database_internal.h"
#include "platform/dos.h"
#include "tests/db/database_fixture.h"
#include "tests/db/tool_runner.h"

namespace {

struct ZorbelDbTool : DatabaseFixture {
    std::pair<std::string, int> run(const std::string& script) { return run_tool(dir.path, {"run"}, script); }
};

}  // namespace

TEST_F(ZorbelDbTool, Run_Script_AnswersEveryLineWithEngineResults) {
    auto [output, code] = run(
        "# a comment, then an empty line\n"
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
    EXPECT_EQ(code, 1);
}

TEST_F(ZorbelDbTool, CheckDumpExport_SoundDatabase_ReportAndListRecords) {
    auto [made, made_code] = run(
        "create\tC:\\CAT\t0\tname\tnote\n"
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
    EXPECT_EQ(run_tool(dir.path, {"dump", "CAT"}).first, "zeta\tsay \"hi\", then go\ncaf\x82\tplain\n");
    EXPECT_EQ(run_tool(dir.path, {"dump", "CAT", "by_name"}).first, "caf\x82\tplain\nzeta\tsay \"hi\", then go\n");
    EXPECT_EQ(run_tool(dir.path, {"export", "CAT"}).first,
              "name,note\r\nzeta,\"say \"\"hi\"\", then go\"\r\ncaf\xc3\xa9,plain\r\n");
}

TEST_F(ZorbelDbTool, Check_DamagedFiles_PrintsFaultsAndFails) {
    ASSERT_EQ(run("create\tC:\\CAT\t0\tname\nadd_index\tby_name\tname\nadd\tfirst\nadd\tsecond\nclose\n").second, 0);
    std::string data = bytes_of("CAT.DB");
    size_t at = data.find("second");
    data[at] = 'S' + 1;  // the key no longer matches
    dir.write_file("CAT.DB", data);
    auto [report, code] = run_tool(dir.path, {"check", "CAT"});
    EXPECT_EQ(code, 1);
    EXPECT_NE(report.find("has another key"), std::string::npos) << report;
    ASSERT_EQ(dos_delete("C:\\CAT.IDX"), DOSERR_NONE);
    std::tie(report, code) = run_tool(dir.path, {"check", "CAT"});
    EXPECT_EQ(code, 1);
    EXPECT_NE(report.find("missing or damaged"), std::string::npos) << report;
}

TEST_F(ZorbelDbTool, Open_DatabaseOpenInAnotherProgram_RefusedAsInUseElsewhere) {
    ASSERT_EQ(db_init(22, 512), 1);
    Values fields {"name"};
    DbHandle* db = db_create("C:\\CAT", 0, fields.get());
    ASSERT_NE(db, nullptr);
    auto [output, code] = run("open\tC:\\CAT\ncreate\tC:\\CAT\t0\tother\ndestroy\tC:\\CAT\n");
    EXPECT_EQ(output, "-1\t23\n-1\t23\n-1\t23\n");
    auto [report, check_code] = run_tool_stderr(dir.path, {"check", "CAT"});
    EXPECT_EQ(check_code, 1);
    EXPECT_NE(report.find("(DbError 23, Database in use by another program ..)"), std::string::npos) << report;
    EXPECT_TRUE(dir.exists("CAT.IDX"));
    ASSERT_EQ(db_close(db), 1);
    EXPECT_EQ(run("open\tC:\\CAT\nclose\n").first, "1\t0\n1\t0\n");
}

TEST_F(ZorbelDbTool, KilledWhileAdding_AcknowledgedRecordsSurviveAndRebuildIsSound) {
    ToolProcess tool(dir.path, {"run"});
    std::string line;
    tool.send("init\t5\t512\ncreate\tC:\\CAT\t0\tname\tpad\nadd_index\tby_name\tname\nadd_index\tby_pad\tpad\n");
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(tool.line(&line) && line == "1\t0") << line;
    // Holes first, so that new records go into slots the map names.
    std::string script = "index\tby_name\n";
    for (int i = 0; i < 300; ++i) script += "add\tn" + std::to_string(1000 + i) + "\t" + std::string(static_cast<size_t>(i % 40), 'p') + "\n";
    for (int i = 0; i < 150; ++i) script += "find\tn" + std::to_string(1000 + 2 * i) + "\ndelete\n";
    tool.send(script);
    for (int i = 0; i < 1 + 300 + 300; ++i) ASSERT_TRUE(tool.line(&line)) << i;
    std::vector<std::string> acknowledged;
    for (int i = 0; i < 150; ++i) acknowledged.push_back("n" + std::to_string(1000 + 2 * i + 1));
    for (int i = 0; i < 400; ++i) {
        std::string name = "m" + std::to_string(5000 + i);
        tool.send("add\t" + name + "\t" + std::string(static_cast<size_t>(i % 30), 'q') + "\n");
        ASSERT_TRUE(tool.line(&line));
        if (line == "1\t0") acknowledged.push_back(name);
    }
    tool.kill_now();

    ASSERT_EQ(db_init(22, 512), 1);
    DbHandle* db = db_open("C:\\CAT");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(DbError, DBERR_INDEX_DAMAGED);
    IndexHandle* physical = db_index(db, DB_PHYSICAL_INDEX);
    std::set<std::string> stored;
    for (int state = ix_first(db, physical); state == 1; state = ix_next(db, physical)) stored.insert(read_record(db, physical)[0]);
    for (const std::string& name : acknowledged) EXPECT_TRUE(stored.count(name)) << name;
    EXPECT_EQ(stored.size(), acknowledged.size());
    ASSERT_EQ(db_new_index_file(db, 512, 1), 1);
    Values by_name {"name"}, by_pad {"pad"};
    ASSERT_EQ(db_add_index(db, "by_name", by_name.get()), 1);
    ASSERT_EQ(db_add_index(db, "by_pad", by_pad.get()), 1);
    ASSERT_EQ(db_close(db), 1);
    auto [report, code] = run_tool(dir.path, {"check", "CAT"});
    EXPECT_EQ(code, 0) << report;
}

// Reading commands open both files read-only: neither their bytes nor their
// modification times change, also for a catalogue marked in use.
TEST_F(ZorbelDbTool, CheckDumpExport_WriteNothing_TimesAndBytesUnchanged) {
    ASSERT_EQ(run("create\tC:\\CAT\t0\tname\nadd_index\tby_name\tname\nadd\tfirst\nadd\tsecond\nclose\n").second, 0);
    const std::string files[] = {"CAT.DB", "CAT.IDX"};
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const std::string& file : files) ASSERT_EQ(utimensat(AT_FDCWD, (dir.path + "/" + file).c_str(), old_times, 0), 0);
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
    ASSERT_EQ(run("create\tC:\\CAT\t0\tname\nclose\n").second, 0);
    const Case cases[] = {
        {{"check", "NONE"}, "zorbel-db: cannot open NONE (DbError 10, File not found ..)"},
        {{"dump", "CAT", "nope"}, "zorbel-db: no index nope (DbError 8, Use of UNKNOWN index name or File is Empty ..)"},
        {{"salvage", "NONE"}, "zorbel-db: cannot salvage NONE (DbError 10, File not found ..)"},
    };
    for (const Case& c : cases) {
        auto [output, code] = run_tool_stderr(dir.path, c.args);
        EXPECT_EQ(code, 1) << c.report;
        EXPECT_NE(output.find(c.report), std::string::npos) << output;
    }
}
