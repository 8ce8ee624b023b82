// "Import a Collection": the run over every image, its numbering, the
// store of one image as one unit, and the mending of a run cut off.
#include "collection/import.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <tuple>

#include <unistd.h>

#include "platform/dos/cp437.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_path_split.h"
#include "platform/host/platform.h"

#include "db/database.h"
#include "db/dbcheck.h"
#include "db/dberror.h"

#include "catalog/archive.h"
#include "catalog/deep.h"
#include "catalog/diskette.h"
#include "catalog/paths.h"
#include "catalog/record.h"
#include "catalog/store.h"

#include "collection/import_internal.h"

namespace {

constexpr int IMPORT_DRIVE = 0;  // A:
constexpr char IMPORT_FILTER[] = "A:\\*.*";
constexpr int LAST_DISK = 999;  // the field holds three digits
constexpr int DEFAULT_TRAY = 1;
constexpr char LOG_EXTENSION[] = ".LOG";
// The pool grows into the free memory but this much, which the run takes
// beside it (the files it opens, a catalogue it makes or mends).
constexpr size_t IMPORT_MEMORY_RESERVE = 96 * 1024;
constexpr size_t BUFFER_CHARGE = CATALOG_BUFFER_BYTES + 64;  // a buffer with its header

// The index pages an image's records touch stay in memory from one image
// to the next, rather than being read and written again for each record.
int import_buffer_count(int now, int asked) {
    if (asked > 0) return asked;
    const size_t free = dos_largest_block();
    if (free <= IMPORT_MEMORY_RESERVE) return now;
    return now + static_cast<int>(std::min<size_t>((free - IMPORT_MEMORY_RESERVE) / BUFFER_CHARGE, INT16_MAX));
}

DosCriticalAnswer fail_quietly(int, int, bool) { return DOS_CRITICAL_FAIL; }

void set(CatalogField field, const std::string& value) {
    std::snprintf(catalog_fields[field], CATALOG_FIELD_BYTES, "%.*s", CATALOG_FIELD_DEFS[field].width, value.c_str());
}

bool all_digits(const std::string& text) {
    return !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string last_part(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file name without .gz and then without its extension.
std::string title_of(const std::string& shown) {
    std::string name = last_part(shown);
    for (const char* packed : {".gz", ".GZ"})
        if (name.size() > 3 && name.compare(name.size() - 3, 3, packed) == 0) name.resize(name.size() - 3);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return cp437_from_utf8(name);
}

// The path within the collection, cut at the left to the comment field.
std::string comment_of(const std::string& shown) {
    std::string text = cp437_from_utf8(shown);
    const size_t width = static_cast<size_t>(CATALOG_FIELD_DEFS[FIELD_COMMENT1].width);
    return text.size() > width ? text.substr(text.size() - width) : text;
}

// An image file's decoded sectors and their hash, or why there are none.
struct Prepared {
    bool read = false;
    std::vector<uint8_t> sectors;
    ImageHash hash;
    std::string reason;
};

Prepared prepare(const std::string& host_path) {
    Prepared p;
    p.read = platform_image_bytes(host_path, &p.sectors, &p.reason);
    if (p.read) p.hash = image_hash_of(p.sectors);
    return p;
}

// One image as the run takes it.
struct Image {
    std::string shown;
    std::vector<std::string> folders;
    std::string host_path;  // what the drive reads
};

struct Run {
    const ImportOptions& options;
    const ImportReport* report;
    ImportSummary* summary;
    HashFile hashes;
    std::map<std::tuple<uint64_t, uint32_t, uint32_t>, size_t> known;         // hash -> entry
    std::map<std::tuple<uint64_t, uint32_t, uint32_t>, std::string> planned;  // dry run: hash -> disk
    int next_disk = 1;
    std::string temp_path;
    bool open = false;     // the catalogue is open
    bool running = false;  // the run flag is set: cleared only after a whole run
    // The deep index, open from the start of the run to its end (its
    // index, like the catalogue's, is made sound again by the next run
    // when this one is cut off).
    DeepIndex deep;
    bool deep_held = false;
    int buffers_before = 0;  // the pool's size before the run grew it

    ImportCounts& counts() { return summary->counts; }
    DbHandle* db() const { return catalog_db.db; }
    IndexHandle* index(CatalogIndex i) const { return catalog_db.index[i]; }

    void line(const std::string& shown, const std::string& text) { summary->lines.push_back(shown + ": " + text); }
    void fail(const Image& image, const std::string& reason) {
        ++counts().failed;
        line(image.shown, reason);
    }
    void tick() {
        ++counts().done;
        if (report != nullptr && report->image_done != nullptr) report->image_done(counts(), report->context);
    }

    bool pair_present(const std::string& diskno, const std::string& tray) {
        if (!open) return false;
        const char* keys[] = {diskno.c_str(), tray.c_str(), HEADER_MARK};
        return ix_find(db(), index(IDEX1), keys) == DB_FOUND;
    }

    int highest_disk() {
        int highest = 0;
        if (!open) return 0;
        const char* keys[] = {HEADER_MARK};
        int state = ix_find(db(), index(IDEX8), keys);
        if (state != DB_FOUND) return 0;
        std::vector<char> buffer(DB_MAX_RECORD + 2);
        std::vector<char*> fields(static_cast<size_t>(db_field_count(db())) + 1);
        for (; state == DB_ON_RECORD || state == DB_FOUND; state = ix_next(db(), index(IDEX8))) {
            if (ix_read(db(), index(IDEX8), fields.data(), buffer.data(), static_cast<int>(buffer.size())) != DB_OK)
                break;
            const char* header = fields[FIELD_HEADER];
            if (header == nullptr || std::strcmp(header, HEADER_MARK) != 0) break;
            if (fields[FIELD_DISKNO] != nullptr) highest = std::max(highest, std::atoi(fields[FIELD_DISKNO]));
        }
        return highest;
    }

    // Every record of a diskette: its deep records first (as the form
    // replaces a diskette), the header through Idex1, the file records
    // through Idex1a.  False when the engine failed.
    bool remove_diskette(const std::string& diskno, const std::string& tray) {
        if ((deep_held ? deep_remove_diskette(deep, diskno, tray) : deep_remove_for(options.catalogue, diskno, tray)) !=
            DEEP_DONE)
            return false;
        const char* header_keys[] = {diskno.c_str(), tray.c_str(), HEADER_MARK};
        while (ix_find(db(), index(IDEX1), header_keys) == DB_FOUND)
            if (ix_delete(db(), index(IDEX1)) != DB_OK) return false;
        const char* file_keys[] = {diskno.c_str(), tray.c_str(), REC_FILE};
        while (ix_find(db(), index(IDEX1A), file_keys) == DB_FOUND)
            if (ix_delete(db(), index(IDEX1A)) != DB_OK) return false;
        return true;
    }

    static bool sound(const std::string& name) {
        DbHandle* db = db_open_read_only(name.c_str());
        if (db == nullptr) return false;
        bool whole = DbError != DBERR_INDEX_DAMAGED;
        std::vector<std::string> faults;
        DbCheckSummary check;
        whole = db_check(db, &faults, &check) && faults.empty() && whole;
        db_close(db);
        return whole;
    }

    // Whole, and with every index the deep index has.
    static bool deep_sound(const std::string& name) {
        if (!sound(deep_name_of(name))) return false;
        DeepIndex deep;
        if (deep_open(name, false, true, &deep) != DEEP_DONE) return false;
        deep_close(&deep);
        return true;
    }

    // A deep data file whose whole walk found no more than its info record.
    static bool holds_nothing(const std::string& name) {
        DbHandle* db = db_open_read_only(name.c_str());
        if (db == nullptr) return false;
        std::vector<std::string> faults;
        DbCheckSummary check;
        db_check(db, &faults, &check);
        db_close(db);
        // A data file the check could not walk to its end may hold more.
        for (const std::string& fault : faults)
            if (fault.rfind("data file", 0) == 0 || fault.rfind("the data file", 0) == 0) return false;
        return check.records <= 1;
    }

    // After a run that was cut off: the catalogue made sound (its index
    // file rebuilt from the data file, or its whole records salvaged), the
    // records of the image that was being stored removed.
    int mend() {
        summary->mended = true;
        const std::string& name = options.catalogue;
        if (!sound(name)) {
            catalog_reindex(name, nullptr);
            if (!sound(name)) {
                SalvageResult salvaged;
                if (catalog_salvage(name, nullptr, &salvaged) != CATALOG_DONE || !sound(name)) return IMPORT_CATALOG;
            }
        }
        // The deep index likewise, when the run had made or written it.  One
        // cut off while it was being made (its data file holding no more
        // than its info record, an index missing) is made again when needed.
        if (deep_exists(name) && !deep_sound(name) && holds_nothing(deep_name_of(name)))
            db_destroy(deep_name_of(name).c_str());
        if (deep_exists(name) && !deep_sound(name)) {
            deep_reindex(name);
            if (!deep_sound(name)) {
                SalvageResult salvaged;
                if (deep_salvage(name, &salvaged) != DEEP_DONE || !deep_sound(name)) return IMPORT_CATALOG;
            }
        }
        if (catalog_open_indexes(name) != CATALOG_DONE) return IMPORT_CATALOG;
        open = true;
        for (size_t i = 0; i < hashes.entries.size(); ++i) {
            HashEntry& entry = hashes.entries[i];
            if (entry.state != HASH_PENDING) continue;
            if (!remove_diskette(entry.diskno, entry.disktray)) return IMPORT_CATALOG;
            entry.state = HASH_WITHDRAWN;
            if (hash_file_write(&hashes, i) != 0) return IMPORT_HASH_FILE;
        }
        return hash_file_drop_torn(&hashes) == 0 ? IMPORT_DONE : IMPORT_HASH_FILE;
    }

    int start() {
        const std::string path = hash_file_path(options.catalogue);
        if (path.empty()) return IMPORT_CATALOG;
        std::string fault;
        CatalogPresence presence = catalog_presence(options.catalogue);
        if (options.dry_run) {
            if (hash_file_open(path, false, false, &hashes, &fault) != 0) {
                summary->lines.push_back(fault);
                return IMPORT_HASH_FILE;
            }
            if (presence == CATALOG_PRESENT && catalog_open_indexes(options.catalogue) == CATALOG_DONE) open = true;
        } else {
            const std::string folder = dos_path_parent(options.catalogue);
            if (presence == CATALOG_ABSENT && !folder.empty() && folder.back() != ':' &&
                data_path_make(folder.c_str()) != DATA_PATH_MADE)
                return IMPORT_CATALOG;
            if (hash_file_open(path, true, true, &hashes, &fault) != 0) {
                summary->lines.push_back(fault);
                return IMPORT_HASH_FILE;
            }
            // A catalogue this import makes is marked so in the hash file
            // first: cut off half made, it is made again, and a catalogue
            // of the user's that does not open is never made over.
            if (presence == CATALOG_ABSENT || hashes.making) {
                if (hash_file_set_making(&hashes, true) != 0) return IMPORT_HASH_FILE;
                if (catalog_make(options.catalogue, nullptr) != CATALOG_DONE) return IMPORT_CATALOG;
                if (hash_file_set_making(&hashes, false) != 0) return IMPORT_HASH_FILE;
                presence = CATALOG_PRESENT;
            }
            bool cut_off = hashes.run_open || hashes.torn;
            for (const HashEntry& entry : hashes.entries) cut_off = cut_off || entry.state == HASH_PENDING;
            // A catalogue that does not open after no cut-off run of ours
            // is the user's to salvage.
            if (presence == CATALOG_UNREADABLE && !cut_off) return IMPORT_CATALOG;
            if (cut_off) {
                if (int result = mend(); result != IMPORT_DONE) return result;
            } else {
                if (catalog_open_indexes(options.catalogue) != CATALOG_DONE) return IMPORT_CATALOG;
                open = true;
            }
            if (hash_file_set_run(&hashes, true) != 0) return IMPORT_HASH_FILE;
            running = true;
            // When it does not open here, each diskette opens it for its
            // own records (and fails as it would).
            deep_held = deep_open(options.catalogue, true, false, &deep) == DEEP_DONE;
            // The larger pool only now: making, mending or salvaging the
            // catalogue above had the memory it always had.
            buffers_before = db_buffer_count();
            if (buffers_before > 0) db_set_buffer_count(import_buffer_count(buffers_before, options.buffers));
        }
        for (size_t i = 0; i < hashes.entries.size(); ++i)
            if (hashes.entries[i].state == HASH_DONE) {
                const ImageHash& h = hashes.entries[i].hash;
                known[{h.fnv, h.crc, h.bytes}] = i;
            }
        next_disk = options.first_disk > 0 ? options.first_disk : highest_disk() + 1;
        return IMPORT_DONE;
    }

    void finish() {
        if (ahead.valid()) ahead.wait();
        const bool deep_closed = !deep_held || deep_close(&deep) == DEEP_DONE;
        deep_held = false;
        const bool closed = (!open || catalog_close() == CATALOG_DONE) && deep_closed;
        open = false;
        if (buffers_before > 0) db_set_buffer_count(buffers_before);
        buffers_before = 0;
        // The catalogue is closed (and so written whole) before the flag
        // says no run is under way.
        if (running && closed) hash_file_set_run(&hashes, false);
        running = false;
        hash_file_close(&hashes);
        if (!temp_path.empty()) std::remove(temp_path.c_str());
        temp_path.clear();
    }

    // An image in memory goes to a temporary file for the drive to read.
    bool to_temp(const std::vector<uint8_t>& bytes, std::string* reason) {
        if (temp_path.empty()) {
            std::error_code error;
            std::string pattern = (std::filesystem::temp_directory_path(error) / "zorbel-import-XXXXXX").string();
            const int fd = mkstemp(pattern.data());
            if (fd < 0) {
                *reason = "no temporary file for it";
                return false;
            }
            close(fd);
            temp_path = pattern;
        }
        FILE* file = std::fopen(temp_path.c_str(), "wb");
        const bool written =
            file != nullptr && (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
        if (file != nullptr && std::fclose(file) != 0) *reason = "no room for it in the temporary folder";
        if (!written) *reason = "no room for it in the temporary folder";
        return written;
    }

    std::string tray_for(const Image& image) const {
        if (options.tray > 0) return std::to_string(options.tray);
        if (!image.folders.empty() && all_digits(image.folders.back()) && std::atoi(image.folders.back().c_str()) > 0)
            return std::to_string(std::atoi(image.folders.back().c_str()));
        return std::to_string(DEFAULT_TRAY);
    }

    // The category and subject: the values given, else the first two
    // folders down to the image that are not tray numbers.
    void describe(const Image& image) {
        std::vector<std::string> names;
        for (const std::string& folder : image.folders)
            if (!all_digits(folder)) names.push_back(cp437_from_utf8(folder));
        set(FIELD_DISK_CAT, !options.category.empty() ? options.category : names.size() > 0 ? names[0] : "");
        set(FIELD_DISK_SUB, !options.subject.empty() ? options.subject : names.size() > 1 ? names[1] : "");
        set(FIELD_DISKTITLE, title_of(image.shown));
        set(FIELD_COMMENT1, comment_of(image.shown));
    }

    bool store_records(const std::vector<DosFindData>& entries) {
        set(FIELD_HEADER, HEADER_MARK);
        set(FIELD_REC_TYPE, REC_DETAIL);
        if (db_add(db(), index(IDEX1), catalog_record.data()) != DB_OK) return false;
        ++counts().records;
        detail_file_fields();
        for (const DosFindData& entry : entries) {
            entry_fields(entry);
            if (db_add(db(), index(IDEX1A), catalog_record.data()) != DB_OK) return false;
            ++counts().records;
            file_fields_clear();
        }
        return true;
    }

    // The header fields and the root's entries of the image, read through
    // drive A: as the form reads a diskette; the drive is given back after.
    static bool read_diskette(const std::string& host_path, std::vector<DosFindData>* entries, std::string* reason) {
        platform_insert_image(IMPORT_DRIVE, host_path);
        catalog_clear_record();
        bool read = false;
        if (const int error = summary_read(IMPORT_FILTER); error != 0) {
            *reason = "cannot be read as a DOS diskette (DOS error " + std::to_string(error) + ")";
        } else {
            DosFindData entry;
            int found = dos_find_first(IMPORT_FILTER, SEARCH_EVERYTHING, &entry);
            for (; found == DOSERR_NONE; found = dos_find_next(&entry)) entries->push_back(entry);
            read = search_finished(found);
            if (!read) *reason = "its directory cannot be read to its end (DOS error " + std::to_string(found) + ")";
        }
        platform_insert_image(IMPORT_DRIVE, "");
        return read;
    }

    // The next image file is read and hashed on a second thread while this
    // one is stored (reading only: a run cut off meanwhile loses nothing).
    std::string next_file;
    std::string ahead_path;
    std::future<Prepared> ahead;

    Prepared prepared(const std::string& host_path) {
        Prepared p;
        if (ahead.valid() && ahead_path == host_path) {
            p = ahead.get();
        } else {
            if (ahead.valid()) ahead.wait();
            p = prepare(host_path);
        }
        if (!next_file.empty()) {
            ahead_path = next_file;
            ahead = std::async(std::launch::async, prepare, next_file);
            next_file.clear();
        }
        return p;
    }

    void take(const Image& image) {
        Prepared p = prepared(image.host_path);
        if (!p.read) return fail(image, p.reason);
        const std::vector<uint8_t>& sectors = p.sectors;
        const ImageHash hash = p.hash;
        std::string reason;
        const auto key = std::make_tuple(hash.fnv, hash.crc, hash.bytes);
        if (!options.again) {
            if (auto it = known.find(key); it != known.end()) {
                const HashEntry& entry = hashes.entries[it->second];
                if (pair_present(entry.diskno, entry.disktray)) {
                    ++counts().skipped;
                    return line(image.shown,
                                "already in the catalogue as disk " + entry.diskno + " tray " + entry.disktray);
                }
            }
            if (auto it = planned.find(key); it != planned.end()) {
                ++counts().skipped;
                return line(image.shown, "already in the catalogue as " + it->second);
            }
        }
        // The directory is read whole before anything is stored: a diskette
        // that cannot be read to its end is no diskette of the catalogue.
        std::vector<DosFindData> entries;
        if (!read_diskette(image.host_path, &entries, &reason)) return fail(image, reason);

        const std::string tray = tray_for(image);
        while (next_disk <= LAST_DISK && pair_present(std::to_string(next_disk), tray)) ++next_disk;
        if (next_disk > LAST_DISK) return fail(image, "no disk number is left (999 is the last)");
        const std::string diskno = std::to_string(next_disk);
        set(FIELD_DISKNO, diskno);
        set(FIELD_DISKTRAY, tray);
        describe(image);
        labeldate_set();

        if (options.dry_run) {
            summary->lines.push_back("disk " + diskno + " tray " + tray + ": " + image.shown + " (" +
                                     std::to_string(entries.size()) + " entries)");
            planned[key] = "disk " + diskno + " tray " + tray;
            ++counts().stored;
            counts().records += 1 + static_cast<long>(entries.size());
            ++next_disk;
            return;
        }

        // One unit: the hash as pending, the records, the hash as done.
        hashes.entries.push_back(HashEntry{hash, diskno, tray, HASH_PENDING});
        const size_t at = hashes.entries.size() - 1;
        if (hash_file_write(&hashes, at) != 0) {
            hashes.entries.pop_back();
            return fail(image, "the image hash file cannot be written");
        }
        const long records_before = counts().records;
        bool stored = store_records(entries);
        const int db_error = DbError;
        if (stored) {
            const ImportedDiskette diskette{
                diskno, tray, image.shown, &sectors, image.host_path, deep_held ? &deep : nullptr};
            stored = import_deep_records(diskette) == 0;
        }
        if (!stored) {
            counts().records = records_before;
            if (remove_diskette(diskno, tray)) {
                hashes.entries[at].state = HASH_WITHDRAWN;
                hash_file_write(&hashes, at);
            }
            return fail(image,
                        "cannot be stored (DbError " + std::to_string(db_error) + ", " + db_error_text(db_error) + ")");
        }
        hashes.entries[at].state = HASH_DONE;
        if (hash_file_write(&hashes, at) != 0) return fail(image, "the image hash file cannot be written");
        known[key] = at;
        ++counts().stored;
        ++next_disk;
    }

    struct MemberContext {
        Run* run;
        const ImportSource* source;
    };
    static void member(const std::string& name, const std::vector<uint8_t>* bytes, const std::string& reason,
                       void* context) {
        auto* c = static_cast<MemberContext*>(context);
        Run& run = *c->run;
        Image image;
        image.shown = c->source->shown + "/" + name;
        image.folders = c->source->folders;
        const std::string inner = name.find('/') == std::string::npos ? "" : name.substr(0, name.rfind('/'));
        for (size_t start = 0; start < inner.size();) {
            const size_t stop = std::min(inner.find('/', start), inner.size());
            if (stop > start) image.folders.push_back(inner.substr(start, stop - start));
            start = stop + 1;
        }
        std::string why = reason;
        std::vector<uint8_t> unpacked;
        const std::vector<uint8_t>* content = bytes;
        if (content != nullptr && content->size() >= 2 && (*content)[0] == 0x1F && (*content)[1] == 0x8B) {
            content = import_gunzip_bytes(*bytes, &unpacked, &why) ? &unpacked : nullptr;
        }
        if (content == nullptr) {
            run.fail(image, why);
        } else if (run.to_temp(*content, &why)) {
            image.host_path = run.temp_path;
            run.take(image);
        } else {
            run.fail(image, why);
        }
        run.tick();
    }

    void source(const ImportSource& source) {
        Image image{source.shown, source.folders, source.host_path};
        std::string reason;
        switch (source.kind) {
        case ImportSourceKind::file: take(image); break;
        case ImportSourceKind::gzip: {
            std::vector<uint8_t> bytes;
            if (!import_gunzip(source.host_path, &bytes, &reason) || !to_temp(bytes, &reason)) {
                fail(image, reason);
            } else {
                image.host_path = temp_path;
                take(image);
            }
            break;
        }
        case ImportSourceKind::archive: {
            MemberContext context{this, &source};
            const long before = counts().done;
            if (!import_archive_each(source, member, &context, &reason)) {
                fail(image, reason);
            } else if (counts().done == before) {
                fail(image, "holds no files");
            } else {
                return;
            }
            break;
        }
        }
        tick();
    }

    void write_log() {
        if (options.dry_run || summary->lines.empty()) return;
        std::string name = hash_file_path(options.catalogue);
        const size_t dot = name.rfind('.');
        name = name.substr(0, dot) + LOG_EXTENSION;
        int handle = -1;
        if (dos_create(name.c_str(), 0, &handle) != DOSERR_NONE) return;
        std::string text;
        for (const std::string& l : summary->lines) text += l + "\r\n";
        size_t done = 0;
        const bool written = dos_write(handle, text.data(), text.size(), &done) == DOSERR_NONE && done == text.size();
        dos_close(handle);
        if (written) summary->log_name = name;
    }
};

}  // namespace

int import_deep_records(const ImportedDiskette& diskette) {
    if (diskette.host_path.empty()) return -1;
    platform_insert_image(IMPORT_DRIVE, diskette.host_path);
    const DeepReadResult read = deep_read_drive(IMPORT_DRIVE);
    platform_insert_image(IMPORT_DRIVE, "");
    const int stored = diskette.deep != nullptr
                           ? deep_store_diskette(*diskette.deep, diskette.diskno, diskette.disktray, read.entries)
                           : deep_store_for(catalog_db.name, diskette.diskno, diskette.disktray, read.entries);
    return stored == DEEP_DONE ? 0 : -1;
}

const char* import_result_text(int result) {
    switch (result) {
    case IMPORT_NO_INPUT: return "no images were found";
    case IMPORT_CATALOG: return "the catalogue cannot be opened, created or mended";
    case IMPORT_HASH_FILE: return "the image hash file cannot be read or written";
    default: return "";
    }
}

int import_collection(const ImportOptions& options, const ImportReport* report, ImportSummary* summary) {
    *summary = ImportSummary{};
    std::vector<std::string> missing;
    const std::vector<ImportSource> sources = import_sources(options.paths, &missing);
    for (const std::string& path : missing) summary->lines.push_back(path + ": not found");
    if (sources.empty()) return IMPORT_NO_INPUT;
    for (const ImportSource& source : sources)
        summary->counts.total += source.kind == ImportSourceKind::archive && !source.members.empty()
                                     ? static_cast<long>(source.members.size())
                                     : 1;
    const DosCriticalHandler handler = dos_critical_handler();
    dos_set_critical_handler(fail_quietly);
    Run run{options, report, summary, {}, {}, {}, 1, {}, false, false, {}, false, 0, {}, {}, {}};
    int result = run.start();
    if (result == IMPORT_DONE) {
        for (size_t i = 0; i < sources.size(); ++i) {
            const bool file_next = i + 1 < sources.size() && sources[i + 1].kind == ImportSourceKind::file;
            run.next_file = file_next ? sources[i + 1].host_path : "";
            run.source(sources[i]);
        }
    }
    run.finish();
    run.write_log();
    dos_set_critical_handler(handler);
    return result;
}
