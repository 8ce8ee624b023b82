// "Import a Collection": a folder, archive or list of diskette images
// catalogued in one run, each image as one diskette in detail (a header and
// a record per root entry, as the form stores a diskette read with the
// filter A:\*.*), numbered on from a start value.
//
// Each image is stored as one unit: its sector hash is written first as
// pending, then its records, then the hash is marked done.  A run cut off
// at any point leaves at most one pending image; the next run (or any
// later one) mends the catalogue's index where the cut left it unsound,
// removes that image's records and catalogues it afresh, so no diskette is
// stored twice and none reported done is lost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DeepIndex;

struct ImportOptions {
    std::string catalogue;           // the catalogue's DOS name
    std::vector<std::string> paths;  // host paths: images, folders, ZIP/7z files, .gz images
    int first_disk = 0;              // 0: after the highest disk number in the catalogue
    int tray = 0;                    // 0: the image's folder name when it is a number, else 1
    std::string category, subject;   // "": from the folder names
    bool again = false;              // catalogue images already in the catalogue once more
    bool dry_run = false;            // list what would be stored, store nothing
    // The buffer pool's size while the run lasts (0: as large as the free
    // memory allows, less what the run needs beside it); it is given back
    // its size after.  What the run stores does not depend on it.
    int buffers = 0;
};

struct ImportCounts {
    long total = 0;    // images found
    long done = 0;     // images handled so far (stored, skipped or failed)
    long stored = 0;   // diskettes stored
    long skipped = 0;  // already in the catalogue
    long failed = 0;   // unreadable or unknown
    long records = 0;  // records stored
};

struct ImportReport {
    // After each image; context is handed back.
    void (*image_done)(const ImportCounts& counts, void* context) = nullptr;
    void* context = nullptr;
};

struct ImportSummary {
    ImportCounts counts;
    // One line per image not stored: "PATH: reason" (skipped ones too),
    // and with dry_run one line per image that would be stored.
    std::vector<std::string> lines;
    std::string log_name;  // DOS name of the log file ("" when none was written)
    bool mended = false;   // an earlier run had been cut off and was put right
};

enum ImportResult : int {
    IMPORT_DONE = 0,
    IMPORT_NO_INPUT = -1,   // nothing of the paths could be found
    IMPORT_CATALOG = -2,    // the catalogue could not be opened, created or mended (DbError)
    IMPORT_HASH_FILE = -3,  // the image hash file could not be read or written
};

int import_collection(const ImportOptions& options, const ImportReport* report, ImportSummary* summary);
// The sentence for a negative ImportResult.
const char* import_result_text(int result);

// The image hash file beside a catalogue, for zorbel-db check: false with
// a line per fault (a malformed file, an import that was cut off); *line
// gets the summary ("N image hashes") when there is a file at all.
bool import_hashes_check(const std::string& catalogue, std::vector<std::string>* faults, std::string* line);

// One imported diskette, for the records of the deep index: called after
// its catalogue records are stored and before it is marked done.  sectors
// are the image's decoded bytes.
struct ImportedDiskette {
    std::string diskno, disktray;
    std::string source;  // the image's path within the collection
    const std::vector<uint8_t>* sectors = nullptr;
    std::string host_path;      // the file drive A: reads it from
    DeepIndex* deep = nullptr;  // the deep index the run holds open; null: opened for this diskette
};
// 0, or -1 when the diskette's deep records could not be stored (the image
// is then not marked done and is taken again by the next run).
int import_deep_records(const ImportedDiskette& diskette);
