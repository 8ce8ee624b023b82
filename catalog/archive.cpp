// Finding the archive in the bytes (at the start, or behind an EXE stub),
// choosing its walker, and unpacking the members a header walker found where
// a CRC-32 or an inner listing needs their bytes.
#include <algorithm>
#include <array>
#include <cctype>

#include <strings.h>

#include <zlib.h>


#include "catalog/archive_internal.h"
#include "catalog/crc32.h"

namespace {

// The DOS EXE header: "MZ", then at offset 2 the bytes in the last 512-byte
// page (0: the page is full) and at offset 4 the number of pages.  The image
// ends there; what a self-extracting archive carries comes after it (a
// Windows program's stub ends sooner, so its archive is searched for further).
constexpr uint64_t EXE_HEADER_BYTES = 28;

uint64_t exe_image_end(ArchiveBytes bytes) {
    if (!archive_has(bytes, 0, EXE_HEADER_BYTES) || bytes[0] != 'M' || bytes[1] != 'Z') return 0;
    uint64_t last = archive_le16(bytes, 2);
    uint64_t pages = archive_le16(bytes, 4);
    if (pages == 0) return 0;
    uint64_t end = last == 0 ? pages * 512 : (pages - 1) * 512 + last;
    return std::min<uint64_t>(end, bytes.size());
}

bool lzh_starts_at(ArchiveBytes bytes, uint64_t offset) {
    // A header of level 0-2: method "-lh?-" or "-lz?-" at offset 2, the level at 20.
    if (!archive_has(bytes, offset, 22)) return false;
    const uint8_t* at = bytes.data() + offset;
    if (at[2] != '-' || at[3] != 'l' || (at[4] != 'h' && at[4] != 'z') || at[6] != '-') return false;
    if (at[20] == 2) return archive_le16(bytes, offset) >= 26;
    // Levels 0 and 1: byte 0 counts the header's bytes from offset 2 on,
    // byte 1 is their sum (the method's text also stands in the stubs of
    // self-extractors, so the sum is what tells a header).
    if (at[20] > 1 || at[0] < 20 || !archive_has(bytes, offset + 2, at[0])) return false;
    uint8_t sum = 0;
    for (size_t i = 0; i < at[0]; ++i) sum = static_cast<uint8_t>(sum + at[2 + i]);
    return sum == at[1];
}

bool sevenzip_starts_at(ArchiveBytes bytes, uint64_t offset) {
    static const uint8_t signature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    if (!archive_has(bytes, offset, 32) || std::memcmp(bytes.data() + offset, signature, 6) != 0) return false;
    // The start header's CRC-32 (of the 20 bytes after it) makes a chance match unlikely.
    return crc32_update(0, bytes.data() + offset + 12, 20) == archive_le32(bytes, offset + 8);
}

bool rar_starts_at(ArchiveBytes bytes, uint64_t offset) { return archive_matches(bytes, offset, "Rar!\x1a\x07", 6); }

bool cab_starts_at(ArchiveBytes bytes, uint64_t offset) {
    // "MSCF", 4 reserved zero bytes, then the cabinet's size.
    return archive_matches(bytes, offset, "MSCF\0\0\0\0", 8) && archive_has(bytes, offset, 36);
}

// The kind of archive starting exactly at offset.  ARC has the weakest
// signature, so it is tried last and only where an archive must start.
ArchiveKind kind_at(ArchiveBytes bytes, uint64_t offset, bool arc_allowed) {
    if (zip_starts_at(bytes, offset)) return ArchiveKind::zip;
    if (zoo_starts_at(bytes, offset)) return ArchiveKind::zoo;
    if (arj_starts_at(bytes, offset)) return ArchiveKind::arj;
    if (lzh_starts_at(bytes, offset)) return ArchiveKind::lzh;
    if (rar_starts_at(bytes, offset)) return ArchiveKind::rar;
    if (sevenzip_starts_at(bytes, offset)) return ArchiveKind::sevenzip;
    if (cab_starts_at(bytes, offset)) return ArchiveKind::cab;
    if (arc_allowed && arc_starts_at(bytes, offset)) return ArchiveKind::arc;
    return ArchiveKind::none;
}

// Bytes inflated from a raw deflate stream: at most limit of them; false when
// the stream is damaged or yields a different size than expected.
bool inflate_member(ArchiveBytes packed, uint64_t expected, std::vector<uint8_t>* out) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    out->resize(expected);
    stream.next_in = const_cast<Bytef*>(packed.data());
    stream.avail_in = static_cast<uInt>(std::min<uint64_t>(packed.size(), UINT32_MAX));
    stream.next_out = out->data();
    stream.avail_out = static_cast<uInt>(expected);
    int result = inflate(&stream, Z_FINISH);
    bool sound = result == Z_STREAM_END && stream.total_out == expected;
    inflateEnd(&stream);
    return sound;
}

bool ends_with_case(const std::string& name, const char* suffix) {
    size_t length = std::strlen(suffix);
    if (name.size() < length) return false;
    for (size_t i = 0; i < length; ++i)
        if (std::toupper(static_cast<unsigned char>(name[name.size() - length + i])) != suffix[i]) return false;
    return true;
}

// Unpacks what the dispatcher can of a header walker's members: the CRC-32
// of a stored member whose header has none, and the inner listing of a
// member named as an archive.
void unpack_members(ArchiveBytes bytes, ArchiveWalk& walk) {
    std::vector<ArchiveMember>& members = walk.out->members;
    std::vector<uint8_t> inflated;
    for (size_t i = 0; i < members.size() && i < walk.data.size(); ++i) {
        ArchiveMember& member = members[i];
        const MemberData& data = walk.data[i];
        bool wants_crc = !member.crc_known;
        bool wants_inner = !walk.nested && walk.limits->nested && archive_name_may_hold(member.name);
        bool wants_file_id =
            walk.out->file_id.empty() && archive_is_file_id(member.path) && member.size <= ARCHIVE_FILE_ID_MAX;
        if (member.is_directory || data.encrypted || (!wants_crc && !wants_inner && !wants_file_id)) continue;
        if (data.packing == MemberPacking::unknown || !archive_has(bytes, data.offset, data.packed)) continue;
        if (member.size > walk.limits->max_member_extract) continue;
        if (!archive_in_time(walk) || !archive_spend(walk, member.size)) return;
        ArchiveBytes packed = bytes.subspan(data.offset, data.packed);
        ArchiveBytes plain;
        if (data.packing == MemberPacking::stored) {
            if (data.packed != member.size) continue;
            plain = packed;
        } else {
            if (!inflate_member(packed, member.size, &inflated)) {
                archive_mark_member(member, "packed data damaged");
                continue;
            }
            plain = inflated;
        }
        uint32_t crc = crc32_of(plain);
        if (!member.crc_known) {
            member.crc32 = crc;
            member.crc_known = true;
        } else if (member.crc32 != crc) {
            archive_mark_member(member, "CRC-32 does not match the data");
            wants_file_id = false;
        }
        if (wants_file_id) archive_take_file_id(walk, plain);
        if (wants_inner) archive_list_inner(walk, member, plain);
    }
}

// Lists bytes that hold an archive of the kind from their start (a ZIP from
// its end: it may count its offsets from the start of a self-extractor).
void walk_kind(ArchiveBytes bytes, ArchiveKind kind, ArchiveWalk& walk) {
    switch (kind) {
    case ArchiveKind::zip: zip_walk(bytes, walk); break;
    case ArchiveKind::arj: arj_walk(bytes, walk); break;
    case ArchiveKind::arc: arc_walk(bytes, walk); break;
    case ArchiveKind::zoo: zoo_walk(bytes, walk); break;
    case ArchiveKind::lzh:
    case ArchiveKind::rar:
    case ArchiveKind::sevenzip:
    case ArchiveKind::cab: library_walk(bytes, kind, walk); break;
    case ArchiveKind::none: break;
    }
    if (!walk.data.empty()) unpack_members(bytes, walk);
}

void list_into(ArchiveBytes bytes, ArchiveWalk& walk) {
    ArchiveListing& out = *walk.out;
    if (bytes.size() > walk.limits->max_input) {
        // Still named, so that the caller knows what it is.
        uint64_t offset = 0;
        out.kind = archive_detect(bytes.first(std::min<uint64_t>(bytes.size(), walk.limits->max_input)), &offset);
        archive_mark(walk, "archive too large");
        return;
    }
    uint64_t offset = 0;
    out.kind = archive_detect(bytes, &offset);
    out.offset = offset;
    out.self_extracting = out.kind != ArchiveKind::none && archive_matches(bytes, 0, "MZ", 2);
    if (out.kind != ArchiveKind::none)
        walk_kind(out.kind == ArchiveKind::zip ? bytes : bytes.subspan(offset), out.kind, walk);
}

ArchiveWalk start_walk(ArchiveListing* listing, const ArchiveLimits& limits, uint64_t* unpacked) {
    ArchiveWalk walk;
    walk.out = listing;
    walk.limits = &limits;
    walk.unpacked = unpacked;
    walk.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.max_milliseconds);
    return walk;
}

}  // namespace

const char* archive_kind_name(ArchiveKind kind) {
    switch (kind) {
    case ArchiveKind::zip: return "ZIP";
    case ArchiveKind::lzh: return "LZH";
    case ArchiveKind::arj: return "ARJ";
    case ArchiveKind::arc: return "ARC";
    case ArchiveKind::zoo: return "ZOO";
    case ArchiveKind::rar: return "RAR";
    case ArchiveKind::sevenzip: return "7Z";
    case ArchiveKind::cab: return "CAB";
    case ArchiveKind::none: break;
    }
    return "";
}

bool archive_name_may_hold(const std::string& name) {
    static const char* const suffixes[] = {".ZIP", ".ARJ", ".LZH", ".LHA", ".ARC", ".PAK",
                                           ".ZOO", ".RAR", ".7Z",  ".CAB", ".EXE"};
    for (const char* suffix : suffixes)
        if (ends_with_case(name, suffix)) return true;
    return false;
}

ArchiveKind archive_detect(ArchiveBytes bytes, uint64_t* offset) {
    *offset = 0;
    ArchiveKind kind = kind_at(bytes, 0, true);
    if (kind != ArchiveKind::none) return kind;
    uint64_t image_end = exe_image_end(bytes);
    if (image_end == 0) return ArchiveKind::none;
    // A self-extractor: its archive starts where the EXE image ends (or, for
    // a Windows program, after its sections).  A ZIP's end record tells where
    // it starts; the others are searched for from the image's end on, each
    // candidate checked as its format allows (header CRCs where there are).
    if (zip_starts_at(bytes, image_end)) {
        *offset = image_end;
        return ArchiveKind::zip;
    }
    if (arc_starts_at(bytes, image_end)) {
        *offset = image_end;
        return ArchiveKind::arc;
    }
    for (uint64_t at = image_end; at + 4 <= bytes.size(); ++at) {
        uint8_t first = bytes[at];
        if (first != 'P' && first != 'Z' && first != 0x60 && first != 'R' && first != '7' && first != 'M' &&
            !(at + 2 < bytes.size() && bytes[at + 2] == '-'))
            continue;
        kind = kind_at(bytes, at, false);
        if (kind != ArchiveKind::none) {
            *offset = at;
            return kind;
        }
    }
    return ArchiveKind::none;
}

ArchiveListing archive_list(ArchiveBytes bytes, const ArchiveLimits& limits) {
    ArchiveListing listing;
    uint64_t unpacked = 0;
    ArchiveWalk walk = start_walk(&listing, limits, &unpacked);
    list_into(bytes, walk);
    return listing;
}

ArchiveListing archive_list_as(ArchiveKind kind, ArchiveBytes bytes, const ArchiveLimits& limits) {
    ArchiveListing listing;
    listing.kind = kind;
    uint64_t unpacked = 0;
    ArchiveWalk walk = start_walk(&listing, limits, &unpacked);
    if (bytes.size() > limits.max_input) archive_mark(walk, "archive too large");
    else walk_kind(bytes, kind, walk);
    return listing;
}

void archive_list_inner(ArchiveWalk& walk, ArchiveMember& member, ArchiveBytes bytes) {
    if (walk.nested || !walk.limits->nested) return;
    ArchiveListing inner;
    ArchiveWalk inner_walk = start_walk(&inner, *walk.limits, walk.unpacked);
    inner_walk.deadline = walk.deadline;
    inner_walk.nested = true;
    list_into(bytes, inner_walk);
    if (inner.kind == ArchiveKind::none) return;
    member.inner_kind = inner.kind;
    member.inner = std::move(inner.members);
    member.inner_damage = inner.damaged ? inner.damage : std::string();
    member.inner_file_id = std::move(inner.file_id);
}

bool archive_is_file_id(const std::string& path) {
    return path.size() == 11 && strncasecmp(path.c_str(), "FILE_ID.DIZ", 11) == 0;
}

void archive_take_file_id(ArchiveWalk& walk, ArchiveBytes plain) {
    if (walk.out->file_id.empty() && plain.size() <= ARCHIVE_FILE_ID_MAX)
        walk.out->file_id.assign(reinterpret_cast<const char*>(plain.data()), plain.size());
}

void archive_mark(ArchiveWalk& walk, const std::string& reason) {
    if (!walk.out->damaged) walk.out->damage = reason;
    walk.out->damaged = true;
}

void archive_mark_member(ArchiveMember& member, const std::string& reason) {
    if (!member.damaged) member.damage = reason;
    member.damaged = true;
}

bool archive_in_time(ArchiveWalk& walk) {
    if (std::chrono::steady_clock::now() < walk.deadline) return true;
    archive_mark(walk, "listing took too long");
    return false;
}

bool archive_spend(ArchiveWalk& walk, uint64_t size) {
    uint64_t limit = walk.limits->max_total_unpacked;
    if (*walk.unpacked <= limit && size <= limit - *walk.unpacked) {
        *walk.unpacked += size;
        return true;
    }
    archive_mark(walk, "too much to unpack");
    return false;
}

bool archive_add(ArchiveWalk& walk, ArchiveMember member, const MemberData& data) {
    if (walk.out->members.size() >= walk.limits->max_members) {
        archive_mark(walk, "too many members");
        return false;
    }
    if (!archive_in_time(walk)) return false;
    std::replace(member.path.begin(), member.path.end(), '/', '\\');
    while (member.path.size() > 1 && member.path.back() == '\\') {
        member.path.pop_back();
        member.is_directory = true;
    }
    size_t slash = member.path.rfind('\\');
    member.name = slash == std::string::npos ? member.path : member.path.substr(slash + 1);
    if (member.is_directory) member.attributes |= 0x10;
    // Parts that climb out of the archive, a root or a drive are never safe
    // to unpack anywhere; the path is kept as stored and the member marked.
    const std::string& path = member.path;
    bool climbs = path == ".." || path.rfind("..\\", 0) == 0 || path.find("\\..\\") != std::string::npos ||
                  (path.size() >= 3 && path.compare(path.size() - 3, 3, "\\..") == 0);
    if (climbs || path.empty() || path[0] == '\\' || (path.size() >= 2 && path[1] == ':'))
        archive_mark_member(member, path.empty() ? "empty name" : "unsafe path");
    walk.out->members.push_back(std::move(member));
    walk.data.push_back(data);
    return true;
}

std::string archive_text(ArchiveBytes bytes, uint64_t offset, size_t size) {
    if (offset >= bytes.size()) return {};
    size = static_cast<size_t>(std::min<uint64_t>(size, bytes.size() - offset));
    const uint8_t* at = bytes.data() + offset;
    const void* nul = std::memchr(at, 0, size);
    size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - at) : size;
    return std::string(reinterpret_cast<const char*>(at), length);
}

uint16_t archive_crc16(const uint8_t* bytes, size_t size) {
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned n = 0; n < 256; ++n) {
            unsigned c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xA001 : c >> 1;
            t[n] = static_cast<uint16_t>(c);
        }
        return t;
    }();
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) crc = static_cast<uint16_t>(table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}
