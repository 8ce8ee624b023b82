// CRC-32 of file contents (the polynomial of ZIP, ARJ, RAR and 7z members:
// reflected 0xEDB88320, starting and ending with all bits inverted), at
// memory speed through zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Continues crc (0 to start) over bytes; the result is the CRC-32 so far.
uint32_t crc32_update(uint32_t crc, const void* bytes, size_t size);
inline uint32_t crc32_of(std::span<const uint8_t> bytes) { return crc32_update(0, bytes.data(), bytes.size()); }
