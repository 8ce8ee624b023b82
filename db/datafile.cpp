// The data file: records in length-prefixed slots, read and written straight
// through DOS, and the free-space map of its holes kept in the index file.
#include "db/datafile.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/dos/dos.h"

#include "db/btree.h"
#include "db/dberror.h"

namespace {

bool read_at(int handle, uint32_t offset, void* buffer, size_t count, size_t* done) {
    *done = 0;
    if (dos_seek(handle, static_cast<int32_t>(offset), DOS_SEEK_SET, nullptr) != DOSERR_NONE) return false;
    return dos_read(handle, buffer, count, done) == DOSERR_NONE;
}

bool read_exact(int handle, uint32_t offset, void* buffer, size_t count) {
    size_t done = 0;
    return read_at(handle, offset, buffer, count, &done) && done == count;
}

bool write_exact(int handle, uint32_t offset, const void* buffer, size_t count) {
    size_t done = 0;
    if (dos_seek(handle, static_cast<int32_t>(offset), DOS_SEEK_SET, nullptr) != DOSERR_NONE) return false;
    return dos_write(handle, buffer, count, &done) == DOSERR_NONE && done == count;
}

void put_le16(uint8_t* at, int value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(static_cast<unsigned>(value) >> 8);
}

int get_le16s(const uint8_t* at) { return static_cast<int16_t>(at[0] | at[1] << 8); }

bool write_length_word(DataFile* file, int32_t address, int length) {
    uint8_t word[SLOT_LENGTH_BYTES];
    put_le16(word, length);
    return write_exact(file->handle, static_cast<uint32_t>(address), word, sizeof word);
}

// After a failed write the size of the file is whatever DOS says.
void refresh_end(DataFile* file) {
    uint32_t end = 0;
    if (dos_seek(file->handle, 0, DOS_SEEK_END, &end) == DOSERR_NONE) file->end = end;
}

uint32_t get_be32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 |
           at[3];
}

struct Hole {
    int32_t address = 0;
    int32_t size = 0;
};

// The map entry the cursor stands on, when it is a by-address entry.
bool current_by_address(TreeCursor* space, Hole* hole) {
    uint8_t key[MAP_BY_ADDRESS_KEY_BYTES + 1];
    int length = 0;
    int32_t reference = 0;
    if (tree_key_length(space, &length) != 1 || length != MAP_BY_ADDRESS_KEY_BYTES) return false;
    if (tree_read_key(space, key, sizeof key) != 1 || key[0] != MAP_BY_ADDRESS) return false;
    if (tree_current(space, &reference) != 1) return false;
    hole->address = static_cast<int32_t>(get_be32(key + 1));
    hole->size = reference;
    return true;
}

int insert_hole(TreeCursor* space, const Hole& hole) {
    uint8_t size_key[MAP_BY_SIZE_KEY_BYTES], address_key[MAP_BY_ADDRESS_KEY_BYTES];
    map_size_key(size_key, hole.size);
    map_address_key(address_key, hole.address);
    if (tree_insert(space, size_key, sizeof size_key, hole.address, true) != 1) return -1;
    return tree_insert(space, address_key, sizeof address_key, hole.size, false);
}

int delete_hole(TreeCursor* space, const Hole& hole) {
    uint8_t size_key[MAP_BY_SIZE_KEY_BYTES], address_key[MAP_BY_ADDRESS_KEY_BYTES];
    map_size_key(size_key, hole.size);
    map_address_key(address_key, hole.address);
    int result = tree_delete(space, size_key, sizeof size_key, hole.address);
    if (tree_delete(space, address_key, sizeof address_key, hole.size) != 1) result = -1;
    return result;
}

int replace_hole(TreeCursor* space, const Hole& old_hole, const Hole& new_hole) {
    uint8_t old_size[MAP_BY_SIZE_KEY_BYTES], new_size[MAP_BY_SIZE_KEY_BYTES];
    uint8_t old_address[MAP_BY_ADDRESS_KEY_BYTES], new_address[MAP_BY_ADDRESS_KEY_BYTES];
    map_size_key(old_size, old_hole.size);
    map_size_key(new_size, new_hole.size);
    map_address_key(old_address, old_hole.address);
    map_address_key(new_address, new_hole.address);
    int result = tree_replace(space, old_size, sizeof old_size, old_hole.address, new_size, sizeof new_size,
                              new_hole.address, true);
    if (tree_replace(space, old_address, sizeof old_address, old_hole.size, new_address, sizeof new_address,
                     new_hole.size, false) != 1)
        result = -1;
    return result;
}

// The largest hole, when the map has one (the last entry of the tree).
int largest_hole(TreeCursor* space, Hole* hole, bool* found) {
    *found = false;
    int state = tree_last(space);
    if (state == TREE_BEFORE_FIRST) return 1;
    if (state != TREE_ON_ENTRY) return -1;
    uint8_t key[MAP_BY_SIZE_KEY_BYTES + 1];
    int length = 0;
    if (tree_key_length(space, &length) != 1) return -1;
    if (tree_read_key(space, key, sizeof key) != 1) return -1;
    if (length < 1 || key[0] != MAP_BY_SIZE) return 1;
    if (length != MAP_BY_SIZE_KEY_BYTES) return -1;
    int32_t address = 0;
    if (tree_current(space, &address) != 1) return -1;
    hole->size = key[1] << 8 | key[2];
    hole->address = address;
    *found = true;
    return 1;
}

}  // namespace

int map_size_key(uint8_t* key, int size_bytes) {
    key[0] = MAP_BY_SIZE;
    key[1] = static_cast<uint8_t>(size_bytes >> 8);
    key[2] = static_cast<uint8_t>(size_bytes);
    return MAP_BY_SIZE_KEY_BYTES;
}

int map_address_key(uint8_t* key, int32_t address) {
    uint32_t bits = static_cast<uint32_t>(address);
    key[0] = MAP_BY_ADDRESS;
    for (int i = 0; i < 4; ++i) key[1 + i] = static_cast<uint8_t>(bits >> (24 - 8 * i));
    return MAP_BY_ADDRESS_KEY_BYTES;
}

// ---- the file ---------------------------------------------------------------------------

int data_create(const char* path, const char* const* fields) {
    std::string area;
    int count = 0;
    for (; fields[count]; ++count) area.append(fields[count]).push_back('\0');
    if (area.size() > 0xFFFF || count > 0xFFFF) return db_fail(DBERR_DATA_IO);
    int handle = -1;
    if (dos_create(path, 0, &handle) != DOSERR_NONE) return db_fail(DBERR_DATA_IO);
    uint8_t header[DATA_HEADER_BYTES];
    put_le16(header + DATA_N_OFFSET, static_cast<int>(area.size()));
    put_le16(header + DATA_F_OFFSET, count);
    bool written = write_exact(handle, DATA_HEADER_BYTES, area.data(), area.size()) &&
                   write_exact(handle, 0, header, sizeof header);
    if (!written) {
        dos_close(handle);
        dos_delete(path);
        return db_fail(DBERR_DATA_IO);
    }
    if (dos_close(handle) != DOSERR_NONE) {
        dos_delete(path);
        return db_fail(DBERR_DATA_IO);
    }
    return 1;
}

int data_open(const char* path, DataFile* file, bool read_only) {
    int handle = -1;
    const int error = dos_open(path, read_only ? DOS_OPEN_READ : DOS_OPEN_READWRITE, &handle);
    if (error == DOSERR_ACCESS_DENIED && !read_only && dos_open(path, DOS_OPEN_READ, &handle) == DOSERR_NONE) {
        // There, and readable, but not to be written.
        dos_close(handle);
        return db_fail(DBERR_READ_ONLY);
    }
    if (error != DOSERR_NONE) return db_fail(DBERR_FILE);
    uint8_t header[DATA_HEADER_BYTES];
    uint32_t end = 0;
    bool ok = read_exact(handle, 0, header, sizeof header) && dos_seek(handle, 0, DOS_SEEK_END, &end) == DOSERR_NONE;
    int n = header[0] | header[1] << 8;
    int f = header[2] | header[3] << 8;
    std::string area(static_cast<size_t>(n), '\0');
    ok = ok && DATA_HEADER_BYTES + static_cast<uint32_t>(n) <= end &&
         read_exact(handle, DATA_HEADER_BYTES, area.data(), area.size());
    // The names must be exactly F NUL-terminated strings filling the area.
    std::vector<std::string> names;
    for (size_t at = 0; ok && at < area.size();) {
        size_t nul = area.find('\0', at);
        if (nul == std::string::npos) ok = false;
        else names.push_back(area.substr(at, nul - at)), at = nul + 1;
    }
    if (!ok || static_cast<int>(names.size()) != f || f == 0) {
        dos_close(handle);
        return db_fail(DBERR_DATA_IO);
    }
    file->handle = handle;
    file->field_count = f;
    file->names = std::move(names);
    file->name_table.clear();
    for (const std::string& name : file->names) file->name_table.push_back(name.c_str());
    file->name_table.push_back(nullptr);
    file->data_start = DATA_HEADER_BYTES + n;
    file->end = end;
    return 1;
}

int data_close(DataFile* file) {
    int result = 1;
    if (file->handle >= 0 && dos_close(file->handle) != DOSERR_NONE) result = db_fail(DBERR_DATA_IO);
    file->handle = -1;
    return result;
}

std::string data_pack(const char* const* values, int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes.append(values[i]).push_back('\0');
    return bytes;
}

// ---- records -----------------------------------------------------------------------------

int data_slot_length(DataFile* file, int32_t address, int* length) {
    uint8_t word[SLOT_LENGTH_BYTES];
    if (address < file->data_start || !read_exact(file->handle, static_cast<uint32_t>(address), word, sizeof word))
        return db_fail(DBERR_DATA_IO);
    *length = get_le16s(word);
    return 1;
}

namespace {

// Data bytes fetched together with the length word; most records are shorter,
// so that one DOS read brings the whole slot.
constexpr int SLOT_READ_AHEAD_BYTES = 1024;

// Reads the slot at address: its length word L into *length and its first
// min(L, limit) data bytes into out, the length word and the first bytes in
// one DOS read.  A slot that is not a record (L <= 0) is a failure.
int read_slot(DataFile* file, int32_t address, int* length, char* out, int limit) {
    if (address < file->data_start || limit < 0) return db_fail(DBERR_DATA_IO);
    uint8_t head[SLOT_LENGTH_BYTES + SLOT_READ_AHEAD_BYTES];
    size_t ahead = static_cast<size_t>(std::min(limit, SLOT_READ_AHEAD_BYTES));
    size_t done = 0;
    if (!read_at(file->handle, static_cast<uint32_t>(address), head, SLOT_LENGTH_BYTES + ahead, &done) ||
        done < SLOT_LENGTH_BYTES)
        return db_fail(DBERR_DATA_IO);
    *length = get_le16s(head);
    if (*length <= 0) return db_fail(DBERR_DATA_IO);
    size_t count = static_cast<size_t>(std::min(*length, limit));
    size_t have = std::min(done - SLOT_LENGTH_BYTES, count);
    std::memcpy(out, head + SLOT_LENGTH_BYTES, have);
    if (have == count) return 1;
    // The file ended inside the data, or the record is longer than the read-ahead.
    if (done < SLOT_LENGTH_BYTES + ahead ||
        !read_exact(file->handle, static_cast<uint32_t>(address) + SLOT_LENGTH_BYTES + static_cast<uint32_t>(have),
                    out + have, count - have))
        return db_fail(DBERR_DATA_IO);
    return 1;
}

}  // namespace

int data_read(DataFile* file, int32_t address, char** fields, char* buffer, int size) {
    int length = 0;
    if (read_slot(file, address, &length, buffer, size - 1) != 1) return -1;
    int count = std::min(length, size - 1);
    buffer[count] = '\0';
    data_split(file, buffer, count, fields);
    return 1;
}

namespace {

// The NULs among the bytes data[base, base + 16) before `count`, one bit each.
unsigned nul_mask(const char* data, size_t base, size_t count) {
#if defined(__SSE2__)
    if (base + 16 <= count) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_setzero_si128())));
    }
#endif
    unsigned mask = 0;
    for (size_t at = base; at < count && at < base + 16; ++at)
        if (data[at] == 0) mask |= 1u << (at - base);
    return mask;
}

// Hands value(from, to) each value of data[0, count) in turn, at most `most`
// of them: the bytes up to the next NUL, or up to the end for a last value
// without one.  *end is where the next value would begin (count + 1 after a
// last value without a NUL).  Records are short and hold many values, so the
// NULs of sixteen bytes are found at once.
template <class Value>
int each_value(const char* data, size_t count, int most, size_t* end, Value value) {
    int made = 0;
    size_t at = 0;
    for (size_t base = 0; base < count && made < most; base += 16) {
        for (unsigned mask = nul_mask(data, base, count); mask != 0 && made < most; mask &= mask - 1) {
            const size_t nul = base + static_cast<size_t>(__builtin_ctz(mask));
            value(at, nul);
            at = nul + 1;
            ++made;
        }
    }
    if (made < most && at < count) {
        value(at, count);
        at = count + 1;
        ++made;
    }
    *end = at;
    return made;
}

}  // namespace

void data_split(const DataFile* file, char* buffer, int count, char** fields) {
    size_t end = 0;
    int field = each_value(buffer, count > 0 ? static_cast<size_t>(count) : 0, file->field_count, &end,
                           [&](size_t from, size_t) { *fields++ = buffer + from; });
    for (; field <= file->field_count; ++field) *fields++ = nullptr;
}

bool data_split_values(const std::string& bytes, int field_count, const char** values, uint32_t* lengths) {
    const char* const data = bytes.data();
    size_t end = 0;
    int field = each_value(data, bytes.size(), field_count, &end, [&](size_t from, size_t to) {
        *values++ = data + from;
        *lengths++ = static_cast<uint32_t>(to - from);
    });
    const bool packed = field == field_count && end == bytes.size();
    for (; field < field_count; ++field) {
        *values++ = "";
        *lengths++ = 0;
    }
    return packed;
}

int data_read_bytes(DataFile* file, int32_t address, std::string* bytes) {
    char data[SLOT_READ_AHEAD_BYTES];
    int length = 0;
    if (read_slot(file, address, &length, data, SLOT_READ_AHEAD_BYTES) != 1) return -1;
    bytes->assign(data, static_cast<size_t>(std::min(length, SLOT_READ_AHEAD_BYTES)));
    if (length <= SLOT_READ_AHEAD_BYTES) return 1;
    bytes->resize(static_cast<size_t>(length));
    if (!read_exact(file->handle, static_cast<uint32_t>(address) + SLOT_LENGTH_BYTES + SLOT_READ_AHEAD_BYTES,
                    bytes->data() + SLOT_READ_AHEAD_BYTES, static_cast<size_t>(length - SLOT_READ_AHEAD_BYTES)))
        return db_fail(DBERR_DATA_IO);
    return 1;
}

namespace {

// Writes the length word and the data in one go.
bool write_slot(DataFile* file, int32_t address, int length, const std::string& bytes) {
    std::string slot(SLOT_LENGTH_BYTES, '\0');
    put_le16(reinterpret_cast<uint8_t*>(slot.data()), length);
    slot += bytes;
    bool ok = write_exact(file->handle, static_cast<uint32_t>(address), slot.data(), slot.size());
    uint32_t slot_end = static_cast<uint32_t>(address) + static_cast<uint32_t>(slot.size());
    if (!ok) refresh_end(file);
    else if (slot_end > file->end) file->end = slot_end;
    return ok;
}

}  // namespace

int data_write_new(DataFile* file, TreeCursor* space, const std::string& bytes, int32_t* address) {
    int n = static_cast<int>(bytes.size());
    if (n < 1 || n > MAX_SLOT_BYTES) return db_fail(DBERR_DATA_IO);
    Hole hole;
    bool found = false;
    if (space && largest_hole(space, &hole, &found) != 1) return db_fail(DBERR_INDEX_FILE);
    if (found && hole.size >= n) {
        // The map must describe the file: a hole it names that is not there
        // would be a live record overwritten.
        int length = 0;
        if (hole.address < file->data_start || data_slot_length(file, hole.address, &length) != 1 ||
            length != -hole.size)
            return db_fail(DBERR_INDEX_FILE);
        // Whatever fails on the way, the file stays walkable and no map
        // entry names a slot that holds a record: the whole hole leaves the
        // map before it is written; the front of a hole is written together
        // with the length word of the rest before the map follows.
        if (hole.size <= n + HOLE_SLACK_BYTES) {
            if (delete_hole(space, hole) != 1) return db_fail(DBERR_INDEX_FILE);
            if (!write_slot(file, hole.address, hole.size, bytes)) return db_fail(DBERR_DATA_IO);
        } else {
            Hole rest{hole.address + n + SLOT_LENGTH_BYTES, hole.size - n - SLOT_LENGTH_BYTES};
            std::string with_rest = bytes;
            with_rest.resize(bytes.size() + SLOT_LENGTH_BYTES);
            put_le16(reinterpret_cast<uint8_t*>(with_rest.data()) + bytes.size(), -rest.size);
            if (!write_slot(file, hole.address, n, with_rest)) return db_fail(DBERR_DATA_IO);
            *address = hole.address;
            if (replace_hole(space, hole, rest) != 1) return db_fail(DBERR_INDEX_FILE);
        }
        *address = hole.address;
        return 1;
    }
    if (file->end > static_cast<uint32_t>(INT32_MAX) - MAX_SLOT_BYTES) return db_fail(DBERR_DATA_IO);
    int32_t at = static_cast<int32_t>(file->end);
    if (!write_slot(file, at, n, bytes)) return db_fail(DBERR_DATA_IO);
    *address = at;
    return 1;
}

int data_append(DataFile* file, SlotAppend* append, const std::string& bytes, int32_t* address) {
    constexpr size_t PIECE_BYTES = 64 * 1024;
    int n = static_cast<int>(bytes.size());
    if (n < 1 || n > MAX_SLOT_BYTES) return db_fail(DBERR_DATA_IO);
    uint64_t at = uint64_t{file->end} + append->pending.size();
    if (at > static_cast<uint64_t>(INT32_MAX) - MAX_SLOT_BYTES) return db_fail(DBERR_DATA_IO);
    uint8_t length[SLOT_LENGTH_BYTES];
    put_le16(length, n);
    append->pending.append(reinterpret_cast<const char*>(length), SLOT_LENGTH_BYTES);
    append->pending += bytes;
    *address = static_cast<int32_t>(at);
    if (append->pending.size() >= PIECE_BYTES) return data_append_flush(file, append);
    return 1;
}

int data_append_flush(DataFile* file, SlotAppend* append) {
    if (append->pending.empty()) return 1;
    bool ok = write_exact(file->handle, file->end, append->pending.data(), append->pending.size());
    if (!ok) {
        refresh_end(file);
        append->pending.clear();
        return db_fail(DBERR_DATA_IO);
    }
    file->end += static_cast<uint32_t>(append->pending.size());
    append->pending.clear();
    return 1;
}

int data_free(DataFile* file, TreeCursor* space, int32_t address, int data_bytes) {
    if (!space) return db_fail(DBERR_INDEX_FILE);
    uint8_t key[MAP_BY_ADDRESS_KEY_BYTES];
    map_address_key(key, address);
    int found = tree_search(space, key, sizeof key);
    if (found == -1 || found == TREE_FOUND) return db_fail(DBERR_INDEX_FILE);
    Hole next, previous;
    bool has_next = found == TREE_NEAREST && current_by_address(space, &next);
    int32_t ignored = 0;
    int stepped = tree_prev(space, &ignored);
    if (stepped == -1) return db_fail(DBERR_INDEX_FILE);
    bool has_previous = stepped == 1 && current_by_address(space, &previous);

    Hole own{address, data_bytes};
    bool joins_previous = has_previous && previous.address + previous.size + SLOT_LENGTH_BYTES == address;
    bool joins_next = has_next && address + data_bytes + SLOT_LENGTH_BYTES == next.address;
    // A hole larger than the length word can hold would break the walk.
    int64_t all = int64_t{previous.size} + data_bytes + next.size + 2 * SLOT_LENGTH_BYTES;
    if (joins_previous && joins_next && all > MAX_SLOT_BYTES) {
        if (previous.size + data_bytes + SLOT_LENGTH_BYTES <= MAX_SLOT_BYTES) joins_next = false;
        else joins_previous = false;
    }
    if (joins_previous && previous.size + data_bytes + SLOT_LENGTH_BYTES > MAX_SLOT_BYTES) joins_previous = false;
    if (joins_next && data_bytes + next.size + SLOT_LENGTH_BYTES > MAX_SLOT_BYTES) joins_next = false;

    // A join changes the map first: the length words it leaves inside the
    // joined hole must never stay named by the map, and a joined hole the
    // file does not show yet is refused when a record would take it.
    if (joins_previous && joins_next) {
        Hole joined{previous.address, static_cast<int32_t>(all)};
        if (replace_hole(space, previous, joined) != 1 || delete_hole(space, next) != 1)
            return db_fail(DBERR_INDEX_FILE);
        if (!write_length_word(file, joined.address, -joined.size)) return db_fail(DBERR_DATA_IO);
    } else if (joins_previous) {
        Hole joined{previous.address, previous.size + data_bytes + SLOT_LENGTH_BYTES};
        if (replace_hole(space, previous, joined) != 1) return db_fail(DBERR_INDEX_FILE);
        if (!write_length_word(file, joined.address, -joined.size)) return db_fail(DBERR_DATA_IO);
    } else if (joins_next) {
        Hole joined{address, data_bytes + next.size + SLOT_LENGTH_BYTES};
        if (replace_hole(space, next, joined) != 1) return db_fail(DBERR_INDEX_FILE);
        if (!write_length_word(file, joined.address, -joined.size)) return db_fail(DBERR_DATA_IO);
    } else {
        if (!write_length_word(file, address, -data_bytes)) return db_fail(DBERR_DATA_IO);
        if (insert_hole(space, own) != 1) return db_fail(DBERR_INDEX_FILE);
    }
    return 1;
}

bool data_rewrite_frees(int slot_length, int new_bytes) {
    return new_bytes > slot_length || new_bytes + SLOT_LENGTH_BYTES < slot_length;
}

int data_rewrite(DataFile* file, TreeCursor* space, int32_t* address, int slot_length, const std::string& bytes,
                 bool* written) {
    *written = false;
    int n = static_cast<int>(bytes.size());
    if (n < 1 || n > MAX_SLOT_BYTES) return db_fail(DBERR_DATA_IO);
    if (n <= slot_length) {
        if (n + SLOT_LENGTH_BYTES >= slot_length) {
            if (!write_exact(file->handle, static_cast<uint32_t>(*address) + SLOT_LENGTH_BYTES, bytes.data(),
                             bytes.size()))
                return db_fail(DBERR_DATA_IO);
            *written = true;
            return 1;
        }
        // The tail's length word goes out with the record, so that the file
        // can be walked whatever happens to the map.
        int tail = slot_length - n - SLOT_LENGTH_BYTES;
        std::string with_tail = bytes;
        with_tail.resize(bytes.size() + SLOT_LENGTH_BYTES);
        put_le16(reinterpret_cast<uint8_t*>(with_tail.data()) + bytes.size(), -tail);
        if (!write_slot(file, *address, n, with_tail)) return db_fail(DBERR_DATA_IO);
        *written = true;
        return data_free(file, space, *address + n + SLOT_LENGTH_BYTES, tail);
    }
    int32_t moved = 0;
    if (data_write_new(file, space, bytes, &moved) != 1) return -1;
    *written = true;
    int32_t old_address = *address;
    *address = moved;
    return data_free(file, space, old_address, slot_length);
}

// ---- storage order ---------------------------------------------------------------------

int data_seek_record(DataFile* file, int32_t* position) {
    uint32_t at = static_cast<uint32_t>(*position);
    for (;;) {
        uint8_t word[SLOT_LENGTH_BYTES];
        size_t done = 0;
        if (at + SLOT_LENGTH_BYTES > file->end) break;
        if (!read_at(file->handle, at, word, sizeof word, &done)) return db_fail(DBERR_DATA_IO);
        if (done != sizeof word) break;
        int length = get_le16s(word);
        if (length == 0) break;
        if (length > 0) {
            *position = static_cast<int32_t>(at);
            return 1;
        }
        at += static_cast<uint32_t>(-length) + SLOT_LENGTH_BYTES;
    }
    *position = 0;
    return DB_AFTER_LAST;
}

namespace {

// Holds any slot whole (length word and the longest data).
constexpr uint32_t SCAN_CHUNK_BYTES = 64 * 1024;
static_assert(SCAN_CHUNK_BYTES >= SLOT_LENGTH_BYTES + MAX_SLOT_BYTES);

// Makes bytes [at, at + count) of the file present in the scan's chunk.
bool scan_hold(DataFile* file, SlotScan* scan, uint32_t at, uint32_t count) {
    if (!scan->chunk.empty() && at >= scan->chunk_start && at + count <= scan->chunk_start + scan->chunk.size())
        return true;
    scan->chunk_start = at;
    scan->chunk.resize(std::min(SCAN_CHUNK_BYTES, file->end - at));
    size_t done = 0;
    if (!read_at(file->handle, at, scan->chunk.data(), scan->chunk.size(), &done)) return false;
    scan->chunk.resize(done);
    return true;
}

}  // namespace

int data_scan(DataFile* file, SlotScan* scan, int32_t* address, std::string* bytes, bool* complete) {
    if (scan->at == 0) scan->at = static_cast<uint32_t>(file->data_start);
    for (;;) {
        uint32_t at = scan->at;
        if (at + SLOT_LENGTH_BYTES > file->end) break;
        if (!scan_hold(file, scan, at, SLOT_LENGTH_BYTES)) return db_fail(DBERR_DATA_IO);
        if (scan->chunk.size() < SLOT_LENGTH_BYTES + (at - scan->chunk_start)) break;
        int length = get_le16s(reinterpret_cast<const uint8_t*>(scan->chunk.data()) + (at - scan->chunk_start));
        if (length == 0) break;
        scan->at = at + static_cast<uint32_t>(length < 0 ? -length : length) + SLOT_LENGTH_BYTES;
        if (length < 0) continue;
        *address = static_cast<int32_t>(at);
        uint32_t data_at = at + SLOT_LENGTH_BYTES;
        *complete = data_at + static_cast<uint32_t>(length) <= file->end;
        bytes->clear();
        if (!*complete) return 1;
        if (!scan_hold(file, scan, at, SLOT_LENGTH_BYTES + static_cast<uint32_t>(length)))
            return db_fail(DBERR_DATA_IO);
        size_t from = data_at - scan->chunk_start;
        *complete = scan->chunk.size() >= from + static_cast<size_t>(length);
        if (*complete) bytes->assign(scan->chunk, from, static_cast<size_t>(length));
        return 1;
    }
    scan->at = file->end;
    return DB_AFTER_LAST;
}

int data_map_holes(DataFile* file, TreeCursor* space) {
    constexpr uint32_t CHUNK_BYTES = SCAN_CHUNK_BYTES;
    std::string chunk;
    uint32_t chunk_start = 0;
    for (uint32_t at = static_cast<uint32_t>(file->data_start); at + SLOT_LENGTH_BYTES <= file->end;) {
        if (chunk.empty() || at < chunk_start || at + SLOT_LENGTH_BYTES > chunk_start + chunk.size()) {
            chunk_start = at;
            chunk.assign(std::min(CHUNK_BYTES, file->end - at), '\0');
            if (!read_exact(file->handle, at, chunk.data(), chunk.size())) return db_fail(DBERR_DATA_IO);
        }
        int length = get_le16s(reinterpret_cast<const uint8_t*>(chunk.data()) + (at - chunk_start));
        if (length == 0) break;
        if (length < 0 && insert_hole(space, Hole{static_cast<int32_t>(at), -length}) != 1)
            return db_fail(DBERR_INDEX_FILE);
        at += static_cast<uint32_t>(length < 0 ? -length : length) + SLOT_LENGTH_BYTES;
    }
    return 1;
}

int data_first(DataFile* file, int32_t* position) {
    *position = file->data_start;
    return data_seek_record(file, position);
}

int data_next(DataFile* file, int32_t* position) {
    int length = 0;
    if (data_slot_length(file, *position, &length) != 1) return -1;
    if (length == 0) {
        *position = 0;
        return DB_AFTER_LAST;
    }
    *position += (length < 0 ? -length : length) + SLOT_LENGTH_BYTES;
    return data_seek_record(file, position);
}
