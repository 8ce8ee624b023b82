// The ZOO headers read to list an archive (numbers little-endian).  The
// archive header points at the first directory entry; each entry points at
// the next, the last real one at an empty entry whose next is 0.
//
// Archive header:
//   offset  size  meaning
//   0       20    text ("ZOO 2.10 Archive." 1Ah, NUL-padded)
//   20      4     DCh A7h C4h FDh (FDC4A7DCh)
//   24      4     offset of the first directory entry
//   28      4     minus that offset (a check)
//   32      1     major version
//   33      1     minor version
//
// Directory entry:
//   0       4     FDC4A7DCh
//   4       1     entry type (1, or 2 with the variable part below)
//   5       1     method (0 stored, 1 LZW, 2 LZH)
//   6       4     offset of the next entry (0: this is the empty last one)
//   10      4     offset of the member's packed data
//   14      2     DOS date
//   16      2     DOS time
//   18      2     CRC-16 of the data (reflected A001h, from 0)
//   20      4     size
//   24      4     packed size
//   28      1     major version
//   29      1     minor version
//   30      1     1 when the member was deleted
//   31      1     structure
//   32      4     offset of the member's comment
//   36      2     comment length
//   38      13    8.3 name, NUL-terminated
// Type 2 goes on:
//   51      2     length v of the variable part at 56
//   53      1     time zone
//   54      2     CRC-16 of the entry
//   56      1     long name length n
//   57      1     directory length d
//   58      n     long name (used when n > 0)
//   58+n    d     directory ("/" separated; NUL-terminated or not)
#pragma once

#include <cstdint>

constexpr uint32_t ZOO_TAG = 0xFDC4A7DC;
constexpr uint64_t ZOO_TAG_OFFSET = 20;
constexpr uint64_t ZOO_HEADER_BYTES = 34;
constexpr uint64_t ZOO_ENTRY_BYTES = 51;
constexpr uint64_t ZOO_ENTRY2_BYTES = 56;
constexpr uint64_t ZOO_NAME_BYTES = 13;
constexpr uint8_t ZOO_METHOD_STORED = 0;
static_assert(ZOO_ENTRY_BYTES == 38 + ZOO_NAME_BYTES && ZOO_ENTRY2_BYTES == ZOO_ENTRY_BYTES + 2 + 1 + 2,
              "the type 2 entry extends the type 1 entry");
