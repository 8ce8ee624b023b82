// LZH/LHA, RAR, 7z and CAB listing through libarchive, reading from memory.
// The library gives no packed sizes or stored CRCs, so where the format's
// header is simple (an LZH header's packed size; a RAR 1.5-2.x file header's
// packed size, CRC-32 and DOS attributes) it is read at the place the library
// reports; every other CRC-32 is computed on the member's unpacked bytes,
// within the limits.
#include <ctime>
#include <memory>

#include <locale.h>

#include <archive.h>
#include <archive_entry.h>

#include "platform/dos/cp437.h"

#include "catalog/archive_internal.h"
#include "catalog/crc32.h"

namespace {

// A RAR 1.5-2.x block: CRC-16 (low half of the CRC-32 of the rest of the
// header), type (72h mark, 73h archive, 74h file ...), flags (8000h: a 4-byte
// size of data after the header follows), header size.  A file header then
// holds the packed size at 7, the size at 11, the host system at 15, the
// CRC-32 at 16, the DOS time and date at 20 and the attributes at 28.
constexpr uint8_t RAR_FILE_BLOCK = 0x74;
constexpr uint16_t RAR_LONG_BLOCK = 0x8000;
constexpr uint64_t RAR_FILE_HEADER_BYTES = 32;

struct RarHeader {
    uint64_t packed = 0;
    uint32_t crc = 0;
    uint8_t host = 0;
    uint32_t attributes = 0;
};

// The file header at or after offset (passing the archive's own blocks),
// checked against its header CRC; false when none is found soundly.
bool rar_file_header(ArchiveBytes bytes, uint64_t offset, RarHeader* header) {
    for (int step = 0; step < 16 && archive_has(bytes, offset, 7); ++step) {
        uint8_t type = bytes[offset + 2];
        uint16_t flags = archive_le16(bytes, offset + 3);
        uint64_t size = archive_le16(bytes, offset + 5);
        if (size < 7 || !archive_has(bytes, offset, size)) return false;
        if (type == RAR_FILE_BLOCK) {
            if (size < RAR_FILE_HEADER_BYTES) return false;
            if ((crc32_update(0, bytes.data() + offset + 2, size - 2) & 0xFFFF) != archive_le16(bytes, offset))
                return false;
            header->packed = archive_le32(bytes, offset + 7);
            header->host = bytes[offset + 15];
            header->crc = archive_le32(bytes, offset + 16);
            header->attributes = archive_le32(bytes, offset + 28);
            return true;
        }
        uint64_t data = flags & RAR_LONG_BLOCK && archive_has(bytes, offset, 11) ? archive_le32(bytes, offset + 7) : 0;
        offset += size + data;
    }
    return false;
}

// An LZH header's packed size (without a level 1 header's extension
// headers, which it counts), or -1 when no header is at offset.
int64_t lzh_packed(ArchiveBytes bytes, uint64_t offset) {
    if (!archive_has(bytes, offset, 22) || bytes[offset + 2] != '-' || bytes[offset + 3] != 'l') return -1;
    int64_t packed = archive_le32(bytes, offset + 7);
    if (bytes[offset + 20] != 1) return packed;
    uint64_t header = bytes[offset];
    uint64_t at = offset + 2 + header;
    if (header < 2 || !archive_has(bytes, at - 2, 2)) return packed;
    uint64_t size = archive_le16(bytes, at - 2);
    for (int step = 0; size != 0 && step < 256 && archive_has(bytes, at, size) && size >= 3; ++step) {
        packed -= static_cast<int64_t>(size);
        at += size;
        size = archive_le16(bytes, at - 2);
    }
    return packed < 0 ? -1 : packed;
}

void dos_stamp(time_t when, ArchiveMember* member) {
    struct tm local {};
    if (when <= 0 || localtime_r(&when, &local) == nullptr || local.tm_year < 80 || local.tm_year > 207) return;
    member->dos_date = static_cast<uint16_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    member->dos_time = static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
}

// The library converts Unicode names to the thread's locale; for that
// while a 7z is read the thread uses a UTF-8 one (the program's own locale,
// and other threads, are left alone).
struct Utf8Locale {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    locale_t previous = utf8 ? uselocale(utf8) : static_cast<locale_t>(0);
    ~Utf8Locale() {
        if (!utf8) return;
        uselocale(previous);
        freelocale(utf8);
    }
};

struct ReaderFree {
    void operator()(struct archive* reader) const { archive_read_free(reader); }
};

}  // namespace

void library_walk(ArchiveBytes bytes, ArchiveKind kind, ArchiveWalk& walk) {
    std::unique_ptr<struct archive, ReaderFree> reader(archive_read_new());
    if (!reader) {
        archive_mark(walk, "out of memory");
        return;
    }
    struct archive* a = reader.get();
    std::unique_ptr<Utf8Locale> utf8;
    if (kind == ArchiveKind::sevenzip) utf8 = std::make_unique<Utf8Locale>();
    // What unpacks only to skip a member (a solid block) costs as much as
    // reading it, and is counted so.
    bool skip_unpacks = kind == ArchiveKind::sevenzip || kind == ArchiveKind::rar || kind == ArchiveKind::cab;
    switch (kind) {
    case ArchiveKind::lzh: archive_read_support_format_lha(a); break;
    case ArchiveKind::rar:
        archive_read_support_format_rar(a);
        archive_read_support_format_rar5(a);
        break;
    case ArchiveKind::sevenzip: archive_read_support_format_7zip(a); break;
    case ArchiveKind::cab: archive_read_support_format_cab(a); break;
    default: return;
    }
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
        archive_mark(walk, archive_error_string(a) ? archive_error_string(a) : "not readable");
        return;
    }
    const ArchiveLimits& limits = *walk.limits;
    std::vector<uint8_t> contents;
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
        struct archive_entry* entry = nullptr;
        int result = archive_read_next_header(a, &entry);
        if (result == ARCHIVE_EOF) return;
        if (result < ARCHIVE_WARN || entry == nullptr) {
            const char* error = archive_error_string(a);
            archive_mark(walk, error && *error ? error : "damaged header");
            return;
        }
        ArchiveMember member;
        // 7z keeps names in Unicode: they are taken in UTF-8 and stored in
        // CP437.  The other formats keep the bytes the archiver wrote, which
        // the library hands over as they are.
        const char* path = kind == ArchiveKind::sevenzip ? nullptr : archive_entry_pathname(entry);
        if (path != nullptr) {
            member.path = path;
        } else if (const char* utf8 = archive_entry_pathname_utf8(entry)) {
            member.path = cp437_from_utf8(utf8);
        }
        mode_t mode = archive_entry_filetype(entry);
        member.is_directory = mode == AE_IFDIR;
        member.size = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                          ? static_cast<uint64_t>(archive_entry_size(entry))
                          : 0;
        if (!(archive_entry_perm(entry) & 0200)) member.attributes |= 0x01;
        if (archive_entry_mtime_is_set(entry)) dos_stamp(archive_entry_mtime(entry), &member);
        if (result == ARCHIVE_WARN) {
            const char* error = archive_error_string(a);
            archive_mark_member(member, error && *error ? error : "damaged header");
        }
        la_int64_t position = archive_read_header_position(a);
        RarHeader rar;
        if (position >= 0 && kind == ArchiveKind::lzh) {
            int64_t packed = lzh_packed(bytes, static_cast<uint64_t>(position));
            if (packed >= 0) member.packed_size = static_cast<uint64_t>(packed);
        } else if (position >= 0 && kind == ArchiveKind::rar &&
                   rar_file_header(bytes, static_cast<uint64_t>(position), &rar)) {
            member.packed_size = rar.packed;
            if (!member.is_directory) {
                member.crc32 = rar.crc;
                member.crc_known = true;
            }
            if (rar.host <= 2) member.attributes = static_cast<uint8_t>(rar.attributes & 0x3F);
        }
        bool encrypted = archive_entry_is_encrypted(entry) > 0;
        bool wants_inner = !walk.nested && limits.nested && archive_name_may_hold(member.path);
        bool wants_file_id =
            walk.out->file_id.empty() && archive_is_file_id(member.path) && member.size <= ARCHIVE_FILE_ID_MAX;
        bool keeps = wants_inner || wants_file_id;
        bool wants_data = !member.is_directory && !encrypted && (!member.crc_known || keeps) &&
                          member.size <= limits.max_member_extract;
        if (wants_data || skip_unpacks) {
            if (!archive_spend(walk, member.size)) {
                archive_add(walk, std::move(member));
                return;
            }
        }
        if (wants_data) {
            // The declared size is not trusted: reading stops past the cap.
            contents.clear();
            uint32_t crc = 0;
            uint64_t read = 0;
            bool sound = true;
            for (;;) {
                la_ssize_t got = archive_read_data(a, chunk.data(), chunk.size());
                if (got == 0) break;
                if (got < 0) {
                    // A method the library cannot unpack leaves the CRC
                    // empty without the member being wrong.
                    const char* error = archive_error_string(a);
                    if (error == nullptr || std::strstr(error, "nsupported") == nullptr)
                        archive_mark_member(member, error && *error ? error : "packed data damaged");
                    sound = false;
                    break;
                }
                read += static_cast<uint64_t>(got);
                if (read > limits.max_member_extract) {
                    archive_mark_member(member, "larger than its header says");
                    sound = false;
                    break;
                }
                if (!archive_in_time(walk)) {
                    sound = false;
                    break;
                }
                crc = crc32_update(crc, chunk.data(), static_cast<size_t>(got));
                if (keeps) contents.insert(contents.end(), chunk.data(), chunk.data() + got);
            }
            if (sound) {
                member.crc32 = crc;
                member.crc_known = true;
                if (wants_file_id) archive_take_file_id(walk, contents);
                if (wants_inner) archive_list_inner(walk, member, contents);
            }
        }
        if (!archive_add(walk, std::move(member))) return;
    }
}
