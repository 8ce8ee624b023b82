// A detail catalogue killed (SIGKILL, as kill -9 or a power cut) before one
// of its writes, at many points from the header's store through the deep
// index's writes to the closing of both: afterwards zorbel-db check passes,
// after the index rebuild (and the salvage) the catalogue may need and the
// repairs the check names for the deep index; every record the status line
// had counted before the kill is in the catalogue, and the deep index holds
// the diskette whole or not at all.  ZORBEL_LONG=1 kills before every write.
// Killed while it waits for a key after changes, the catalogue passes the
// check as it is, with every record.  The browser's delete of that diskette,
// killed before each of its writes, leaves the two files agreeing once
// mended as the check says.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/host/fault.h"

#include "tests/e2e/cataloging_script.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace cataloging_e2e;

constexpr int ENTRIES = 40;

std::string entry_name(int i) { return "FILE" + std::to_string(i) + ".TXT"; }

// The figure written to C:'s folder by the run: "acked" the count on the
// status line when the kill came, "writes" the writes of a whole run.
void write_figure(const char* file, long value) { std::ofstream(file) << value; }
long read_figure(const std::string& path) {
    std::ifstream in(path);
    long value = -1;
    in >> value;
    return value;
}

// The run up to the detail reading, the kill armed for the nth write from
// there on (0: none, the writes are counted instead), then to the end.
Script killed_run(int nth) {
    Script s = started();
    fill_form(s, {"30", "1", "KILLED", "", "", ""});
    read_diskette(s);
    s.check([nth] {
        fault_clear_all();
        if (nth > 0) fault_arm_kill(FAULT_WRITE, nth, [] { write_figure("acked", catalog_status_count()); });
    });
    detail_without_comments(s);
    s.key(KEY_WORD_ESC);
    s.check([] { write_figure("writes", fault_calls(FAULT_WRITE)); });
    s.key(ch('q'));
    return s;
}

// A run with the diskette's folder as A: and c as C:, that is killed.
E2eSetup killed_setup(const TempDir& disk, const TempDir& c) {
    E2eSetup setup;
    setup.drive_root[0] = disk.path;
    setup.drive_root[2] = c.path;
    setup.may_be_killed = true;
    return setup;
}

// The next start, as the user meets a catalogue whose index file the kill
// left behind: "Catalog a Diskette" shows the ERROR box and then names the
// mend.
void expect_mend_named(const std::string& c_root) {
    Script s;
    s.keys({KEY_WORD_ENTER, ch('c')});
    s.wait_for_screen("Corrupted index file ..");
    s.key(KEY_WORD_ENTER);
    s.wait_for_screen("Database Utilities: Create New Index file mends it ... Press any key");
    s.keys({KEY_WORD_ENTER, ch('q')});
    E2eSetup setup;
    setup.drive_root[2] = c_root;
    const E2eResult r = e2e_run(setup, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
}

// "Create New Index file" from Database Utilities, as the user mends a
// catalogue whose index file the kill left behind; its ERROR box, if any,
// and its outcome each take a key.
void rebuild_index(const std::string& c_root) {
    const auto shows = [](const char* text) { return harness_screen_text().find(text) != std::string::npos; };
    const auto wait = [](Script& s, std::function<bool()> until) {
        HarnessStep step;
        step.kind = HarnessStep::WAIT_UNTIL;
        step.until = std::move(until);
        s.steps.push_back(step);
    };
    Script s;
    s.keys({KEY_WORD_ENTER, ch('d'), ch('c')});
    wait(s, [=] { return shows("Press any key"); });
    s.key(KEY_WORD_ESC);
    wait(s, [=] { return shows("Press any key") || shows("Database Utilities"); });
    s.key(KEY_WORD_ESC);  // the menu takes no Esc
    s.wait_for_screen("Database Utilities");
    s.keys({ch('r'), ch('q')});
    E2eSetup setup;
    setup.drive_root[2] = c_root;
    EXPECT_EQ(e2e_run(setup, s).exit_code, 0);
}

// The commands a check report names ("run zorbel-db deepmend zorbel").
std::vector<std::vector<std::string>> named_repairs(const std::string& report) {
    std::vector<std::vector<std::string>> commands;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("run zorbel-db ", 0) != 0) continue;
        std::istringstream words(line.substr(14));
        std::vector<std::string> command;
        for (std::string word; words >> word;) command.push_back(word);
        commands.push_back(command);
    }
    return commands;
}

// What the mending after the kills took.
struct Mending {
    int rebuilt = 0, salvaged = 0, deep_mended = 0;
};

// The deep index's repairs are the ones the check names, run as it says
// until it names none (a rebuilt index file may show a cut-off set).
void repair_deep(const std::string& c_root, Mending& m) {
    for (int round = 0; round < 3; ++round) {
        const auto commands = named_repairs(run_tool(c_root, {"check", "zorbel"}).first);
        if (commands.empty()) return;
        for (const auto& command : commands) {
            ++m.deep_mended;
            auto [out, code] = run_tool_stderr(c_root, command);
            EXPECT_EQ(code, 0) << out;
        }
    }
    ADD_FAILURE() << "the check still names repairs after three rounds";
}

// Mends what a kill left as the user is told to: the index file may not
// match the data file, so the program's index rebuild first (the first time
// also seen named by the program), then, if the data file itself was cut
// short, the salvage; the deep index's repairs as the check names them.
// Afterwards zorbel-db check passes.
void mend_as_told(const std::string& c_root, Mending& m) {
    repair_deep(c_root, m);
    if (run_tool(c_root, {"check", "zorbel"}).second != 0) {
        ++m.rebuilt;
        if (m.rebuilt == 1) expect_mend_named(c_root);
        rebuild_index(c_root);
        repair_deep(c_root, m);
    }
    auto [report, code] = run_tool(c_root, {"check", "zorbel"});
    if (code != 0) {
        ++m.salvaged;
        auto [salvage, salvage_code] = run_tool_stderr(c_root, {"salvage", "zorbel"});
        ASSERT_EQ(salvage_code, 0) << report << salvage;
    }
    repair_deep(c_root, m);
    checked(c_root);
}

// The writes to kill before: ten spread over a run's writes, every one of
// them with ZORBEL_LONG=1.
std::set<long> kill_points(long writes) {
    const bool long_run = std::getenv("ZORBEL_LONG") != nullptr;
    std::set<long> points;
    for (long i = 0; i < 10; ++i) points.insert(1 + i * (writes - 1) / 9);
    for (long nth = 1; long_run && nth <= writes; ++nth) points.insert(nth);
    return points;
}

// The diskette's deep records zorbel-db finds: one line each.
long deep_found(const std::string& c_root) {
    auto [found, found_code] = run_tool(c_root, {"find", "zorbel", "FILE*"});
    return static_cast<long>(std::count(found.begin(), found.end(), '\n'));
}

}  // namespace

TEST(CatalogingKill_DetailRunKilledBeforeAWrite_CheckPasses, CountedRecordsAllThere) {
    TempDir disk;
    for (int i = 0; i < ENTRIES; ++i) disk.write_file(entry_name(i), std::string(static_cast<size_t>(i), 'x'));
    std::set<std::string> names;
    for (int i = 0; i < ENTRIES; ++i) names.insert(entry_name(i));

    long writes = 0;
    {
        TempDir c;
        E2eSetup setup;
        setup.drive_root[0] = disk.path;
        setup.drive_root[2] = c.path;
        ASSERT_EQ(e2e_run(setup, killed_run(0)).exit_code, 0);
        writes = read_figure(c.path + "/writes");
        ASSERT_GT(writes, ENTRIES);
    }
    const std::set<long> points = kill_points(writes);
    Mending mending;
    int deep_whole = 0;
    for (const long nth : points) {
        SCOPED_TRACE("killed before write " + std::to_string(nth) + " of " + std::to_string(writes));
        TempDir c;
        const E2eResult r = e2e_run(killed_setup(disk, c), killed_run(static_cast<int>(nth)));
        EXPECT_EQ(r.exit_code, -1);
        const long acked = read_figure(c.path + "/acked");
        ASSERT_GE(acked, 0);
        mend_as_told(c.path, mending);
        // The diskette's deep records: all of its entries, or none.
        const long deep = deep_found(c.path);
        EXPECT_TRUE(deep == 0 || deep == ENTRIES) << deep;
        deep_whole += deep == ENTRIES;
        const std::vector<Record> records = dumped(c.path);
        // Every counted record; perhaps also the one whose store was cut short.
        EXPECT_GE(static_cast<long>(records.size()), acked);
        EXPECT_LE(static_cast<long>(records.size()), acked + 1);
        int headers = 0;
        for (const Record& x : records) {
            EXPECT_EQ(x.at("diskno"), "30");
            if (x.at("header") == "H") {
                ++headers;
                EXPECT_EQ(x.at("disktitle") + x.at("rec_type"), "KILLEDD");
            } else {
                EXPECT_EQ(x.at("rec_type"), "R");
                EXPECT_TRUE(names.count(x.at("filename"))) << x.at("filename");
                const std::string& name = x.at("filename");
                EXPECT_EQ(x.at("size"), name.substr(4, name.size() - 8));  // FILEi.TXT has i bytes
            }
        }
        EXPECT_EQ(headers, records.empty() ? 0 : 1);  // the header is stored first
    }
    std::printf(
        "killed before %zu of the %ld writes; %d needed the index rebuilt, %d then the salvage; "
        "%d deep repairs run, %d deep sets whole\n",
        points.size(), writes, mending.rebuilt, mending.salvaged, mending.deep_mended, deep_whole);
}

namespace {

// The browser deleting diskette 30 tray 1 (the one killed_run catalogues),
// the kill armed for the nth write from the confirmation on (0: none, the
// writes are counted instead).
Script browser_delete(int nth) {
    Script s;
    s.key(KEY_WORD_ENTER);
    s.wait_for_screen("Zorbel Main").key(ch('t'));
    s.wait_for_screen("Item Selection Criteria").key(ch('d'));
    s.wait_for_screen("Enter 'DISK NUMBER'").type("30").key(KEY_WORD_ENTER);
    s.wait_for_screen("Enter 'TRAY NUMBER'").type("1").key(KEY_WORD_ENTER);
    s.wait_for_screen("KILLED").key(ch('d'));
    s.wait_for_screen("Confirm DELETE this record ... <Y/N>");
    s.check([nth] {
        fault_clear_all();
        if (nth > 0) fault_arm_kill(FAULT_WRITE, nth);
    });
    s.key(ch('y'));
    s.wait_for_screen("Database is EMPTY ... Cannot perform this service. <ESC> to continue");
    s.check([] { write_figure("writes", fault_calls(FAULT_WRITE)); });
    s.key(KEY_WORD_ESC);
    s.wait_for_screen("Item Selection Criteria").keys({ch('r'), ch('q')});
    return s;
}

}  // namespace

// The browser deleting a detail diskette takes its deep records in the same
// change: killed before any of its writes, once mended as the check says,
// the catalogue holds the diskette whole with its deep set whole, or the
// deep set is gone (whole or not, the diskette's catalogue records may be
// left); never a deep set without its diskette.
TEST(CatalogingKill_BrowserDeleteKilledBeforeAWrite_FilesAgree, DeepSetWholeOrGone) {
    TempDir disk;
    for (int i = 0; i < ENTRIES; ++i) disk.write_file(entry_name(i), std::string(static_cast<size_t>(i), 'x'));
    TempDir catalogued;
    {
        E2eSetup setup;
        setup.drive_root[0] = disk.path;
        setup.drive_root[2] = catalogued.path;
        ASSERT_EQ(e2e_run(setup, killed_run(0)).exit_code, 0);
        ASSERT_EQ(deep_found(catalogued.path), ENTRIES);
    }
    const auto copy_of_catalog = [&](const TempDir& c) {
        std::filesystem::copy(
            catalogued.path, c.path,
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    };
    long writes = 0;
    {
        TempDir c;
        copy_of_catalog(c);
        E2eSetup setup;
        setup.drive_root[2] = c.path;
        const E2eResult r = e2e_run(setup, browser_delete(0));
        ASSERT_EQ(r.exit_code, 0) << r.final_screen;
        writes = read_figure(c.path + "/writes");
        EXPECT_EQ(deep_found(c.path), 0);
        EXPECT_TRUE(dumped(c.path).empty());
        ASSERT_GT(writes, ENTRIES);
    }
    const std::set<long> points = kill_points(writes);
    Mending mending;
    int whole = 0, gone = 0;
    for (const long nth : points) {
        SCOPED_TRACE("killed before write " + std::to_string(nth) + " of " + std::to_string(writes));
        TempDir c;
        copy_of_catalog(c);
        E2eSetup setup;
        setup.drive_root[2] = c.path;
        setup.may_be_killed = true;
        EXPECT_EQ(e2e_run(setup, browser_delete(static_cast<int>(nth))).exit_code, -1);
        mend_as_told(c.path, mending);
        const long deep = deep_found(c.path);
        const std::vector<Record> records = dumped(c.path);
        const bool has_header =
            std::any_of(records.begin(), records.end(), [](const Record& x) { return x.at("header") == "H"; });
        EXPECT_TRUE(deep == 0 || deep == ENTRIES) << deep;
        // The catalogue's records go after the deep set, the header first.
        if (deep == ENTRIES) {
            EXPECT_TRUE(has_header);
        }
        if (has_header) {
            EXPECT_EQ(records.size(), static_cast<size_t>(ENTRIES + 1));
        }
        EXPECT_LE(records.size(), static_cast<size_t>(ENTRIES + 1));
        whole += deep == ENTRIES;
        gone += deep == 0;
    }
    std::printf(
        "browser delete killed before %zu of its %ld writes; %d needed the index rebuilt, %d then the "
        "salvage; %d deep repairs run; deep set whole %d, gone %d\n",
        points.size(), writes, mending.rebuilt, mending.salvaged, mending.deep_mended, whole, gone);
}

namespace {

constexpr int RESTING_ENTRIES = 5;

// Three diskettes: the first in detail with a comment for each file, the
// second in detail without comments, then the first again, replacing its
// entry after the two questions, with every file skipped but one.
Script resting_session() {
    Script s = started();
    fill_form(s, {"40", "1", "RESTING", "", "", ""});
    read_diskette(s);
    s.keys({ch('y'), ch('d'), ch('y')});
    for (int i = 0; i < RESTING_ENTRIES; ++i) {
        expect(s, "<ENTER> saves \xB3 <SPACE> skips \xB3 <ESC> cancel");
        s.key(KEY_WORD_ENTER);
        s.type("Note " + std::to_string(i)).key(KEY_WORD_ENTER);
    }
    s.wait_for_screen("Cataloging of this diskette COMPLETE ... Press any key ");
    s.key(KEY_WORD_ENTER);
    fill_form(s, {"", "", "", "", "", ""});
    read_diskette(s);
    detail_without_comments(s);
    s.key(KEY_WORD_BACKSPACE).key(KEY_WORD_BACKSPACE).type("40").key(KEY_WORD_F1);
    expect(s, "This entry IS currently on file! .... <C>ontinue  <ESC> cancel");
    s.key(ch('c'));
    expect(s, "This will DELETE this Disk catalog ... Confirm <Y/N>");
    s.key(ch('y'));
    read_diskette(s);
    s.keys({ch('y'), ch('d'), ch('y')});
    expect(s, "<ENTER> saves \xB3 <SPACE> skips \xB3 <ESC> cancel");
    s.key(KEY_WORD_ENTER);
    s.type("Kept").key(KEY_WORD_ENTER);
    for (int i = 1; i < RESTING_ENTRIES; ++i) {
        expect(s, "<ENTER> saves \xB3 <SPACE> skips \xB3 <ESC> cancel");
        s.key(ch(' '));
    }
    s.wait_for_screen("Cataloging of this diskette COMPLETE ... Press any key ");
    s.key(KEY_WORD_ENTER);
    leave(s);
    return s;
}

// The script with a kill where the program asks for its nth key: the
// records it has stored are written down first.
Script killed_at_key(Script s, size_t nth) {
    HarnessStep kill_step;
    kill_step.kind = HarnessStep::CHECK;
    kill_step.check = [] {
        write_figure("stored", static_cast<long>(stored().size()));
        kill(getpid(), SIGKILL);
    };
    size_t keys = 0;
    for (size_t i = 0; i < s.steps.size(); ++i) {
        if (s.steps[i].kind != HarnessStep::KEY || keys++ != nth) continue;
        s.steps.insert(s.steps.begin() + static_cast<std::ptrdiff_t>(i), kill_step);
        break;
    }
    return s;
}

}  // namespace

TEST(CatalogingKill_KilledWaitingForAKey_CheckPassesAsItIs, EveryStoredRecordThere) {
    TempDir disk;
    for (int i = 0; i < RESTING_ENTRIES; ++i) disk.write_file(entry_name(i), std::string(static_cast<size_t>(i), 'x'));
    const Script whole = resting_session();
    size_t keys = 0;
    for (const HarnessStep& step : whole.steps) keys += step.kind == HarnessStep::KEY;
    const bool long_run = std::getenv("ZORBEL_LONG") != nullptr;
    std::vector<size_t> points;
    std::mt19937 random(29);
    // From the second key on: the catalogue is made after the first.
    for (int i = 0; i < (long_run ? 200 : 8); ++i) points.push_back(1 + random() % (keys - 1));
    for (const size_t nth : points) {
        SCOPED_TRACE("killed waiting for key " + std::to_string(nth) + " of " + std::to_string(keys));
        TempDir c;
        EXPECT_EQ(e2e_run(killed_setup(disk, c), killed_at_key(whole, nth)).exit_code, -1);
        const long counted = read_figure(c.path + "/stored");
        ASSERT_GE(counted, 0);
        EXPECT_NE(checked(c.path), "");
        EXPECT_EQ(static_cast<long>(dumped(c.path).size()), counted);
    }
}
