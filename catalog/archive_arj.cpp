// ARJ listing from the headers (catalog/archive_arj_internal.h).
#include "catalog/archive_arj_internal.h"
#include "catalog/archive_internal.h"
#include "catalog/crc32.h"

namespace {

// Lists an ARJ archive by following its chain of headers, unpacking nothing. arj_header checks one
// header and reports where its basic part and the bytes behind it lie. arj_walk passes the main
// header at offset 0, then steps from member to member by adding each packed size to the end of
// its headers. It stops at a damaged header, because the next one can be found only through the
// one before.
enum class ArjHeader { sound, end, damaged };

// Filled in only when arj_header returns sound; offsets count from the start of the bytes it was
// given.
struct ArjParsed {
    uint64_t basic = 0;  // offset of the basic header
    uint64_t basic_size = 0;
    uint64_t data = 0;  // offset of what follows the extended headers
};

// Reads the header at offset: its basic header checked against its CRC-32,
// its extended headers skipped.
ArjHeader arj_header(ArchiveBytes bytes, uint64_t offset, ArjParsed* parsed, std::string* why) {
    if (!archive_has(bytes, offset, ARJ_ID_BYTES)) {
        *why = "truncated header";
        return ArjHeader::damaged;
    }
    if (bytes[offset] != ARJ_ID0 || bytes[offset + 1] != ARJ_ID1) {
        *why = "header not found";
        return ArjHeader::damaged;
    }
    uint64_t size = archive_le16(bytes, offset + 2);
    // The end header is just the id and a zero size, so this comes before the range and CRC
    // checks, which it would fail.
    if (size == 0) return ArjHeader::end;
    // The lower bound also lets callers read the fixed fields, up to offset 29, without checks of
    // their own.
    if (size > ARJ_MAX_BASIC || size < ARJ_MIN_FIXED) {
        *why = "header size out of range";
        return ArjHeader::damaged;
    }
    uint64_t basic = offset + ARJ_ID_BYTES;
    if (!archive_has(bytes, basic, size + ARJ_CRC_BYTES)) {
        *why = "truncated header";
        return ArjHeader::damaged;
    }
    if (crc32_update(0, bytes.data() + basic, size) != archive_le32(bytes, basic + size)) {
        *why = "header CRC mismatch";
        return ArjHeader::damaged;
    }
    uint64_t at = basic + size + ARJ_CRC_BYTES;
    // Each round moves on by at least 2 bytes, so the loop ends at a zero size or at the end of
    // the bytes. An extended header of size 10 takes 2 + 10 + 4 = 16.
    for (;;) {
        if (!archive_has(bytes, at, 2)) {
            *why = "truncated header";
            return ArjHeader::damaged;
        }
        uint64_t extended = archive_le16(bytes, at);
        at += 2;
        if (extended == 0) break;
        if (!archive_has(bytes, at, extended + ARJ_CRC_BYTES)) {
            *why = "truncated header";
            return ArjHeader::damaged;
        }
        at += extended + ARJ_CRC_BYTES;
    }
    parsed->basic = basic;
    parsed->basic_size = size;
    parsed->data = at;
    return ArjHeader::sound;
}

}  // namespace

bool arj_starts_at(ArchiveBytes bytes, uint64_t offset) {
    ArjParsed parsed;
    std::string why;
    // The order matters: parsed.basic means something only after a sound result.
    return arj_header(bytes, offset, &parsed, &why) == ArjHeader::sound && bytes[parsed.basic + 6] == ARJ_TYPE_MAIN;
}

void arj_walk(ArchiveBytes bytes, ArchiveWalk& walk) {
    ArjParsed parsed;
    std::string why;
    if (arj_header(bytes, 0, &parsed, &why) != ArjHeader::sound) {
        archive_mark(walk, why);
        return;
    }
    uint64_t at = parsed.data;  // the main header carries no data
    for (;;) {
        ArjHeader state = arj_header(bytes, at, &parsed, &why);
        if (state == ArjHeader::end) return;
        if (state == ArjHeader::damaged) {
            archive_mark(walk, why);
            return;
        }
        ArchiveBytes basic = bytes.subspan(parsed.basic, parsed.basic_size);
        uint64_t fixed = basic[0];
        ArchiveMember member;
        uint8_t flags = basic[4];
        uint8_t method = basic[5];
        uint8_t type = basic[6];
        member.dos_time = archive_le16(basic, 8);
        member.dos_date = archive_le16(basic, 10);
        member.packed_size = archive_le32(basic, 12);
        member.size = archive_le32(basic, 16);
        member.crc32 = archive_le32(basic, 20);
        member.attributes = static_cast<uint8_t>(archive_le16(basic, 26) & 0x3F);
        member.is_directory = type == ARJ_TYPE_DIRECTORY;
        if (type == ARJ_TYPE_VOLUME) member.attributes |= 0x08;
        member.crc_known = !member.is_directory && type != ARJ_TYPE_VOLUME;
        // At least one byte must remain for the path. With 45 basic bytes and a fixed part of 30,
        // path and comment share 15, and archive_text stops at the path's NUL.
        if (fixed < ARJ_MIN_FIXED || fixed >= basic.size()) {
            archive_mark(walk, "header size out of range");
            return;
        }
        member.path = archive_text(basic, fixed, basic.size() - fixed);
        MemberData data;
        data.encrypted = flags & ARJ_FLAG_GARBLED;
        // A member whose data is cut short is still listed, but the walk then ends, as no header
        // can follow it.
        bool fits = archive_has(bytes, parsed.data, member.packed_size);
        if (fits) {
            data.offset = parsed.data;
            data.packed = member.packed_size;
            data.packing = method == ARJ_METHOD_STORED ? MemberPacking::stored : MemberPacking::unknown;
        } else {
            archive_mark_member(member, "data runs past the end");
        }
        if (!archive_add(walk, std::move(member), data)) return;
        if (!fits) {
            archive_mark(walk, "truncated");
            return;
        }
        // Headers at least 40 bytes long put parsed.data beyond at, so even a member with no data
        // moves the walk forward.
        at = parsed.data + data.packed;
    }
}
