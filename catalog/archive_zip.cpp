// ZIP listing from the headers (catalog/archive_zip_internal.h).
#include <algorithm>

#include "platform/dos/cp437.h"

#include "catalog/archive_internal.h"
#include "catalog/archive_zip_internal.h"

namespace {

struct ZipEntry {
    ArchiveMember member;
    MemberData data;
};

// The member's name as CP437 bytes.
std::string zip_name(ArchiveBytes bytes, uint64_t offset, uint16_t length, uint16_t flags) {
    std::string name(reinterpret_cast<const char*>(bytes.data() + offset), length);
    return flags & ZIP_FLAG_UTF8 ? cp437_from_utf8(name) : name;
}

// Sizes and offset a zip64 extra field carries for the fields that are FFFFFFFFh.
void zip64_fields(ArchiveBytes extra, uint64_t* size, uint64_t* packed, uint64_t* local) {
    for (uint64_t at = 0; archive_has(extra, at, 4);) {
        uint16_t id = archive_le16(extra, at);
        uint16_t length = archive_le16(extra, at + 2);
        if (!archive_has(extra, at + 4, length)) return;
        if (id == ZIP_EXTRA_ZIP64) {
            uint64_t field = at + 4;
            uint64_t* wanted[3] = {size, packed, local};
            for (uint64_t* value : wanted) {
                if (value == nullptr || *value != UINT32_MAX) continue;
                if (field + 8 > at + 4 + length) return;
                *value = archive_le32(extra, field) | static_cast<uint64_t>(archive_le32(extra, field + 4)) << 32;
                field += 8;
            }
            return;
        }
        at += 4 + static_cast<uint64_t>(length);
    }
}

MemberPacking zip_packing(uint16_t method) {
    return method == ZIP_METHOD_STORED     ? MemberPacking::stored
           : method == ZIP_METHOD_DEFLATED ? MemberPacking::deflated
                                           : MemberPacking::unknown;
}

// A member from the fields both headers share: time, date, CRC-32, packed
// size and size from offset fields on, the name and extra field at name.
ZipEntry zip_entry(ArchiveBytes bytes, uint64_t fields, uint64_t name, uint16_t name_length, uint16_t extra_length,
                   uint16_t flags, uint64_t* local) {
    ZipEntry entry;
    ArchiveMember& member = entry.member;
    member.path = zip_name(bytes, name, name_length, flags);
    member.is_directory = !member.path.empty() && (member.path.back() == '/' || member.path.back() == '\\');
    member.dos_time = archive_le16(bytes, fields);
    member.dos_date = archive_le16(bytes, fields + 2);
    member.crc32 = archive_le32(bytes, fields + 4);
    member.crc_known = !member.is_directory;
    member.packed_size = archive_le32(bytes, fields + 8);
    member.size = archive_le32(bytes, fields + 12);
    zip64_fields(bytes.subspan(name + name_length, extra_length), &member.size, &member.packed_size, local);
    entry.data.encrypted = flags & ZIP_FLAG_ENCRYPTED;
    return entry;
}

// Offset of the end of central directory record, or -1.
int64_t find_end(ArchiveBytes bytes) {
    if (bytes.size() < ZIP_END_BYTES) return -1;
    uint64_t lowest =
        bytes.size() > ZIP_END_BYTES + ZIP_MAX_COMMENT ? bytes.size() - ZIP_END_BYTES - ZIP_MAX_COMMENT : 0;
    for (uint64_t at = bytes.size() - ZIP_END_BYTES + 1; at-- > lowest;)
        if (archive_le32(bytes, at) == ZIP_END_SIGNATURE &&
            at + ZIP_END_BYTES + archive_le16(bytes, at + 20) <= bytes.size())
            return static_cast<int64_t>(at);
    return -1;
}

// The central directory's entries; false when it is missing or damaged.
bool read_central(ArchiveBytes bytes, const ArchiveLimits& limits, std::vector<ZipEntry>* entries) {
    int64_t end = find_end(bytes);
    if (end < 0) return false;
    uint64_t eocd = static_cast<uint64_t>(end);
    uint64_t count = archive_le16(bytes, eocd + 10);
    uint64_t size = archive_le32(bytes, eocd + 12);
    uint64_t stored_offset = archive_le32(bytes, eocd + 16);
    if (size > eocd) return false;
    // The directory ends where the end record begins; what its stored offset
    // is short of that is data put before the archive (a self-extractor's stub).
    uint64_t start = eocd - size;
    if (stored_offset > start) return false;
    uint64_t shift = start - stored_offset;
    uint64_t at = start;
    for (uint64_t n = 0; n < count; ++n) {
        if (entries->size() >= limits.max_members) return true;
        if (!archive_has(bytes, at, ZIP_CENTRAL_BYTES) || at + ZIP_CENTRAL_BYTES > eocd ||
            archive_le32(bytes, at) != ZIP_CENTRAL_SIGNATURE)
            return false;
        uint16_t flags = archive_le16(bytes, at + 8);
        uint16_t name_length = archive_le16(bytes, at + 28);
        uint16_t extra_length = archive_le16(bytes, at + 30);
        uint16_t comment_length = archive_le16(bytes, at + 32);
        uint64_t next = at + ZIP_CENTRAL_BYTES + name_length + extra_length + comment_length;
        if (next > eocd) return false;
        uint64_t local = archive_le32(bytes, at + 42);
        ZipEntry entry = zip_entry(bytes, at + 12, at + ZIP_CENTRAL_BYTES, name_length, extra_length, flags, &local);
        ArchiveMember& member = entry.member;
        member.attributes = static_cast<uint8_t>(archive_le32(bytes, at + 38) & 0x3F);
        if (member.attributes & 0x10) member.is_directory = true;
        member.crc_known = !member.is_directory;
        uint16_t method = archive_le16(bytes, at + 10);
        entry.data.packed = member.packed_size;
        // The packed data follows the local header, whose name and extra
        // field may differ in length from the directory's.
        uint64_t header = local + shift;
        if (local > UINT64_MAX - shift || !archive_has(bytes, header, ZIP_LOCAL_BYTES) ||
            archive_le32(bytes, header) != ZIP_LOCAL_SIGNATURE) {
            archive_mark_member(member, "local header missing");
        } else {
            uint64_t data =
                header + ZIP_LOCAL_BYTES + archive_le16(bytes, header + 26) + archive_le16(bytes, header + 28);
            if (!archive_has(bytes, data, member.packed_size)) {
                archive_mark_member(member, "data runs past the end");
            } else {
                entry.data.offset = data;
                entry.data.packing = zip_packing(method);
            }
        }
        entries->push_back(std::move(entry));
        at = next;
    }
    return true;
}

// The next local header or central directory signature at or after from, or
// the end of the bytes.
uint64_t next_signature(ArchiveBytes bytes, uint64_t from) {
    for (uint64_t at = from; at + 4 <= bytes.size(); ++at) {
        if (bytes[at] != 'P' || bytes[at + 1] != 'K') continue;
        uint32_t signature = archive_le32(bytes, at);
        if (signature == ZIP_LOCAL_SIGNATURE || signature == ZIP_CENTRAL_SIGNATURE || signature == ZIP_END_SIGNATURE)
            return at;
    }
    return bytes.size();
}

// The members the local headers describe, from the first one on, as far as
// they are sound.  Sizes kept in a data descriptor are found by searching for
// the next header.  True when the walk reached a central directory or end
// record (or the end) soundly.
bool read_local(ArchiveBytes bytes, const ArchiveLimits& limits, std::vector<ZipEntry>* entries) {
    uint64_t at = next_signature(bytes, 0);
    while (archive_has(bytes, at, 4) && archive_le32(bytes, at) == ZIP_LOCAL_SIGNATURE) {
        if (entries->size() >= limits.max_members) return true;
        if (!archive_has(bytes, at, ZIP_LOCAL_BYTES)) return false;
        uint16_t flags = archive_le16(bytes, at + 6);
        uint16_t method = archive_le16(bytes, at + 8);
        uint16_t name_length = archive_le16(bytes, at + 26);
        uint16_t extra_length = archive_le16(bytes, at + 28);
        uint64_t data = at + ZIP_LOCAL_BYTES + name_length + extra_length;
        if (!archive_has(bytes, at + ZIP_LOCAL_BYTES, static_cast<uint64_t>(name_length) + extra_length)) return false;
        uint64_t local = 0;
        ZipEntry entry = zip_entry(bytes, at + 10, at + ZIP_LOCAL_BYTES, name_length, extra_length, flags, &local);
        ArchiveMember& member = entry.member;
        uint64_t next = 0;
        if (flags & ZIP_FLAG_DESCRIPTOR) {
            // The descriptor is the last 12 or 16 bytes before the next header.
            next = next_signature(bytes, data);
            uint64_t descriptor = next >= data + 16 && archive_le32(bytes, next - 16) == ZIP_DESCRIPTOR_SIGNATURE
                                      ? next - 12
                                  : next >= data + 12 ? next - 12
                                                      : 0;
            if (descriptor == 0) {
                member.crc_known = false;
                archive_mark_member(member, "data descriptor missing");
                member.packed_size = next - data;
            } else {
                member.crc32 = archive_le32(bytes, descriptor);
                member.packed_size = archive_le32(bytes, descriptor + 4);
                member.size = archive_le32(bytes, descriptor + 8);
                if (member.packed_size > descriptor - data) archive_mark_member(member, "data runs past the end");
            }
        } else if (!archive_has(bytes, data, member.packed_size)) {
            archive_mark_member(member, "data runs past the end");
            entries->push_back(std::move(entry));
            return false;
        } else {
            next = data + member.packed_size;
        }
        if (!member.damaged) {
            entry.data.offset = data;
            entry.data.packed = member.packed_size;
            entry.data.packing = zip_packing(method);
        }
        entries->push_back(std::move(entry));
        at = next;
    }
    return at >= bytes.size() || (archive_has(bytes, at, 4) && (archive_le32(bytes, at) == ZIP_CENTRAL_SIGNATURE ||
                                                                archive_le32(bytes, at) == ZIP_END_SIGNATURE));
}

}  // namespace

bool zip_starts_at(ArchiveBytes bytes, uint64_t offset) {
    if (!archive_has(bytes, offset, 4)) return false;
    uint32_t signature = archive_le32(bytes, offset);
    if (signature == ZIP_LOCAL_SIGNATURE) return archive_has(bytes, offset, ZIP_LOCAL_BYTES);
    // An empty archive is its end record alone.
    return signature == ZIP_END_SIGNATURE && archive_has(bytes, offset, ZIP_END_BYTES);
}

void zip_walk(ArchiveBytes bytes, ArchiveWalk& walk) {
    std::vector<ZipEntry> entries;
    if (!read_central(bytes, *walk.limits, &entries)) {
        archive_mark(walk, "central directory missing or damaged: listed from the local headers");
        entries.clear();
        if (!read_local(bytes, *walk.limits, &entries)) archive_mark(walk, "local headers damaged");
    }
    for (ZipEntry& entry : entries)
        if (!archive_add(walk, std::move(entry.member), entry.data)) return;
    if (entries.size() >= walk.limits->max_members) archive_mark(walk, "too many members");
}
