// Diskette images in the preservation formats (ImageDisk, Teledisk,
// CopyQM): read whole into memory and served to the FAT volume as a plain
// sector image, read-only.  A file's format is told from its first bytes,
// never from its name.  Nothing outside platform/ includes this header.
//
// ImageDisk (.IMD)
// | offset | size | meaning                                                   |
// |--------|------|-----------------------------------------------------------|
// | 0      | 4    | "IMD " then the version and date: "IMD 1.18: 18/12/2026   |
// |        |      | 02:37:36", a line end, the comment, ended by 1Ah          |
// | then, per track to the end of the file:                                  |
// | +0     | 1    | mode (0-5: data rate and FM/MFM)                          |
// | +1     | 1    | cylinder                                                  |
// | +2     | 1    | head (bit 0); 80h: a cylinder map follows, 40h: a head map|
// | +3     | 1    | sector count                                              |
// | +4     | 1    | sector size: 128 << n (0-6); FFh: a table of sizes follows|
// | +5     | n    | sector numbering map (n = sector count)                   |
// |        | n    | cylinder map (with flag 80h)                              |
// |        | n    | head map (with flag 40h)                                  |
// |        | 2n   | sector sizes, 16 bits each (with size FFh)                |
// | then, per sector, a record kind and its data:                            |
// |        | 1    | 00 unavailable (no data); 01 normal, 03 deleted data,     |
// |        |      | 05 data error, 07 deleted with data error: the sector's   |
// |        |      | bytes follow; 02, 04, 06, 08 likewise, compressed: one    |
// |        |      | byte follows that fills the whole sector                  |
//
// Teledisk (.TD0); "td" instead of "TD": everything after the 12-byte
// header is compressed (LZSS with adaptive Huffman coding, below)
// | 0      | 2    | "TD", or "td" for advanced compression                    |
// | 2      | 1    | volume sequence (0: the first file of a set)              |
// | 3      | 1    | check sequence                                            |
// | 4      | 1    | version (15h: 2.1)                                        |
// | 5      | 1    | data rate                                                 |
// | 6      | 1    | drive type                                                |
// | 7      | 1    | stepping; 80h: a comment block follows the header         |
// | 8      | 1    | DOS allocation flag                                       |
// | 9      | 1    | sides                                                     |
// | 10     | 2    | CRC of bytes 0-9                                          |
// | comment block (with stepping 80h):                                       |
// | +0     | 2    | CRC                                                       |
// | +2     | 2    | length of the comment text                                |
// | +4     | 6    | year-1900, month (0-11), day, hour, minute, second        |
// | +10    | len  | the comment, lines ended by NUL                           |
// | track header (sector count FFh: the end of the image):                   |
// | +0     | 1    | sector count                                              |
// | +1     | 1    | cylinder                                                  |
// | +2     | 1    | head (bit 0; bit 7: FM)                                   |
// | +3     | 1    | CRC                                                       |
// | sector header, per sector of the track:                                  |
// | +0     | 1    | cylinder                                                  |
// | +1     | 1    | head                                                      |
// | +2     | 1    | sector number                                             |
// | +3     | 1    | size: 128 << n (0-6)                                      |
// | +4     | 1    | flags: 02h data error, 04h deleted data, 10h not          |
// |        |      | allocated and 20h no data field (both: no data block)     |
// | +5     | 1    | CRC of the sector's bytes (low byte)                      |
// | data block (unless flags 30h):                                           |
// | +0     | 2    | length of what follows (encoding byte included)           |
// | +2     | 1    | encoding: 0 the bytes as they are; 1 a count (2) and a    |
// |        |      | 2-byte pattern repeated count times; 2 runs of blocks:    |
// |        |      | 00h, length (1), the bytes; or n (1-7), a repeat count    |
// |        |      | (1) and a pattern of 1 << n bytes repeated                |
// Advanced compression: bits are read from the top of each byte; an
// adaptive Huffman code over 314 symbols (bytes 0-255, and 256-313 for
// copies of 3-60 bytes) in a 4096-byte window whose first 4036 bytes are
// blanks; a copy's distance back (less one) is coded as 6 upper bits with a
// fixed code of 3-8 bits and 6 lower bits as they are.  The frequencies are
// halved and the tree rebuilt when the root's reaches 8000h.
//
// CopyQM (.CQM)
// | 0      | 2    | "CQ"                                                      |
// | 2      | 1    | 14h                                                       |
// | 3      | 2    | bytes per sector                                          |
// | 0Bh    | 2    | total sectors                                             |
// | 10h    | 2    | sectors per track                                         |
// | 12h    | 2    | heads                                                     |
// | 1Ch    | 60   | description (NUL-padded)                                  |
// | 5Ah    | 1    | cylinders stored in the file                              |
// | 5Bh    | 1    | cylinders of the diskette (the others were unused)        |
// | 6Fh    | 2    | length of the comment                                     |
// | 84h    | 1    | header checksum                                           |
// | 85h    | len  | the comment                                               |
// | then runs to the end of the file: a signed 16-bit length n; n > 0: n  |
// | bytes as they are; n < 0: one byte repeated -n times.  They make the    |
// | sectors of the stored cylinders in order: cylinder, head, sector.       |
//
// All numbers are little-endian.  The sector image is the sectors of each
// track in order of their numbers, tracks in order of cylinder and head.  A
// sector listed without data, one read with a data error and one missing
// from a track or a whole track missing reads as a data error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- ImageDisk ------------------------------------------------------------------
constexpr char IMD_SIGNATURE[] = "IMD ";
constexpr uint8_t IMD_COMMENT_END = 0x1A;
constexpr size_t IMD_TRACK_HEADER_BYTES = 5;
constexpr size_t IMD_TRACK_MODE = 0;
constexpr size_t IMD_TRACK_CYLINDER = 1;
constexpr size_t IMD_TRACK_HEAD = 2;
constexpr size_t IMD_TRACK_COUNT = 3;
constexpr size_t IMD_TRACK_SIZE = 4;
static_assert(IMD_TRACK_SIZE + 1 == IMD_TRACK_HEADER_BYTES);
constexpr uint8_t IMD_MAX_MODE = 5;
constexpr uint8_t IMD_HEAD_CYLINDER_MAP = 0x80;
constexpr uint8_t IMD_HEAD_HEAD_MAP = 0x40;
constexpr uint8_t IMD_SIZE_TABLE = 0xFF;
constexpr uint8_t IMD_RECORD_UNAVAILABLE = 0x00;
constexpr uint8_t IMD_RECORD_MAX = 0x08;

// ---- Teledisk ---------------------------------------------------------------------
constexpr size_t TD0_HEADER_BYTES = 12;
constexpr size_t TD0_SEQUENCE = 2;
constexpr size_t TD0_STEPPING = 7;
constexpr size_t TD0_HEADER_CRC = 10;
static_assert(TD0_HEADER_CRC + 2 == TD0_HEADER_BYTES);
constexpr uint8_t TD0_STEPPING_COMMENT = 0x80;
constexpr size_t TD0_COMMENT_HEADER_BYTES = 10;
constexpr size_t TD0_COMMENT_LENGTH = 2;
constexpr size_t TD0_TRACK_HEADER_BYTES = 4;
constexpr uint8_t TD0_TRACK_END = 0xFF;
constexpr size_t TD0_SECTOR_HEADER_BYTES = 6;
constexpr size_t TD0_SECTOR_NUMBER = 2;
constexpr size_t TD0_SECTOR_SIZE = 3;
constexpr size_t TD0_SECTOR_FLAGS = 4;
static_assert(TD0_SECTOR_FLAGS + 2 == TD0_SECTOR_HEADER_BYTES);
constexpr uint8_t TD0_FLAG_DATA_ERROR = 0x02;
constexpr uint8_t TD0_FLAG_NO_DATA = 0x30;
constexpr uint8_t TD0_ENCODING_RAW = 0;
constexpr uint8_t TD0_ENCODING_PATTERN = 1;
constexpr uint8_t TD0_ENCODING_RUNS = 2;
constexpr uint8_t TD0_RUN_LITERAL = 0;
constexpr uint8_t TD0_RUN_MAX_KIND = 7;
// Advanced compression
constexpr int TD0_LZ_WINDOW = 4096;
constexpr int TD0_LZ_LONGEST = 60;
constexpr int TD0_LZ_SHORTEST = 3;  // a copy is never shorter
constexpr int TD0_LZ_SYMBOLS = 256 + TD0_LZ_LONGEST - TD0_LZ_SHORTEST + 1;
static_assert(TD0_LZ_SYMBOLS == 314);
constexpr int TD0_LZ_NODES = TD0_LZ_SYMBOLS * 2 - 1;
constexpr unsigned TD0_LZ_MAX_FREQUENCY = 0x8000;
constexpr uint8_t TD0_LZ_BLANK = ' ';

// ---- CopyQM -----------------------------------------------------------------------
constexpr size_t CQM_HEADER_BYTES = 133;
constexpr size_t CQM_SECTOR_BYTES = 0x03;
constexpr size_t CQM_TOTAL_SECTORS = 0x0B;
constexpr size_t CQM_SECTORS_PER_TRACK = 0x10;
constexpr size_t CQM_HEADS = 0x12;
constexpr size_t CQM_DESCRIPTION = 0x1C;
constexpr size_t CQM_STORED_CYLINDERS = 0x5A;
constexpr size_t CQM_CYLINDERS = 0x5B;
constexpr size_t CQM_COMMENT_LENGTH = 0x6F;
constexpr size_t CQM_CHECKSUM = 0x84;
static_assert(CQM_CHECKSUM + 1 == CQM_HEADER_BYTES);
static_assert(CQM_DESCRIPTION + 60 <= CQM_STORED_CYLINDERS);

// ---- bounds -----------------------------------------------------------------------
// Nothing larger than a diskette of a few MB is taken: the biggest a
// diskette drive writes is 2.88 MB (80 cylinders, 2 heads, 36 sectors).
constexpr size_t SECTOR_IMAGE_MAX_FILE = 16u << 20;
constexpr size_t SECTOR_IMAGE_MAX_BYTES = 4u << 20;   // decoded sectors
constexpr size_t SECTOR_IMAGE_MAX_STREAM = 8u << 20;  // an expanded Teledisk stream
constexpr int SECTOR_IMAGE_MAX_CYLINDERS = 100;
constexpr int SECTOR_IMAGE_MAX_HEADS = 2;
constexpr int SECTOR_IMAGE_MAX_TRACK_SECTORS = 128;
constexpr int SECTOR_IMAGE_MAX_TRACKS = 4 * SECTOR_IMAGE_MAX_CYLINDERS * SECTOR_IMAGE_MAX_HEADS;  // duplicates included
constexpr uint32_t SECTOR_IMAGE_MIN_SECTOR = 128;
constexpr uint32_t SECTOR_IMAGE_MAX_SECTOR = 8192;
constexpr int SECTOR_IMAGE_MAX_SIZE_CODE = 6;  // 128 << 6
static_assert((SECTOR_IMAGE_MIN_SECTOR << SECTOR_IMAGE_MAX_SIZE_CODE) == SECTOR_IMAGE_MAX_SECTOR);
constexpr size_t SECTOR_IMAGE_MAX_COMMENT = 64 * 1024;

enum SectorImageFormat : uint8_t {
    SECTOR_IMAGE_NONE,  // not one of these formats (a raw image, perhaps)
    SECTOR_IMAGE_IMD,
    SECTOR_IMAGE_TD0,
    SECTOR_IMAGE_CQM,
};

// A diskette decoded into memory.  bad holds one flag per 128 bytes
// (SECTOR_IMAGE_MIN_SECTOR): set where a sector reads as a data error.
struct SectorImage {
    SectorImageFormat format = SECTOR_IMAGE_NONE;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> bad;
    std::string comment;  // the format's comment, one line, "" when none
};

// The format of a file from its first bytes (as many as there are, up to 16).
SectorImageFormat sector_image_format(const uint8_t* head, size_t count);
// Decodes a whole file of that format.  -1, or the critical-error code
// (DOS_CRIT_GENERAL_FAILURE) of a file that does not hold together.
int sector_image_decode(SectorImageFormat format, const uint8_t* file, size_t size, SectorImage* image);
// Reads bytes of the image: -1, DOS_CRIT_SECTOR_NOT_FOUND past its end, or
// DOS_CRIT_CRC when a sector in the range has no good data (the bytes are
// copied all the same, zeros for what the file does not hold).
int sector_image_read(const SectorImage& image, uint64_t offset, void* bytes, size_t count);

// ---- shared by the format readers (sector_image*.cpp) -------------------------------
// One sector as a reader finds it in the file.
struct SectorImageSector {
    uint8_t number = 0;
    uint32_t size = 0;
    bool bad = false;
    bool stored = false;  // its bytes are in SectorImageTracks::pool (a bad sector's too, when the file has them)
    size_t data = 0;      // where
};
struct SectorImageTrack {
    int cylinder = 0;
    int head = 0;
    std::vector<SectorImageSector> sectors;
};
// What the readers collect; sector_image_lay_out makes the image of it.
struct SectorImageTracks {
    std::vector<SectorImageTrack> tracks;
    std::vector<uint8_t> pool;
};
// False when there is nothing to lay out or the image would be too large.
bool sector_image_lay_out(SectorImageTracks& tracks, SectorImage* image);
// The comment as one line: line ends and NULs as blanks, other control
// bytes dropped, blanks squeezed, trimmed.
std::string sector_image_comment_line(const uint8_t* text, size_t count);
// The formats' readers (-1 or DOS_CRIT_GENERAL_FAILURE).
int sector_image_decode_imd(const uint8_t* file, size_t size, SectorImage* image);
int sector_image_decode_td0(const uint8_t* file, size_t size, SectorImage* image);
int sector_image_decode_cqm(const uint8_t* file, size_t size, SectorImage* image);
// Expands a Teledisk advanced-compression stream (what follows the header),
// at most max_out bytes; a stream that ends in the middle of a code ends there.
std::vector<uint8_t> td0_expand(const uint8_t* in, size_t count, size_t max_out);

// The adaptive Huffman code of advanced compression, shared by the expander
// and a compressor.  Nodes 0..TD0_LZ_NODES-1, the root last; child[n] is
// the first of a node's two children (the second is child[n] + 1), or the
// symbol + TD0_LZ_NODES at a leaf.
struct Td0Huffman {
    static constexpr int ROOT = TD0_LZ_NODES - 1;
    unsigned frequency[TD0_LZ_NODES + 1];
    int parent[TD0_LZ_NODES + TD0_LZ_SYMBOLS];
    int child[TD0_LZ_NODES];
    void start();
    // Counts the symbol once more, keeping the nodes in order of frequency.
    void update(int symbol);

private:
    void rebuild();
};
// The fixed code of the upper 6 bits of a copy's distance: the code in the
// top bits of code, bits long (3-8).
struct Td0PositionCode {
    uint8_t code;
    uint8_t bits;
};
constexpr int TD0_POSITION_CODES = 64;
const Td0PositionCode* td0_position_codes();
