// Links swapped in while DOS services run: a thread keeps exchanging a file
// (and a folder) of the drive with a link to one outside it, and no service
// ever reads or writes a byte of the outside file, whatever moment the swap
// hits.  ZORBEL_LONG=1 runs many more rounds.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "tests/platform/dos_fixture.h"

using DosBeneath = DosDrives;

namespace {

// Exchanges two host entries, whatever their kinds, over and over until told to stop.
struct Swapper {
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread thread;
    Swapper(const std::string& one, const std::string& other)
        : thread([this, one, other] {
              while (!stop.load()) {
                  if (renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
                  // A short sleep, so that the next swap comes at a moment of
                  // the services' own, even with one processor between them.
                  std::this_thread::sleep_for(std::chrono::microseconds(1));
              }
          }) {}
    ~Swapper() {
        stop = true;
        thread.join();
    }
};

int rounds() { return std::getenv("ZORBEL_LONG") ? 100000 : 800; }

}  // namespace

TEST_F(DosBeneath, SwappedInLinks_ReadsAndWritesNeverLeaveTheRoot) {
    TempDir outside;
    outside.write_file("SECRET.TXT", "SECRET");
    outside.write_file("DIR/FILE.TXT", "SECRET");
    drive_c.write_file("RACE.TXT", "inside");
    drive_c.write_file("DIR/FILE.TXT", "inside");
    ASSERT_EQ(symlink((outside.path + "/SECRET.TXT").c_str(), (drive_c.path + "/.swapfile").c_str()), 0);
    ASSERT_EQ(symlink((outside.path + "/DIR").c_str(), (drive_c.path + "/.swapdir").c_str()), 0);
    Swapper files(drive_c.path + "/RACE.TXT", drive_c.path + "/.swapfile");
    Swapper folders(drive_c.path + "/DIR", drive_c.path + "/.swapdir");
    int read_inside = 0;
    // The rounds go on until both swappers have run many times: how many
    // swaps a round sees depends on the machine's load, not on the code.
    const auto swapped_enough = [&] { return files.swaps.load() > 1000 && folders.swaps.load() > 1000; };
    for (int round = 0; round < rounds() || (!swapped_enough() && round < 100 * rounds()); ++round) {
        for (const char* path : {"C:\\RACE.TXT", "C:\\DIR\\FILE.TXT"}) {
            const std::string text = dos_get(path);
            ASSERT_NE(text, "SECRET") << path << " in round " << round;
            read_inside += text == "inside";
        }
        // Written in place and created anew: never through the link.
        int handle = -1;
        if (dos_open("C:\\RACE.TXT", DOS_OPEN_READWRITE, &handle) == 0) {
            size_t done = 0;
            dos_write(handle, "inside", 6, &done);
            dos_close(handle);
        }
        dos_put("C:\\DIR\\FILE.TXT", "inside");
        uint8_t attributes = 0;
        dos_set_attributes("C:\\RACE.TXT", DOS_ATTR_ARCHIVE);
        dos_get_attributes("C:\\DIR\\FILE.TXT", &attributes);
    }
    EXPECT_GT(files.swaps.load(), 1000);
    EXPECT_GT(folders.swaps.load(), 1000);
    EXPECT_GT(read_inside, 0);
    EXPECT_EQ(outside.read_file("SECRET.TXT"), "SECRET");
    EXPECT_EQ(outside.read_file("DIR/FILE.TXT"), "SECRET");
}

TEST_F(DosBeneath, LinksInsideTheRoot_AreFollowedOnesLeadingOutAreNot) {
    TempDir outside;
    outside.write_file("SECRET.TXT", "SECRET");
    drive_c.write_file("REAL/FILE.TXT", "inside");
    struct Link {
        const char* host_name;
        std::string target;
    };
    const Link links[] = {
        {"ABS", drive_c.path + "/REAL"},  // absolute, inside
        {"REL", "REAL/../REAL"},          // relative, inside
        {"CHAIN", "ABS"},                 // a link to a link
        {"OUT", outside.path},            // absolute, outside
        {"UPOUT", "REAL/../.."},          // relative, above the root
        {"LOOP", "LOOP"},                 // never ends
    };
    for (const Link& link : links)
        ASSERT_EQ(symlink(link.target.c_str(), (drive_c.path + "/" + link.host_name).c_str()), 0) << link.host_name;
    for (const char* path : {"C:\\ABS\\FILE.TXT", "C:\\REL\\FILE.TXT", "C:\\CHAIN\\FILE.TXT"})
        EXPECT_EQ(dos_get(path), "inside") << path;
    const std::string escape = "C:\\UPOUT\\" + std::filesystem::path(outside.path).filename().string() + "\\SECRET.TXT";
    for (const std::string& path : {std::string("C:\\OUT\\SECRET.TXT"), escape, std::string("C:\\LOOP\\X")})
        EXPECT_EQ(dos_get(path.c_str()), "<error 3>") << path;
    EXPECT_EQ(dos_put("C:\\CHAIN\\NEW.TXT", "made"), 0);
    EXPECT_EQ(drive_c.read_file("REAL/NEW.TXT"), "made");
}
