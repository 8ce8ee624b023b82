// The ZIP headers read to list an archive (all numbers little-endian).  The
// listing needs the headers only, whatever the method (stored, shrunk,
// reduced, imploded, deflated ...): the central directory at the end is read
// first; when it is missing or damaged, the local headers from the start.
//
// End of central directory record (the last 22 + comment bytes of the file):
//   offset  size  meaning
//   0       4     50 4B 05 06
//   4       2     number of this disk
//   6       2     disk where the central directory starts
//   8       2     entries on this disk
//   10      2     entries in all
//   12      4     size of the central directory
//   16      4     offset of the central directory (from the archive's start;
//                 a self-extractor may count it from the file's start)
//   20      2     comment length (the comment follows)
//
// Central directory entry:
//   0       4     50 4B 01 02
//   4       2     made by (high byte: host system, 0 = MS-DOS)
//   6       2     version needed
//   8       2     flags: bit 0 encrypted, bit 3 sizes in a data descriptor,
//                 bit 11 name in UTF-8
//   10      2     method (0 stored, 1 shrunk, 2-5 reduced, 6 imploded, 8 deflated ...)
//   12      2     DOS time
//   14      2     DOS date
//   16      4     CRC-32 of the data
//   20      4     packed size
//   24      4     size
//   28      2     name length n
//   30      2     extra field length e
//   32      2     comment length c
//   34      2     disk where the member starts
//   36      2     internal attributes
//   38      4     external attributes (low byte: DOS attribute bits)
//   42      4     offset of the local header
//   46      n+e+c name, extra field, comment
//
// Local header (the member's packed data follows it):
//   0       4     50 4B 03 04
//   4       2     version needed
//   6       2     flags (as above)
//   8       2     method
//   10      2     DOS time
//   12      2     DOS date
//   14      4     CRC-32 (0 with flag bit 3: in the data descriptor)
//   18      4     packed size (likewise)
//   22      4     size (likewise)
//   26      2     name length n
//   28      2     extra field length e
//   30      n+e   name, extra field
//
// Data descriptor (after the packed data, with flag bit 3): an optional
// 50 4B 07 08, then CRC-32, packed size and size (4 bytes each).
//
// Zip64 extra field (id 0001h): the 8-byte size, packed size and local header
// offset, in that order, for each of those whose 4-byte field is FFFFFFFFh.
#pragma once

#include <cstdint>

constexpr uint32_t ZIP_END_SIGNATURE = 0x06054B50;
constexpr uint32_t ZIP_CENTRAL_SIGNATURE = 0x02014B50;
constexpr uint32_t ZIP_LOCAL_SIGNATURE = 0x04034B50;
constexpr uint32_t ZIP_DESCRIPTOR_SIGNATURE = 0x08074B50;
constexpr uint64_t ZIP_END_BYTES = 22;
constexpr uint64_t ZIP_CENTRAL_BYTES = 46;
constexpr uint64_t ZIP_LOCAL_BYTES = 30;
constexpr uint64_t ZIP_MAX_COMMENT = 0xFFFF;
constexpr uint16_t ZIP_FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t ZIP_FLAG_DESCRIPTOR = 0x0008;
constexpr uint16_t ZIP_FLAG_UTF8 = 0x0800;
constexpr uint16_t ZIP_METHOD_STORED = 0;
constexpr uint16_t ZIP_METHOD_DEFLATED = 8;
constexpr uint16_t ZIP_EXTRA_ZIP64 = 0x0001;
static_assert(ZIP_CENTRAL_BYTES == 42 + 4 && ZIP_LOCAL_BYTES == 26 + 2 + 2, "fixed parts of the ZIP headers");
