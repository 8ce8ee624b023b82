// The ARC (and PAK) headers read to list an archive (numbers little-endian).
// An archive is a run of headers, each followed by its member's packed data,
// ended by the two bytes 1Ah 00h.
//
//   offset  size  meaning
//   0       1     1Ah
//   1       1     method: 0 end of archive; 1 stored (old header, below);
//                 2 stored; 3 packed; 4 squeezed; 5-8 crunched; 9 squashed;
//                 10 crushed and 11 distilled (PAK); 20-29 information items
//                 and 30-39 control items (later versions; 30 opens a
//                 directory whose members are its data)
//   2       13    name, NUL-terminated (8.3)
//   15      4     packed size
//   19      2     DOS date
//   21      2     DOS time
//   23      2     CRC-16 of the data (reflected A001h, from 0)
//   25      4     size (absent with method 1, whose header is 25 bytes)
#pragma once

#include <cstdint>

constexpr uint8_t ARC_MARK = 0x1A;
constexpr uint8_t ARC_METHOD_END = 0;
constexpr uint8_t ARC_METHOD_OLD_STORED = 1;
constexpr uint8_t ARC_METHOD_STORED = 2;
constexpr uint8_t ARC_METHOD_LAST_PACKED = 11;
constexpr uint8_t ARC_METHOD_FIRST_ITEM = 20;
constexpr uint8_t ARC_METHOD_DIRECTORY = 30;
constexpr uint8_t ARC_METHOD_LAST_ITEM = 39;
constexpr uint64_t ARC_NAME_BYTES = 13;
constexpr uint64_t ARC_OLD_HEADER_BYTES = 25;
constexpr uint64_t ARC_HEADER_BYTES = 29;
static_assert(ARC_OLD_HEADER_BYTES == 2 + ARC_NAME_BYTES + 4 + 2 + 2 + 2, "the old header lacks the size");
