// Teledisk images (format in sector_image.h): the expander of advanced
// compression and the reader of the track and sector records.
#include <algorithm>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/fat/sector_image.h"

// ---- advanced compression -------------------------------------------------------------

void Td0Huffman::start() {
    // Leaves take nodes 0-313 with a count of 1 each. parent[] also has entries past the nodes, at
    // symbol + TD0_LZ_NODES, so update finds a symbol's leaf without a search.
    for (int i = 0; i < TD0_LZ_SYMBOLS; ++i) {
        frequency[i] = 1;
        child[i] = i + TD0_LZ_NODES;
        parent[i + TD0_LZ_NODES] = i;
    }
    // Neighbours are paired in order, so frequencies never fall as node numbers rise: node 314
    // joins leaves 0 and 1 with frequency 2, and the root, node 626, gets 314.
    for (int i = 0, j = TD0_LZ_SYMBOLS; j <= ROOT; i += 2, ++j) {
        frequency[j] = frequency[i] + frequency[i + 1];
        child[j] = i;
        parent[i] = parent[i + 1] = j;
    }
    frequency[TD0_LZ_NODES] = 0xFFFF;  // stops the search for a node's new place
    // 0 can end the climb in update because node 0 is a leaf and so never a parent.
    parent[ROOT] = 0;
}

// Halves every leaf's count and builds the tree again from the leaves.
void Td0Huffman::rebuild() {
    int leaves = 0;
    // The leaves are packed to the front in their old order, in place: leaves never passes i, so
    // nothing unread is overwritten. Rounding up keeps a count of 1 from becoming 0.
    for (int i = 0; i < TD0_LZ_NODES; ++i) {
        if (child[i] >= TD0_LZ_NODES) {
            frequency[leaves] = (frequency[i] + 1) / 2;
            child[leaves] = child[i];
            ++leaves;
        }
    }
    // Each new parent goes in after the last node whose frequency is not above its sum. The sum is
    // at least frequency[i + 1], so the search stops there at the latest and the shift never moves
    // a pair already joined.
    for (int i = 0, j = TD0_LZ_SYMBOLS; j < TD0_LZ_NODES; i += 2, ++j) {
        unsigned sum = frequency[i] + frequency[i + 1];
        int k = j - 1;
        while (sum < frequency[k]) --k;
        ++k;
        std::memmove(&frequency[k + 1], &frequency[k], sizeof frequency[0] * static_cast<size_t>(j - k));
        frequency[k] = sum;
        std::memmove(&child[k + 1], &child[k], sizeof child[0] * static_cast<size_t>(j - k));
        child[k] = i;
    }
    // Parents are filled in only now, because the insertions above kept moving nodes. The root is
    // nobody's child and keeps the 0 from start.
    for (int i = 0; i < TD0_LZ_NODES; ++i) {
        int k = child[i];
        if (k >= TD0_LZ_NODES) {
            parent[k] = i;
        } else {
            parent[k] = parent[k + 1] = i;
        }
    }
}

void Td0Huffman::update(int symbol) {
    // Tested before counting, so no frequency comes near the FFFFh end stop. Compressor and
    // expander must rebuild at the same symbol, or their codes part ways.
    if (frequency[ROOT] == TD0_LZ_MAX_FREQUENCY) rebuild();
    int c = parent[symbol + TD0_LZ_NODES];
    do {
        unsigned k = ++frequency[c];
        int l = c + 1;
        // The node now outranks its neighbour, so it trades places with the last node of lower
        // frequency. On a fresh tree, counting symbol 0 raises node 0 to 2; nodes 1-313 hold 1 and
        // node 314 holds 2, so symbol 0 moves to node 313 and symbol 313 to node 0.
        if (k > frequency[l]) {
            while (k > frequency[++l]) {}
            --l;
            frequency[c] = frequency[l];
            frequency[l] = k;
            int i = child[c];
            parent[i] = l;
            // An inner node has two children to redirect, a leaf only its one symbol entry.
            if (i < TD0_LZ_NODES) parent[i + 1] = l;
            int j = child[l];
            child[l] = i;
            parent[j] = c;
            if (j < TD0_LZ_NODES) parent[j + 1] = c;
            child[c] = j;
            // The climb goes on from the new place, whose ancestors are the ones that gain the
            // count.
            c = l;
        }
    } while ((c = parent[c]) != 0);
}

namespace {

// The canonical code of the lengths: 1 code of 3 bits, 3 of 4, 8 of 5,
// 12 of 6, 24 of 7 and 16 of 8.
struct PositionTables {
    Td0PositionCode codes[TD0_POSITION_CODES];
    uint8_t upper[256];  // by the next 8 bits: the upper 6 bits of the distance
    uint8_t bits[256];   // and the length of their code
    PositionTables() {
        static constexpr int COUNTS[][2] = {{3, 1}, {4, 3}, {5, 8}, {6, 12}, {7, 24}, {8, 16}};
        int index = 0;
        unsigned code = 0;
        int previous = COUNTS[0][0];
        for (const auto& [length, count] : COUNTS) {
            for (int n = 0; n < count; ++n, ++index) {
                // Stepping to a longer length appends zeros: after 000 comes (0 + 1) << 1 = 0010,
                // stored as 20h with 4 bits.
                if (index > 0) code = (code + 1) << (length - previous);
                previous = length;
                codes[index] = {static_cast<uint8_t>(code << (8 - length)), static_cast<uint8_t>(length)};
                // Every byte that begins with this code gets the same entry, 16 of them for a
                // 4-bit code. Together the codes fill all 256 entries, so a lookup can't miss.
                for (unsigned b = 0; b < (1u << (8 - length)); ++b) {
                    upper[codes[index].code + b] = static_cast<uint8_t>(index);
                    bits[codes[index].code + b] = static_cast<uint8_t>(length);
                }
            }
        }
    }
};
static_assert(1 + 3 + 8 + 12 + 24 + 16 == TD0_POSITION_CODES);

const PositionTables& position_tables() {
    static const PositionTables tables;
    return tables;
}

// Reads bits from the top of each byte down. It keeps only a pointer, so the input must outlive
// it.
class BitReader {
public:
    BitReader(const uint8_t* in, size_t count) : in_(in), count_(count) {}
    // The next bit, or -1 at the end of the input.
    int bit() {
        if (left_ == 0) {
            if (at_ >= count_) return -1;
            byte_ = in_[at_++];
            left_ = 8;
        }
        --left_;
        return (byte_ >> left_) & 1;
    }
    int bits(int n) {
        int value = 0;
        for (int i = 0; i < n; ++i) {
            int b = bit();
            if (b < 0) return -1;
            value = value << 1 | b;
        }
        return value;
    }

private:
    const uint8_t* in_;
    size_t count_;
    size_t at_ = 0;
    uint8_t byte_ = 0;
    int left_ = 0;
};

}  // namespace

const Td0PositionCode* td0_position_codes() { return position_tables().codes; }

std::vector<uint8_t> td0_expand(const uint8_t* in, size_t count, size_t max_out) {
    const PositionTables& tables = position_tables();
    Td0Huffman tree;
    tree.start();
    uint8_t window[TD0_LZ_WINDOW];
    std::memset(window, TD0_LZ_BLANK, sizeof window);
    int r = TD0_LZ_WINDOW - TD0_LZ_LONGEST;
    BitReader input(in, count);
    std::vector<uint8_t> out;
    while (out.size() < max_out) {
        // Down the tree from the root, one bit a level, to a leaf.
        int node = tree.child[Td0Huffman::ROOT];
        while (node < TD0_LZ_NODES) {
            int b = input.bit();
            if (b < 0) return out;
            node = tree.child[node + b];
        }
        int symbol = node - TD0_LZ_NODES;
        // Counted after decoding and before the next symbol, since the next code is read from the
        // changed tree.
        tree.update(symbol);
        if (symbol < 256) {
            out.push_back(static_cast<uint8_t>(symbol));
            window[r] = static_cast<uint8_t>(symbol);
            r = (r + 1) & (TD0_LZ_WINDOW - 1);
            continue;
        }
        // These 8 bits hold the whole upper code and the first of the 6 lower bits; a code of n
        // bits leaves n - 2 still to read.
        int first = input.bits(8);
        if (first < 0) return out;
        int rest = input.bits(tables.bits[first] - 2);
        if (rest < 0) return out;
        // With first = 25h (0010 0101) the code is 0010: upper 1, 4 bits. If the 2 bits that
        // follow are 10, low is 010110 = 22 and the distance (64 | 22) + 1 = 87.
        int low = ((first << (tables.bits[first] - 2)) | rest) & 0x3F;
        int distance = (tables.upper[first] << 6 | low) + 1;
        int from = (r - distance) & (TD0_LZ_WINDOW - 1);
        int length = symbol - 256 + TD0_LZ_SHORTEST;
        // Copied byte by byte because source and target may overlap: at distance 1 the last byte
        // is repeated.
        for (int k = 0; k < length && out.size() < max_out; ++k) {
            uint8_t byte = window[(from + k) & (TD0_LZ_WINDOW - 1)];
            out.push_back(byte);
            window[r] = byte;
            r = (r + 1) & (TD0_LZ_WINDOW - 1);
        }
    }
    return out;
}

// ---- the records --------------------------------------------------------------------------

namespace {

// Expands one sector's data block into bytes (exactly size of them); false
// when the block does not make exactly one sector.
bool expand_block(const uint8_t* block, size_t length, uint32_t size, uint8_t* bytes) {
    if (length < 1) return false;
    uint8_t encoding = block[0];
    const uint8_t* at = block + 1;
    const uint8_t* end = block + length;
    size_t out = 0;
    switch (encoding) {
    case TD0_ENCODING_RAW:
        if (length - 1 != size) return false;
        std::memcpy(bytes, at, size);
        return true;
    case TD0_ENCODING_PATTERN: {
        if (end - at < 4) return false;
        size_t repeats = static_cast<size_t>(at[0] | at[1] << 8);
        // A 512-byte sector needs a count of exactly 256.
        if (repeats * 2 != size) return false;
        for (size_t i = 0; i < repeats; ++i) {
            bytes[2 * i] = at[2];
            bytes[2 * i + 1] = at[3];
        }
        return true;
    }
    case TD0_ENCODING_RUNS:
        while (at < end && out < size) {
            uint8_t kind = *at++;
            if (at >= end) return false;
            if (kind == TD0_RUN_LITERAL) {
                size_t n = *at++;
                if (static_cast<size_t>(end - at) < n || size - out < n) return false;
                std::memcpy(bytes + out, at, n);
                at += n;
                out += n;
                continue;
            }
            if (kind > TD0_RUN_MAX_KIND) return false;
            size_t pattern = size_t{1} << kind;
            size_t repeats = *at++;
            // Dividing the room left by the pattern size keeps the copies inside the sector: 512
            // free bytes take at most 128 repeats of a 4-byte pattern.
            if (static_cast<size_t>(end - at) < pattern || (size - out) / pattern < repeats) return false;
            for (size_t i = 0; i < repeats; ++i, out += pattern) std::memcpy(bytes + out, at, pattern);
            at += pattern;
        }
        return out == size;
    default: return false;
    }
}

}  // namespace

int sector_image_decode_td0(const uint8_t* file, size_t size, SectorImage* image) {
    constexpr int FAIL = DOS_CRIT_GENERAL_FAILURE;
    if (size < TD0_HEADER_BYTES || sector_image_format(file, size) != SECTOR_IMAGE_TD0) return FAIL;
    std::vector<uint8_t> expanded;
    const uint8_t* data = file + TD0_HEADER_BYTES;
    size_t count = size - TD0_HEADER_BYTES;
    // The header itself is never compressed, so the stepping byte is still read from file.
    // expanded must live as long as data points into it.
    if (file[0] == 't') {
        expanded = td0_expand(data, count, SECTOR_IMAGE_MAX_STREAM);
        data = expanded.data();
        count = expanded.size();
    }
    size_t at = 0;
    if (file[TD0_STEPPING] & TD0_STEPPING_COMMENT) {
        if (count < TD0_COMMENT_HEADER_BYTES) return FAIL;
        size_t length = static_cast<size_t>(data[TD0_COMMENT_LENGTH] | data[TD0_COMMENT_LENGTH + 1] << 8);
        if (count - TD0_COMMENT_HEADER_BYTES < length) return FAIL;
        image->comment = sector_image_comment_line(data + TD0_COMMENT_HEADER_BYTES, length);
        at = TD0_COMMENT_HEADER_BYTES + length;
    }
    SectorImageTracks tracks;
    // A file without the end mark ends after its last whole track.
    while (at < count && data[at] != TD0_TRACK_END) {
        if (count - at < TD0_TRACK_HEADER_BYTES || tracks.tracks.size() >= SECTOR_IMAGE_MAX_TRACKS) return FAIL;
        int sectors = data[at];
        SectorImageTrack track;
        track.cylinder = data[at + 1];
        // Drops the FM flag, so 81h is head 1.
        track.head = data[at + 2] & 0x7F;
        if (sectors > SECTOR_IMAGE_MAX_TRACK_SECTORS || track.cylinder >= SECTOR_IMAGE_MAX_CYLINDERS ||
            track.head >= SECTOR_IMAGE_MAX_HEADS)
            return FAIL;
        at += TD0_TRACK_HEADER_BYTES;
        for (int i = 0; i < sectors; ++i) {
            if (count - at < TD0_SECTOR_HEADER_BYTES) return FAIL;
            const uint8_t* header = data + at;
            at += TD0_SECTOR_HEADER_BYTES;
            uint8_t size_code = header[TD0_SECTOR_SIZE];
            uint8_t flags = header[TD0_SECTOR_FLAGS];
            SectorImageSector sector;
            sector.number = header[TD0_SECTOR_NUMBER];
            sector.size = size_code <= SECTOR_IMAGE_MAX_SIZE_CODE ? SECTOR_IMAGE_MIN_SECTOR << size_code : 0;
            sector.bad = true;
            // Either bit alone means that no block follows; the sector stays bad and unstored.
            if (!(flags & TD0_FLAG_NO_DATA)) {
                if (count - at < 2) return FAIL;
                size_t length = static_cast<size_t>(data[at] | data[at + 1] << 8);
                at += 2;
                if (count - at < length) return FAIL;
                if (sector.size != 0) {
                    if (tracks.pool.size() + sector.size > 2 * SECTOR_IMAGE_MAX_BYTES) return FAIL;
                    // An offset, not a pointer, since the pool may move as it grows.
                    sector.data = tracks.pool.size();
                    tracks.pool.resize(tracks.pool.size() + sector.size);
                    // A block that doesn't expand spoils only its own sector, not the file. One
                    // flagged as a data error keeps its bytes but still counts as bad.
                    sector.stored = expand_block(data + at, length, sector.size, tracks.pool.data() + sector.data);
                    sector.bad = !sector.stored || (flags & TD0_FLAG_DATA_ERROR);
                }
                // Skipped by the stated length even when the size code is unknown or the block
                // failed, so the next sector header is found.
                at += length;
            }
            // A sector of no size DOS knows has no place in the image.
            if (sector.size != 0) track.sectors.push_back(sector);
        }
        tracks.tracks.push_back(std::move(track));
    }
    return sector_image_lay_out(tracks, image) ? -1 : FAIL;
}
