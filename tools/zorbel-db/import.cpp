// zorbel-db import: a collection of diskette images catalogued in one run,
// with a progress line on a terminal and a summary at the end.
#include "tools/zorbel-db/import.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "db/dberror.h"

#include "collection/import.h"

namespace {

struct Progress {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool shown = false;
};

void progress_line(const ImportCounts& counts, void* context) {
    auto* progress = static_cast<Progress*>(context);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - progress->start).count();
    const double rate = seconds > 0 ? counts.done / seconds : 0;
    const long left = rate > 0 ? static_cast<long>((counts.total - counts.done) / rate + 0.5) : 0;
    std::fprintf(stderr, "\r%ld of %ld images, %ld records, %.1f images/s, %ld:%02ld left   ", counts.done,
                 counts.total, counts.records, rate, left / 60, left % 60);
    std::fflush(stderr);
    progress->shown = true;
}

bool number(const char* text, int low, int high, int* value) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < low || n > high) return false;
    *value = static_cast<int>(n);
    return true;
}

int import_usage() {
    std::fprintf(stderr,
                 "usage: zorbel-db import NAME PATH... [--disk N] [--tray N] [--category TEXT] [--subject TEXT]\n"
                 "                        [--again] [--dry-run]\n");
    return 2;
}

}  // namespace

int zorbel_db_import(int argc, char** argv) {
    if (argc < 2) return import_usage();
    ImportOptions options;
    options.catalogue = argv[0];
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--again") {
            options.again = true;
        } else if (arg == "--dry-run") {
            options.dry_run = true;
        } else if (arg == "--disk" && has_value) {
            if (!number(argv[++i], 1, 999, &options.first_disk)) return import_usage();
        } else if (arg == "--tray" && has_value) {
            if (!number(argv[++i], 1, 999, &options.tray)) return import_usage();
        } else if (arg == "--category" && has_value) {
            options.category = argv[++i];
        } else if (arg == "--subject" && has_value) {
            options.subject = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            return import_usage();
        } else {
            options.paths.push_back(arg);
        }
    }
    if (options.paths.empty()) return import_usage();
    Progress progress;
    ImportReport report;
    if (isatty(STDERR_FILENO)) {
        report.image_done = progress_line;
        report.context = &progress;
    }
    ImportSummary summary;
    const int result = import_collection(options, &report, &summary);
    if (progress.shown) std::fprintf(stderr, "\n");
    for (const std::string& line : summary.lines) std::printf("%s\n", line.c_str());
    if (result != IMPORT_DONE) {
        std::fprintf(stderr, "zorbel-db: %s", import_result_text(result));
        if (result == IMPORT_CATALOG) std::fprintf(stderr, " (DbError %d, %s)", DbError, db_error_text(DbError));
        std::fprintf(stderr, "\n");
        return 1;
    }
    const ImportCounts& c = summary.counts;
    if (summary.mended) std::printf("an import cut off before was put right first\n");
    std::printf("%ld images: %ld %s, %ld already in the catalogue, %ld not readable; %ld records\n", c.total, c.stored,
                options.dry_run ? "would be stored" : "stored", c.skipped, c.failed, c.records);
    if (!summary.log_name.empty()) std::printf("the list is in %s\n", summary.log_name.c_str());
    return c.failed > 0 ? 1 : 0;
}
