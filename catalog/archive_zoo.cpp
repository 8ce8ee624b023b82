// ZOO listing from the headers (catalog/archive_zoo_internal.h).
#include <algorithm>

#include "catalog/archive_internal.h"
#include "catalog/archive_zoo_internal.h"

bool zoo_starts_at(ArchiveBytes bytes, uint64_t offset) {
    return archive_has(bytes, offset, ZOO_HEADER_BYTES) && archive_le32(bytes, offset + ZOO_TAG_OFFSET) == ZOO_TAG;
}

void zoo_walk(ArchiveBytes bytes, ArchiveWalk& walk) {
    if (!zoo_starts_at(bytes, 0)) {
        archive_mark(walk, "truncated header");
        return;
    }
    uint64_t at = archive_le32(bytes, 24);
    // Entries follow one another: an offset that does not move forward would
    // loop, and is taken as the end of what is sound.
    uint64_t lowest = ZOO_HEADER_BYTES;
    for (;;) {
        if (at < lowest) {
            archive_mark(walk, "entry offsets loop");
            return;
        }
        if (!archive_has(bytes, at, ZOO_ENTRY_BYTES) || archive_le32(bytes, at) != ZOO_TAG) {
            archive_mark(walk, archive_has(bytes, at, ZOO_ENTRY_BYTES) ? "entry not found" : "truncated");
            return;
        }
        uint64_t next = archive_le32(bytes, at + 6);
        if (next == 0) return;
        uint8_t type = bytes[at + 4];
        uint8_t method = bytes[at + 5];
        uint64_t data = archive_le32(bytes, at + 10);
        ArchiveMember member;
        member.dos_date = archive_le16(bytes, at + 14);
        member.dos_time = archive_le16(bytes, at + 16);
        uint16_t crc16 = archive_le16(bytes, at + 18);
        member.size = archive_le32(bytes, at + 20);
        member.packed_size = archive_le32(bytes, at + 24);
        bool deleted = bytes[at + 30] != 0;
        member.path = archive_text(bytes, at + 38, ZOO_NAME_BYTES);
        uint64_t entry_end = at + ZOO_ENTRY_BYTES;
        if (type == 2 && archive_has(bytes, at, ZOO_ENTRY2_BYTES)) {
            uint64_t variable = archive_le16(bytes, at + 51);
            entry_end = at + ZOO_ENTRY2_BYTES + variable;
            if (variable >= 2 && archive_has(bytes, at + ZOO_ENTRY2_BYTES, variable)) {
                uint64_t name_length = bytes[at + 56];
                uint64_t dir_length = bytes[at + 57];
                if (2 + name_length + dir_length <= variable) {
                    std::string long_name = archive_text(bytes, at + 58, name_length);
                    std::string directory = archive_text(bytes, at + 58 + name_length, dir_length);
                    if (!long_name.empty()) member.path = long_name;
                    if (!directory.empty()) member.path = directory + "/" + member.path;
                }
            }
        }
        MemberData stored;
        if (!archive_has(bytes, data, member.packed_size)) {
            archive_mark_member(member, "data runs past the end");
        } else if (method == ZOO_METHOD_STORED && member.size == member.packed_size) {
            if (archive_crc16(bytes.data() + data, member.packed_size) != crc16)
                archive_mark_member(member, "CRC-16 does not match the data");
            stored = {MemberPacking::stored, data, member.packed_size, false};
        }
        // A deleted member stays in the file until the archive is packed, but
        // is no longer in the archive.
        if (!deleted && !archive_add(walk, std::move(member), stored)) return;
        lowest = std::max(entry_end, at + 1);
        at = next;
    }
}
