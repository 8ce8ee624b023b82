// One fuzz run of an archive walker: the bytes are listed as an archive of
// the walker's kind (no signature needed) and then as whatever they are
// found to hold (self-extractor search, inner archives), with small limits.
// Every call must come back, within the limits.  Shared by the libFuzzer
// targets (fuzz/arj_fuzz.cpp, arc_fuzz.cpp, zoo_fuzz.cpp, zip_fuzz.cpp) and
// the test that replays their corpora (tests/catalog).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "catalog/archive.h"
#include "catalog/archive_internal.h"

inline void archive_fuzz_check(const std::vector<ArchiveMember>& members, size_t limit, bool nested) {
    if (members.size() > limit) std::abort();
    for (const ArchiveMember& member : members) {
        if (nested && !member.inner.empty()) std::abort();
        if (member.path.size() < member.name.size()) std::abort();
        archive_fuzz_check(member.inner, limit, true);
    }
}

inline void archive_fuzz_one(ArchiveKind kind, const uint8_t* data, size_t size) {
    ArchiveLimits limits;
    limits.max_input = 1u << 20;
    limits.max_members = 512;
    limits.max_member_extract = 1u << 20;
    limits.max_total_unpacked = 4u << 20;
    limits.max_milliseconds = 3000;
    std::span<const uint8_t> bytes(data, size);
    ArchiveListing listing = archive_list_as(kind, bytes, limits);
    archive_fuzz_check(listing.members, limits.max_members, false);
    listing = archive_list(bytes, limits);
    archive_fuzz_check(listing.members, limits.max_members, false);
}
