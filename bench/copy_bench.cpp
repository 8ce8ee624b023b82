// COPY of many small files with zorcmd, onto a FAT16 image and into a folder
// drive, against mcopy and cp of the same files in the same run:
//   make bench   (or: build/copy_bench [files], default 5000)
// Each figure is the wall time of one whole process, the median of three.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/timing.h"

namespace {

int run(const std::string& command) {
    std::fflush(stdout);
    return std::system(command.c_str());
}

// Median wall time of a command run three times after its set-up each time (-1 when it fails).
double seconds_of(const std::string& setup, const std::string& command) {
    std::vector<double> times;
    for (int round = 0; round < 3; ++round) {
        if (run(setup + " >/dev/null 2>&1") != 0) return -1;
        double start = now();
        if (run(command + " >/dev/null 2>&1") != 0) return -1;
        times.push_back(now() - start);
    }
    return median(times);
}

}  // namespace

int main(int argc, char** argv) {
    int files = argc > 1 ? std::atoi(argv[1]) : 5000;
    char pattern[] = "/tmp/zorbel-copy-bench-XXXXXX";
    std::string dir = mkdtemp(pattern);
    char self_path[PATH_MAX] = {};
    std::string self = realpath(argv[0], self_path) ? self_path : argv[0];
    std::string zorcmd = self.substr(0, self.rfind('/') + 1) + "zorcmd";
    // Files of 1-4 KB; a 64 MB FAT16 image with an empty folder (the root
    // holds 512 entries only).
    if (run("set -e; cd " + dir + "; mkdir src; for i in $(seq 1 " + std::to_string(files) +
            "); do head -c $(( (i % 4 + 1) * 1000 )) /dev/zero > src/F$i.DAT; done;"
            "mkfs.fat -C -F 16 empty.img 65536 >/dev/null; MTOOLS_SKIP_CHECK=1 mmd -i empty.img ::/DST") != 0) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    std::string fresh_image = "cp " + dir + "/empty.img " + dir + "/a.img";
    std::string fresh_folder = "rm -rf " + dir + "/dst && mkdir " + dir + "/dst";
    std::string drives = "DOSDRIVE_A=" + dir + "/a.img DOSDRIVE_C=" + dir + " DOSDRIVE_D=" + dir + "/dst ";
    double onto_image = seconds_of(fresh_image, drives + zorcmd + " /c 'COPY C:\\SRC\\*.* A:\\DST'");
    double with_mcopy =
        seconds_of(fresh_image, "MTOOLS_SKIP_CHECK=1 mcopy -i " + dir + "/a.img " + dir + "/src/* ::/DST");
    double into_folder = seconds_of(fresh_folder, drives + zorcmd + " /c 'COPY C:\\SRC\\*.* D:\\'");
    double with_cp = seconds_of(fresh_folder, "cp " + dir + "/src/* " + dir + "/dst/");
    std::printf("copy of %d files\n", files);
    std::printf("  onto a FAT16 image:  zorcmd COPY %.2f s, mcopy %.2f s (%.1fx)\n", onto_image, with_mcopy,
                with_mcopy > 0 ? onto_image / with_mcopy : 0);
    std::printf("  into a folder drive: zorcmd COPY %.2f s, cp %.2f s (%.1fx)\n", into_folder, with_cp,
                with_cp > 0 ? into_folder / with_cp : 0);
    run("rm -rf " + dir);
    return onto_image < 0 || into_folder < 0 ? 1 : 0;
}
