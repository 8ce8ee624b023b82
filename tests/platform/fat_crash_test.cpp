// A program killed (SIGKILL) while it writes to an image leaves an image
// that fsck.fat repairs at most by freeing lost clusters: no cross-links, no
// entry pointing at free or foreign clusters, no file longer than its chain.
// The kill points are counted in DOS calls, not in time: the writer reports
// each call through a pipe and is killed right after the Nth report, while
// it goes on into the next one.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
        dos_rename(name.c_str(),
                   ("A:\\D" + std::to_string(round % 3) + "\\M" + std::to_string(round) + ".DAT").c_str());
        step();
        if (round % 2 == 0 &&
            dos_open(("A:\\F" + std::to_string((round + 3) % 7) + ".DAT").c_str(), DOS_OPEN_READWRITE, &handle) == 0) {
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
                       line.find("FATs differ") != std::string::npos || line.rfind("  ", 0) == 0 ||
                       line.rfind("/", 0) == 0 || line.empty();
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

namespace {

// One operation of a scripted run: what it does through DOS, and what the
// files hold once it has returned.
using FileState = std::map<std::string, std::string>;
struct Operation {
    const char* what;
    std::function<int()> run;
    std::function<void(FileState&)> model;
    // Frees clusters named by an entry in a sub-directory: the entry goes
    // first and the freeing after it, so a kill between leaves them lost.
    bool frees_in_folder = false;
};

std::string pattern(size_t bytes, char seed) {
    std::string text(bytes, ' ');
    for (size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>('A' + (seed + i) % 26);
    return text;
}

int write_file(const std::string& path, const std::string& text, bool append = false) {
    int handle = -1;
    int error = append ? dos_open(path.c_str(), DOS_OPEN_READWRITE, &handle) : dos_create(path.c_str(), 0, &handle);
    if (error) return error;
    uint32_t position = 0;
    if (append) dos_seek(handle, 0, DOS_SEEK_END, &position);
    // In pieces, as COPY writes: each one a write to the medium of its own.
    for (size_t at = 0; at < text.size() && error == 0; at += 1024) {
        size_t done = 0;
        error = dos_write(handle, text.data() + at, std::min<size_t>(1024, text.size() - at), &done);
    }
    int closed = dos_close(handle);
    return error ? error : closed;
}

int cut_file(const std::string& path, uint32_t size) {
    int handle = -1;
    int error = dos_open(path.c_str(), DOS_OPEN_READWRITE, &handle);
    if (error) return error;
    uint32_t position = 0;
    size_t done = 0;
    dos_seek(handle, static_cast<int32_t>(size), DOS_SEEK_SET, &position);
    error = dos_write(handle, "", 0, &done);
    int closed = dos_close(handle);
    return error ? error : closed;
}

// Copies, overwrites larger and smaller, appends, cuts, folders made and
// removed, moves, renames and deletes; in the root only, or in folders too.
std::vector<Operation> operations(bool root_only) {
    std::string sub = root_only ? "A:\\" : "A:\\SUB\\";
    std::string m = root_only ? "/" : "/SUB/";
    std::vector<Operation> ops = {
        {"copy a new file", [] { return write_file("A:\\NEW1.DAT", pattern(5000, 'a')); },
         [](FileState& s) { s["/NEW1.DAT"] = pattern(5000, 'a'); }},
        {"overwrite with more", [] { return write_file("A:\\OLD.TXT", pattern(4500, 'b')); },
         [](FileState& s) { s["/OLD.TXT"] = pattern(4500, 'b'); }},
        {"overwrite with less", [] { return write_file("A:\\KEEP.TXT", pattern(100, 'c')); },
         [](FileState& s) { s["/KEEP.TXT"] = pattern(100, 'c'); }},
        {"append", [sub] { return write_file(sub + "IN.TXT", pattern(1500, 'd'), true); },
         [m](FileState& s) { s[m + "IN.TXT"] += pattern(1500, 'd'); }},
        {"cut", [] { return cut_file("A:\\NEW1.DAT", 1000); }, [](FileState& s) { s["/NEW1.DAT"].resize(1000); }},
        {"make a folder", [sub] { return dos_mkdir((sub + "DEEP").c_str()); }, [](FileState&) {}},
        {"delete", [] { return dos_delete("A:\\OLD.TXT"); }, [](FileState& s) { s.erase("/OLD.TXT"); }},
        {"rename", [] { return dos_rename("A:\\KEEP.TXT", "A:\\KEPT.TXT"); },
         [](FileState& s) {
             s["/KEPT.TXT"] = s["/KEEP.TXT"];
             s.erase("/KEEP.TXT");
         }},
    };
    if (!root_only) {
        ops.push_back({"copy into the new folder",
                       [sub] { return write_file(sub + "DEEP\\NEW2.DAT", pattern(3000, 'e')); },
                       [m](FileState& s) { s[m + "DEEP/NEW2.DAT"] = pattern(3000, 'e'); }});
        ops.push_back({"delete in the new folder", [sub] { return dos_delete((sub + "DEEP\\NEW2.DAT").c_str()); },
                       [m](FileState& s) { s.erase(m + "DEEP/NEW2.DAT"); }, true});
    }
    ops.push_back(
        {"remove the folder", [sub] { return dos_rmdir((sub + "DEEP").c_str()); }, [](FileState&) {}, !root_only});
    if (root_only) return ops;
    ops.push_back({"move into a folder", [] { return dos_rename("A:\\NEW1.DAT", "A:\\SUB\\NEW1.DAT"); },
                   [](FileState& s) {
                       s["/SUB/NEW1.DAT"] = s["/NEW1.DAT"];
                       s.erase("/NEW1.DAT");
                   }});
    // FULL's one cluster holds no free slot: the next entry grows it.
    ops.push_back({"copy into a full folder", [] { return write_file("A:\\FULL\\GROWN.DAT", pattern(2500, 'g')); },
                   [](FileState& s) { s["/FULL/GROWN.DAT"] = pattern(2500, 'g'); }});
    ops.push_back({"move between folders", [] { return dos_rename("A:\\SUB\\NEW1.DAT", "A:\\FULL\\NEW1.DAT"); },
                   [](FileState& s) {
                       s["/FULL/NEW1.DAT"] = s["/SUB/NEW1.DAT"];
                       s.erase("/SUB/NEW1.DAT");
                   }});
    ops.push_back({"overwrite in a folder with less", [] { return write_file("A:\\SUB\\IN.TXT", pattern(600, 'h')); },
                   [](FileState& s) { s["/SUB/IN.TXT"] = pattern(600, 'h'); }, true});
    ops.push_back({"delete in a folder", [] { return dos_delete("A:\\FULL\\F3.DAT"); },
                   [](FileState& s) { s.erase("/FULL/F3.DAT"); }, true});
    ops.push_back({"make a folder in a folder", [] { return dos_mkdir("A:\\FULL\\INNER"); }, [](FileState&) {}});
    ops.push_back(
        {"remove a folder in a folder", [] { return dos_rmdir("A:\\FULL\\INNER"); }, [](FileState&) {}, true});
    return ops;
}

// Runs the operations on the image, reporting each one's return through
// report; with kill_at, the process dies at that write to the medium.
[[noreturn]] void run_operations(const std::string& image, bool root_only, int kill_at, int report) {
    PlatformSettings settings;
    settings.drive_root[0] = image;
    platform_use_settings(settings);
    if (kill_at > 0) fault_arm_kill(FAULT_MEDIUM_WRITE, kill_at);
    for (const Operation& op : operations(root_only)) {
        int error = op.run();
        char byte = static_cast<char>(error == 0 ? 1 : 2);
        if (write(report, &byte, 1) != 1) _exit(3);
    }
    _exit(0);
}

}  // namespace

// Killed at each write to the medium in turn, in the root and in
// sub-directories (one grown by a cluster on the way): fsck.fat finds the
// image clean, and the files are as before the operation under way or as
// after it (a file is whole or not there).  The one exception: clusters an
// entry in a sub-directory gave up are freed in a write after the entry's,
// so a kill between leaves them lost, never more.
TEST_F(FatDrive, CrashSafety_KilledAtEachMediumWrite_OldStateOrNewState) {
    bool long_run = std::getenv("ZORBEL_LONG") != nullptr;
    struct Case {
        const char* what;
        std::string mkfs;
        int kilobytes;
        bool root_only;
    } cases[] = {
        {"FAT12 root", "-F 12", 1440, true},
        {"FAT16 root", "-F 16 -s 1", 8192, true},
        {"FAT12 folders", "-F 12", 1440, false},
        {"FAT16 folders", "-F 16 -s 1", 8192, false},
    };
    int points = 0, lost_clusters = 0;
    for (const Case& k : cases) {
        std::ofstream(dir.path + "/o") << pattern(3000, 'o');
        std::ofstream(dir.path + "/k") << pattern(700, 'k');
        std::ofstream(dir.path + "/i") << pattern(2000, 'i');
        std::ofstream(dir.path + "/f") << pattern(100, 'f');
        // FULL: as many files as one 512-byte cluster holds next to "." and "..".
        make(k.mkfs, k.kilobytes,
             "mcopy -i \"$IMG\" o ::/OLD.TXT; mcopy -i \"$IMG\" k ::/KEEP.TXT;"
             "mmd -i \"$IMG\" ::/SUB; mcopy -i \"$IMG\" i ::/SUB/IN.TXT; mcopy -i \"$IMG\" i ::/IN.TXT;"
             "mmd -i \"$IMG\" ::/FULL; for n in $(seq 1 14); do mcopy -i \"$IMG\" f ::/FULL/F$n.DAT; done;"
             "cp \"$IMG\" clean.img");
        std::vector<FileState> states(1);
        states[0] = {{"/OLD.TXT", pattern(3000, 'o')},
                     {"/KEEP.TXT", pattern(700, 'k')},
                     {"/SUB/IN.TXT", pattern(2000, 'i')},
                     {"/IN.TXT", pattern(2000, 'i')}};
        for (int n = 1; n <= 14; ++n) states[0]["/FULL/F" + std::to_string(n) + ".DAT"] = pattern(100, 'f');
        for (const Operation& op : operations(k.root_only)) {
            states.push_back(states.back());
            op.model(states.back());
        }
        // Every write in a long run, every third one else.
        int step = long_run ? 1 : 3;
        for (int kill_at = 1 + points % step;; kill_at += step) {
            std::filesystem::copy_file(dir.path + "/clean.img", image,
                                       std::filesystem::copy_options::overwrite_existing);
            int pipe_fds[2];
            ASSERT_EQ(pipe(pipe_fds), 0);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(pipe_fds[0]);
                run_operations(image, k.root_only, kill_at, pipe_fds[1]);
            }
            close(pipe_fds[1]);
            std::string returned;
            char byte;
            while (read(pipe_fds[0], &byte, 1) == 1) returned += byte;
            close(pipe_fds[0]);
            int status = 0;
            waitpid(child, &status, 0);
            ASSERT_EQ(returned.find('\2'), std::string::npos) << k.what << ": an operation failed before the kill";
            bool finished = WIFEXITED(status);
            if (finished) {
                ASSERT_EQ(WEXITSTATUS(status), 0);
                ASSERT_EQ(returned.size(), states.size() - 1) << k.what;
            }
            ++points;
            size_t done = returned.size();
            std::string where =
                std::string(k.what) + ", killed at medium write " + std::to_string(kill_at) +
                (done < states.size() - 1 ? std::string(" during \"") + operations(k.root_only)[done].what + "\"" : "");
            int fsck_status = 0;
            std::string report = fat_sh("fsck.fat -n '" + image + "'", &fsck_status);
            if (fsck_status != 0) {
                ++lost_clusters;
                // Only between a sub-directory's entry and the freeing after it.
                EXPECT_TRUE(done < states.size() - 1 && operations(k.root_only)[done].frees_in_folder) << where << ":\n"
                                                                                                       << report;
                EXPECT_EQ(beyond_lost_clusters(report), "") << where << ":\n" << report;
            } else {
                mount();
                FileState actual;
                for (const FileState* state : {&states[done], &states[std::min(done + 1, states.size() - 1)]})
                    for (const auto& [path, text] : *state) {
                        std::string dos = "A:" + path;
                        std::replace(dos.begin(), dos.end(), '/', '\\');
                        std::string got = get(dos.c_str());
                        if (got != "<error 2>" && got != "<error 3>") actual[path] = got;
                    }
                release();
                bool as_before = actual == states[done];
                bool as_after = done + 1 < states.size() && actual == states[done + 1];
                EXPECT_TRUE(as_before || as_after) << where;
            }
            if (finished) break;
        }
    }
    std::printf("kill points: %d, lost clusters left at %d (all freeing in sub-directories)\n", points, lost_clusters);
}
