// "Catalog a Diskette" on FAT diskette images: a 1.44 MB image catalogued in
// detail and checked record by record against mtools' own listing of it, a
// changer of three images catalogued one after another with Ctrl-F4, and
// diskettes that cannot be read (no medium, a damaged image) put to the
// critical-error handler.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/platform.h"

#include "tests/e2e/cataloging_script.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace cataloging_e2e;

// A 1.44 MB image labelled MYDISK: files of every attribute and of dates on
// both sides of 2000 and of noon, an empty file, one of several clusters,
// and the sub-directory WORK with a file of its own.
std::string make_image(const std::string& folder) {
    const std::string image = folder + "/disk.img";
    fat_sh("export TZ=UTC; cd '" + folder +
           "'; mkfs.fat -C -F 12 disk.img 1440 >/dev/null; mlabel -i disk.img ::MYDISK\n"
           "put() { printf %s \"$3\" > f; touch -d \"$2\" f; mcopy -m -i disk.img f \"::$1\"; }\n"
           "put README.TXT '1990-05-03 10:15' \"$(head -c 100 /dev/zero | tr '\\0' r)\"\n"
           "put SYSTEM.SYS '1991-02-28 00:15' system-file-bytes\n"
           "put HIDDEN.DAT '1999-12-31 23:59' hidden\n"
           "put READONLY.TXT '2000-01-01 12:30' read-only\n"
           "put BIG.BIN '1987-06-14 09:05' \"$(head -c 5000 /dev/zero | tr '\\0' b)\"\n"
           "put EMPTY '1995-07-04 18:00' ''\n"
           "mmd -i disk.img ::WORK; put WORK/INNER.TXT '1992-01-01 08:00' inner\n"
           "mattrib -i disk.img +r +h +s -a ::SYSTEM.SYS; mattrib -i disk.img +h ::HIDDEN.DAT;"
           " mattrib -i disk.img +r -a ::READONLY.TXT; rm f");
    return image;
}

// mtools' listing of the root: one record per entry as the catalogue would
// hold it, and the header's label, counts and free space.
struct Listing {
    std::vector<Record> entries;
    std::string label, free_bytes;
    int files = 0, dirs = 0;
    long used = 0;
};

std::string date_text(int year, int month, int day) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", month, day, year % 100);
    return text;
}

std::string time_text(int hour, int minute) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d %cm", hour % 12, minute, hour > 11 ? 'p' : 'a');
    return text;
}

Listing mtools_listing(const std::string& image) {
    Listing listing;
    const std::string dir = fat_sh("mdir -a -i '" + image + "' ::/");
    const std::string attributes = fat_sh("mattrib -i '" + image + "' '::/*'");
    std::smatch m;
    if (std::regex_search(dir, m, std::regex("Volume in drive : is (.*\\S)"))) listing.label = m[1];
    if (std::regex_search(dir, m, std::regex("([0-9 ]+) bytes free"))) {
        for (char c : std::string(m[1]))
            if (c != ' ') listing.free_bytes += c;
    }
    const std::regex line("^(.{8}) (.{3}) +(<DIR>|[0-9]+) +(\\d{4})-(\\d\\d)-(\\d\\d) +(\\d?\\d):(\\d\\d)");
    std::istringstream in(dir);
    for (std::string text; std::getline(in, text);) {
        if (!std::regex_search(text, m, line)) continue;
        auto trim = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
        const std::string ext = trim(m[2]);
        Record r;
        r["filename"] = trim(m[1]) + (ext.empty() ? "" : "." + ext);
        r["size"] = m[3];
        r["type"] = m[3] == "<DIR>" ? "D" : "F";
        r["date"] = date_text(std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]));
        r["time"] = time_text(std::stoi(m[7]), std::stoi(m[8]));
        // mattrib's line for the entry: "  A  SHR     ::/NAME"
        std::smatch a;
        const std::regex flags("(?:^|\\n)([ ASHR]*)::/" + std::regex_replace(r["filename"], std::regex("\\."), "\\.") +
                               "\\n");
        const std::string letters = std::regex_search(attributes, a, flags) ? std::string(a[1]) : "";
        for (auto [letter, field] : {std::pair{'R', "read"}, {'H', "hidden"}, {'S', "system"}, {'A', "archive"}})
            r[field] = letters.find(letter) != std::string::npos ? "*" : "";
        if (r["type"] == "D") {
            ++listing.dirs;
        } else {
            ++listing.files;
            listing.used += std::stol(r["size"]);
        }
        listing.entries.push_back(r);
    }
    return listing;
}

std::string field_list(const Record& r) {
    std::string text;
    for (const char* f : {"filename", "type", "size", "date", "time", "read", "hidden", "system", "archive"})
        text += std::string(f) + "=" + r.at(f) + " ";
    return text;
}

}  // namespace

TEST(CatalogingImage_Detail144_EveryRecordAsMtoolsListsIt, HeaderCountsAndLabel) {
    TempDir folder;
    const std::string image = make_image(folder.path);
    const Listing listing = mtools_listing(image);
    ASSERT_EQ(listing.entries.size(), 7u) << fat_sh("mdir -a -i '" + image + "' ::/");
    E2eSetup setup;
    setup.drive_root[0] = image;
    Script s = started();
    fill_form(s, {"1", "4", "IMAGE", "", "", ""});
    read_diskette(s);
    expect(s, "Volume Label:MYDISK");
    detail_without_comments(s);
    leave(s);
    const E2eResult r = e2e_run(setup, s);
    EXPECT_EQ(r.exit_code, 0);

    const std::vector<Record> records = dumped(r.c_root);
    // One header, the label and one record per entry mtools lists.
    ASSERT_EQ(records.size(), 2 + listing.entries.size());
    const Record& header = records[0];
    EXPECT_EQ(header.at("header") + header.at("rec_type"), "HD");
    EXPECT_EQ(header.at("volumeid"), listing.label);
    EXPECT_EQ(header.at("no_files"), std::to_string(listing.files));
    EXPECT_EQ(header.at("no_dir"), std::to_string(listing.dirs));
    EXPECT_EQ(header.at("used"), std::to_string(listing.used));
    EXPECT_EQ(header.at("avail"), listing.free_bytes);
    const Record* label = find(records, "MYDISK");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->at("type") + label->at("size"), "V<VOLID>");
    for (const Record& want : listing.entries) {
        const Record* got = find(records, want.at("filename"));
        ASSERT_NE(got, nullptr) << want.at("filename");
        EXPECT_EQ(field_list(*got), field_list(want));
        EXPECT_EQ(got->at("diskno") + "|" + got->at("disktray") + "|" + got->at("header") + got->at("rec_type"),
                  "1|4|R");
    }
    EXPECT_EQ(checked(r.c_root).rfind("9 records, 0 holes", 0), 0u);
}

// Ctrl-F4 at the form, then at the insert prompt: each diskette of the
// changer gets the next disk number and its own label and files.
TEST(CatalogingImage_ChangerOfThree_CtrlF4BetweenDiskettes, NumbersNToNPlus2OwnLabels) {
    TempDir disks;
    for (int n = 1; n <= 3; ++n) {
        const std::string d = std::to_string(n);
        fat_sh("cd '" + disks.path + "'; mkfs.fat -C -n DISK" + d + " d" + d + ".img 360 >/dev/null; echo " + d +
               " > f; mcopy -i d" + d + ".img f ::FILE" + d + ".TXT; rm f");
    }
    E2eSetup setup;
    setup.drive_root[0] = disks.path + "/d*.img";
    Script s = started();
    fill_form(s, {"41", "2", "STACK", "", "", ""});
    read_diskette(s);
    detail_without_comments(s);
    expect(s, "Enter Diskette Label Info");
    s.key(KEY_WORD_CTRL_F4).key(KEY_WORD_F1);
    read_diskette(s);
    detail_without_comments(s);
    s.key(KEY_WORD_F1).key(KEY_WORD_ENTER);
    expect(s, "Insert DISKETTE into Drive A:");
    s.key(KEY_WORD_CTRL_F4).key(KEY_WORD_ENTER);
    s.keys({ch('y'), ch('n')});
    detail_without_comments(s);
    leave(s);
    const E2eResult r = e2e_run(setup, s);
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::string> got;
    for (const Record& x : dumped(r.c_root))
        got.push_back(x.at("diskno") + " " + x.at("header") + x.at("rec_type") + " " + x.at("volumeid") +
                      x.at("filename"));
    const std::vector<std::string> want = {"41 HD DISK1", "41 R DISK1", "41 R FILE1.TXT",
                                           "42 HD DISK2", "42 R DISK2", "42 R FILE2.TXT",
                                           "43 HD DISK3", "43 R DISK3", "43 R FILE3.TXT"};
    EXPECT_EQ(got, want);
}

// Preservation images carry a comment of their own: it is the label
// comment of a diskette whose field was left empty, is not kept for the
// next diskette (which brings its own), and gives way to a typed one.
TEST(CatalogingImage_PreservationImageComments_LabelCommentWhenLeftEmpty, TypedOneWins) {
    TempDir raw, disks;
    const char* kinds[] = {"imd", "tele", "qm"};
    const char* comments[] = {"First box, games", "Second box", "not taken"};
    for (int n = 1; n <= 3; ++n) {
        const std::string d = std::to_string(n);
        fat_sh("cd '" + raw.path + "'; mkfs.fat -C -n DISK" + d + " d" + d + ".img 360 >/dev/null; echo " + d +
               " > f; mcopy -i d" + d + ".img f ::FILE" + d + ".TXT; rm f; dsktrans -itype raw -otype " + kinds[n - 1] +
               " -format ibm360 -comment '" + comments[n - 1] + "' d" + d + ".img '" + disks.path + "/d" + d + "." +
               kinds[n - 1] + "' >/dev/null 2>&1");
    }
    E2eSetup setup;
    setup.drive_root[0] = disks.path + "/d*";
    Script s = started();
    fill_form(s, {"41", "2", "STACK", "", "", ""});
    read_diskette(s);
    detail_without_comments(s);
    expect(s, "Enter Diskette Label Info");
    s.key(KEY_WORD_CTRL_F4).key(KEY_WORD_F1);
    read_diskette(s);
    s.keys({ch('y'), ch('s')});
    s.wait_for_screen("Cataloging of this Diskete has been COMPLETED ...  Press any key");
    s.key(KEY_WORD_ENTER);
    expect(s, "Enter Diskette Label Info");
    s.key(KEY_WORD_CTRL_F4);
    fill_form(s, {"", "", "", "", "", "typed by hand"});
    read_diskette(s);
    detail_without_comments(s);
    leave(s);
    const E2eResult r = e2e_run(setup, s);
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::string> got;
    for (const Record& x : dumped(r.c_root))
        if (x.at("header") == "H") got.push_back(x.at("diskno") + " " + x.at("rec_type") + " " + x.at("comment1"));
    const std::vector<std::string> want = {"41 D First box, games", "42 S Second box", "43 D Typed by hand"};
    EXPECT_EQ(got, want);
}

namespace {

const char NOT_READY[] = "Drive not ready... Please correct, \xB3<A>bort\xB3<R>etry\xB3<I>gnore\xB3";
const char GENERAL_FAILURE[] = "General failure... Please correct,\xB3<A>bort\xB3<R>etry\xB3<I>gnore\xB3";

// Leaves, runs the script, and zorbel-db check finds that many records.
void run_and_check(const E2eSetup& setup, Script& s, int records) {
    leave(s);
    const E2eResult r = e2e_run(setup, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(checked(r.c_root).rfind(std::to_string(records) + " records, 0 holes", 0), 0u);
}

// The status line's count, as the user reads it.
Script& expect_count(Script& s, int records) {
    char text[48];
    std::snprintf(text, sizeof text, "%07d records in database", records);
    return expect(s, text);
}

}  // namespace

// The drive's trouble shows at the reading; R after the diskette is put
// right reads it as if nothing had happened.
TEST(CatalogingImage_Unreadable_RetryAfterItIsPutRight, ReadsAndStores) {
    TempDir folder;
    const std::string good = make_image(folder.path);
    const std::string image = folder.path + "/drive.img";
    const struct {
        const char* what;
        const char* message;
        std::function<void()> spoil, mend;
    } cases[] = {
        {"no medium", NOT_READY, [] { platform_remove_diskette(0, true); }, [] { platform_remove_diskette(0, false); }},
        {"damaged image", GENERAL_FAILURE, [&] { folder.write_file("drive.img", std::string(1474560, '\xF6')); },
         [&] { std::filesystem::copy_file(good, image, std::filesystem::copy_options::overwrite_existing); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::copy_file(good, image, std::filesystem::copy_options::overwrite_existing);
        E2eSetup setup;
        setup.drive_root[0] = image;
        Script s = started();
        fill_form(s, {"2", "1", "", "", "", ""});
        s.key(KEY_WORD_ENTER);
        expect(s, "Insert DISKETTE into Drive A:");
        s.check(c.spoil);
        s.key(KEY_WORD_ENTER);
        expect(s, c.message);
        s.check(c.mend);
        s.key(ch('r'));
        expect(s, "Is this acceptable? .. <Y/N>");
        expect(s, "Volume Label:MYDISK");
        s.keys({ch('y'), ch('n')});
        detail_without_comments(s);
        expect_count(s, 9);
        run_and_check(setup, s, 9);
    }
}

// Ignore at the reading: the diskette is not shown as an empty one, and
// nothing is stored.
TEST(CatalogingImage_NoMediumIgnoredAtTheReading_SaysSoStoresNothing, BackAtTheForm) {
    TempDir folder;
    E2eSetup setup;
    setup.drive_root[0] = make_image(folder.path);
    Script s = started();
    fill_form(s, {"2", "1", "", "", "", ""});
    s.key(KEY_WORD_ENTER);
    s.check([] { platform_remove_diskette(0, true); });
    s.key(KEY_WORD_ENTER);
    // The free space, then the directory: each asks.
    for (int i = 0; i < 2; ++i) {
        expect(s, NOT_READY);
        s.key(ch('i'));
    }
    expect(s, "This diskette cannot be read .. Press any key");
    s.key(KEY_WORD_ENTER);
    expect(s, "Enter Diskette Label Info");
    expect_count(s, 0);
    run_and_check(setup, s, 0);
}

// The diskette taken out between the reading and the detail run: the
// header is stored; Ignore says the diskette was only partly stored, Abort
// ends the program; either way the catalogue holds what the status line
// counted.
TEST(CatalogingImage_MediumGoneInTheDetailRun_IgnoreOrAbort, CatalogHoldsWhatWasCounted) {
    for (const char answer : {'i', 'a'}) {
        SCOPED_TRACE(answer);
        TempDir folder;
        E2eSetup setup;
        setup.drive_root[0] = make_image(folder.path);
        Script s = started();
        fill_form(s, {"2", "1", "", "", "", ""});
        read_diskette(s);
        s.check([] { platform_remove_diskette(0, true); });
        s.keys({ch('y'), ch('d')});
        expect(s, "Do you want to add COMMENTS with each file? <Y/N>");
        s.key(ch('n'));
        expect(s, NOT_READY);
        expect_count(s, 1);
        s.key(ch(answer));
        if (answer == 'i') {
            expect(s, "Cataloging STOPPED: only part of this diskette was stored ... Press any key");
            s.key(KEY_WORD_ENTER);
            expect_count(s, 1);
            leave(s);
        }
        const E2eResult r = e2e_run(setup, s);
        EXPECT_EQ(r.exit_code, answer == 'i' ? 0 : 3);
        if (answer == 'a') {
            EXPECT_NE(r.console.find("Abnormal termination ..."), std::string::npos);
        }
        EXPECT_EQ(checked(r.c_root).rfind("1 records, 0 holes", 0), 0u);
        const std::vector<Record> records = dumped(r.c_root);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].at("header") + records[0].at("rec_type"), "HD");
    }
}
