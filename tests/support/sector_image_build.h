// Writers of preservation-image files for tests (formats in
// platform/fat/sector_image.h): an ImageDisk file from a raw image with a
// chosen record kind per sector, and Teledisk's advanced compression (the
// compressor side of the same adaptive Huffman code; the tests check its
// files with another program's reader as well).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/fat/sector_image.h"

// The CRC of Teledisk headers: polynomial A097h, starting from 0, top bit first.
inline uint16_t td0_crc(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>(crc ^ bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0xA097 : crc << 1);
    }
    return crc;
}

class TestBitWriter {
public:
    void put(unsigned value, int bits) {  // the low `bits` bits of value, top first
        for (int i = bits - 1; i >= 0; --i) {
            byte_ = static_cast<uint8_t>(byte_ << 1 | ((value >> i) & 1));
            if (++used_ == 8) {
                bytes.push_back(byte_);
                used_ = 0;
            }
        }
    }
    std::vector<uint8_t> finish() {
        while (used_ != 0) put(0, 1);
        return bytes;
    }
    std::vector<uint8_t> bytes;

private:
    uint8_t byte_ = 0;
    int used_ = 0;
};

// Advanced compression of a stream: greedy matches of 3-60 bytes found
// through chains of 3-byte prefixes, distances up to the window less the
// longest copy.
inline std::vector<uint8_t> td0_compress(const std::vector<uint8_t>& in) {
    Td0Huffman tree;
    tree.start();
    TestBitWriter out;
    auto put_symbol = [&](int symbol) {
        std::vector<int> path;  // from the leaf up; written from the root down
        int node = tree.parent[symbol + TD0_LZ_NODES];
        do path.push_back(node & 1);
        while ((node = tree.parent[node]) != Td0Huffman::ROOT);
        for (auto bit = path.rbegin(); bit != path.rend(); ++bit) out.put(static_cast<unsigned>(*bit), 1);
        tree.update(symbol);
    };
    constexpr size_t FARTHEST = TD0_LZ_WINDOW - TD0_LZ_LONGEST;
    std::vector<int> head(1 << 16, -1), previous(in.size(), -1);
    auto key = [&](size_t at) { return (in[at] << 8 ^ in[at + 1] << 4 ^ in[at + 2]) & 0xFFFF; };
    auto remember = [&](size_t at) {
        if (at + 2 >= in.size()) return;
        previous[at] = head[key(at)];
        head[key(at)] = static_cast<int>(at);
    };
    size_t at = 0;
    while (at < in.size()) {
        size_t best = 0, best_distance = 0;
        if (at + 2 < in.size()) {
            int tries = 0;
            for (int from = head[key(at)]; from >= 0 && at - static_cast<size_t>(from) <= FARTHEST && tries < 48;
                 from = previous[static_cast<size_t>(from)], ++tries) {
                size_t length = 0;
                while (length < TD0_LZ_LONGEST && at + length < in.size() &&
                       in[static_cast<size_t>(from) + length] == in[at + length])
                    ++length;
                if (length > best) {
                    best = length;
                    best_distance = at - static_cast<size_t>(from);
                }
            }
        }
        if (best >= TD0_LZ_SHORTEST) {
            put_symbol(256 + static_cast<int>(best) - TD0_LZ_SHORTEST);
            unsigned distance = static_cast<unsigned>(best_distance - 1);
            const Td0PositionCode& code = td0_position_codes()[distance >> 6];
            out.put(code.code >> (8 - code.bits), code.bits);
            out.put(distance & 0x3F, 6);
            for (size_t k = 0; k < best; ++k) remember(at + k);
            at += best;
        } else {
            put_symbol(in[at]);
            remember(at);
            ++at;
        }
    }
    return out.finish();
}

// A Teledisk file of the normal kind made into one of advanced compression.
inline std::vector<uint8_t> td0_make_advanced(const std::vector<uint8_t>& normal) {
    std::vector<uint8_t> file(normal.begin(), normal.begin() + TD0_HEADER_BYTES);
    file[0] = 't';
    file[1] = 'd';
    uint16_t crc = td0_crc(file.data(), TD0_HEADER_CRC);
    file[TD0_HEADER_CRC] = static_cast<uint8_t>(crc & 0xFF);
    file[TD0_HEADER_CRC + 1] = static_cast<uint8_t>(crc >> 8);
    std::vector<uint8_t> packed = td0_compress(std::vector<uint8_t>(normal.begin() + TD0_HEADER_BYTES, normal.end()));
    file.insert(file.end(), packed.begin(), packed.end());
    return file;
}

// An ImageDisk file of a raw image of 512-byte sectors numbered from 1;
// kind(cylinder, head, sector index) gives each sector's record kind (a
// compressed kind stores the sector's first byte).
inline std::string imd_from_raw(const std::string& raw, int heads, int per_track, const std::string& comment,
                                const std::function<uint8_t(int, int, int)>& kind) {
    std::string file = "IMD 1.18: 18/12/2026 02:37:36\r\n" + comment + "\x1A";
    size_t track_bytes = size_t(per_track) * 512;
    int cylinders = static_cast<int>(raw.size() / track_bytes / heads);
    for (int c = 0; c < cylinders; ++c) {
        for (int h = 0; h < heads; ++h) {
            file += {char(5), char(c), char(h), char(per_track), char(2)};
            for (int s = 1; s <= per_track; ++s) file += char(s);
            for (int s = 0; s < per_track; ++s) {
                size_t at = (size_t(c) * heads + h) * track_bytes + size_t(s) * 512;
                uint8_t k = kind(c, h, s);
                file += char(k);
                if (k == 0) continue;
                if (k % 2 == 1) file += raw.substr(at, 512);
                else file += raw[at];
            }
        }
    }
    return file;
}
