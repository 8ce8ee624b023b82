// The browser on the engine benchmark's full-size catalogue (10,000
// diskettes of one header and 50 files, 510,000 records), driven by keys
// through the headless harness as a user would: for searches by file name,
// category, and disk and tray, the time from the search's last key to the
// program asking for the next one (the record shown with the command line),
// and the same for the N, P and M steps after each search.  Each browse
// starts with the record count (a walk of all of Idex1), timed too.
//
//   browser_bench [--scale S] [--searches N] [--folder DIR]
// A folder that already holds the catalogue is used as it is.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/host/platform.h"
#include "platform/terminal/harness.h"
#include "platform/terminal/keyboard.h"

#include "app/shell.h"

#include "bench/catalog_workload.h"

namespace fs = std::filesystem;

namespace {

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint16_t ch(char c) { return key_word_for_char(static_cast<unsigned char>(c)); }

bool screen_has(const char* text) { return harness_screen_text().find(text) != std::string::npos; }

// One key, and whether the time until the next key wait is measured (and
// under which name), or whether what follows depends on the screen.
struct Action {
    uint16_t key = 0;
    std::string measure;
    bool decide = false;
};

struct Bench {
    std::deque<Action> queue;
    std::map<std::string, std::vector<double>> times;
    std::string pending;
    double started = 0;
    std::mt19937 random{2024};
    std::vector<std::vector<Action>> searches;  // per kind still to come

    void type(const std::string& text, std::vector<Action>* out) {
        for (char c : text) out->push_back({ch(c), "", false});
    }

    void tick() {
        if (!pending.empty()) times[pending].push_back(now_ms() - started);
        pending.clear();
        if (queue.empty()) return;
        Action a = queue.front();
        queue.pop_front();
        if (a.decide) {
            // No key: a message that waits for Esc ends the search.
            if (screen_has("<ESC> to con")) {
                // The rest of this search's steps go.
                while (!queue.empty() && (queue.front().decide || queue.front().measure.rfind('+', 0) == 0))
                    queue.pop_front();
                queue.push_front({KEY_WORD_ESC, "", false});
            }
            return tick();
        }
        if (!a.measure.empty()) {
            pending = a.measure[0] == '+' ? a.measure.substr(1) : a.measure;
            started = now_ms();
        }
        std::vector<HarnessStep> steps(2);
        steps[0].kind = HarnessStep::KEY;
        steps[0].key_word = a.key;
        steps[1].kind = HarnessStep::CHECK;
        steps[1].check = [this] { tick(); };
        harness_set_script(steps);
    }
};

Bench* g_bench = nullptr;

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[at];
}

void report() {
    std::printf("%-22s %8s %10s %10s %10s\n", "what", "count", "median ms", "p99 ms", "max ms");
    for (const auto& [name, v] : g_bench->times)
        std::printf("%-22s %8zu %10.3f %10.3f %10.3f\n", name.c_str(), v.size(), percentile(v, 0.5),
                    percentile(v, 0.99), percentile(v, 1.0));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    double scale = 1.0;
    int searches = 1000;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) scale = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--searches") && i + 1 < argc) searches = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--folder") && i + 1 < argc) folder = argv[++i];
    }
    const int diskettes = std::max(1, static_cast<int>(10000 * scale));
    const std::vector<Record> records = make_records(diskettes, 1989);
    const bool temporary = folder.empty();
    if (temporary) folder = (fs::temp_directory_path() / ("zorbel-browser-bench-" + std::to_string(getpid()))).string();
    fs::create_directories(folder);
    if (!fs::exists(fs::path(folder) / "ZORBEL.DB") && !fs::exists(fs::path(folder) / "zorbel.db")) {
        PlatformSettings settings;
        settings.drive_root[2] = folder;
        platform_use_settings(settings);
        std::fprintf(stderr, "building %d diskettes, %zu records ...\n", diskettes, records.size());
        if (db_init(22, 512) != DB_OK || !build_catalog("C:\\zorbel", records)) return 1;
        db_shutdown();
    }
    // The program keeps its settings as ZORBL.INI; a second name that differs
    // only in case would make DOS names ambiguous.
    fs::remove(fs::path(folder) / "zorbl.ini");
    std::FILE* ini = std::fopen((fs::path(folder) / "ZORBL.INI").c_str(), "w");
    if (ini == nullptr) return 1;
    std::fputs("C: 0 1\n", ini);
    std::fclose(ini);

    // The searches: existing file names, categories, disk and tray pairs.
    static Bench bench;
    g_bench = &bench;
    std::vector<Action> q;
    q.push_back({KEY_WORD_ENTER, "", false});  // past the title screen
    q.push_back({ch('t'), "", false});
    const int rec_type = field_number("rec_type"), category = field_number("disk_cat");
    const int diskno = field_number("diskno"), disktray = field_number("disktray");
    const char kinds[] = {'f', 'c', 'd'};
    const char* names[] = {"file name", "category", "disk and tray"};
    for (int k = 0; k < 3; ++k) {
        q.push_back({ch(kinds[k]), std::string("count at start"), false});
        for (int n = 0; n < searches; ++n) {
            const Record* r = nullptr;
            do r = &records[bench.random() % records.size()];
            while ((k == 0) != (r->at(rec_type) == "R"));
            std::vector<Action> typed;
            if (k == 0) bench.type(r->at(FILENAME), &typed);
            if (k == 1) bench.type(r->at(category), &typed);
            if (k == 2) {
                bench.type(r->at(diskno), &typed);
                typed.push_back({KEY_WORD_ENTER, "", false});
                bench.type(r->at(disktray), &typed);
            }
            q.insert(q.end(), typed.begin(), typed.end());
            q.push_back({KEY_WORD_ENTER, std::string("search ") + names[k], false});
            for (char step : {'n', 'p', 'm'}) {
                q.push_back({0, "", true});
                q.push_back({ch(step), std::string("+step ") + step, false});
            }
            q.push_back({0, "", true});
            // Back to the prompt: a delete answered N.  The steps marked "+"
            // are left out once a message has ended the search.
            q.push_back({ch('d'), "+", false});
            q.push_back({ch('n'), "+", false});
        }
        q.push_back({KEY_WORD_ESC, "", false});  // the prompt: the browse ends
    }
    q.push_back({ch('r'), "", false});
    q.push_back({ch('q'), "", false});
    bench.queue.assign(q.begin(), q.end());

    setenv("DOSDRIVE_C", folder.c_str(), 1);
    setenv("DOSCLOCK", "1990-05-03 12:05:09", 1);
    setenv("DOSSOUND", "off", 1);
    if (chdir(folder.c_str()) != 0) return 1;
    std::vector<HarnessStep> start(1);
    start[0].kind = HarnessStep::CHECK;
    start[0].check = [] { g_bench->tick(); };
    harness_set_script(start);
    std::printf("%d diskettes, %zu records, %d searches of each kind\n", diskettes, records.size(), searches);
    std::atexit([] {
        report();
        if (!g_bench->queue.empty())
            std::printf("(stopped early: %zu keys left; the screen:)\n%s\n", g_bench->queue.size(),
                        harness_screen_text().c_str());
    });
    if (temporary) std::fprintf(stderr, "catalogue in %s\n", folder.c_str());
    return shell_main();
}
