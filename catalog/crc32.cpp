#include "catalog/crc32.h"

#include <algorithm>
#include <climits>

#include <zlib.h>

uint32_t crc32_update(uint32_t crc, const void* bytes, size_t size) {
    const Bytef* at = static_cast<const Bytef*>(bytes);
    uLong value = crc;
    // zlib takes a length of type uInt: larger buffers go in pieces.
    while (size > 0) {
        size_t piece = std::min<size_t>(size, UINT_MAX);
        value = crc32(value, at, static_cast<uInt>(piece));
        at += piece;
        size -= piece;
    }
    return static_cast<uint32_t>(value);
}
