// The ARJ headers read to list an archive (numbers little-endian).  An
// archive is a main header, then one header per member each followed by its
// packed data, then a header of size 0.
//
// Every header:
//   offset  size  meaning
//   0       2     60h EAh
//   2       2     size s of the basic header (0: end of archive; at most 2600)
//   4       s     basic header (below)
//   4+s     4     CRC-32 of the basic header
//   8+s     ...   extended headers, each a 2-byte size (0 ends them), that
//                 many bytes and a 4-byte CRC-32
//   then          the member's packed data (packed size bytes)
//
// Basic header:
//   0       1     size f of its fixed part (30, or more in later versions)
//   1       1     version that made it
//   2       1     version needed
//   3       1     host system (0 MS-DOS)
//   4       1     flags: 01h garbled (encrypted), 04h continued in the next
//                 volume, 08h continued from the last one, 10h "/" stands
//                 for the path separator
//   5       1     method (0 stored, 1-3 compressed, 4 fastest)
//   6       1     file type (0 binary, 1 text, 2 main header, 3 directory,
//                 4 volume label)
//   7       1     reserved
//   8       4     DOS time (low word) and date (high word)
//   12      4     packed size
//   16      4     size
//   20      4     CRC-32 of the member's data
//   24      2     where the file's name starts in the path
//   26      2     DOS attribute bits
//   28      2     host data
//   f       ...   path, NUL, comment, NUL
#pragma once

#include <cstdint>

constexpr uint8_t ARJ_ID0 = 0x60;
constexpr uint8_t ARJ_ID1 = 0xEA;
constexpr uint64_t ARJ_ID_BYTES = 4;  // id and basic header size
constexpr uint64_t ARJ_MAX_BASIC = 2600;
constexpr uint64_t ARJ_MIN_FIXED = 30;
constexpr uint64_t ARJ_CRC_BYTES = 4;
constexpr uint8_t ARJ_FLAG_GARBLED = 0x01;
constexpr uint8_t ARJ_METHOD_STORED = 0;
constexpr uint8_t ARJ_TYPE_MAIN = 2;
constexpr uint8_t ARJ_TYPE_DIRECTORY = 3;
constexpr uint8_t ARJ_TYPE_VOLUME = 4;
static_assert(ARJ_MIN_FIXED == 28 + 2, "the fixed part ends with the host data");
