// The FAT room: FAT12/FAT16 volumes on image files and devices and the DOS
// face of them, and the sector-image formats a diskette image comes in (raw,
// ImageDisk, Teledisk, CopyQM: sector_image.h).  It hides every byte of the
// medium: the rest of the platform sees volumes, directories and files.
//
// FAT12 and FAT16 volumes on image files and block devices: the on-disk
// format, the volume (sector access, the FAT, directories) and the DOS
// services on such drives.  Nothing outside platform/ includes this header.
//
// Boot sector: sector 0 of the volume (of its partition on a hard-disk image)
// | offset | size | meaning                                                   |
// |--------|------|-----------------------------------------------------------|
// | 000h   | 3    | jump to the boot code (EBh xx 90h or E9h xx xx)           |
// | 003h   | 8    | OEM name ("EXFAT   " on an exFAT volume)                  |
// | 00Bh   | 2    | bytes per sector: the medium's (512, a device's own)      |
// | 00Dh   | 1    | sectors per cluster: 1, 2, 4 ... 128                      |
// | 00Eh   | 2    | reserved sectors before the first FAT (boot sector incl.) |
// | 010h   | 1    | number of FAT copies: 1 or 2                              |
// | 011h   | 2    | root directory entries (0 on FAT32)                       |
// | 013h   | 2    | total sectors (0: the 32-bit count at 020h)               |
// | 015h   | 1    | media descriptor (F0h, F8h-FFh)                           |
// | 016h   | 2    | sectors per FAT (0 on FAT32)                              |
// | 01Ch   | 4    | hidden sectors before the volume                          |
// | 020h   | 4    | total sectors when 013h holds 0                           |
// | 026h   | 1    | extended boot signature: 29h when 027h..035h are valid    |
// | 027h   | 4    | volume serial number                                      |
// | 02Bh   | 11   | volume label ("NO NAME    " when none)                    |
// | 1FEh   | 2    | 55h AAh                                                   |
// Diskettes formatted by DOS 1.x carry no parameter block: their geometry
// follows from the media descriptor in the first FAT byte (FAT_OLD_GEOMETRIES).
//
// Master boot record (sector 0 of a hard-disk image)
// | 1BEh   | 4x16 | partition entries: +04h type, +08h first sector (4),    |
// |        |      | +0Ch sector count (4); types 01h, 04h, 06h, 0Eh are FAT |
// | 1FEh   | 2    | 55h AAh                                                   |
//
// Volume layout: reserved sectors, the FAT copies, the root directory (a
// fixed number of entries), then the data area in clusters numbered from 2.
// The FAT holds one entry per cluster: 12 bits (two entries in three bytes,
// the even one in the low 12 bits) when the volume has fewer than 4085
// clusters, else 16 bits.  0 free, FF7h/FFF7h bad, FF8h-FFFh/FFF8h-FFFFh end
// of chain, anything else the next cluster.  65525 clusters and more is FAT32.
//
// Directory entry (32 bytes)
// | 00h    | 8    | name, blank-padded; first byte 00h: no entries follow,    |
// |        |      | E5h: deleted, 05h: stands for a first byte E5h            |
// | 08h    | 3    | extension, blank-padded                                   |
// | 0Bh    | 1    | attributes; 0Fh marks a part of a long name               |
// | 0Ch    | 10   | reserved (later systems: case bits, creation time ...)    |
// | 16h    | 2    | time: hour<<11 | minute<<5 | seconds/2                    |
// | 18h    | 2    | date: (year-1980)<<9 | month<<5 | day                     |
// | 1Ah    | 2    | first cluster (0: no data)                                |
// | 1Ch    | 4    | size in bytes (0 for directories)                         |
// A sub-directory is a cluster chain; its first two entries are "." (its own
// cluster) and ".." (the parent's, 0 for the root).
//
// Long-name part (32 bytes, attributes 0Fh), in the slots just before the
// entry it names, the last part first
// | 00h    | 1    | sequence: bits 0-4 its number from 1, 40h on the last part|
// | 01h    | 10   | characters 1-5, UCS-2 little-endian                       |
// | 0Bh    | 1    | attributes: 0Fh                                           |
// | 0Ch    | 1    | type: 0                                                   |
// | 0Dh    | 1    | checksum of the entry's 11 name bytes                     |
// | 0Eh    | 12   | characters 6-11                                           |
// | 1Ah    | 2    | first cluster: 0                                          |
// | 1Ch    | 4    | characters 12-13                                          |
// A name ends with 0000h (unless it fills its last part), then FFFFh.  Parts
// out of sequence, with another checksum, or not followed by the entry they
// were written for (DOS renames and deletes the entry alone) name nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos/dos_files_internal.h"
#include "platform/fat/sector_image.h"

// ---- on-disk format -----------------------------------------------------------
constexpr size_t FAT_BOOT_BYTES_PER_SECTOR = 0x00B;
constexpr size_t FAT_BOOT_SECTORS_PER_CLUSTER = 0x00D;
constexpr size_t FAT_BOOT_RESERVED_SECTORS = 0x00E;
constexpr size_t FAT_BOOT_FAT_COUNT = 0x010;
constexpr size_t FAT_BOOT_ROOT_ENTRIES = 0x011;
constexpr size_t FAT_BOOT_TOTAL_SECTORS_16 = 0x013;
constexpr size_t FAT_BOOT_MEDIA = 0x015;
constexpr size_t FAT_BOOT_FAT_SECTORS = 0x016;
constexpr size_t FAT_BOOT_TOTAL_SECTORS_32 = 0x020;
constexpr size_t FAT_BOOT_EXT_SIGNATURE = 0x026;
constexpr size_t FAT_BOOT_SERIAL = 0x027;
constexpr size_t FAT_BOOT_LABEL = 0x02B;
constexpr size_t FAT_BOOT_OEM = 0x003;
constexpr size_t FAT_BOOT_SIGNATURE = 0x1FE;
constexpr uint8_t FAT_EXT_SIGNATURE = 0x29;
constexpr size_t FAT_MBR_PARTITIONS = 0x1BE;
constexpr size_t FAT_MBR_ENTRY_BYTES = 16;
constexpr size_t FAT_MBR_ENTRY_TYPE = 0x04;
constexpr size_t FAT_MBR_ENTRY_START = 0x08;
constexpr size_t FAT_MBR_ENTRY_SECTORS = 0x0C;
constexpr int FAT_MBR_ENTRY_COUNT = 4;
constexpr size_t FAT_MIN_SECTOR_BYTES = 512;
constexpr size_t FAT_MAX_SECTOR_BYTES = 4096;
constexpr size_t FAT_MAX_CLUSTER_BYTES = 64 * 1024;
constexpr uint32_t FAT_MAX_COPIES = 2;
static_assert(FAT_BOOT_SIGNATURE + 2 == FAT_MIN_SECTOR_BYTES);
static_assert(FAT_MBR_PARTITIONS + FAT_MBR_ENTRY_COUNT * FAT_MBR_ENTRY_BYTES == FAT_BOOT_SIGNATURE);
static_assert(FAT_BOOT_LABEL + 11 <= 0x036);

constexpr size_t FAT_ENTRY_BYTES = 32;
constexpr size_t FAT_ENTRY_NAME = 0x00;
constexpr size_t FAT_ENTRY_EXT = 0x08;
constexpr size_t FAT_ENTRY_ATTRIBUTES = 0x0B;
constexpr size_t FAT_ENTRY_RESERVED = 0x0C;
constexpr size_t FAT_ENTRY_TIME = 0x16;
constexpr size_t FAT_ENTRY_DATE = 0x18;
constexpr size_t FAT_ENTRY_CLUSTER = 0x1A;
constexpr size_t FAT_ENTRY_SIZE = 0x1C;
static_assert(FAT_ENTRY_SIZE + 4 == FAT_ENTRY_BYTES);
static_assert(FAT_ENTRY_TIME - FAT_ENTRY_RESERVED == 10);
constexpr uint8_t FAT_NAME_END = 0x00;
constexpr uint8_t FAT_NAME_DELETED = 0xE5;
constexpr uint8_t FAT_NAME_E5_STAND_IN = 0x05;
constexpr uint8_t FAT_ATTR_LONG_NAME = 0x0F;
constexpr size_t FAT_LFN_SEQUENCE = 0x00;
constexpr size_t FAT_LFN_TYPE = 0x0C;
constexpr size_t FAT_LFN_CHECKSUM = 0x0D;
constexpr uint8_t FAT_LFN_LAST = 0x40;
constexpr uint8_t FAT_LFN_NUMBER_MASK = 0x1F;
constexpr size_t FAT_LFN_CHARS_PER_PART = 13;
constexpr size_t FAT_LFN_MAX_PARTS = 20;  // 255 characters
// Where each part's characters lie: five, six and two of them.
constexpr size_t FAT_LFN_CHAR_OFFSETS[FAT_LFN_CHARS_PER_PART] = {0x01, 0x03, 0x05, 0x07, 0x09, 0x0E, 0x10,
                                                                 0x12, 0x14, 0x16, 0x18, 0x1C, 0x1E};
static_assert(FAT_LFN_CHAR_OFFSETS[4] + 2 == FAT_ENTRY_ATTRIBUTES && FAT_LFN_CHAR_OFFSETS[10] + 2 == FAT_ENTRY_CLUSTER);
static_assert(FAT_LFN_CHAR_OFFSETS[12] + 2 == FAT_ENTRY_BYTES && FAT_LFN_CHECKSUM + 1 == FAT_LFN_CHAR_OFFSETS[5]);

constexpr uint32_t FAT_FIRST_CLUSTER = 2;
constexpr uint32_t FAT12_MAX_CLUSTERS = 4084;
constexpr uint32_t FAT16_MAX_CLUSTERS = 65524;
constexpr uint32_t FAT12_BAD = 0xFF7;
constexpr uint32_t FAT16_BAD = 0xFFF7;
constexpr uint32_t FAT12_END = 0xFFF;
constexpr uint32_t FAT16_END = 0xFFFF;
// DOS keeps a directory to 65536 entries (2 MB).
constexpr size_t FAT_MAX_DIRECTORY_BYTES = 65536 * FAT_ENTRY_BYTES;

// Geometry of diskettes without a parameter block, by media descriptor.
struct FatOldGeometry {
    uint8_t media;
    uint32_t total_sectors;
    uint8_t sectors_per_cluster;
    uint16_t root_entries;
    uint16_t fat_sectors;
};
constexpr FatOldGeometry FAT_OLD_GEOMETRIES[] = {
    {0xFE, 320, 1, 64, 1},   // 160 KB: 1 side, 8 sectors per track
    {0xFC, 360, 1, 64, 2},   // 180 KB: 1 side, 9 sectors per track
    {0xFF, 640, 2, 112, 1},  // 320 KB: 2 sides, 8 sectors per track
    {0xFD, 720, 2, 112, 2},  // 360 KB: 2 sides, 9 sectors per track
};

// ---- the volume -----------------------------------------------------------------
// Where a volume's parts lie, from its parameter block (all checked).
struct FatGeometry {
    uint32_t bytes_per_sector = 0;
    uint32_t sectors_per_cluster = 0;
    uint32_t reserved_sectors = 0;
    uint32_t fat_count = 0;
    uint32_t root_entries = 0;
    uint32_t total_sectors = 0;
    uint32_t fat_sectors = 0;
    uint8_t media = 0;
    // derived
    uint32_t root_start = 0;  // sector of the root directory
    uint32_t root_sectors = 0;
    uint32_t data_start = 0;  // sector of cluster 2
    uint32_t cluster_count = 0;
    uint32_t cluster_bytes = 0;
    int fat_bits = 0;  // 12 or 16
    bool has_serial = false;
    uint32_t serial = 0;
    std::string boot_label;  // "" when none
};

// Reads the parameter block of a boot sector (at least 512 bytes) of a
// medium with sectors of medium_sector_bytes.  False when the volume is not
// FAT12/FAT16 or its fields do not hold together (the caller's "general
// failure").
bool fat_parse_boot(const uint8_t* boot, size_t boot_bytes, uint64_t volume_bytes, uint32_t medium_sector_bytes,
                    FatGeometry* geometry);

struct FatDirCache;

struct FatVolume {
    int fd = -1;
    int drive = 0;
    bool read_only = false;
    uint64_t base = 0;  // byte offset of the volume in the host file
    // A preservation image (sector_image.h), decoded whole: the sectors are
    // read from it, never from the file, and nothing is written.
    std::unique_ptr<SectorImage> image;
    struct timespec image_changed {};  // the file's modification time when it was decoded
    uint64_t image_file_bytes = 0;
    FatGeometry geo;
    std::vector<uint8_t> boot;  // the boot sector as mounted (the medium check compares it)
    // The FAT twice: fat is the one in use (chains of open files included),
    // fat_disk what the medium holds.  A cluster free in fat is free on the
    // medium too; changes reach fat_disk and the medium only in fat_commit.
    std::vector<uint8_t> fat;
    std::vector<uint8_t> fat_disk;
    std::vector<bool> fat_dirty;  // per sector of fat_disk: not yet on the medium
    uint32_t free_clusters = 0;
    uint32_t next_free = FAT_FIRST_CLUSTER;  // where the next search for a free cluster starts
    // Directories read, by first cluster (0: the root); see fat_directory.
    std::map<uint32_t, std::shared_ptr<FatDirCache>> directories;
    ~FatVolume();
};

// Opens the medium of a drive and reads its boot sector and FAT.  Returns
// -1, or the critical-error code that keeps it from being used.
int fat_volume_open(int drive, const std::string& path, std::unique_ptr<FatVolume, FatVolumeDeleter>* volume);
// Reads the boot sector again; true when it is the one mounted (the same
// diskette).  False also when it cannot be read.
bool fat_volume_same_medium(const FatVolume& volume);

// Tests: every host read of a medium (offset in the host file and bytes) is
// added to *log while one is set (nullptr: none).
struct FatHostRead {
    uint64_t offset = 0;
    size_t bytes = 0;
};
void fat_record_reads(std::vector<FatHostRead>* log);
// Tests: host reads of a medium that reach its bytes from from_offset on
// fail with this errno (0: none), as a worn diskette's sectors do.
void fat_fail_reads(int host_errno, uint64_t from_offset = 0);

// Sector access within the volume.  Errors go to the critical-error handler
// (Retry repeats); the result is a DOS error code.
int fat_read(FatVolume& volume, uint64_t offset, void* bytes, size_t count);
int fat_write(FatVolume& volume, uint64_t offset, const void* bytes, size_t count);
uint64_t fat_cluster_offset(const FatVolume& volume, uint32_t cluster);

// The FAT in use (in memory).
bool fat_cluster_valid(const FatVolume& volume, uint32_t cluster);
uint32_t fat_get(const FatVolume& volume, uint32_t cluster);
void fat_set(FatVolume& volume, uint32_t cluster, uint32_t value);
bool fat_is_end(const FatVolume& volume, uint32_t value);
uint32_t fat_end_mark(const FatVolume& volume);
// The clusters of a chain in order: stops at its end, at a value that is
// not a cluster, at a loop, and after limit clusters.
std::vector<uint32_t> fat_chain(const FatVolume& volume, uint32_t first, size_t limit);
// The same on the medium's FAT.
std::vector<uint32_t> fat_committed_chain(const FatVolume& volume, uint32_t first);
bool fat_committed_free(const FatVolume& volume, uint32_t cluster);
// Takes a free cluster (marked end of chain in memory); 0 when the disk is full.
uint32_t fat_allocate(FatVolume& volume);
// Gives back a cluster that only memory has taken (free on the medium).
void fat_release(FatVolume& volume, uint32_t cluster);

// Bytes of a directory written by a commit.
struct FatPiece {
    uint64_t offset = 0;
    const uint8_t* bytes = nullptr;
    size_t count = 0;
};
// A diskette's whole volume is small enough to be rewritten in one host
// write; on larger volumes one write carries at most this many bytes.
constexpr uint64_t FAT_DISKETTE_MAX_BYTES = 2880 * 1024;
constexpr uint64_t FAT_ONE_WRITE_BYTES = 512 * 1024;
// Brings a change onto the medium so that a program killed at any point
// leaves the volume as it was or the change made: the FAT entries of linked
// (as memory holds them) in every FAT copy and the pieces (directory
// entries) go in one host write from the first byte changed to the last,
// what lies between written back as it was.  The FAT copies lie side by
// side and the root directory right after them, so a change in the root
// costs a few sectors; a sub-directory's entry further out costs the bytes
// between.  The clusters of freed are freed in that same write when the
// pieces lie in the root directory, else in a write of their own after it
// (a kill can cut a host write between pages, and the FAT comes first: an
// entry must never name clusters already free), so that a kill between
// leaves lost clusters.  On a volume larger than a diskette, when the bytes
// between the FAT and a piece are more than FAT_ONE_WRITE_BYTES, the chains
// go first and the pieces after them, in their order: lost clusters at worst;
// so too when the pieces do not lie in ascending order on the medium.
int fat_commit(FatVolume& volume, const std::vector<uint32_t>& linked, const std::vector<FatPiece>& pieces,
               const std::vector<uint32_t>& freed);

// ---- directories ------------------------------------------------------------------
// One directory as read: its entry bytes up to the end mark, and where each
// 32-byte slot lies in the host file.
struct FatDirectory {
    uint32_t cluster = 0;                  // 0: the root
    std::vector<uint8_t> bytes;            // the slots read
    std::vector<uint64_t> sector_offsets;  // byte offset of each sector read
    uint32_t sector_bytes = 0;
    bool ended = false;  // an end mark (00h) was read
    uint64_t slot_offset(size_t slot) const {
        return sector_offsets[slot * FAT_ENTRY_BYTES / sector_bytes] + slot * FAT_ENTRY_BYTES % sector_bytes;
    }
    size_t slot_count() const { return bytes.size() / FAT_ENTRY_BYTES; }
};
int fat_read_directory(FatVolume& volume, uint32_t cluster, FatDirectory* directory);

// What DOS sees of a directory entry.
struct FatEntry {
    size_t slot = 0;
    std::string name;  // "NAME.EXT", "NAME", "." or ".."
    uint8_t attributes = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t cluster = 0;
    uint32_t size = 0;
    // The long name its long-name parts give (UTF-8), where they are sound
    // and name something other than the 8.3 name; else empty.
    std::string long_name;
};
// The entries of a directory DOS shows (deleted entries, long-name parts
// and entries with names DOS cannot hold skipped), and the volume label
// entry when there is one (*has_label).
void fat_list(const FatDirectory& directory, std::vector<FatEntry>* entries, FatEntry* label, bool* has_label);

// A directory as read and what DOS sees of it, kept by the volume between
// calls (nothing else writes the medium while the volume has it locked):
// every write to it through fat_write brings it up to date entry by entry,
// and a change of its chain (it grows, it is removed) or a change that cannot
// be followed slot by slot (an end mark moved back, a label) drops it, to be
// read again.  A caller holds a snapshot: a write while one is held leaves
// the snapshot as it was and changes a copy.
struct FatDirCache {
    FatDirectory dir;
    std::vector<FatEntry> listing;  // as fat_list gives it, ordered by slot
    FatEntry label;
    bool has_label = false;
    size_t end_slot = SIZE_MAX;                          // the first end mark (SIZE_MAX: none read)
    std::vector<uint32_t> clusters;                      // its chain (none for the root)
    std::unordered_map<std::string, size_t> first_slot;  // by name: the first slot holding it
};
int fat_directory(FatVolume& volume, uint32_t cluster, std::shared_ptr<const FatDirCache>* directory);
// The entry of that name in a directory (the first one), nullptr when none.
const FatEntry* fat_directory_lookup(const FatDirCache& directory, const std::string& name);

// ---- open files -----------------------------------------------------------------------
// What every handle of one file shares.
struct FatNode {
    int drive = 0;
    uint32_t generation = 0;
    uint64_t entry_offset = 0;  // its directory entry in the host file
    uint32_t first_cluster = 0;
    uint32_t size = 0;
    uint16_t date = 0;
    uint16_t time = 0;
    bool entry_dirty = false;      // size or cluster to be written into the entry
    uint32_t committed_first = 0;  // the first cluster its entry on the medium names
    bool entry_new = false;        // made and not closed: its slot holds a deleted entry
    bool attributes_set = false;   // made by a create: the entry gets these attributes
    uint8_t attributes = 0;
    std::string name;  // its DOS name, to know the entry again
    // Another program had the diskette: the entry is read again before the
    // next use, and the file is the one it names now (or the handle fails).
    bool recheck = false;
    bool gone = false;   // its entry names another file now: the handle fails
    uint32_t epoch = 0;  // moves on when the node's chain may have changed
};
struct FatFile {
    std::shared_ptr<FatNode> node;
    bool stamp_on_close = false;
    bool time_set = false;
    // The cluster reached last, to go on from there (valid in epoch only).
    uint32_t cached_index = UINT32_MAX;
    uint32_t cached_cluster = 0;
    uint32_t cached_epoch = 0;
};

// ---- DOS services on image and device drives (fat_dos.cpp) ----------------------------
int fatdos_create(const char* path, uint8_t attributes, bool must_be_new, std::unique_ptr<FatFile>* file);
int fatdos_open(const char* path, int access, std::unique_ptr<FatFile>* file);
int fatdos_close(FatFile& file);
int fatdos_read(FatFile& file, uint64_t* position, void* buffer, size_t count, size_t* done);
int fatdos_write(FatFile& file, uint64_t* position, const void* buffer, size_t count, size_t* done);
int fatdos_size(FatFile& file, uint32_t* size);
int fatdos_get_file_time(FatFile& file, uint16_t* date, uint16_t* time);
int fatdos_set_file_time(FatFile& file, uint16_t date, uint16_t time);
int fatdos_delete(const char* path);
int fatdos_rename(const char* old_path, const char* new_path);
int fatdos_get_attributes(const char* path, uint8_t* attributes);
int fatdos_set_attributes(const char* path, uint8_t attributes);
int fatdos_mkdir(const char* path);
int fatdos_rmdir(const char* path);
int fatdos_chdir(const char* path, std::vector<std::string>* dirs);
int fatdos_free_space(int drive, DosFreeSpace* space);
// Where a file's directory entry lies: the image or device (*device, *inode)
// and the entry's byte offset in it.  DOSERR_FILE_NOT_FOUND when there is none.
int fatdos_entry_location(const char* path, dev_t* device, ino_t* inode, uint64_t* offset);
// The entries a search returns, in the order DOS gives them.
int fatdos_find(const char* pattern, uint16_t attribute_mask, std::vector<DosFindData>* results);

// The drive ready for use: its medium opened, mounted and checked against
// the one seen before (another diskette: everything cached is dropped and
// the drive's generation moves on).  Problems go to the critical-error
// handler; Retry opens the medium again.  Returns a DOS error.
int fat_drive_ready(int drive, bool writing, FatVolume** volume);
