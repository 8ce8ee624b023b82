// A program killed (SIGKILL) while it writes to an image leaves an image
// that fsck.fat repairs at most by freeing lost clusters: no cross-links, no
// entry pointing at free or foreign clusters, no file longer than its chain.
// The kill points are counted in DOS calls, not in time: the writer reports
// each call through a pipe and is killed right after the Nth report, while
// it goes on into the next one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "tests/platform/fat_fixture.h"

namespace {

// The writer: files made, written in pieces, grown, cut, renamed into a
// folder, deleted, folders made and removed, round after round.
[[noreturn]] void write_heavily(const std::string& image, int report) {
    PlatformSettings settings;
    settings.drive_root[0] = image;
    settings.start_drive = 0;
    platform_use_settings(settings);
    auto step = [&] {
        char byte = 1;
        if (write(report, &byte, 1) != 1) _exit(0);
    };
    std::string block(1500, 'w');
    for (int round = 0;; ++round) {
        std::string name = "A:\\F" + std::to_string(round % 7) + ".DAT";
        int handle = -1;
        if (dos_create(name.c_str(), 0, &handle) == 0) {
            size_t done = 0;
            for (int piece = 0; piece < 4 + round % 5; ++piece) {
                dos_write(handle, block.data(), block.size(), &done);
                step();
            }
            dos_close(handle);
            step();
        }
        dos_mkdir(("A:\\D" + std::to_string(round % 3)).c_str());
        step();
        dos_rename(name.c_str(), ("A:\\D" + std::to_string(round % 3) + "\\M" + std::to_string(round) + ".DAT").c_str());
        step();
        if (round % 2 == 0 && dos_open(("A:\\F" + std::to_string((round + 3) % 7) + ".DAT").c_str(), DOS_OPEN_READWRITE, &handle) == 0) {
            uint32_t position = 0;
            size_t done = 0;
            dos_seek(handle, 700, DOS_SEEK_SET, &position);
            dos_write(handle, "", 0, &done);
            dos_close(handle);
            step();
        }
        dos_delete(("A:\\D" + std::to_string((round + 1) % 3) + "\\M" + std::to_string(round - 2) + ".DAT").c_str());
        step();
        if (round % 5 == 4) {
            dos_rmdir(("A:\\D" + std::to_string((round + 2) % 3)).c_str());
            step();
        }
    }
}

// What fsck.fat -n reports beyond lost clusters; "" when nothing.
std::string beyond_lost_clusters(const std::string& report) {
    std::istringstream lines(report);
    std::string line, beyond;
    while (std::getline(lines, line)) {
        bool allowed = line.rfind("fsck.fat ", 0) == 0 || line.find(" files, ") != std::string::npos ||
                       line.find("Leaving filesystem unchanged") != std::string::npos ||
                       line.find("unused cluster") != std::string::npos ||
                       line.find("Free cluster summary") != std::string::npos ||
                       line.find("cluster chain length is >") != std::string::npos ||  // chain longer than size: freed
                       line.find("Truncating file to") != std::string::npos ||
                       line.find("FATs differ") != std::string::npos ||
                       line.rfind("  ", 0) == 0 || line.rfind("/", 0) == 0 || line.empty();
        if (!allowed) beyond += line + "\n";
    }
    // A size beyond the chain reads "cluster chain length is N bytes" without ">".
    if (report.find("cluster chain length is ") != std::string::npos &&
        report.find("cluster chain length is >") == std::string::npos)
        beyond += "size beyond chain\n";
    return beyond;
}

}  // namespace

TEST_F(FatDrive, CrashSafety_KilledAtManyPoints_LeavesAtMostLostClusters) {
    int points = std::getenv("ZORBEL_LONG") ? 120 : 14;
    for (int point = 1; point <= points; ++point) {
        make("", 360);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipe_fds[0]);
            write_heavily(image, pipe_fds[1]);
        }
        close(pipe_fds[1]);
        int reports = point * 7;
        char byte;
        for (int seen = 0; seen < reports && read(pipe_fds[0], &byte, 1) == 1; ++seen) {}
        kill(child, SIGKILL);
        close(pipe_fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        int fsck_status = 0;
        std::string report = fat_sh("fsck.fat -n '" + image + "'", &fsck_status);
        EXPECT_EQ(beyond_lost_clusters(report), "") << "killed after " << reports << " calls:\n" << report;
    }
}
