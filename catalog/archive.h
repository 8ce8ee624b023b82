// Listing the members of an archive held in memory: ZIP, LZH/LHA, ARJ,
// ARC/PAK, ZOO, RAR, 7z and CAB, also behind the stub of a self-extracting
// EXE.  Data only: what the deep index stores for each member of an archive
// found on a diskette.
//
// The bytes are never trusted.  A damaged or hostile archive is listed as far
// as it is sound and marked; the work is bounded by ArchiveLimits (input size,
// member count, bytes unpacked, time), so no archive can hang the caller or
// make it hold more than about max_input + max_member_extract bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class ArchiveKind { none, zip, lzh, arj, arc, zoo, rar, sevenzip, cab };

// "ZIP", "LZH", "ARJ", "ARC", "ZOO", "RAR", "7Z", "CAB"; "" for none.
const char* archive_kind_name(ArchiveKind kind);

struct ArchiveLimits {
    // Whole files up to this size are listed (a diskette holds less); a larger
    // input is refused as damaged ("archive too large").
    uint64_t max_input = 32ull << 20;
    // Members listed per archive; the rest are left out and the listing marked.
    size_t max_members = 16384;
    // A member is unpacked (for its CRC-32, or to list it as an archive) only
    // up to this size ...
    uint64_t max_member_extract = 8ull << 20;
    // ... and all members of one listing, nested listings included, together
    // up to this many bytes (the work of unpacking, also what a solid 7z or
    // RAR unpacks only to skip a member).
    uint64_t max_total_unpacked = 256ull << 20;
    // Wall-clock time for one listing; past it the listing stops, marked.
    uint32_t max_milliseconds = 10000;
    // A member that is itself an archive is listed, one level deep.
    bool nested = true;
};

// A FILE_ID.DIZ at an archive's top level is unpacked (where its method
// allows) up to this size; a larger one is no description.
constexpr uint64_t ARCHIVE_FILE_ID_MAX = 32 * 1024;

struct ArchiveMember {
    std::string path;  // as stored, CP437 bytes, "\" separators
    std::string name;  // the last part of path
    uint64_t size = 0;
    uint64_t packed_size = 0;
    uint16_t dos_date = 0;  // DOS packed date and time; 0 when not known
    uint16_t dos_time = 0;
    uint8_t attributes = 0;  // DOS attribute bits (01h read-only ... 20h archive)
    bool is_directory = false;
    bool crc_known = false;
    uint32_t crc32 = 0;
    bool damaged = false;
    std::string damage;  // why, when damaged
    // For a member that is itself an archive: its kind and members (one
    // level: these never hold members of their own), and what was wrong
    // with it (empty when it listed soundly).
    ArchiveKind inner_kind = ArchiveKind::none;
    std::vector<ArchiveMember> inner;
    std::string inner_damage;
    std::string inner_file_id;  // the inner archive's FILE_ID.DIZ, as file_id below
};

struct ArchiveListing {
    ArchiveKind kind = ArchiveKind::none;
    uint64_t offset = 0;           // where the archive begins in the bytes
    bool self_extracting = false;  // behind an EXE stub
    std::vector<ArchiveMember> members;
    bool damaged = false;
    std::string damage;  // the first thing found wrong, when damaged
    // The bytes of the FILE_ID.DIZ at its top level (the first one), when it
    // could be unpacked whole and sound; else empty.
    std::string file_id;
};

// The kind of archive the bytes hold (at the start, or behind an EXE stub),
// and where it begins; none when they hold no archive this module reads.
ArchiveKind archive_detect(std::span<const uint8_t> bytes, uint64_t* offset);

// Lists the archive the bytes hold.  kind none (not damaged) when they are no
// archive at all.
ArchiveListing archive_list(std::span<const uint8_t> bytes, const ArchiveLimits& limits = {});

// True when a name's extension is one archives are stored under (.ZIP, .ARJ,
// .LZH, .LHA, .ARC, .PAK, .ZOO, .RAR, .7Z, .CAB) or a program (.EXE) that
// may be a self-extracting one; any case.
bool archive_name_may_hold(const std::string& name);
