// Reading a whole diskette for the deep index, through the platform's DOS
// calls only, so a folder drive, an image and a device read alike.
#include <cstring>
#include <vector>

#include "platform/dos/dos.h"

#include "catalog/archive.h"
#include "catalog/crc32.h"
#include "catalog/deep.h"
#include "catalog/description.h"

namespace {

// The volume attribute is left out so that the label does not turn up among the files;
// deep_read_drive asks for it separately.
constexpr uint16_t SEARCH_ALL =
    DOS_ATTR_READONLY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY | DOS_ATTR_ARCHIVE;
constexpr size_t READ_CHUNK = 32 * 1024;

// The description an archive's FILE_ID.DIZ gives it: its first line, as the
// root's gives the diskette.
std::string file_id_line(const std::string& bytes) {
    return description_parse_diz({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}).first_line;
}

// Carries the state of one drive's reading: directory walks the tree, read_file supplies checksums
// and archive bytes, and add_members flattens archive contents. All of them append to the same
// result, so its entries come out parent first, with an archive's members directly after it.
struct Reader {
    char drive;
    ArchiveLimits limits;
    DeepReadResult result;
    std::vector<uint8_t> chunk = std::vector<uint8_t>(READ_CHUNK);  // one buffer for every file read

    // Keeps the first error only; later ones are often consequences of it, and reading goes on
    // regardless.
    void note_error(int error) {
        if (result.dos_error == 0) result.dos_error = error;
    }
    // Ask before each append. A refusal also marks the result as truncated, so the caller can tell
    // a cut listing from a whole one.
    bool room() {
        if (result.entries.size() < DEEP_MAX_ENTRIES) return true;
        result.truncated = true;
        return false;
    }

    // The file's CRC-32, and its bytes when it may hold an archive (up to
    // the archive size limit).  false when it cannot be read to its end.
    bool read_file(const std::string& path, bool keep, uint32_t* crc, std::vector<uint8_t>* bytes) {
        int handle = -1;
        const int opened = dos_open(path.c_str(), DOS_OPEN_READ, &handle);
        // On a failed open *crc is left as it was; the caller must go by the return value.
        if (opened != DOSERR_NONE) return note_error(opened), false;
        uint32_t sum = 0;
        bool ok = true;
        for (;;) {
            size_t got = 0;
            const int read = dos_read(handle, chunk.data(), chunk.size(), &got);
            if (read != DOSERR_NONE) {
                note_error(read);
                ok = false;
                break;
            }
            // The end of the file is a successful read of zero bytes. A merely short read does not
            // end the loop.
            if (got == 0) break;
            sum = crc32_update(sum, chunk.data(), got);
            if (keep) {
                // Tested before the bytes are added, so the buffer never exceeds the limit. With a
                // limit of 100,000, three full chunks make 98,304 and a fourth would make 131,072,
                // so the copy is dropped. The empty buffer then tells directory not to list the
                // archive.
                if (bytes->size() + got > limits.max_input) {
                    keep = false;  // too large to be listed; the CRC goes on
                    bytes->clear();
                    bytes->shrink_to_fit();
                } else {
                    bytes->insert(bytes->end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
                }
            }
        }
        dos_close(handle);
        *crc = sum;
        return ok;
    }

    // Recurses into archives inside archives and joins their names with ">": the members of IN.ZIP
    // within PACK.ZIP get the archive name "PACK.ZIP>IN.ZIP". Each keeps the directory of the
    // outermost file, the one that really lies on the disk.
    void add_members(const DeepEntry& archive, const std::string& archive_name,
                     const std::vector<ArchiveMember>& members) {
        for (const ArchiveMember& m : members) {
            if (!room()) return;
            DeepEntry e;
            e.kind = DeepKind::member;
            e.dir = archive.dir;
            e.name = m.name;
            e.size = m.size;
            // A zero DOS date is no valid day, as months and days count from 1, so it stands for
            // an unknown stamp.
            e.stamp_known = m.dos_date != 0;
            e.date = m.dos_date;
            e.time = m.dos_time;
            e.attributes = m.is_directory ? static_cast<uint8_t>(m.attributes | DOS_ATTR_DIRECTORY) : m.attributes;
            e.crc_known = m.crc_known && !m.is_directory;
            e.crc = m.crc32;
            e.archive = archive_name;
            e.member = m.path;
            // Damage takes precedence over the member's own description.
            if (m.damaged) e.description = "damaged: " + m.damage;
            else if (!m.inner_file_id.empty()) e.description = file_id_line(m.inner_file_id);
            result.entries.push_back(e);
            if (m.inner_kind != ArchiveKind::none) add_members(archive, archive_name + ">" + m.path, m.inner);
        }
    }

    // Works in two passes over a finished list of the directory: the first collects descriptions,
    // the second creates entries. The description files can stand anywhere in the directory, so
    // they have to be read before any entry needs them.
    void directory(const std::string& dir, int depth) {
        // dir: "\" or "\DOCS\" (with its last backslash).
        const std::string base = std::string(1, drive) + ":" + dir;
        // The search is run to its end before any file is opened or subdirectory entered, so no
        // other search comes between two dos_find_next calls.
        std::vector<DosFindData> found;
        DosFindData entry;
        int status = dos_find_first((base + "*.*").c_str(), SEARCH_ALL, &entry);
        for (; status == DOSERR_NONE; status = dos_find_next(&entry)) {
            // Following these two would lead back into the same directory or its parent.
            if (std::strcmp(entry.name, ".") == 0 || std::strcmp(entry.name, "..") == 0) continue;
            if (found.size() >= DEEP_MAX_ENTRIES) break;
            found.push_back(entry);
        }
        // A search that simply ran out or found nothing is no error. DOSERR_NONE remains when the
        // loop stopped at the entry limit.
        if (status != DOSERR_NO_MORE_FILES && status != DOSERR_FILE_NOT_FOUND && status != DOSERR_NONE)
            note_error(status);

        std::vector<DescriptionRecord> descriptions;
        std::string diz;
        for (const DosFindData& f : found) {
            if (f.attributes & DOS_ATTR_DIRECTORY) continue;
            const bool ion = strcasecmp(f.name, "DESCRIPT.ION") == 0;
            const bool is_diz = dir == "\\" && strcasecmp(f.name, "FILE_ID.DIZ") == 0;
            if (!ion && !is_diz) continue;
            std::vector<uint8_t> bytes;
            uint32_t crc = 0;
            // The failure is noted but not counted here; the second pass reads the file again and
            // counts it in unreadable.
            if (!read_file(base + f.name, true, &crc, &bytes)) continue;
            if (ion) descriptions = description_parse_ion(bytes);
            else diz = description_parse_diz(bytes).first_line;
        }

        // Entries carry "\DOCS" without the last backslash, while the root stays "\".
        const std::string shown_dir = dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
        for (const DosFindData& f : found) {
            if (!room()) return;
            DeepEntry e;
            e.dir = shown_dir;
            e.name = f.name;
            e.long_name = f.long_name;
            e.size = f.size;
            e.date = f.date;
            e.time = f.time;
            e.attributes = f.attributes;
            if (const DescriptionRecord* d = description_find(descriptions, f.name)) e.description = d->description;
            if (f.attributes & DOS_ATTR_DIRECTORY) {
                e.kind = DeepKind::directory;
                e.size = 0;
                result.entries.push_back(e);
                // The directory itself is already recorded; only its contents are left out. The
                // root has depth 0, so a limit of 3 would read depths 0, 1 and 2.
                if (depth + 1 >= DEEP_MAX_DEPTH) {
                    result.truncated = true;
                    continue;
                }
                directory(dir + f.name + "\\", depth + 1);
                continue;
            }
            // A description from DESCRIPT.ION wins; the file's own first line only fills a gap.
            if (strcasecmp(f.name, "FILE_ID.DIZ") == 0 && dir == "\\" && e.description.empty()) e.description = diz;
            const bool archive = archive_name_may_hold(f.name);
            std::vector<uint8_t> bytes;
            uint32_t crc = 0;
            // An unreadable file still gets its entry, without a known CRC, which also keeps its
            // partial bytes from being listed as an archive.
            if (read_file(base + f.name, archive, &crc, &bytes)) {
                e.crc_known = true;
                e.crc = crc;
            } else {
                ++result.unreadable;
            }
            result.entries.push_back(e);
            if (archive && e.crc_known && !bytes.empty()) {
                const ArchiveListing listing = archive_list(bytes, limits);
                if (listing.kind != ArchiveKind::none) {
                    ++result.archives;
                    // This reference points into the entries vector, so it must not be used after
                    // add_members, whose appends can move the elements. The local e is passed on
                    // for the same reason.
                    std::string& description = result.entries.back().description;
                    if (listing.damaged) description = "damaged archive: " + listing.damage;
                    else if (description.empty() && !listing.file_id.empty())
                        description = file_id_line(listing.file_id);
                    add_members(e, f.name, listing.members);
                }
            }
        }
    }
};

}  // namespace

DeepReadResult deep_read_drive(int drive) {
    Reader reader{dos_drive_letter(drive), {}, {}};
    // The label first: DOS gives it only to a search for the label alone.
    DosFindData label;
    const std::string root = std::string(1, reader.drive) + ":\\";
    // The attribute is checked as well, so an ordinary file returned by the search is not taken
    // for a label. A missing label is not noted as an error.
    if (dos_find_first((root + "*.*").c_str(), DOS_ATTR_VOLUME, &label) == DOSERR_NONE &&
        (label.attributes & DOS_ATTR_VOLUME)) {
        DeepEntry e;
        e.kind = DeepKind::label;
        e.name = label.name;
        e.date = label.date;
        e.time = label.time;
        e.attributes = label.attributes;
        reader.result.entries.push_back(e);
    }
    reader.directory("\\", 0);
    return std::move(reader.result);
}

// Takes the first label entry; the fallback text covers a diskette for which none was recorded.
std::string deep_label_of(const DeepReadResult& read) {
    for (const DeepEntry& e : read.entries)
        if (e.kind == DeepKind::label) return e.name;
    return "NO LABEL";
}
