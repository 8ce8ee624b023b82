// Shared by the archive walkers (archive_zip.cpp, archive_arj.cpp,
// archive_arc.cpp, archive_zoo.cpp, archive_libarchive.cpp) and the
// dispatcher (archive.cpp).  Each header walker's format is documented in its
// own internal header.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "catalog/archive.h"

using ArchiveBytes = std::span<const uint8_t>;

// Little-endian fields, read only where they lie wholly inside the bytes.
inline bool archive_has(ArchiveBytes bytes, uint64_t offset, uint64_t size) {
    return offset <= bytes.size() && size <= bytes.size() - offset;
}
inline uint16_t archive_le16(ArchiveBytes bytes, uint64_t offset) {
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}
inline uint32_t archive_le32(ArchiveBytes bytes, uint64_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}
inline bool archive_matches(ArchiveBytes bytes, uint64_t offset, const char* text, size_t size) {
    return archive_has(bytes, offset, size) && std::memcmp(bytes.data() + offset, text, size) == 0;
}

// How a header walker's member can be unpacked by the dispatcher: stored
// bytes are taken as they are, deflated ones inflated (zlib, raw).
enum class MemberPacking { unknown, stored, deflated };

struct MemberData {
    MemberPacking packing = MemberPacking::unknown;
    uint64_t offset = 0;  // of the packed bytes, in the walker's bytes
    uint64_t packed = 0;
    bool encrypted = false;
};

// One listing in progress: the result, the limits and what is spent of them.
// A nested listing shares its parent's budget.
struct ArchiveWalk {
    ArchiveListing* out = nullptr;
    const ArchiveLimits* limits = nullptr;
    std::vector<MemberData> data;  // parallel to out->members (header walkers)
    uint64_t* unpacked = nullptr;  // bytes unpacked so far, shared with nested listings
    std::chrono::steady_clock::time_point deadline;
    bool nested = false;  // this is the listing of a member: no deeper
};

// Marks the listing damaged with the first reason given.
void archive_mark(ArchiveWalk& walk, const std::string& reason);
// Marks a member damaged with the first reason given.
void archive_mark_member(ArchiveMember& member, const std::string& reason);
// Adds a member whose path is set: "/" becomes "\", the name is taken from
// the path, and a path climbing out of the archive (".." parts) or starting at
// a root or drive is marked.  False (nothing added, the listing marked) when
// the member limit is reached or time is up: the walk must stop.
bool archive_add(ArchiveWalk& walk, ArchiveMember member, const MemberData& data = {});
// False (the listing marked) once the listing's time is up.
bool archive_in_time(ArchiveWalk& walk);
// Takes size bytes from the unpacking budget; false (the listing marked)
// when they do not fit.
bool archive_spend(ArchiveWalk& walk, uint64_t size);
// Lists bytes unpacked from member as its inner archive (nothing when they
// hold none, or this walk is itself nested).
void archive_list_inner(ArchiveWalk& walk, ArchiveMember& member, ArchiveBytes bytes);
// True for a FILE_ID.DIZ at an archive's top level (any case, either separator).
bool archive_is_file_id(const std::string& path);
// Keeps unpacked bytes as the listing's FILE_ID.DIZ when it has none yet.
void archive_take_file_id(ArchiveWalk& walk, ArchiveBytes plain);
// A name's text up to its NUL, at most size bytes.
std::string archive_text(ArchiveBytes bytes, uint64_t offset, size_t size);

// The header walkers and the library's reader.  Each lists what it can into
// walk; offsets in walk.data are in the bytes given.
void zip_walk(ArchiveBytes bytes, ArchiveWalk& walk);
void arj_walk(ArchiveBytes bytes, ArchiveWalk& walk);
void arc_walk(ArchiveBytes bytes, ArchiveWalk& walk);
void zoo_walk(ArchiveBytes bytes, ArchiveWalk& walk);
void library_walk(ArchiveBytes bytes, ArchiveKind kind, ArchiveWalk& walk);

// Lists bytes as an archive of the kind, without looking for its signature
// (the fuzz targets drive each walker so).
ArchiveListing archive_list_as(ArchiveKind kind, ArchiveBytes bytes, const ArchiveLimits& limits);

// Signature checks used to find an archive at a place in the bytes.
bool zip_starts_at(ArchiveBytes bytes, uint64_t offset);
bool arj_starts_at(ArchiveBytes bytes, uint64_t offset);
bool arc_starts_at(ArchiveBytes bytes, uint64_t offset);
bool zoo_starts_at(ArchiveBytes bytes, uint64_t offset);


// The CRC-16 of ARC, ZOO and LZH (reflected 0xA001, starting at 0).
uint16_t archive_crc16(const uint8_t* bytes, size_t size);
