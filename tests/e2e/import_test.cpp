// zorbel-db import: an image catalogued by import holds the same records
// as the form stores for it; a mixed collection (sizes, preservation
// formats, a packed image, a damaged one, a copy, a ZIP) gives one diskette
// per sound image and nothing more on a second run; a run killed before
// any of its writes and run again leaves every image once.
#include "collection/import.h"

#include <fstream>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/host/fault.h"
#include "platform/host/platform.h"

#include "db/database.h"

#include "catalog/store.h"

#include "tests/e2e/cataloging_script.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace cataloging_e2e;

// A FAT image of `kb` KB labelled `label` with two files and a folder.
void make_raw(const std::string& path, int kb, const std::string& label) {
    fat_sh("export TZ=UTC; mkfs.fat -C -n " + label + " '" + path + "' " + std::to_string(kb) +
           " >/dev/null; d=$(mktemp -d);"
           " printf readme > $d/f; touch -d '1991-02-28 13:15' $d/f; mcopy -m -i '" +
           path +
           "' $d/f ::README.TXT;"
           " printf %0500d 7 > $d/g; touch -d '2001-07-04 08:00' $d/g; mcopy -m -i '" +
           path + "' $d/g ::" + label +
           ".BIN;"
           " mmd -i '" +
           path + "' ::SUB; mattrib -i '" + path + "' +h +r ::README.TXT; rm -r $d");
}

std::vector<Record> headers(const std::vector<Record>& records) {
    std::vector<Record> found;
    for (const Record& r : records)
        if (r.at("header") == "H") found.push_back(r);
    return found;
}

// The folder of the collection: every kind the import reads, a damaged
// image and a copy; the ZIP beside it holds two more.  Each sound image
// has its own label; `sound` gets the labels.
void make_collection(const std::string& root, std::set<std::string>* sound) {
    const std::string c = root + "/coll";
    fat_sh("mkdir -p '" + c + "/GAMES/7' '" + c + "/UTIL' '" + root + "/zipped'");
    make_raw(c + "/GAMES/7/A160.img", 160, "A160");
    make_raw(c + "/GAMES/B360.img", 360, "B360");
    make_raw(c + "/UTIL/C720.ima", 720, "C720");
    fat_sh("cp '" + c + "/GAMES/B360.img' '" + c + "/UTIL/copy.img'");  // the same sectors
    for (auto [kind, label] : {std::pair{"imd", "DIMD"}, {"tele", "ETD0"}, {"qm", "FCQM"}}) {
        const std::string raw = root + "/" + label + ".raw";
        make_raw(raw, 360, label);
        fat_sh(std::string("dsktrans -itype raw -otype ") + kind + " -format ibm360 '" + raw + "' '" + c + "/" + label +
               ".dsk' >/dev/null 2>&1");
    }
    make_raw(root + "/GGZ.img", 360, "GGZ");
    fat_sh("gzip -c '" + root + "/GGZ.img' > '" + c + "/GGZ.img.gz'");
    make_raw(c + "/DAMAGED.img", 360, "DAMAGED");
    fat_sh("truncate -s 300 '" + c + "/DAMAGED.img'");
    make_raw(root + "/zipped/H1.img", 160, "H1");
    make_raw(root + "/zipped/H2.img", 160, "H2");
    fat_sh("cd '" + root + "' && zip -q -r pack.zip zipped");
    *sound = {"A160", "B360", "C720", "DIMD", "ETD0", "FCQM", "GGZ", "H1", "H2"};
}

// The deep index's line of zorbel-db check, its record count left out;
// "" when the check fails.
std::string deep_report(const std::string& c_root) {
    auto [report, code] = run_tool(c_root, {"check", "zorbel"});
    EXPECT_EQ(code, 0) << report;
    const size_t at = report.find("deep index: ");
    const size_t records = report.find(" records, ", at);
    const size_t end = report.find(", in step with the catalogue", records);
    if (code != 0 || at == std::string::npos || records == std::string::npos || end == std::string::npos) return report;
    return "deep index: " + report.substr(records + 10, end - records - 10);
}

// An import run in a child process with C: on c_root: the kill armed for
// write kill_at (0: none), the count of writes left in c_root/writes.  The
// child's exit code: 0 when `stored` images were stored and the buffer
// pool has its size back, 4 when not.
int import_in_child(const std::string& c_root, ImportOptions options, long kill_at, long stored) {
    const pid_t pid = fork();
    if (pid == 0) {
        PlatformSettings settings;
        settings.drive_root[2] = c_root;
        platform_use_settings(settings);
        if (catalog_engine_start() != 1) _exit(3);
        const int buffers = db_buffer_count();
        fault_clear_all();
        if (kill_at > 0) fault_arm_kill(FAULT_WRITE, static_cast<int>(kill_at));
        options.catalogue = NAME;
        ImportSummary summary;
        import_collection(options, nullptr, &summary);
        std::ofstream(c_root + "/writes") << fault_calls(FAULT_WRITE);
        _exit(summary.counts.stored == stored && db_buffer_count() == buffers ? 0 : 4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::set<std::string> labels_of(const std::vector<Record>& records) {
    std::set<std::string> labels;
    for (const Record& h : headers(records)) labels.insert(h.at("volumeid"));
    return labels;
}

}  // namespace

// The same image through the form (filter A:\*.*, detail, no comments) and
// through the import, with the form given what the import derives: every
// record equal, field by field, but the date of the cataloguing.
TEST(Import_ImageByFormAndByImport_SameRecords, AllButLabeldate) {
    TempDir root;
    fat_sh("mkdir -p '" + root.path + "/COLL/GAMES/4'");
    const std::string image = root.path + "/COLL/GAMES/4/DISK.img";
    make_raw(image, 360, "MYDISK");

    E2eSetup setup;
    setup.drive_root[0] = image;
    Script s = started();
    fill_form(s, {"1", "4", "DISK", "GAMES", "", "COLL/GAMES/4/DISK.img"});
    read_diskette(s);
    detail_without_comments(s);
    leave(s);
    const E2eResult r = e2e_run(setup, s);
    ASSERT_EQ(r.exit_code, 0);
    std::vector<Record> by_form = dumped(r.c_root);

    TempDir c;
    auto [output, code] = run_tool(c.path, {"import", "zorbel", root.path + "/COLL"});
    ASSERT_EQ(code, 0) << output;
    std::vector<Record> by_import = dumped(c.path);
    ASSERT_EQ(by_form.size(), 5u);  // the header; the label, two files and a folder
    ASSERT_EQ(by_import.size(), by_form.size());
    for (size_t i = 0; i < by_form.size(); ++i) {
        by_form[i].erase("labeldate");
        by_import[i].erase("labeldate");
        EXPECT_EQ(by_import[i], by_form[i]) << "record " << i;
    }
    EXPECT_EQ(checked(c.path).rfind("5 records, 0 holes", 0), 0u);
}

// The collection: one diskette per sound image, its entries those mtools
// lists of the raw form; the damaged one named with its reason (in the
// log too), the copy skipped; a second run stores nothing.
TEST(Import_MixedCollection_OneDisketteEachSoundImage, SecondRunAddsNothing) {
    TempDir root, c;
    std::set<std::string> sound;
    make_collection(root.path, &sound);
    // --dry-run: the diskettes listed as they would be numbered, nothing made.
    auto [listing, listing_code] =
        run_tool(c.path, {"import", "zorbel", root.path + "/coll", root.path + "/pack.zip", "--dry-run"});
    EXPECT_NE(listing.find("disk 4 tray 7: coll/GAMES/7/A160.img (4 entries)"), std::string::npos) << listing;
    EXPECT_NE(listing.find("11 images: 9 would be stored, 1 already in the catalogue"), std::string::npos) << listing;
    EXPECT_FALSE(std::ifstream(c.path + "/ZORBEL.DB").good());
    EXPECT_FALSE(std::ifstream(c.path + "/ZORBEL.HSH").good());

    auto [output, code] = run_tool(c.path, {"import", "zorbel", root.path + "/coll", root.path + "/pack.zip"});
    EXPECT_EQ(code, 1) << output;  // one image could not be read
    EXPECT_NE(output.find("coll/DAMAGED.img: cannot be read"), std::string::npos) << output;
    EXPECT_NE(output.find("coll/UTIL/copy.img: already in the catalogue as disk 5 tray 1"), std::string::npos)
        << output;
    EXPECT_NE(output.find("11 images: 9 stored, 1 already in the catalogue, 1 not readable"), std::string::npos)
        << output;
    std::ifstream log(c.path + "/ZORBEL.LOG");
    std::string log_text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(log_text.find("DAMAGED.img: cannot be read"), std::string::npos);

    const std::vector<Record> records = dumped(c.path);
    EXPECT_EQ(labels_of(records), sound);
    std::map<std::string, Record> by_label;
    for (const Record& h : headers(records)) by_label[h.at("volumeid")] = h;
    // Numbering in name order (folders among the files), tray, title, category and subject, and the comment.
    const std::vector<std::vector<std::string>> want = {
        {"A160", "4", "7", "A160", "GAMES", "", "coll/GAMES/7/A160.img"},
        {"B360", "5", "1", "B360", "GAMES", "", "coll/GAMES/B360.img"},
        {"C720", "7", "1", "C720", "UTIL", "", "coll/UTIL/C720.ima"},
        {"GGZ", "6", "1", "GGZ", "", "", "coll/GGZ.img.gz"},
        {"H2", "9", "1", "H2", "zipped", "", "pack.zip/zipped/H2.img"},
    };
    for (const auto& w : want) {
        const Record& h = by_label[w[0]];
        EXPECT_EQ(std::vector<std::string>({h.at("volumeid"), h.at("diskno"), h.at("disktray"), h.at("disktitle"),
                                            h.at("disk_cat"), h.at("disk_sub"), h.at("comment1")}),
                  w);
    }
    // Every root entry of each image, as mtools lists its raw form.
    for (const auto& [label, raw] : std::map<std::string, std::string>{{"C720", root.path + "/coll/UTIL/C720.ima"},
                                                                       {"ETD0", root.path + "/ETD0.raw"},
                                                                       {"H1", root.path + "/zipped/H1.img"}}) {
        std::set<std::string> listed, got;
        std::istringstream names(fat_sh("mdir -a -b -i '" + raw + "' ::/"));
        for (std::string name; std::getline(names, name);)
            if (name.rfind("::/", 0) == 0)
                listed.insert(name.substr(3, name.back() == '/' ? name.size() - 4 : std::string::npos));
        const Record& h = by_label[label];
        for (const Record& r : records)
            if (r.at("diskno") == h.at("diskno") && r.at("disktray") == h.at("disktray") && r.at("rec_type") == "R" &&
                r.at("type") != "V")
                got.insert(r.at("filename"));
        EXPECT_EQ(got, listed) << label;
        EXPECT_EQ(h.at("no_files") + "/" + h.at("no_dir"), "2/1") << label;
    }
    const std::string first_check = checked(c.path);
    EXPECT_NE(first_check.find("9 image hashes"), std::string::npos) << first_check;
    // The deep index holds each diskette as the form stores it: a file of
    // an image inside the ZIP is found, and both files agree.
    EXPECT_EQ(deep_report(c.path), "deep index: 9 diskettes");
    auto [found, found_code] = run_tool(c.path, {"find", "zorbel", "H2.BIN"});
    EXPECT_EQ(found_code, 0) << found;
    EXPECT_EQ(found.rfind("9\t1\tA:\\H2.BIN\t500\t", 0), 0u) << found;

    auto [again, again_code] = run_tool(c.path, {"import", "zorbel", root.path + "/coll", root.path + "/pack.zip"});
    EXPECT_NE(again.find("11 images: 0 stored, 10 already in the catalogue, 1 not readable"), std::string::npos)
        << again;
    EXPECT_EQ(dumped(c.path).size(), records.size());
    // --again takes them all once more, numbered on.
    auto [forced, forced_code] =
        run_tool(c.path, {"import", "zorbel", root.path + "/zipped", "--again", "--tray", "9"});
    EXPECT_EQ(forced_code, 0) << forced;
    EXPECT_EQ(headers(dumped(c.path)).size(), 11u);
    EXPECT_EQ(deep_report(c.path), "deep index: 11 diskettes");
}

// Killed before the nth write of a run (spread over the whole run), then
// run again: every sound image is in the catalogue once, the catalogue and
// its hash file check clean.
TEST(Import_KilledBeforeAWriteThenRunAgain_EachImageOnce, CheckClean) {
    TempDir root;
    std::set<std::string> sound;
    make_collection(root.path, &sound);
    const std::vector<std::string> paths = {root.path + "/coll", root.path + "/pack.zip"};
    ImportOptions options;
    options.paths = paths;
    const auto child_run = [&](const std::string& c_root, long nth) {
        return import_in_child(c_root, options, nth, static_cast<long>(sound.size()));
    };
    long writes = 0;
    {
        TempDir c;
        ASSERT_EQ(child_run(c.path, 0), 0);
        std::ifstream(c.path + "/writes") >> writes;
        ASSERT_GT(writes, 50);
    }
    std::set<long> points;
    for (long i = 0; i < 16; ++i) points.insert(1 + i * (writes - 1) / 15);
    if (std::getenv("ZORBEL_LONG") != nullptr)
        for (long nth = 1; nth <= writes; ++nth) points.insert(nth);
    for (const long nth : points) {
        SCOPED_TRACE("killed before write " + std::to_string(nth) + " of " + std::to_string(writes));
        TempDir c;
        const int status = child_run(c.path, nth);
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        std::vector<std::string> args = {"import", "zorbel"};
        args.insert(args.end(), paths.begin(), paths.end());
        auto [output, code] = run_tool(c.path, args);
        EXPECT_EQ(code, 1) << output;  // the damaged image
        EXPECT_EQ(deep_report(c.path), "deep index: " + std::to_string(sound.size()) + " diskettes");
        const std::vector<Record> records = dumped(c.path);
        std::multiset<std::string> labels;
        for (const Record& h : headers(records)) labels.insert(h.at("volumeid"));
        EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()), sound);
        EXPECT_EQ(labels.size(), sound.size());
        // No file record without its header.
        std::set<std::string> disks;
        for (const Record& h : headers(records)) disks.insert(h.at("diskno") + "/" + h.at("disktray"));
        for (const Record& r : records)
            EXPECT_TRUE(disks.count(r.at("diskno") + "/" + r.at("disktray"))) << r.at("filename");
    }
    std::printf("killed before %zu of the %ld writes of the run, each then run again\n", points.size(), writes);
}

// The run's own pool (as large as memory allows, the deep index held open
// for the run) against the program's 22 buffers, where each record's index
// pages are read and written again: the same files, byte for byte, after a
// first run and after a second one adding to the trees it left; the pool
// has its size back after each run.
TEST(Import_LargePoolAgainstProgramPool_SameFiles, ByteForByte) {
    TempDir root, large, small;
    fat_sh("mkdir -p '" + root.path + "/FIRST/3' '" + root.path + "/SECOND'");
    const std::vector<std::pair<std::string, int>> images = {
        {"FIRST/3/A", 160}, {"FIRST/3/B", 720}, {"FIRST/C", 360}, {"SECOND/D", 1440}, {"SECOND/E", 360}};
    for (const auto& [name, kb] : images)
        make_raw(root.path + "/" + name + ".img", kb, name.substr(name.size() - 1) + "DISK");
    for (const auto& [folder, stored] : std::vector<std::pair<std::string, long>>{{"FIRST", 3}, {"SECOND", 2}}) {
        ImportOptions options;
        options.paths = {root.path + "/" + folder};
        ASSERT_EQ(import_in_child(large.path, options, 0, stored), 0) << folder;
        options.buffers = CATALOG_BUFFER_COUNT;
        ASSERT_EQ(import_in_child(small.path, options, 0, stored), 0) << folder;
        for (const char* file : {"ZORBEL.DB", "ZORBEL.IDX", "ZORBEL~.DB", "ZORBEL~.IDX", "ZORBEL.HSH"}) {
            const std::string bytes = file_bytes(large.path + "/" + file);
            EXPECT_FALSE(bytes.empty()) << file;
            EXPECT_TRUE(bytes == file_bytes(small.path + "/" + file)) << folder << ": " << file;
        }
    }
    EXPECT_NE(checked(large.path).find("5 image hashes"), std::string::npos) << checked(large.path);
    EXPECT_EQ(deep_report(large.path), "deep index: 5 diskettes");
}

// "Import a Collection" from the main menu: a folder of two images and a
// damaged one, the tray taken from the folder; the counts in the
// progress window and the log named; both diskettes and their deep records
// stored.  Esc at the path goes back to the menu.
TEST(Import_MainMenuItem_FolderOfImages, StoredWithDeepRecords) {
    TempDir root;
    fat_sh("mkdir -p '" + root.path + "/COLL/3'");
    make_raw(root.path + "/COLL/3/ONE.img", 160, "ONE");
    make_raw(root.path + "/COLL/3/TWO.img", 360, "TWO");
    fat_sh("printf junk > '" + root.path + "/COLL/3/BAD.img'");

    Script s;
    s.key(KEY_WORD_ENTER);
    s.check([] {
        if (catalog_create(NAME) != 0) e2e_fail("create");
    });
    s.key(ch('m'));
    expect(s, "Import from:");
    s.key(KEY_WORD_ESC);
    s.key(ch('m'));
    s.type(root.path + "/COLL").key(KEY_WORD_ENTER);
    expect(s, "Import: First 'DISK NUMBER' (blank: after the last)");
    s.type("20").key(KEY_WORD_ENTER);
    for (int blank = 0; blank < 3; ++blank) s.key(KEY_WORD_ENTER);  // tray, category, subject
    expect(s, "Import: Catalog images already on file AGAIN? <Y/N>");
    s.type("n").key(KEY_WORD_ENTER);
    s.wait_for_screen("3 images: 2 stored,");
    expect(s, "0 already in the catalogue,");
    expect(s, "1 not readable");
    expect(s, "Not stored: see ");
    expect(s, "ZORBEL.LOG ... Press any key");
    s.key(KEY_WORD_ENTER);
    s.expect_screen_contains("QUIT to DOS");
    s.key(ch('Q'));
    const E2eResult r = e2e_run(E2eSetup{}, s);
    ASSERT_EQ(r.exit_code, 0) << (r.failures.empty() ? r.final_screen : r.failures[0]);

    std::map<std::string, Record> by_label;
    for (const Record& h : headers(dumped(r.c_root))) by_label[h.at("volumeid")] = h;
    ASSERT_EQ(by_label.size(), 2u);
    EXPECT_EQ(
        by_label["ONE"].at("diskno") + "/" + by_label["ONE"].at("disktray") + "/" + by_label["ONE"].at("disk_cat"),
        "20/3/");
    EXPECT_EQ(by_label["TWO"].at("diskno"), "21");
    EXPECT_EQ(deep_report(r.c_root), "deep index: 2 diskettes");
    auto [found, found_code] = run_tool(r.c_root, {"find", "zorbel", "TWO.BIN"});
    EXPECT_EQ(found.rfind("21\t3\tA:\\TWO.BIN\t500\t", 0), 0u) << found;
}
