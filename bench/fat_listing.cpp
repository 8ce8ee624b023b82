// Listing a whole diskette tree through the DOS services, against mtools'
// `mdir -/ -a` on the same image, both as whole processes:
//   make bench   (or: build/fat_listing [runs], default 20)
// Images: a full 1.44 MB diskette and a 32 MB FAT16 image, made with
// mkfs.fat and mcopy.  Also counts the host reads of one listing (strace,
// when it is there): the FAT is read once per run, each directory once per
// find-first sequence.
#include <sys/wait.h>
#include <climits>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/platform.h"

namespace {

int g_searches = 0;

// Every entry with its attributes, date, time and size, folders depth first.
void list(const std::string& folder, std::string* out) {
    std::vector<DosFindData> entries;
    DosFindData found;
    ++g_searches;
    for (int error = dos_find_first((folder + "*.*").c_str(), 0x3F, &found); error == 0; error = dos_find_next(&found))
        entries.push_back(found);
    char line[96];
    for (const DosFindData& entry : entries) {
        std::snprintf(line, sizeof line, "%-12s %02X %04X %04X %10u\n", entry.name, entry.attributes, entry.date,
                      entry.time, entry.size);
        *out += line;
    }
    for (const DosFindData& entry : entries) {
        std::string name = entry.name;
        if ((entry.attributes & DOS_ATTR_DIRECTORY) && name != "." && name != "..") list(folder + name + "\\", out);
    }
}

int list_image(const char* image) {
    PlatformSettings settings;
    settings.drive_root[0] = image;
    settings.start_drive = 0;
    platform_use_settings(settings);
    std::string out;
    list("A:\\", &out);
    DosFreeSpace space;
    dos_free_space(1, &space);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fprintf(stderr, "%d searches\n", g_searches);
    return 0;
}

int run(const std::string& command) { return std::system(command.c_str()); }

double seconds_for(const std::string& command, int runs) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        if (run(command + " >/dev/null 2>&1") != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--list") return list_image(argv[2]);
    int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    char pattern[] = "/tmp/zorbel-fat-bench-XXXXXX";
    std::string dir = mkdtemp(pattern);
    char self_path[4096] = {};
    std::string self = realpath(argv[0], self_path) ? self_path : argv[0];
    // A full 1.44 MB diskette: 12 folders of 20 files (files of 1-9 KB), a
    // filler to the last cluster.  A 32 MB FAT16 image: 40 folders, each with
    // a sub-folder, 60 files in each folder.
    std::string make =
        "set -e; cd " + dir + "; export MTOOLS_SKIP_CHECK=1;"
        "mkfs.fat -C -n FULL full.img 1440 >/dev/null; mkdir -p t;"
        "for d in $(seq 1 12); do mkdir -p t/DIR$d; for f in $(seq 1 20); do head -c $(( (f % 9 + 1) * 1000 )) /dev/urandom > t/DIR$d/F$f.DAT; done; done;"
        "mcopy -s -i full.img t/* ::/;"
        "head -c $(mdir -i full.img :: | grep \"bytes free\" | tr -dc 0-9) /dev/zero > fill.bin; mcopy -i full.img fill.bin ::/FILL.BIN;"
        "mkfs.fat -C -F 16 -n BIG big.img 32768 >/dev/null; rm -rf u; mkdir -p u;"
        "for d in $(seq 1 40); do mkdir -p u/DIR$d/SUB; for f in $(seq 1 60); do printf x%.0s $(seq 1 $f) > u/DIR$d/F$f.TXT; done; cp u/DIR$d/F1*.TXT u/DIR$d/SUB/; done;"
        "mcopy -s -i big.img u/* ::/";
    if (FILE* script = std::fopen((dir + "/make.sh").c_str(), "w")) {
        std::fputs(make.c_str(), script);
        std::fclose(script);
    }
    if (run("bash " + dir + "/make.sh") != 0) {
        std::fprintf(stderr, "cannot make the images (mkfs.fat, mtools)\n");
        return 1;
    }
    std::printf("listing a whole tree, mean of %d runs as whole processes (wall time)\n", runs);
    std::printf("%-22s %12s %12s %8s\n", "image", "DOS services", "mdir -/ -a", "ratio");
    for (const char* name : {"full.img", "big.img"}) {
        std::string image = dir + "/" + name;
        double ours = seconds_for(self + " --list " + image, runs);
        double theirs = seconds_for("MTOOLS_SKIP_CHECK=1 mdir -/ -a -i " + image + " ::", runs);
        std::printf("%-22s %10.2f ms %10.2f ms %7.2fx\n", name, ours * 1000, theirs * 1000, ours / theirs);
    }
    if (run("command -v strace >/dev/null") == 0) {
        std::printf("\nhost reads of one listing (strace):\n");
        for (const char* name : {"full.img", "big.img"}) {
            std::string image = dir + "/" + name;
            run("cd " + dir + " && strace -f -e trace=pread64,read -o trace.txt " + self + " --list " + image +
                " >/dev/null 2>searches.txt; printf '%-10s %s, ' " + name + " \"$(cat searches.txt)\";"
                " printf '%s reads of the image\\n' $(grep -c 'pread64(3' trace.txt)");
        }
    }
    run("rm -rf " + dir);
    return 0;
}
