// CRC-32 of member contents at memory speed: MB/s over a buffer the size of
// a few diskettes, against the byte-at-a-time table method as a floor.
//
//   crc32_bench [--megabytes N] [--reps N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "catalog/crc32.h"

#include "bench/timing.h"

namespace {

// Reflected CRC-32, one table lookup per byte. Entry n is n taken through eight shift steps: for n
// = 128 seven plain shifts leave 1, and the eighth gives 0 ^ 0xEDB88320, so table[128] is
// 0xEDB88320.
uint32_t crc32_bytewise(const uint8_t* bytes, size_t size) {
    static uint32_t table[256];
    // Entry 1 of a built table is not zero, so it doubles as the "already built" mark; entry 0
    // could not, since it stays 0.
    if (table[1] == 0)
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            table[n] = c;
        }
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace

int main(int argc, char** argv) {
    size_t megabytes = 64;
    int reps = 5;
    // Options are read in pairs, so a last argument without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = static_cast<size_t>(std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--reps") == 0) reps = std::atoi(argv[i + 1]);
    }
    std::vector<uint8_t> buffer(megabytes << 20);
    uint32_t seed = 1;
    // The fixed seed gives the same bytes in each run; bits 16 to 23 are taken because the low
    // bits of such a generator repeat quickly.
    for (uint8_t& b : buffer) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    std::vector<double> fast, slow;
    uint32_t a = 0, b = 0;
    for (int r = 0; r < reps; ++r) {
        double start = now();
        a = crc32_update(0, buffer.data(), buffer.size());
        fast.push_back(now() - start);
        start = now();
        b = crc32_bytewise(buffer.data(), buffer.size());
        slow.push_back(now() - start);
    }
    double mb = static_cast<double>(megabytes);
    std::printf("crc32_update: %.0f MB/s; byte-at-a-time table: %.0f MB/s (%zu MB, median of %d)%s\n",
                mb / median(fast), mb / median(slow), megabytes, reps, a == b ? "" : "  MISMATCH");
    return a == b ? 0 : 1;
}
