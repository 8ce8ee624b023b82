// The image hash file of a catalogue (its name with the extension .HSH):
// which images a batch import has stored, by a hash of their sectors, and
// which diskette each became.
//
// | offset | size | meaning                                                 |
// |--------|------|---------------------------------------------------------|
// | 0      | 8    | "ZBHASH1" and a NUL                                     |
// | 8      | 4    | entry size (32), little-endian                          |
// | 12     | 1    | 1 while an import run is under way, else 0              |
// | 13     | 1    | 1 while the import makes the catalogue itself, else 0   |
// | 14     | 2    | zero                                                    |
// | then one entry per image, in the order they were taken:                |
// | +0     | 8    | FNV-1a 64-bit hash of the sectors                       |
// | +8     | 4    | CRC-32 of the sectors                                   |
// | +12    | 4    | number of sector bytes                                  |
// | +16    | 4    | disk number, text, NUL-padded                           |
// | +20    | 4    | tray number, text, NUL-padded                           |
// | +24    | 1    | 'P' pending (its records are being stored), 'D' done,   |
// |        |      | 'X' withdrawn (a pending one whose records were removed)|
// | +25    | 3    | zero                                                    |
// | +28    | 4    | CRC-32 of bytes +0 to +27                               |
//
// A file shorter than its header was cut off while it was being made.
// An entry is written whole, in one write, and rewritten whole when its
// state changes; a file cut inside its last entry lost an entry still
// pending, whose records had not been started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr char HASH_FILE_EXTENSION[] = ".HSH";
constexpr char HASH_MAGIC[8] = {'Z', 'B', 'H', 'A', 'S', 'H', '1', '\0'};
constexpr size_t HASH_HEADER_BYTES = 16;
constexpr size_t HASH_HEADER_ENTRY_SIZE = 8;
constexpr size_t HASH_HEADER_RUN = 12;
constexpr size_t HASH_HEADER_MAKING = 13;
constexpr size_t HASH_ENTRY_BYTES = 32;
constexpr size_t HASH_ENTRY_FNV = 0;
constexpr size_t HASH_ENTRY_CRC = 8;
constexpr size_t HASH_ENTRY_SIZE = 12;
constexpr size_t HASH_ENTRY_DISKNO = 16;
constexpr size_t HASH_ENTRY_TRAY = 20;
constexpr size_t HASH_ENTRY_STATE = 24;
constexpr size_t HASH_ENTRY_CHECK = 28;
constexpr size_t HASH_NUMBER_BYTES = 4;
static_assert(HASH_ENTRY_TRAY + HASH_NUMBER_BYTES == HASH_ENTRY_STATE);
static_assert(HASH_ENTRY_CHECK + 4 == HASH_ENTRY_BYTES);
static_assert(HASH_HEADER_RUN < HASH_HEADER_BYTES);
constexpr char HASH_PENDING = 'P';
constexpr char HASH_DONE = 'D';
constexpr char HASH_WITHDRAWN = 'X';

struct ImageHash {
    uint64_t fnv = 0;
    uint32_t crc = 0;
    uint32_t bytes = 0;
    bool operator==(const ImageHash&) const = default;
};
ImageHash image_hash_of(const std::vector<uint8_t>& sectors);

struct HashEntry {
    ImageHash hash;
    std::string diskno, disktray;
    char state = HASH_PENDING;
};

struct HashFile {
    std::string path;  // DOS path
    int handle = -1;
    bool run_open = false;  // the header's run flag as found
    bool making = false;    // the header's flag of a catalogue being made
    bool torn = false;      // the file ended inside an entry
    std::vector<HashEntry> entries;
};

// The DOS path of a catalogue's hash file; "" for a name that is no path.
std::string hash_file_path(const std::string& catalogue);
// Reads the file.  create: a missing file is made (empty); else a missing
// file gives 0 with no entries and no handle.  0, or -1 with *fault.
int hash_file_open(const std::string& path, bool create, bool writable, HashFile* file, std::string* fault);
void hash_file_close(HashFile* file);
// Writes the run flag, an entry (index: its place; entries.size() appends).
int hash_file_set_run(HashFile* file, bool open);
int hash_file_set_making(HashFile* file, bool making);
int hash_file_write(HashFile* file, size_t index);
// Cuts a torn last entry off.
int hash_file_drop_torn(HashFile* file);

// ---- where the images come from ------------------------------------------------
// Nothing larger is taken as a diskette image, in an archive or unpacked.
constexpr size_t IMPORT_MAX_IMAGE = 16u << 20;

enum class ImportSourceKind { file, gzip, archive };
struct ImportSource {
    ImportSourceKind kind = ImportSourceKind::file;
    std::string host_path;
    std::string shown;                 // its path within the collection
    std::vector<std::string> folders;  // the folders from the collection down to it
    std::vector<std::string> members;  // an archive's files, in its order
};
// Every file of the paths, folders walked in name order.  *missing gets the
// paths that are not there.
std::vector<ImportSource> import_sources(const std::vector<std::string>& paths, std::vector<std::string>* missing);
// Each file of an archive in turn: its name in the archive, and its bytes
// or the reason there are none.  False when the archive cannot be read
// (*reason) after the files given so far.
using ImportMemberVisit = void (*)(const std::string& name, const std::vector<uint8_t>* bytes,
                                   const std::string& reason, void* context);
bool import_archive_each(const ImportSource& source, ImportMemberVisit visit, void* context, std::string* reason);
// A .gz file unpacked into memory (at most IMPORT_MAX_IMAGE bytes).
bool import_gunzip(const std::string& host_path, std::vector<uint8_t>* bytes, std::string* reason);
// A gzip stream in memory, likewise.
bool import_gunzip_bytes(const std::vector<uint8_t>& packed, std::vector<uint8_t>* bytes, std::string* reason);
