// Listing a whole diskette tree through the DOS services, against mtools'
// `mdir -/ -a` on the same image, both as whole processes (the listing is
// fat_tree_lister, built beside this program):
//   make bench   (or: build/fat_listing [runs], default 20)
// Images: a full 1.44 MB diskette and a 32 MB FAT16 image, made with
// mkfs.fat and mcopy.  Also counts the host reads of one listing (strace,
// when it is there): the FAT is read once per run, each directory once per
// find-first sequence.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bench/timing.h"


namespace {

int run(const std::string& command) {
    std::fflush(stdout);  // what was printed comes before what the command prints
    return std::system(command.c_str());
}

// Wall time of one run of a command, in seconds (-1 when it fails).
double seconds_of(const std::string& command) {
    auto start = std::chrono::steady_clock::now();
    if (run(command + " >/dev/null 2>&1") != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    char pattern[] = "/tmp/zorbel-fat-bench-XXXXXX";
    std::string dir = mkdtemp(pattern);
    char self_path[4096] = {};
    std::string self = realpath(argv[0], self_path) ? self_path : argv[0];
    std::string lister = self.substr(0, self.rfind('/') + 1) + "fat_tree_lister";
    // A full 1.44 MB diskette: 12 folders of 20 files (files of 1-9 KB), a
    // filler to the last cluster.  A 32 MB FAT16 image: 40 folders, each with
    // a sub-folder, 60 files in each folder.
    std::string make = "set -e; cd " + dir +
                       "; export MTOOLS_SKIP_CHECK=1;"
                       "mkfs.fat -C -n FULL full.img 1440 >/dev/null; mkdir -p t;"
                       "for d in $(seq 1 12); do mkdir -p t/DIR$d; for f in $(seq 1 20); do head -c $(( (f % 9 + 1) * "
                       "1000 )) /dev/urandom > t/DIR$d/F$f.DAT; done; done;"
                       "mcopy -s -i full.img t/* ::/;"
                       "head -c $(mdir -i full.img :: | grep \"bytes free\" | tr -dc 0-9) /dev/zero > fill.bin; mcopy "
                       "-i full.img fill.bin ::/FILL.BIN;"
                       "mkfs.fat -C -F 16 -n BIG big.img 32768 >/dev/null; rm -rf u; mkdir -p u;"
                       "for d in $(seq 1 40); do mkdir -p u/DIR$d/SUB; for f in $(seq 1 60); do printf x%.0s $(seq 1 "
                       "$f) > u/DIR$d/F$f.TXT; done; cp u/DIR$d/F1*.TXT u/DIR$d/SUB/; done;"
                       "mcopy -s -i big.img u/* ::/";
    if (FILE* script = std::fopen((dir + "/make.sh").c_str(), "w")) {
        std::fputs(make.c_str(), script);
        std::fclose(script);
    }
    if (run("bash " + dir + "/make.sh") != 0) {
        std::fprintf(stderr, "cannot make the images (mkfs.fat, mtools)\n");
        return 1;
    }
    // The two take turns, so that whatever else the machine does falls on both alike.
    std::printf("listing a whole tree, %d runs each as whole processes, taking turns (wall time)\n", runs);
    std::printf("%-10s %14s %14s %8s %14s %14s %8s\n", "image", "ours mean", "mdir mean", "ratio", "ours median",
                "mdir median", "ratio");
    for (const char* name : {"full.img", "big.img"}) {
        std::string image = dir + "/" + name;
        std::vector<double> ours, theirs;
        for (int i = 0; i < runs; ++i) {
            ours.push_back(seconds_of(lister + " " + image));
            theirs.push_back(seconds_of("MTOOLS_SKIP_CHECK=1 mdir -/ -a -i " + image + " ::"));
        }
        double ours_mean = std::accumulate(ours.begin(), ours.end(), 0.0) / runs;
        double theirs_mean = std::accumulate(theirs.begin(), theirs.end(), 0.0) / runs;
        std::printf("%-10s %11.2f ms %11.2f ms %7.2fx %11.2f ms %11.2f ms %7.2fx\n", name, ours_mean * 1000,
                    theirs_mean * 1000, ours_mean / theirs_mean, median(ours) * 1000, median(theirs) * 1000,
                    median(ours) / median(theirs));
    }
    if (run("command -v strace >/dev/null") == 0) {
        std::printf("\nhost reads of one listing (strace):\n");
        for (const char* name : {"full.img", "big.img"}) {
            std::string image = dir + "/" + name;
            run("cd " + dir + " && strace -f -e trace=pread64,read -o trace.txt " + lister + " " + image +
                " >/dev/null 2>searches.txt; printf '%-10s %s, ' " + name +
                " \"$(cat searches.txt)\";"
                " printf '%s reads of the image\\n' $(grep -c 'pread64(3' trace.txt)");
        }
    }
    run("rm -rf " + dir);
    return 0;
}
