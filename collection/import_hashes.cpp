// The image hash file (collection/import_internal.h): reading it whole,
// writing its entries one by one, and its check.
#include <cstring>

#include "platform/dos/dos.h"

#include "db/dbname.h"

#include "catalog/crc32.h"

#include "collection/import.h"
#include "collection/import_internal.h"

namespace {

// Reads four bytes with the lowest first, whatever the host's own byte order: 20 00 00 00 gives
// 32. The top byte is cast before its shift because a promoted int could overflow into its sign
// bit.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The low half comes first, as put64 writes it, so the two must be changed together.
uint64_t get64(const uint8_t* p) { return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32; }
void put64(uint8_t* p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Takes the whole field and cuts it at its first NUL: '1', '2', NUL, NUL gives "12". With no NUL,
// find returns npos and all four bytes are kept, so the read never runs into the next field.
std::string number_text(const uint8_t* p) {
    std::string text(reinterpret_cast<const char*>(p), HASH_NUMBER_BYTES);
    return text.substr(0, text.find('\0'));
}

// Builds the entry in memory so that it can go out in one write. The buffer is zeroed first
// because the padding of the number fields and the three spare bytes are covered by the checksum
// too.
void encode(const HashEntry& entry, uint8_t* out) {
    std::memset(out, 0, HASH_ENTRY_BYTES);
    put64(out + HASH_ENTRY_FNV, entry.hash.fnv);
    put32(out + HASH_ENTRY_CRC, entry.hash.crc);
    put32(out + HASH_ENTRY_SIZE, entry.hash.bytes);
    // At most three characters are copied, so the field's last byte stays NUL; a longer number is
    // cut.
    std::memcpy(out + HASH_ENTRY_DISKNO, entry.diskno.data(), std::min(entry.diskno.size(), HASH_NUMBER_BYTES - 1));
    std::memcpy(out + HASH_ENTRY_TRAY, entry.disktray.data(), std::min(entry.disktray.size(), HASH_NUMBER_BYTES - 1));
    out[HASH_ENTRY_STATE] = static_cast<uint8_t>(entry.state);
    // Must come last: the checksum covers all the bytes before it, the state included, so a change
    // of state needs a newly encoded entry.
    put32(out + HASH_ENTRY_CHECK, crc32_update(0, out, HASH_ENTRY_CHECK));
}

// Gives 0 only when every byte was written. DOS reports a full disk as a short count without an
// error, hence the test of done.
int write_at(int handle, uint32_t offset, const void* bytes, size_t count) {
    uint32_t position = 0;
    size_t done = 0;
    if (dos_seek(handle, static_cast<int32_t>(offset), DOS_SEEK_SET, &position) != DOSERR_NONE) return -1;
    if (dos_write(handle, bytes, count, &done) != DOSERR_NONE || done != count) return -1;
    return 0;
}

// True when the file holds at least its header; the position is left at 0.
bool header_whole(int handle) {
    uint32_t size = 0, position = 0;
    if (dos_seek(handle, 0, DOS_SEEK_END, &size) != DOSERR_NONE) return true;  // the read says what is wrong
    dos_seek(handle, 0, DOS_SEEK_SET, &position);
    return size >= HASH_HEADER_BYTES;
}

}  // namespace

// The three values are compared together by ImageHash's operator==, so two images count as the
// same only when both hashes and the length agree. No bytes at all leave fnv at its start value
// and the length at 0.
ImageHash image_hash_of(const std::vector<uint8_t>& sectors) {
    ImageHash hash;
    uint64_t fnv = 0xcbf29ce484222325ull;
    for (uint8_t byte : sectors) fnv = (fnv ^ byte) * 0x100000001b3ull;
    hash.fnv = fnv;
    hash.crc = crc32_update(0, sectors.data(), sectors.size());
    hash.bytes = static_cast<uint32_t>(sectors.size());
    return hash;
}

// db_make_path is given a NUL-ended copy, so the caller's string stays as it is. A failure in
// either step gives "", which import_hashes_check takes as nothing to check.
std::string hash_file_path(const std::string& catalogue) {
    std::vector<char> name(catalogue.begin(), catalogue.end());
    name.push_back('\0');
    char path[DB_PATH_SIZE];
    if (db_make_path(name.data(), path, sizeof path) == nullptr) return "";
    if (!db_set_extension(path, sizeof path, HASH_FILE_EXTENSION)) return "";
    return path;
}

// On success with a file present, the handle stays open for the later writes and the caller must
// close it; every failure closes it here. The entries are held in file order, because
// hash_file_write works out an entry's offset from its index.
int hash_file_open(const std::string& path, bool create, bool writable, HashFile* file, std::string* fault) {
    *file = HashFile{};
    file->path = path;
    int handle = -1;
    int error = dos_open(path.c_str(), writable ? DOS_OPEN_READWRITE : DOS_OPEN_READ, &handle);
    if (error == DOSERR_FILE_NOT_FOUND && !create) return 0;
    // Only a caller that may create the file gets this repair. Opened without create, a file
    // shorter than its header is left alone and refused below by the size test.
    if (error == DOSERR_NONE && create && !header_whole(handle)) {
        // Cut off while it was being made: made again.
        dos_close(handle);
        error = DOSERR_FILE_NOT_FOUND;
    }
    if (error == DOSERR_FILE_NOT_FOUND) {
        // DOS's create call empties a file that already exists, so the remains of a cut-off header
        // go too.
        if (dos_create(path.c_str(), 0, &handle) != DOSERR_NONE) {
            *fault = path + " cannot be created";
            return -1;
        }
        // Starting from zeros leaves both the run flag and the making flag off.
        uint8_t header[HASH_HEADER_BYTES] = {};
        std::memcpy(header, HASH_MAGIC, sizeof HASH_MAGIC);
        put32(header + HASH_HEADER_ENTRY_SIZE, HASH_ENTRY_BYTES);
        if (write_at(handle, 0, header, sizeof header) != 0) {
            dos_close(handle);
            *fault = path + " cannot be written";
            return -1;
        }
        file->handle = handle;
        return 0;
    }
    if (error != DOSERR_NONE) {
        *fault = path + " cannot be opened (DOS error " + std::to_string(error) + ")";
        return -1;
    }
    // Stored before the first read, so that hash_file_close can release it on each error path
    // below.
    file->handle = handle;
    std::vector<uint8_t> content;
    uint8_t chunk[4096];
    for (;;) {
        size_t done = 0;
        if (dos_read(handle, chunk, sizeof chunk, &done) != DOSERR_NONE) {
            *fault = path + " cannot be read";
            hash_file_close(file);
            return -1;
        }
        // A read that succeeds with no bytes is the end of the file.
        if (done == 0) break;
        content.insert(content.end(), chunk, chunk + done);
    }
    // The size is tested first, which keeps the two reads of the header inside content. Another
    // entry size is refused, since every offset below rests on 32.
    if (content.size() < HASH_HEADER_BYTES || std::memcmp(content.data(), HASH_MAGIC, sizeof HASH_MAGIC) != 0 ||
        get32(content.data() + HASH_HEADER_ENTRY_SIZE) != HASH_ENTRY_BYTES) {
        *fault = path + " is not an image hash file";
        hash_file_close(file);
        return -1;
    }
    file->run_open = content[HASH_HEADER_RUN] != 0;
    file->making = content[HASH_HEADER_MAKING] != 0;
    size_t at = HASH_HEADER_BYTES;
    // The offset moves on only past an entry that was accepted, so after the loop it marks the end
    // of the good entries.
    for (; at + HASH_ENTRY_BYTES <= content.size(); at += HASH_ENTRY_BYTES) {
        const uint8_t* e = content.data() + at;
        const char state = static_cast<char>(e[HASH_ENTRY_STATE]);
        if (get32(e + HASH_ENTRY_CHECK) != crc32_update(0, e, HASH_ENTRY_CHECK) ||
            (state != HASH_PENDING && state != HASH_DONE && state != HASH_WITHDRAWN)) {
            // Only the last entry can have been cut by a crash: any other
            // damage is no work of ours.
            if (at + HASH_ENTRY_BYTES == content.size()) break;
            *fault =
                path + ": entry " + std::to_string((at - HASH_HEADER_BYTES) / HASH_ENTRY_BYTES + 1) + " is damaged";
            hash_file_close(file);
            return -1;
        }
        HashEntry entry;
        entry.hash.fnv = get64(e + HASH_ENTRY_FNV);
        entry.hash.crc = get32(e + HASH_ENTRY_CRC);
        entry.hash.bytes = get32(e + HASH_ENTRY_SIZE);
        entry.diskno = number_text(e + HASH_ENTRY_DISKNO);
        entry.disktray = number_text(e + HASH_ENTRY_TRAY);
        entry.state = state;
        file->entries.push_back(entry);
    }
    // True for a partial tail and for a whole last entry that failed its check. With 90 bytes, two
    // entries end at 16 + 2 * 32 = 80, and the 10 left over make the file torn.
    file->torn = at != content.size();
    return 0;
}

// Entries and flags outlive the close, and a second call does nothing because the handle is then
// -1.
void hash_file_close(HashFile* file) {
    if (file->handle >= 0) dos_close(file->handle);
    file->handle = -1;
}

// Rewrites the one header byte in place. The field in memory follows only after the write
// succeeded, so it does not claim a state the write failed to store.
int hash_file_set_run(HashFile* file, bool open) {
    const uint8_t flag = open ? 1 : 0;
    if (write_at(file->handle, HASH_HEADER_RUN, &flag, 1) != 0) return -1;
    file->run_open = open;
    return 0;
}

int hash_file_set_making(HashFile* file, bool making) {
    const uint8_t flag = making ? 1 : 0;
    if (write_at(file->handle, HASH_HEADER_MAKING, &flag, 1) != 0) return -1;
    file->making = making;
    return 0;
}

// The index must be a place already in entries, so a new entry is pushed onto the vector before it
// is written. Index 2 goes to offset 16 + 2 * 32 = 80.
int hash_file_write(HashFile* file, size_t index) {
    uint8_t bytes[HASH_ENTRY_BYTES];
    encode(file->entries[index], bytes);
    return write_at(file->handle, static_cast<uint32_t>(HASH_HEADER_BYTES + index * HASH_ENTRY_BYTES), bytes,
                    sizeof bytes);
}

// Needs a file opened for writing. The cut is made after the last good entry: a file of 90 bytes
// with two good entries is cut to 80.
int hash_file_drop_torn(HashFile* file) {
    if (!file->torn) return 0;
    const uint32_t end = static_cast<uint32_t>(HASH_HEADER_BYTES + file->entries.size() * HASH_ENTRY_BYTES);
    uint32_t position = 0;
    size_t done = 0;
    // The seek has to come first, because a DOS write of no bytes sets the file's length to the
    // current position.
    if (dos_seek(file->handle, static_cast<int32_t>(end), DOS_SEEK_SET, &position) != DOSERR_NONE) return -1;
    if (dos_write(file->handle, "", 0, &done) != DOSERR_NONE) return -1;  // truncates here
    file->torn = false;
    return 0;
}

bool import_hashes_check(const std::string& catalogue, std::vector<std::string>* faults, std::string* line) {
    const std::string path = hash_file_path(catalogue);
    if (path.empty()) return true;
    HashFile file;
    std::string fault;
    // Opened for reading and without create, so a check changes nothing on the disk.
    if (hash_file_open(path, false, false, &file, &fault) != 0) {
        faults->push_back(fault);
        return false;
    }
    if (file.handle < 0) return true;
    hash_file_close(&file);
    // The caller's list may already hold faults of other checks; only those added from here on
    // decide the result.
    const size_t before = faults->size();
    if (file.torn) faults->push_back(path + " ends inside an entry: an import was cut off (the next import mends it)");
    long done = 0;
    for (const HashEntry& entry : file.entries) {
        // Withdrawn entries are neither counted nor reported, as their records are gone.
        if (entry.state == HASH_DONE) ++done;
        if (entry.state == HASH_PENDING)
            faults->push_back("the import of disk " + entry.diskno + " tray " + entry.disktray +
                              " was cut off (the next import removes it and takes the image again)");
    }
    if (file.making)
        faults->push_back("the making of the catalogue by an import was cut off (the next import makes it)");
    // The general message is given only when no more exact one was added above.
    if (file.run_open && faults->size() == before)
        faults->push_back("an import run was cut off (the next import checks and mends the catalogue)");
    *line = std::to_string(done) + " image hashes";
    return faults->size() == before;
}
