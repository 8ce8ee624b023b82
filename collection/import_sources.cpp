// Where a batch import's images come from: files, folders walked in name
// order, ZIP and 7z archives and gzip-packed images read through libarchive,
// every file and member bounded by IMPORT_MAX_IMAGE.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>

#include "collection/import_internal.h"

namespace fs = std::filesystem;

namespace {

// The kind of a file is told by its first bytes, so a wrong or missing extension does not matter.
constexpr uint8_t ZIP_MAGIC[] = {'P', 'K', 3, 4};
constexpr uint8_t SEVENZIP_MAGIC[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr uint8_t GZIP_MAGIC[] = {0x1F, 0x8B};

// N is taken from the array itself. The count is tested first, so a file shorter than the magic
// never matches.
template <size_t N>
bool starts(const uint8_t* head, size_t count, const uint8_t (&magic)[N]) {
    return count >= N && std::memcmp(head, magic, N) == 0;
}

// archive_read_free also closes the archive, so every early return in the functions below releases
// the file and the reader.
struct ReaderFree {
    void operator()(struct archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<struct archive, ReaderFree>;

// Reads the current entry's data, at most IMPORT_MAX_IMAGE bytes.
bool read_data(struct archive* a, std::vector<uint8_t>* bytes, std::string* reason) {
    // The caller may pass the same buffer for one member after another, so what the last one left
    // is dropped first.
    bytes->clear();
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
        const la_ssize_t got = archive_read_data(a, chunk.data(), chunk.size());
        if (got < 0) {
            *reason =
                std::string("cannot be unpacked (") + (archive_error_string(a) ? archive_error_string(a) : "?") + ")";
            return false;
        }
        if (got == 0) return true;
        // Tested before the chunk is added, so the buffer never grows past 16777216 bytes, however
        // much a small packed file unpacks to. An image of exactly that size is still taken.
        if (bytes->size() + static_cast<size_t>(got) > IMPORT_MAX_IMAGE) {
            *reason = "too large for a diskette image";
            return false;
        }
        bytes->insert(bytes->end(), chunk.data(), chunk.data() + got);
    }
}

// Gives a reader that is not yet opened, or null when libarchive cannot make one, which the
// callers test. The raw format hands over the unpacked stream as a single entry and does not look
// into it; the other branch accepts ZIP and 7z only.
Reader archive_reader(bool raw) {
    Reader reader(archive_read_new());
    if (!reader) return reader;
    if (raw) {
        archive_read_support_filter_gzip(reader.get());
        archive_read_support_format_raw(reader.get());
    } else {
        archive_read_support_format_zip(reader.get());
        archive_read_support_format_7zip(reader.get());
    }
    return reader;
}

// A file that cannot be opened leaves the count at 0, matches no magic and is passed on as a plain
// file.
ImportSourceKind kind_of(const std::string& host_path) {
    uint8_t head[8] = {};
    size_t count = 0;
    if (FILE* f = std::fopen(host_path.c_str(), "rb")) {
        count = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
    }
    if (starts(head, count, ZIP_MAGIC) || starts(head, count, SEVENZIP_MAGIC)) return ImportSourceKind::archive;
    if (starts(head, count, GZIP_MAGIC)) return ImportSourceKind::gzip;
    return ImportSourceKind::file;
}

// For an archive only the names are gathered here; import_archive_each opens it again later for
// the contents. The list therefore costs no memory for unpacked images.
void add_file(const fs::path& file, const std::string& shown, const std::vector<std::string>& folders,
              std::vector<ImportSource>* sources) {
    ImportSource source;
    source.host_path = file.string();
    source.shown = shown;
    source.folders = folders;
    source.kind = kind_of(source.host_path);
    if (source.kind == ImportSourceKind::archive) {
        Reader reader = archive_reader(false);
        if (reader && archive_read_open_filename(reader.get(), source.host_path.c_str(), 64 * 1024) == ARCHIVE_OK) {
            struct archive_entry* entry = nullptr;
            while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
                // The same test as in import_archive_each, so folders and entries without a usable
                // name are left out in both.
                if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_pathname_utf8(entry) != nullptr)
                    source.members.emplace_back(archive_entry_pathname_utf8(entry));
                archive_read_data_skip(reader.get());
            }
        }
        // An archive that lists nothing is still one source: its reason is
        // given when it is taken.
    }
    sources->push_back(std::move(source));
}

// Goes depth first: the contents of a subfolder come at that folder's place among its neighbours.
// For the path "box", the file box/a/X.IMG gets shown "box/a/X.IMG" and folders {"a"}; the top
// folder's name is only in shown.
void walk(const fs::path& folder, const std::string& shown, std::vector<std::string> folders,
          std::vector<ImportSource>* sources) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    // The error_code forms do not throw on a file system error: a folder that cannot be read gives
    // no entries, and one that fails midway gives those listed so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    // The iterator's order is unspecified, so sorting makes the order the same on each run. Names
    // compare as text, not as numbers: DISK10.IMG comes before DISK2.IMG.
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        const std::string inner = shown + "/" + name;
        std::error_code kind_error;
        // Links to folders are not followed: a loop of them never ends.
        if (entry.is_directory(kind_error) && !entry.is_symlink(kind_error)) {
            // Each subfolder gets its own copy, so its name does not reach the folders beside it.
            std::vector<std::string> deeper = folders;
            deeper.push_back(name);
            // A link to a folder fails the test above and is no regular file either, so it is
            // passed over. A link to a file is followed and taken.
            walk(entry.path(), inner, deeper, sources);
        } else if (entry.is_regular_file(kind_error)) {
            add_file(entry.path(), inner, folders, sources);
        }
    }
}

}  // namespace

std::vector<ImportSource> import_sources(const std::vector<std::string>& paths, std::vector<std::string>* missing) {
    std::vector<ImportSource> sources;
    for (const std::string& path : paths) {
        std::error_code error;
        const fs::path p(path);
        std::string name = p.filename().string();
        // These paths carry no name of their own, so it is taken from the full path. In /home/u,
        // "." becomes "/home/u/", which still ends in a slash and has no filename; the next step
        // then finds "u" through the parent path.
        if (name.empty() || name == "." || name == "..")
            name = fs::absolute(p, error).lexically_normal().filename().string();
        if (name.empty()) name = fs::absolute(p, error).lexically_normal().parent_path().filename().string();
        // A link named directly in the paths is followed, unlike one met during the walk.
        if (fs::is_directory(p, error)) {
            walk(p, name, {}, &sources);
        } else if (fs::is_regular_file(p, error)) {
            add_file(p, name, {}, &sources);
        } else {
            // Also reached by a path that exists but is neither a folder nor a regular file, such
            // as a device.
            missing->push_back(path);
        }
    }
    return sources;
}

// Reads the archive once from front to back. The visitor gets either the bytes or a null pointer
// with a reason, and must copy what it wants to keep, as the buffer is used again for the next
// member. A member that cannot be unpacked is reported and the loop goes on; only a header that
// cannot be read ends it early.
bool import_archive_each(const ImportSource& source, ImportMemberVisit visit, void* context, std::string* reason) {
    Reader reader = archive_reader(false);
    if (!reader || archive_read_open_filename(reader.get(), source.host_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        *reason = "cannot be read as an archive";
        return false;
    }
    struct archive_entry* entry = nullptr;
    std::vector<uint8_t> bytes;
    for (;;) {
        const int result = archive_read_next_header(reader.get(), &entry);
        if (result == ARCHIVE_EOF) return true;
        // With ARCHIVE_WARN libarchive still delivers a usable entry, so it is not a reason to
        // stop.
        if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
            *reason = std::string("cannot be read further (") +
                      (archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "?") + ")";
            return false;
        }
        // Nothing needs skipping here: the next header call passes over unread data itself.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_pathname_utf8(entry) == nullptr) continue;
        const std::string name = archive_entry_pathname_utf8(entry);
        std::string why;
        // The stated size spares unpacking a member that is refused anyway. It may be missing or
        // wrong, so read_data counts the real bytes as well.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > static_cast<la_int64_t>(IMPORT_MAX_IMAGE)) {
            visit(name, nullptr, "too large for a diskette image", context);
            archive_read_data_skip(reader.get());
        } else if (read_data(reader.get(), &bytes, &why)) {
            visit(name, &bytes, "", context);
        } else {
            visit(name, nullptr, why, context);
        }
    }
}

// The header must be read before any data, even though the raw format has just one entry. After a
// false return bytes may hold part of the image and must not be used.
bool import_gunzip_bytes(const std::vector<uint8_t>& packed, std::vector<uint8_t>* bytes, std::string* reason) {
    Reader reader = archive_reader(true);
    struct archive_entry* entry = nullptr;
    if (!reader || archive_read_open_memory(reader.get(), packed.data(), packed.size()) != ARCHIVE_OK ||
        archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK) {
        *reason = "cannot be unpacked";
        return false;
    }
    return read_data(reader.get(), bytes, reason);
}

// Works as import_gunzip_bytes does, but reads the packed file in blocks of 64 KB, so it is never
// held in memory whole.
bool import_gunzip(const std::string& host_path, std::vector<uint8_t>* bytes, std::string* reason) {
    Reader reader = archive_reader(true);
    struct archive_entry* entry = nullptr;
    if (!reader || archive_read_open_filename(reader.get(), host_path.c_str(), 64 * 1024) != ARCHIVE_OK ||
        archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK) {
        *reason = "cannot be unpacked";
        return false;
    }
    return read_data(reader.get(), bytes, reason);
}
