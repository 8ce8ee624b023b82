// Preservation images in memory: telling the formats apart, laying out the
// sectors a reader found as a plain sector image, reading from it, and the
// ImageDisk and CopyQM readers (Teledisk: sector_image_td0.cpp).  Every
// count, length and number taken from the file is checked against what is
// left of the file and against the bounds in sector_image.h.
#include "platform/fat/sector_image.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "platform/dos/dos.h"

namespace {

// The low byte comes first, so the bytes 00 02 give 0x0200, or 512, whatever the byte order of the
// host. It reads two bytes unchecked, so the caller must know that both are there.
uint16_t le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// A power of two shares no bit with the number below it: 512 & 511 is 0 and passes, while 768 &
// 767 leaves 512 and fails.
bool valid_sector_size(uint32_t size) {
    return size >= SECTOR_IMAGE_MIN_SECTOR && size <= SECTOR_IMAGE_MAX_SECTOR && (size & (size - 1)) == 0;
}

// Appends one sector to the image: a data error when it has no good data,
// its bytes as the file holds them, zeros where it holds none.
bool put_sector(const SectorImageTracks& tracks, const SectorImageSector* sector, uint32_t size, SectorImage* image) {
    // Tested before anything is appended, so the image never grows past its bound. The false
    // travels up through sector_image_lay_out and fails the decoding.
    if (image->bytes.size() + size > SECTOR_IMAGE_MAX_BYTES) return false;
    bool bad = sector == nullptr || sector->bad;
    if (sector == nullptr || !sector->stored) image->bytes.insert(image->bytes.end(), size, 0);
    else
        image->bytes.insert(image->bytes.end(), tracks.pool.begin() + static_cast<std::ptrdiff_t>(sector->data),
                            tracks.pool.begin() + static_cast<std::ptrdiff_t>(sector->data + size));
    // One flag for each SECTOR_IMAGE_MIN_SECTOR bytes, not one per sector: a sector four times
    // that size adds four equal flags. The flags must grow in step with the bytes, because
    // sector_image_read finds them by dividing the offset.
    image->bad.insert(image->bad.end(), size / SECTOR_IMAGE_MIN_SECTOR, bad ? 1 : 0);
    return true;
}

// On an empty track the lambda never runs, so sectors[0] is not touched and the answer is true.
bool uniform(const SectorImageTrack& track) {
    return std::all_of(track.sectors.begin(), track.sectors.end(),
                       [&](const SectorImageSector& s) { return s.size == track.sectors[0].size; });
}

}  // namespace

// The count is tested before any byte is read, so a very short or empty file gives
// SECTOR_IMAGE_NONE. That is not an error: platform_image_bytes then takes the file as plain
// sectors.
SectorImageFormat sector_image_format(const uint8_t* head, size_t count) {
    if (count >= 4 && std::memcmp(head, IMD_SIGNATURE, 4) == 0) return SECTOR_IMAGE_IMD;
    if (count >= 3 && ((head[0] == 'T' && head[1] == 'D') || (head[0] == 't' && head[1] == 'd')) &&
        head[TD0_SEQUENCE] == 0)
        return SECTOR_IMAGE_TD0;
    if (count >= 3 && head[0] == 'C' && head[1] == 'Q' && head[2] == 0x14) return SECTOR_IMAGE_CQM;
    return SECTOR_IMAGE_NONE;
}

// Returns -1 on success and a DOS critical error code, zero or above, on failure. Callers
// therefore test for >= 0, not for nonzero.
int sector_image_decode(SectorImageFormat format, const uint8_t* file, size_t size, SectorImage* image) {
    *image = SectorImage{};
    if (size > SECTOR_IMAGE_MAX_FILE) return DOS_CRIT_GENERAL_FAILURE;
    int critical = DOS_CRIT_GENERAL_FAILURE;
    switch (format) {
    case SECTOR_IMAGE_IMD: critical = sector_image_decode_imd(file, size, image); break;
    case SECTOR_IMAGE_TD0: critical = sector_image_decode_td0(file, size, image); break;
    case SECTOR_IMAGE_CQM: critical = sector_image_decode_cqm(file, size, image); break;
    case SECTOR_IMAGE_NONE: break;
    }
    // A reader may fail after it has filled in the comment or some sectors. Clearing the image
    // keeps such a partial result from the caller.
    if (critical >= 0) {
        *image = SectorImage{};
        return critical;
    }
    image->format = format;
    return -1;
}

// Returns -1 when the whole range was read without a data error, otherwise a DOS critical error
// code.
int sector_image_read(const SectorImage& image, uint64_t offset, void* bytes, size_t count) {
    // The offset is tested first so that the subtraction cannot wrap. Adding offset and count
    // instead could overflow and let a range past the end through.
    if (offset > image.bytes.size() || count > image.bytes.size() - offset) return DOS_CRIT_SECTOR_NOT_FOUND;
    // Without this, an empty read at offset 0 would wrap in offset + count - 1 below.
    if (count == 0) return -1;
    // The copy comes before the flags are looked at, so a read that ends in DOS_CRIT_CRC has still
    // delivered the bytes.
    std::memcpy(bytes, image.bytes.data() + offset, count);
    size_t first = static_cast<size_t>(offset / SECTOR_IMAGE_MIN_SECTOR);
    size_t last = static_cast<size_t>((offset + count - 1) / SECTOR_IMAGE_MIN_SECTOR);
    // Each unit the range touches counts, even in part: a read one unit long that starts in the
    // middle of unit 0 tests units 0 and 1.
    for (size_t unit = first; unit <= last && unit < image.bad.size(); ++unit)
        if (image.bad[unit]) return DOS_CRIT_CRC;
    return -1;
}

// Line breaks, tabs and zero bytes become spaces, runs of spaces shrink to one, and other control
// characters vanish, so "A", CR, LF, tab, "B" gives "A B". Bytes from 0x80 up are kept as they
// are.
std::string sector_image_comment_line(const uint8_t* text, size_t count) {
    std::string line;
    for (size_t i = 0; i < count; ++i) {
        uint8_t ch = text[i];
        if (ch == '\r' || ch == '\n' || ch == '\t' || ch == 0) ch = ' ';
        if (ch < 0x20 || ch == 0x7F) continue;
        if (ch == ' ' && (line.empty() || line.back() == ' ')) continue;
        line.push_back(static_cast<char>(ch));
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// Each track's sectors in order of their numbers (a number found twice: the
// first one), tracks by cylinder and head.  Where a track lacks sectors that
// the usual track of the diskette has (the most common first and last number
// and size), they are filled in as data errors, and so is a whole track that
// is missing, so that what follows stays where it belongs.
bool sector_image_lay_out(SectorImageTracks& in, SectorImage* image) {
    // The map points into in.tracks, so that vector must not grow or shrink while the map is in
    // use.
    std::map<std::pair<int, int>, SectorImageTrack*> by_place;
    int cylinders = 0, heads = 0;
    for (SectorImageTrack& track : in.tracks) {
        // An empty track is skipped before it can claim its place, so it later counts as missing.
        // When two tracks name the same place, emplace refuses the second and the first one
        // stands.
        if (track.sectors.empty() || !by_place.emplace(std::make_pair(track.cylinder, track.head), &track).second)
            continue;
        // The sort has to be stable: sectors with equal numbers keep their file order, and
        // std::unique below keeps the first of them.
        std::stable_sort(track.sectors.begin(), track.sectors.end(),
                         [](const SectorImageSector& a, const SectorImageSector& b) { return a.number < b.number; });
        track.sectors.erase(
            std::unique(track.sectors.begin(), track.sectors.end(),
                        [](const SectorImageSector& a, const SectorImageSector& b) { return a.number == b.number; }),
            track.sectors.end());
        cylinders = std::max(cylinders, track.cylinder + 1);
        heads = std::max(heads, track.head + 1);
    }
    if (by_place.empty()) return false;

    std::map<std::tuple<int, int, uint32_t>, int> shapes;  // first, last, size -> tracks
    for (const auto& [place, track] : by_place)
        if (uniform(*track))
            ++shapes[{track->sectors.front().number, track->sectors.back().number, track->sectors[0].size}];
    bool has_usual = !shapes.empty();
    std::tuple<int, int, uint32_t> usual{};
    int most = 0;
    for (const auto& [shape, count] : shapes)
        if (count > most) {
            most = count;
            usual = shape;
        }
    const auto [usual_first, usual_last, usual_size] = usual;

    image->bytes.clear();
    image->bad.clear();
    for (int cylinder = 0; cylinder < cylinders; ++cylinder) {
        for (int head = 0; head < heads; ++head) {
            auto found = by_place.find({cylinder, head});
            if (found == by_place.end()) {
                // With no track of a single sector size there is no usual shape, so the length of
                // the missing track is unknown and nothing is filled in.
                if (!has_usual) continue;
                for (int number = usual_first; number <= usual_last; ++number)
                    if (!put_sector(in, nullptr, usual_size, image)) return false;
                continue;
            }
            const SectorImageTrack& track = *found->second;
            // With mixed sizes the size of an absent sector cannot be told, so only the sectors
            // found are written, without filling gaps.
            if (!uniform(track)) {
                for (const SectorImageSector& sector : track.sectors)
                    if (!put_sector(in, &sector, sector.size, image)) return false;
                continue;
            }
            uint32_t size = track.sectors[0].size;
            int first = track.sectors.front().number, last = track.sectors.back().number;
            // If the usual track has sectors 1-9 and this one only 2-8 of the same size, the range
            // widens to 1-9 and sectors 1 and 9 become data errors. A track of another size keeps
            // its own range.
            if (has_usual && size == usual_size) {
                first = std::min(first, usual_first);
                last = std::max(last, usual_last);
            }
            auto next = track.sectors.begin();
            // Numbers are sorted and unique by now, so one pass with a single iterator is enough:
            // for 1, 2, 4 the iterator waits at 4 while number 3 is filled in.
            for (int number = first; number <= last; ++number) {
                const SectorImageSector* sector = nullptr;
                if (next != track.sectors.end() && next->number == number) sector = &*next++;
                if (!put_sector(in, sector, size, image)) return false;
            }
        }
    }
    return !image->bytes.empty();
}

// ---- ImageDisk --------------------------------------------------------------------------

int sector_image_decode_imd(const uint8_t* file, size_t size, SectorImage* image) {
    constexpr int FAIL = DOS_CRIT_GENERAL_FAILURE;
    if (size < 4 || std::memcmp(file, IMD_SIGNATURE, 4) != 0) return FAIL;
    // The search stops at SECTOR_IMAGE_MAX_COMMENT, so a file whose end mark lies beyond that is
    // refused.
    const uint8_t* end_mark =
        static_cast<const uint8_t*>(std::memchr(file, IMD_COMMENT_END, std::min(size, SECTOR_IMAGE_MAX_COMMENT)));
    if (end_mark == nullptr) return FAIL;
    size_t header = static_cast<size_t>(end_mark - file);
    size_t line_end = 0;
    while (line_end < header && file[line_end] != '\r' && file[line_end] != '\n') ++line_end;
    // The comment proper follows the signature line; without one, that line.
    image->comment = sector_image_comment_line(file + line_end, header - line_end);
    if (image->comment.empty()) image->comment = sector_image_comment_line(file, line_end);

    SectorImageTracks tracks;
    size_t at = header + 1;
    // Each advance of at follows a test against size - at, so at never passes size and these
    // unsigned subtractions cannot wrap.
    while (at < size) {
        if (size - at < IMD_TRACK_HEADER_BYTES || tracks.tracks.size() >= SECTOR_IMAGE_MAX_TRACKS) return FAIL;
        const uint8_t* h = file + at;
        uint8_t head_byte = h[IMD_TRACK_HEAD];
        // The two map flags share this byte with the head number. Any other bit stays in and
        // counts against the head limit below.
        int head = head_byte & ~(IMD_HEAD_CYLINDER_MAP | IMD_HEAD_HEAD_MAP);
        int count = h[IMD_TRACK_COUNT];
        uint8_t size_code = h[IMD_TRACK_SIZE];
        // Limiting the size code here also bounds the shift that turns it into a sector size. A
        // count of 0 is accepted; sector_image_lay_out treats such a track as missing.
        if (h[IMD_TRACK_MODE] > IMD_MAX_MODE || h[IMD_TRACK_CYLINDER] >= SECTOR_IMAGE_MAX_CYLINDERS ||
            head >= SECTOR_IMAGE_MAX_HEADS || count > SECTOR_IMAGE_MAX_TRACK_SECTORS ||
            (size_code > SECTOR_IMAGE_MAX_SIZE_CODE && size_code != IMD_SIZE_TABLE))
            return FAIL;
        at += IMD_TRACK_HEADER_BYTES;
        // The sector number map is always there; the cylinder and head maps are counted only to be
        // stepped over. With both flags, 9 sectors and a size table, that is 3 * 9 + 2 * 9 = 45
        // bytes, the table starting at byte 27.
        size_t maps =
            size_t{1} + ((head_byte & IMD_HEAD_CYLINDER_MAP) ? 1 : 0) + ((head_byte & IMD_HEAD_HEAD_MAP) ? 1 : 0);
        size_t map_bytes = maps * count + (size_code == IMD_SIZE_TABLE ? 2 * size_t(count) : 0);
        if (size - at < map_bytes) return FAIL;
        const uint8_t* numbers = file + at;
        const uint8_t* size_table = file + at + maps * count;
        at += map_bytes;
        SectorImageTrack track;
        track.cylinder = h[IMD_TRACK_CYLINDER];
        track.head = head;
        for (int i = 0; i < count; ++i) {
            uint32_t sector_size =
                size_code == IMD_SIZE_TABLE ? le16(size_table + 2 * i) : SECTOR_IMAGE_MIN_SECTOR << size_code;
            if (!valid_sector_size(sector_size) || at >= size) return FAIL;
            uint8_t kind = file[at++];
            if (kind > IMD_RECORD_MAX) return FAIL;
            SectorImageSector sector;
            sector.number = numbers[i];
            sector.size = sector_size;
            // 05-08: read with a data error; 00: no data at all.
            sector.bad = kind == IMD_RECORD_UNAVAILABLE || kind >= 5;
            if (kind != IMD_RECORD_UNAVAILABLE) {
                // An even kind holds one byte that fills the whole sector, an odd kind holds every
                // byte. Kind 6 is thus a single repeated byte read with a data error.
                bool compressed = kind % 2 == 0;
                size_t stored = compressed ? 1 : sector_size;
                // The pool is bounded separately from the file, because a compressed sector takes
                // one byte there but sector_size bytes here.
                if (size - at < stored || tracks.pool.size() + sector_size > 2 * SECTOR_IMAGE_MAX_BYTES) return FAIL;
                // An offset, not a pointer, because the pool may move as it grows.
                sector.data = tracks.pool.size();
                sector.stored = true;
                if (compressed) tracks.pool.insert(tracks.pool.end(), sector_size, file[at]);
                else tracks.pool.insert(tracks.pool.end(), file + at, file + at + sector_size);
                at += stored;
            }
            track.sectors.push_back(sector);
        }
        tracks.tracks.push_back(std::move(track));
    }
    return sector_image_lay_out(tracks, image) ? -1 : FAIL;
}

// ---- CopyQM -----------------------------------------------------------------------------

int sector_image_decode_cqm(const uint8_t* file, size_t size, SectorImage* image) {
    constexpr int FAIL = DOS_CRIT_GENERAL_FAILURE;
    if (size < CQM_HEADER_BYTES || sector_image_format(file, size) != SECTOR_IMAGE_CQM) return FAIL;
    uint32_t sector_size = le16(file + CQM_SECTOR_BYTES);
    uint32_t per_track = le16(file + CQM_SECTORS_PER_TRACK);
    uint32_t heads = le16(file + CQM_HEADS);
    uint32_t stored = file[CQM_STORED_CYLINDERS];
    // The file may state fewer cylinders in all than it stores, so the larger number sets the size
    // of the image.
    uint32_t cylinders = std::max<uint32_t>(file[CQM_CYLINDERS], stored);
    if (!valid_sector_size(sector_size) || per_track == 0 || per_track > SECTOR_IMAGE_MAX_TRACK_SECTORS || heads == 0 ||
        heads > SECTOR_IMAGE_MAX_HEADS || stored == 0 || cylinders > SECTOR_IMAGE_MAX_CYLINDERS)
        return FAIL;
    // With 9 sectors of 512 bytes and 2 heads this is 9216 bytes per cylinder, both heads
    // together; 40 cylinders make 368640.
    size_t track_bytes = size_t{per_track} * heads * sector_size;
    if (track_bytes * cylinders > SECTOR_IMAGE_MAX_BYTES) return FAIL;
    size_t comment_length = le16(file + CQM_COMMENT_LENGTH);
    if (size - CQM_HEADER_BYTES < comment_length) return FAIL;
    image->comment = sector_image_comment_line(file + CQM_HEADER_BYTES, comment_length);

    // Cylinders past the stored ones were unused on the diskette: blank.
    image->bytes.assign(track_bytes * cylinders, 0);
    image->bad.assign(image->bytes.size() / SECTOR_IMAGE_MIN_SECTOR, 0);
    size_t want = track_bytes * stored;
    size_t out = 0;
    size_t at = CQM_HEADER_BYTES + comment_length;
    // Each run starts with a signed 16-bit count: 05 00 is followed by 5 bytes to copy, 00 FF is
    // -256 and is followed by one byte to repeat 256 times. A count of 0 adds nothing.
    while (out < want && size - at >= 2) {
        auto run = static_cast<int16_t>(le16(file + at));
        at += 2;
        if (run > 0) {
            // Clamped both to what the file still holds and to the room left, so a run that is too
            // long is cut instead of refused.
            size_t n = std::min<size_t>({size_t(run), size - at, want - out});
            std::memcpy(image->bytes.data() + out, file + at, n);
            out += n;
            at += std::min<size_t>(size_t(run), size - at);
        } else if (run < 0) {
            if (at >= size) break;
            // Widened before negating, since 32768, the opposite of the lowest count, does not fit
            // in 16 bits.
            size_t n = std::min<size_t>(size_t(-int32_t{run}), want - out);
            std::memset(image->bytes.data() + out, file[at++], n);
            out += n;
        }
    }
    // A file cut short: the sectors it no longer holds are data errors.
    size_t first_missing = out / sector_size * sector_size;
    // The flags stop at want, so the blank cylinders after the stored ones stay readable. A file
    // cut short still decodes with success; the loss shows up as DOS_CRIT_CRC in
    // sector_image_read.
    std::fill(image->bad.begin() + static_cast<std::ptrdiff_t>(first_missing / SECTOR_IMAGE_MIN_SECTOR),
              image->bad.begin() + static_cast<std::ptrdiff_t>(want / SECTOR_IMAGE_MIN_SECTOR), 1);
    return -1;
}
