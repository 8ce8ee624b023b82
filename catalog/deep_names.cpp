/*
 * Packs folded names into per-diskette blocks, keeps them in one file and searches them in memory.
 * names_add fills a NameBlock; names_bytes serialises blocks behind a header and names_write_bytes
 * puts that image on disk. Later, names_append and names_remove change the file in place without
 * touching its generation, so names_stamp has to follow once they have succeeded. A search takes
 * the bytes from names_load and passes them to names_scan. Nothing is kept between calls: each
 * function that works on the file opens it by path and closes it again.
 */
#include "catalog/deep_names.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/dos.h"

#include "catalog/store.h"

namespace {

// Reading through uint8_t keeps bytes above 0x7F from being sign-extended into the higher bits,
// and building the value by shifts makes it independent of the host's byte order and alignment.
uint32_t get32(const char* at) {
    const auto* b = reinterpret_cast<const uint8_t*>(at);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}
uint16_t get16(const char* at) {
    const auto* b = reinterpret_cast<const uint8_t*>(at);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}
// Overwrites four bytes in place, lowest first; the string must already reach at + 4. 0x00000102
// becomes 02 01 00 00.
void put32(std::string* out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*out)[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// A short count is a failure even without an error code, because DOS reports a full disk by
// writing fewer bytes than asked. The seek takes a signed offset, which is why names_write_bytes
// and names_append keep a list under 2^31 bytes.
bool write_at(int handle, uint32_t offset, const void* bytes, size_t count) {
    size_t done = 0;
    return dos_seek(handle, static_cast<int32_t>(offset), DOS_SEEK_SET, nullptr) == DOSERR_NONE &&
           dos_write(handle, bytes, count, &done) == DOSERR_NONE && done == count;
}

bool read_at(int handle, uint32_t offset, void* bytes, size_t count) {
    size_t done = 0;
    return dos_seek(handle, static_cast<int32_t>(offset), DOS_SEEK_SET, nullptr) == DOSERR_NONE &&
           dos_read(handle, bytes, count, &done) == DOSERR_NONE && done == count;
}

// The zero fill supplies the high bytes of the version and header size, whose values fit in one
// byte, and starts the count of removed bytes at 0.
std::string header(uint32_t generation) {
    std::string h(NAMES_HEADER_BYTES, '\0');
    std::memcpy(h.data() + NAMES_MAGIC_OFFSET, NAMES_MAGIC, sizeof NAMES_MAGIC);
    h[NAMES_VERSION_OFFSET] = static_cast<char>(NAMES_VERSION);
    h[NAMES_HEADER_SIZE_OFFSET] = static_cast<char>(NAMES_HEADER_BYTES);
    put32(&h, NAMES_GENERATION_OFFSET, generation);
    return h;
}

// The size is tested first so that the later comparisons never read beyond a short buffer. The
// generation is not judged here; names_load compares it separately.
bool header_sound(const char* h, size_t size) {
    return size >= static_cast<size_t>(NAMES_HEADER_BYTES) && std::memcmp(h, NAMES_MAGIC, sizeof NAMES_MAGIC) == 0 &&
           get16(h + NAMES_VERSION_OFFSET) == NAMES_VERSION &&
           get16(h + NAMES_HEADER_SIZE_OFFSET) == NAMES_HEADER_BYTES;
}

// Serialises one block in file order: header, disk number, tray, names, references. With a 4-byte
// disk number, a 1-byte tray, the single name "A.TXT" and its reference, that is 16 + 4 + 1 + 6 +
// 4 = 31 bytes.
std::string block_bytes(const NameBlock& block) {
    // Each length is stored in one byte, so longer texts are cut to 255 bytes; the same a and b
    // must be used for the header and for the appends, or the following parts would be found at
    // wrong places.
    const size_t a = std::min<size_t>(block.diskno.size(), 255), b = std::min<size_t>(block.disktray.size(), 255);
    std::string out(BLOCK_HEADER_BYTES, '\0');
    out[BLOCK_STATE_OFFSET] = BLOCK_LIVE;
    out[BLOCK_DISKNO_BYTES_OFFSET] = static_cast<char>(a);
    out[BLOCK_TRAY_BYTES_OFFSET] = static_cast<char>(b);
    put32(&out, BLOCK_COUNT_OFFSET, static_cast<uint32_t>(block.refs.size()));
    put32(&out, BLOCK_NAMES_BYTES_OFFSET, static_cast<uint32_t>(block.names.size()));
    out.append(block.diskno, 0, a);
    out.append(block.disktray, 0, b);
    out += block.names;
    const size_t refs_at = out.size();
    out.resize(refs_at + block.refs.size() * NAME_REF_BYTES);
    for (size_t i = 0; i < block.refs.size(); ++i)
        put32(&out, refs_at + i * NAME_REF_BYTES, static_cast<uint32_t>(block.refs[i]));
    return out;
}

// A block's parts, its sizes checked against the bytes there are.
struct BlockView {
    size_t start = 0, size = 0;
    char state = 0;
    std::string_view diskno, disktray, names;
    const char* refs = nullptr;
    uint32_t count = 0;
};

// Expects at <= size, since size - at is unsigned and would wrap otherwise. On success the view
// points into the caller's bytes and owns nothing; on false it may be partly filled and must not
// be used.
bool view_block(const char* bytes, size_t size, size_t at, BlockView* view) {
    if (size - at < static_cast<size_t>(BLOCK_HEADER_BYTES)) return false;
    const char* b = bytes + at;
    view->start = at;
    view->state = b[BLOCK_STATE_OFFSET];
    const size_t a = static_cast<uint8_t>(b[BLOCK_DISKNO_BYTES_OFFSET]);
    const size_t t = static_cast<uint8_t>(b[BLOCK_TRAY_BYTES_OFFSET]);
    view->count = get32(b + BLOCK_COUNT_OFFSET);
    const uint64_t names = get32(b + BLOCK_NAMES_BYTES_OFFSET);
    // Summed in 64 bits because both the names' length and the count come from the file as full
    // 32-bit values; a 32-bit sum could wrap and pass the bounds test that follows.
    const uint64_t whole = BLOCK_HEADER_BYTES + a + t + names + uint64_t{view->count} * NAME_REF_BYTES;
    if ((view->state != BLOCK_LIVE && view->state != BLOCK_REMOVED) || whole > size - at) return false;
    // Every name holds at least its end.
    if (names < view->count || (names > 0 && b[BLOCK_HEADER_BYTES + a + t + names - 1] != NAME_END)) return false;
    view->size = static_cast<size_t>(whole);
    view->diskno = std::string_view(b + BLOCK_HEADER_BYTES, a);
    view->disktray = std::string_view(b + BLOCK_HEADER_BYTES + a, t);
    view->names = std::string_view(b + BLOCK_HEADER_BYTES + a + t, static_cast<size_t>(names));
    view->refs = b + BLOCK_HEADER_BYTES + a + t + names;
    return true;
}

// Only ASCII letters change, so the result does not depend on the locale and keeps its length. A
// line feed inside a name is replaced because NAME_END may only stand between names; otherwise one
// name would count as two and shift every later reference.
char fold_name_byte(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
    return c == NAME_END ? NAME_END_STANDIN : c;
}

}  // namespace

// A piece given to names_scan has to go through the same folding, as the search there compares raw
// bytes.
std::string names_fold(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = fold_name_byte(c);
    return out;
}

// The name and its reference must be added together: the nth terminated name belongs to refs[n],
// and that position is the only link between them.
void names_add(NameBlock* block, std::string_view name, int32_t ref) {
    for (char c : name) block->names += fold_name_byte(c);
    block->names += NAME_END;
    block->refs.push_back(ref);
}

// Swaps the extension after the last dot. An empty result means there is no usable path; the
// functions that open the file then fail, and names_drop does nothing.
std::string names_path(const std::string& deep_name) {
    std::string path = catalog_file_path(deep_name, false);
    const size_t dot = path.find_last_of('.');
    if (path.empty() || dot == std::string::npos) return "";
    return path.substr(0, dot) + ".NMS";
}

bool names_load(const std::string& path, uint32_t generation, std::string* bytes) {
    bytes->clear();
    // One read of the whole file: it is searched right after, every byte of it.
    int handle = -1;
    // From here on every way out has to pass dos_close, which is why failures are gathered in ok
    // instead of returning at once.
    if (path.empty() || dos_open(path.c_str(), DOS_OPEN_READ, &handle) != DOSERR_NONE) return false;
    uint32_t size = 0;
    bool ok =
        dos_seek(handle, 0, DOS_SEEK_END, &size) == DOSERR_NONE && size >= static_cast<uint32_t>(NAMES_HEADER_BYTES);
    if (ok) {
        // The size comes from the file, so running out of memory is treated like an unreadable
        // list; catching it here also lets the handle be closed.
        try {
            bytes->resize(size);
            ok = read_at(handle, 0, bytes->data(), size);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    dos_close(handle);
    if (!ok) {
        bytes->clear();
        return false;
    }
    // Only the header is checked at this point. Whether the blocks add up is found out by
    // names_scan as it walks them.
    if (!header_sound(bytes->data(), bytes->size()) || get32(bytes->data() + NAMES_GENERATION_OFFSET) != generation) {
        bytes->clear();
        return false;
    }
    return true;
}

// Small lists are left alone whatever they hold. A list of 2,097,152 bytes qualifies from
// 1,048,577 removed bytes on; exactly half is not enough.
bool names_mostly_removed(const std::string& bytes) {
    return header_sound(bytes.data(), bytes.size()) && bytes.size() >= (1u << 20) &&
           get32(bytes.data() + NAMES_DEAD_OFFSET) > bytes.size() / 2;
}

// Reads just the header, so the generation can be compared without loading the list. *generation
// is left unchanged on failure.
bool names_generation(const std::string& path, uint32_t* generation) {
    int handle = -1;
    if (path.empty() || dos_open(path.c_str(), DOS_OPEN_READ, &handle) != DOSERR_NONE) return false;
    char h[NAMES_HEADER_BYTES];
    const bool ok = read_at(handle, 0, h, sizeof h) && header_sound(h, sizeof h);
    dos_close(handle);
    if (ok) *generation = get32(h + NAMES_GENERATION_OFFSET);
    return ok;
}

std::string names_bytes(uint32_t generation, const std::vector<NameBlock>& blocks) {
    size_t total = NAMES_HEADER_BYTES;
    for (const NameBlock& block : blocks)
        total += BLOCK_HEADER_BYTES + 512 + block.names.size() + block.refs.size() * NAME_REF_BYTES;
    std::string out;
    out.reserve(total);
    out = header(generation);
    // A diskette without names gets no block, in line with names_append, which treats an empty
    // block as nothing to do.
    for (const NameBlock& block : blocks)
        if (!block.refs.empty()) out += block_bytes(block);
    return out;
}

bool names_write_bytes(const std::string& path, const std::string& bytes) {
    if (path.empty() || bytes.size() < static_cast<size_t>(NAMES_HEADER_BYTES) || bytes.size() >= (1ull << 31))
        return false;
    // The last character of the path is replaced, so "X.NMS" is written as "X.NM$" in the same
    // directory, where a rename is enough to put it in place.
    const std::string temp = path.substr(0, path.size() - 1) + "$";
    int handle = -1;
    if (dos_create(temp.c_str(), 0, &handle) != DOSERR_NONE) return false;
    // The header goes in last, when every block is there.
    const std::string blank(NAMES_HEADER_BYTES, '\0');
    bool ok = write_at(handle, 0, blank.data(), blank.size());
    // Goes in steps of 1 MiB, the last one shorter. An image that is only a header skips the loop
    // and is still a valid, empty list.
    for (size_t at = NAMES_HEADER_BYTES; ok && at < bytes.size(); at += 1u << 20)
        ok = write_at(handle, static_cast<uint32_t>(at), bytes.data() + at,
                      std::min<size_t>(1u << 20, bytes.size() - at));
    ok = ok && write_at(handle, 0, bytes.data(), NAMES_HEADER_BYTES);
    // The close comes first in the expression so that it runs even after a failed write; its own
    // error counts too.
    ok = dos_close(handle) == DOSERR_NONE && ok;
    if (ok) {
        // A DOS rename does not replace an existing file, so the old list goes first. Its result
        // is ignored because there may be no old list. If the rename then fails, neither file is
        // left.
        dos_delete(path.c_str());
        ok = dos_rename(temp.c_str(), path.c_str()) == DOSERR_NONE;
    }
    if (!ok) dos_delete(temp.c_str());
    return ok;
}

bool names_append(const std::string& path, const NameBlock& block) {
    if (block.refs.empty()) return true;
    int handle = -1;
    if (path.empty() || dos_open(path.c_str(), DOS_OPEN_READWRITE, &handle) != DOSERR_NONE) return false;
    uint32_t end = 0;
    const std::string bytes = block_bytes(block);
    // The block goes at the present end of the file, and the sum is taken in 64 bits so that the
    // limit test cannot wrap.
    bool ok = dos_seek(handle, 0, DOS_SEEK_END, &end) == DOSERR_NONE &&
              end >= static_cast<uint32_t>(NAMES_HEADER_BYTES) && uint64_t{end} + bytes.size() < (1ull << 31) &&
              write_at(handle, end, bytes.data(), bytes.size());
    ok = dos_close(handle) == DOSERR_NONE && ok;
    return ok;
}

// Walks the blocks from header to header, changing one state byte for each match, so no data moves
// and the file keeps its length. The walk goes on after a match because repeated appends can leave
// a diskette with several blocks. Finding none still returns true.
bool names_remove(const std::string& path, const std::string& diskno, const std::string& disktray) {
    int handle = -1;
    if (path.empty() || dos_open(path.c_str(), DOS_OPEN_READWRITE, &handle) != DOSERR_NONE) return false;
    // Block headers only: the names are passed over.
    uint32_t size = 0;
    char h[NAMES_HEADER_BYTES];
    bool ok = dos_seek(handle, 0, DOS_SEEK_END, &size) == DOSERR_NONE && read_at(handle, 0, h, sizeof h) &&
              header_sound(h, sizeof h);
    // Starts from the count already in the file, since blocks removed earlier still take up room.
    uint32_t dead = ok ? get32(h + NAMES_DEAD_OFFSET) : 0;
    // Sized for the block header and the two longest texts, 16 + 510 = 526 bytes, so the second
    // read below always fits.
    std::string head(BLOCK_HEADER_BYTES + 2 * 255, '\0');
    for (uint64_t at = NAMES_HEADER_BYTES; ok && at < size;) {
        ok = size - at >= static_cast<uint64_t>(BLOCK_HEADER_BYTES) &&
             read_at(handle, static_cast<uint32_t>(at), head.data(), BLOCK_HEADER_BYTES);
        if (!ok) break;
        const size_t a = static_cast<uint8_t>(head[BLOCK_DISKNO_BYTES_OFFSET]);
        const size_t t = static_cast<uint8_t>(head[BLOCK_TRAY_BYTES_OFFSET]);
        const uint64_t whole = BLOCK_HEADER_BYTES + a + t + uint64_t{get32(head.data() + BLOCK_NAMES_BYTES_OFFSET)} +
                               uint64_t{get32(head.data() + BLOCK_COUNT_OFFSET)} * NAME_REF_BYTES;
        const char state = head[BLOCK_STATE_OFFSET];
        ok = (state == BLOCK_LIVE || state == BLOCK_REMOVED) && whole <= size - at &&
             read_at(handle, static_cast<uint32_t>(at + BLOCK_HEADER_BYTES), head.data() + BLOCK_HEADER_BYTES, a + t);
        if (!ok) break;
        const std::string_view disk(head.data() + BLOCK_HEADER_BYTES, a), tray(head.data() + BLOCK_HEADER_BYTES + a, t);
        // Blocks already marked removed are passed by, which keeps their bytes from being counted
        // twice.
        if (state == BLOCK_LIVE && disk == diskno && tray == disktray) {
            ok = write_at(handle, static_cast<uint32_t>(at + BLOCK_STATE_OFFSET), &BLOCK_REMOVED, 1);
            dead += static_cast<uint32_t>(whole);
        }
        at += whole;
    }
    char word[4];
    for (int i = 0; i < 4; ++i) word[i] = static_cast<char>(dead >> (8 * i));
    // Written after the marks, and only if the whole walk succeeded. On an earlier failure some
    // blocks may be marked while the count stays as it was.
    ok = ok && write_at(handle, NAMES_DEAD_OFFSET, word, sizeof word);
    ok = dos_close(handle) == DOSERR_NONE && ok;
    return ok;
}

// Call this last, after the appends and removals of one update have all succeeded: from then on
// names_load accepts the list for this generation.
bool names_stamp(const std::string& path, uint32_t generation) {
    int handle = -1;
    if (path.empty() || dos_open(path.c_str(), DOS_OPEN_READWRITE, &handle) != DOSERR_NONE) return false;
    char word[4];
    for (int i = 0; i < 4; ++i) word[i] = static_cast<char>(generation >> (8 * i));
    bool ok = write_at(handle, NAMES_GENERATION_OFFSET, word, sizeof word);
    ok = dos_close(handle) == DOSERR_NONE && ok;
    return ok;
}

void names_drop(const std::string& path) {
    if (!path.empty()) dos_delete(path.c_str());
}

// The hits hold views into bytes, so that string must outlive them and stay unchanged. On false,
// hits may already contain matches from earlier blocks and should be discarded.
bool names_scan(const std::string& bytes, const std::string& piece,
                const std::function<bool(std::string_view)>& matches, std::vector<NameHit>* hits) {
    if (!header_sound(bytes.data(), bytes.size())) return false;
    BlockView view;
    // A viewed block is at least BLOCK_HEADER_BYTES long, so the walk always moves on. The
    // continue for a removed block still adds view.size.
    for (size_t at = NAMES_HEADER_BYTES; at < bytes.size(); at += view.size) {
        if (!view_block(bytes.data(), bytes.size(), at, &view)) return false;
        if (view.state != BLOCK_LIVE) continue;
        const char* const names = view.names.data();
        const size_t size = view.names.size();
        size_t from = 0;  // where the name `ordinal` starts
        uint32_t ordinal = 0;
        while (from < size) {
            // The next name holding the piece: memmem skips the others.
            size_t hit = from;
            if (!piece.empty()) {
                const void* found = memmem(names + from, size - from, piece.data(), piece.size());
                if (found == nullptr) break;
                hit = static_cast<size_t>(static_cast<const char*>(found) - names);
                // The names passed over on the way.
                for (const char* p = names + from;
                     (p = static_cast<const char*>(std::memchr(p, NAME_END, hit - static_cast<size_t>(p - names)))) !=
                     nullptr;
                     ++p)
                    ++ordinal, from = static_cast<size_t>(p - names) + 1;
            }
            const char* end = static_cast<const char*>(std::memchr(names + hit, NAME_END, size - hit));
            // An ordinal past the count would read a reference outside the block's table.
            if (end == nullptr || ordinal >= view.count) return false;
            const std::string_view name(names + from, static_cast<size_t>(end - names) - from);
            if (matches(name))
                hits->push_back({static_cast<int32_t>(get32(view.refs + ordinal * NAME_REF_BYTES)), name});
            from = static_cast<size_t>(end - names) + 1;
            ++ordinal;
        }
        // Only the search without a piece visits every name, so only there can the total be
        // compared with the count.
        if (piece.empty() && ordinal != view.count) return false;
    }
    return true;
}
