// ARC and PAK listing from the headers (catalog/archive_arc_internal.h).
#include "catalog/archive_arc_internal.h"
#include "catalog/archive_internal.h"

namespace {

bool arc_method_known(uint8_t method) {
    return (method >= ARC_METHOD_OLD_STORED && method <= ARC_METHOD_LAST_PACKED) ||
           (method >= ARC_METHOD_FIRST_ITEM && method <= ARC_METHOD_LAST_ITEM);
}

uint64_t arc_header_bytes(uint8_t method) {
    return method == ARC_METHOD_OLD_STORED ? ARC_OLD_HEADER_BYTES : ARC_HEADER_BYTES;
}

}  // namespace

bool arc_starts_at(ArchiveBytes bytes, uint64_t offset) {
    // The mark and a known method, a name of printable characters ended by
    // a NUL inside its field, and packed data that fits.
    if (!archive_has(bytes, offset, ARC_HEADER_BYTES) || bytes[offset] != ARC_MARK) return false;
    uint8_t method = bytes[offset + 1];
    if (!arc_method_known(method) || method >= ARC_METHOD_FIRST_ITEM) return false;
    std::string name = archive_text(bytes, offset + 2, ARC_NAME_BYTES);
    if (name.empty() || name.size() >= ARC_NAME_BYTES) return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) <= ' ') return false;
    return archive_has(bytes, offset + arc_header_bytes(method), archive_le32(bytes, offset + 15));
}

void arc_walk(ArchiveBytes bytes, ArchiveWalk& walk) {
    uint64_t at = 0;
    for (;;) {
        if (!archive_has(bytes, at, 2)) {
            archive_mark(walk, "truncated");
            return;
        }
        if (bytes[at] != ARC_MARK) {
            archive_mark(walk, "header not found");
            return;
        }
        uint8_t method = bytes[at + 1];
        if (method == ARC_METHOD_END) return;
        if (!arc_method_known(method)) {
            archive_mark(walk, "unknown method");
            return;
        }
        uint64_t header = arc_header_bytes(method);
        if (!archive_has(bytes, at, header)) {
            archive_mark(walk, "truncated header");
            return;
        }
        uint64_t packed = archive_le32(bytes, at + 15);
        uint64_t data = at + header;
        bool fits = archive_has(bytes, data, packed);
        // Information items (comments and the like) are no members; a
        // directory item is listed as a directory and its data skipped.
        if (method < ARC_METHOD_FIRST_ITEM || method == ARC_METHOD_DIRECTORY) {
            ArchiveMember member;
            member.path = archive_text(bytes, at + 2, ARC_NAME_BYTES);
            member.packed_size = packed;
            member.dos_date = archive_le16(bytes, at + 19);
            member.dos_time = archive_le16(bytes, at + 21);
            member.size = method == ARC_METHOD_OLD_STORED ? packed : archive_le32(bytes, at + 25);
            member.is_directory = method == ARC_METHOD_DIRECTORY;
            MemberData stored;
            if (!fits) {
                archive_mark_member(member, "data runs past the end");
            } else if (!member.is_directory && (method == ARC_METHOD_STORED || method == ARC_METHOD_OLD_STORED)) {
                // Stored data is checked against its CRC-16 here; the
                // dispatcher takes its CRC-32.
                if (member.size == packed && archive_crc16(bytes.data() + data, packed) != archive_le16(bytes, at + 23))
                    archive_mark_member(member, "CRC-16 does not match the data");
                stored = {MemberPacking::stored, data, packed, false};
            }
            if (!archive_add(walk, std::move(member), stored)) return;
        }
        if (!fits) {
            archive_mark(walk, "truncated");
            return;
        }
        at = data + packed;
    }
}
