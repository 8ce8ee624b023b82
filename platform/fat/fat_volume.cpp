// FAT12/FAT16 volumes: the parameter block, sector access with critical
// errors, the FAT in memory and directories.  Every number read from the
// medium is checked before it is used: a length, offset or cluster outside
// the volume is an error, never a read outside the image.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/cp437.h"
#include "platform/fat/fat.h"
#include "platform/host/fault.h"
#include "platform/host/internal.h"
#include "platform/host/platform.h"

namespace {

uint16_t le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t le32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}
bool power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// A field of a name read from a directory entry: blanks inside are as DOS
// left them, every other byte must be one a DOS name can hold.
bool is_dos_name(const std::string& field) {
    for (char ch : field)
        if (ch != ' ' && !dosfs_is_name_char(static_cast<unsigned char>(ch))) return false;
    return true;
}

// The long-name parts read so far before an entry (fat.h): a run starts at
// a part marked last and must count down to 1 with one checksum.
struct LongNameRun {
    uint16_t chars[FAT_LFN_MAX_PARTS * FAT_LFN_CHARS_PER_PART] = {};
    unsigned parts = 0;
    unsigned next = 0;  // the number of the part expected next; 0: the run is whole
    uint8_t checksum = 0;
    bool active = false;

    void take(const uint8_t* raw) {
        const uint8_t sequence = raw[FAT_LFN_SEQUENCE];
        const unsigned number = sequence & FAT_LFN_NUMBER_MASK;
        const bool sound = raw[FAT_LFN_TYPE] == 0 && le16(raw + FAT_ENTRY_CLUSTER) == 0 && number >= 1 &&
                           number <= FAT_LFN_MAX_PARTS && (sequence & ~(FAT_LFN_LAST | FAT_LFN_NUMBER_MASK)) == 0;
        if (sound && (sequence & FAT_LFN_LAST)) {
            active = true;
            parts = next = number;
            checksum = raw[FAT_LFN_CHECKSUM];
        } else if (!sound || !active || number != next || raw[FAT_LFN_CHECKSUM] != checksum) {
            active = false;  // out of sequence: names nothing
            return;
        }
        for (size_t i = 0; i < FAT_LFN_CHARS_PER_PART; ++i)
            chars[(number - 1) * FAT_LFN_CHARS_PER_PART + i] = le16(raw + FAT_LFN_CHAR_OFFSETS[i]);
        next = number - 1;
    }

    // The name the run gives the entry at raw (UTF-8), "" when it is not
    // whole, was written for another entry, or holds what no name can.
    std::string name_for(const uint8_t* raw) const {
        if (!active || next != 0) return "";
        uint8_t sum = 0;
        for (size_t i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + raw[i]);
        if (sum != checksum) return "";
        std::string name;
        const size_t count = parts * FAT_LFN_CHARS_PER_PART;
        for (size_t i = 0; i < count; ++i) {
            char32_t c = chars[i];
            if (c == 0) break;
            if (c < 0x20 || c == 0xFFFF) return "";
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (chars[++i] - 0xDC00);
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                c = 0xFFFD;  // half a pair
            }
            utf8_append(name, c);
        }
        return name;
    }
};

bool is_fat_partition(uint8_t type) { return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E; }

// The critical-error code of a failed host read or write.
int critical_of_errno(int host_errno, bool writing) {
    switch (host_errno) {
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV: return DOS_CRIT_NOT_READY;
    case EROFS:
    case EACCES:
    case EPERM: return writing ? DOS_CRIT_WRITE_PROTECT : DOS_CRIT_READ_FAULT;
    default: return writing ? DOS_CRIT_WRITE_FAULT : DOS_CRIT_READ_FAULT;
    }
}

std::vector<FatHostRead>* g_read_log = nullptr;
int g_read_errno = 0;
uint64_t g_read_errno_from = 0;

// Whole reads and writes at a host offset: -1, or the critical-error code.
int host_read(int fd, uint64_t offset, void* bytes, size_t count) {
    if (g_read_log) g_read_log->push_back({offset, count});
    if (g_read_errno != 0 && offset + count > g_read_errno_from) return critical_of_errno(g_read_errno, false);
    auto* to = static_cast<uint8_t*>(bytes);
    while (count > 0) {
        ssize_t got = pread(fd, to, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return critical_of_errno(errno, false);
        if (got == 0) return DOS_CRIT_SECTOR_NOT_FOUND;  // past the end of the image
        to += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<size_t>(got);
    }
    return -1;
}

int host_write(int fd, uint64_t offset, const void* bytes, size_t count) {
    const auto* from = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        ssize_t put = pwrite(fd, from, count, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return critical_of_errno(put < 0 ? errno : EIO, true);
        from += put;
        offset += static_cast<uint64_t>(put);
        count -= static_cast<size_t>(put);
    }
    return -1;
}

uint64_t host_size(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return 0;
    if (S_ISBLK(info.st_mode)) {
        uint64_t bytes = 0;
        return ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
    }
    return static_cast<uint64_t>(info.st_size);
}

// Reads from the medium: the decoded sectors of a preservation image, else
// the host file or device at the volume's offset there.
int medium_read(const FatVolume& volume, uint64_t offset, void* bytes, size_t count) {
    if (volume.image) return sector_image_read(*volume.image, offset, bytes, count);
    return host_read(volume.fd, volume.base + offset, bytes, count);
}

// A preservation image: the whole file (bounded) decoded into memory; the
// file is only read from now on, so others may read it too.  -1, or the
// critical-error code.
int open_sector_image(FatVolume& volume, SectorImageFormat format) {
    struct stat info {};
    if (fstat(volume.fd, &info) != 0) return DOS_CRIT_READ_FAULT;
    if (static_cast<uint64_t>(info.st_size) > SECTOR_IMAGE_MAX_FILE) return DOS_CRIT_GENERAL_FAILURE;
    std::vector<uint8_t> file(static_cast<size_t>(info.st_size));
    if (int critical = host_read(volume.fd, 0, file.data(), file.size()); critical >= 0)
        return critical == DOS_CRIT_SECTOR_NOT_FOUND ? DOS_CRIT_GENERAL_FAILURE : critical;
    auto image = std::make_unique<SectorImage>();
    if (int critical = sector_image_decode(format, file.data(), file.size(), image.get()); critical >= 0)
        return critical;
    volume.image = std::move(image);
    volume.image_changed = info.st_mtim;
    volume.image_file_bytes = static_cast<uint64_t>(info.st_size);
    volume.read_only = true;
    flock(volume.fd, LOCK_SH | LOCK_NB);
    return -1;
}

// The size of the medium's sectors: an image file is a dump of 512-byte
// sectors (diskettes and hard disks as the BIOS reads them); a block device
// has its own logical sector size.
uint32_t medium_sector_bytes(int fd) {
    struct stat info {};
    int logical = 0;
    if (fstat(fd, &info) == 0 && S_ISBLK(info.st_mode) && ioctl(fd, BLKSSZGET, &logical) == 0 &&
        logical >= static_cast<int>(FAT_MIN_SECTOR_BYTES) && logical <= static_cast<int>(FAT_MAX_SECTOR_BYTES))
        return static_cast<uint32_t>(logical);
    return FAT_MIN_SECTOR_BYTES;
}

// Asks the handler about a failed access; true when it answered Retry.
// *error gets the DOS error of the condition otherwise.
bool ask(int critical, int drive, bool writing, int* error) {
    *error = dos_error_of_critical(static_cast<DosCriticalCode>(critical));
    return platform_critical_error(critical, drive, writing) == DOS_CRITICAL_RETRY;
}

// A diskette formatted by DOS 1.x: no parameter block, the geometry from the
// media descriptor in the first FAT byte and the size of the image.
bool old_geometry(uint8_t media, uint64_t volume_bytes, FatGeometry* geometry) {
    for (const FatOldGeometry& old : FAT_OLD_GEOMETRIES) {
        if (old.media != media || volume_bytes != uint64_t{old.total_sectors} * FAT_MIN_SECTOR_BYTES) continue;
        uint8_t boot[FAT_MIN_SECTOR_BYTES] = {};
        boot[FAT_BOOT_BYTES_PER_SECTOR] = FAT_MIN_SECTOR_BYTES & 0xFF;
        boot[FAT_BOOT_BYTES_PER_SECTOR + 1] = FAT_MIN_SECTOR_BYTES >> 8;
        boot[FAT_BOOT_SECTORS_PER_CLUSTER] = old.sectors_per_cluster;
        boot[FAT_BOOT_RESERVED_SECTORS] = 1;
        boot[FAT_BOOT_FAT_COUNT] = 2;
        boot[FAT_BOOT_ROOT_ENTRIES] = static_cast<uint8_t>(old.root_entries);
        boot[FAT_BOOT_TOTAL_SECTORS_16] = static_cast<uint8_t>(old.total_sectors & 0xFF);
        boot[FAT_BOOT_TOTAL_SECTORS_16 + 1] = static_cast<uint8_t>(old.total_sectors >> 8);
        boot[FAT_BOOT_MEDIA] = media;
        boot[FAT_BOOT_FAT_SECTORS] = static_cast<uint8_t>(old.fat_sectors);
        return fat_parse_boot(boot, sizeof boot, volume_bytes, FAT_MIN_SECTOR_BYTES, geometry);
    }
    return false;
}

}  // namespace

void fat_record_reads(std::vector<FatHostRead>* log) { g_read_log = log; }
void fat_fail_reads(int host_errno, uint64_t from_offset) {
    g_read_errno = host_errno;
    g_read_errno_from = from_offset;
}

void FatVolumeDeleter::operator()(FatVolume* volume) const { delete volume; }

FatVolume::~FatVolume() {
    if (fd >= 0) close(fd);  // the lock goes with it
}

bool fat_parse_boot(const uint8_t* boot, size_t boot_bytes, uint64_t volume_bytes, uint32_t medium_sector_bytes,
                    FatGeometry* geometry) {
    if (boot_bytes < FAT_MIN_SECTOR_BYTES) return false;
    if (std::memcmp(boot + FAT_BOOT_OEM, "EXFAT   ", 8) == 0) return false;
    FatGeometry g;
    g.bytes_per_sector = le16(boot + FAT_BOOT_BYTES_PER_SECTOR);
    g.sectors_per_cluster = boot[FAT_BOOT_SECTORS_PER_CLUSTER];
    g.reserved_sectors = le16(boot + FAT_BOOT_RESERVED_SECTORS);
    g.fat_count = boot[FAT_BOOT_FAT_COUNT];
    g.root_entries = le16(boot + FAT_BOOT_ROOT_ENTRIES);
    g.total_sectors = le16(boot + FAT_BOOT_TOTAL_SECTORS_16);
    if (g.total_sectors == 0) g.total_sectors = le32(boot + FAT_BOOT_TOTAL_SECTORS_32);
    g.media = boot[FAT_BOOT_MEDIA];
    g.fat_sectors = le16(boot + FAT_BOOT_FAT_SECTORS);
    // The sector size is the medium's: DOS reads a diskette or a hard disk in
    // the sectors its driver has (512 bytes through the BIOS), and a boot
    // sector claiming another size cannot describe that medium.
    if (!power_of_two(g.bytes_per_sector) || g.bytes_per_sector < FAT_MIN_SECTOR_BYTES ||
        g.bytes_per_sector > FAT_MAX_SECTOR_BYTES || g.bytes_per_sector != medium_sector_bytes)
        return false;
    if (!power_of_two(g.sectors_per_cluster)) return false;
    g.cluster_bytes = g.bytes_per_sector * g.sectors_per_cluster;
    if (g.cluster_bytes > FAT_MAX_CLUSTER_BYTES) return false;
    // FAT32 has neither a fixed root directory nor a 16-bit FAT size.
    if (g.reserved_sectors == 0 || g.fat_count == 0 || g.root_entries == 0 || g.fat_sectors == 0) return false;
    // FORMAT writes two FAT copies; one is a volume without a mirror.  More
    // is no volume DOS made.
    if (g.fat_count > FAT_MAX_COPIES) return false;
    g.root_sectors = static_cast<uint32_t>((uint64_t{g.root_entries} * FAT_ENTRY_BYTES + g.bytes_per_sector - 1) /
                                           g.bytes_per_sector);
    uint64_t root_start = uint64_t{g.reserved_sectors} + uint64_t{g.fat_count} * g.fat_sectors;
    uint64_t data_start = root_start + g.root_sectors;
    if (data_start >= g.total_sectors) return false;
    uint64_t clusters = (g.total_sectors - data_start) / g.sectors_per_cluster;
    if (clusters == 0 || clusters > FAT16_MAX_CLUSTERS) return false;
    g.root_start = static_cast<uint32_t>(root_start);
    g.data_start = static_cast<uint32_t>(data_start);
    g.cluster_count = static_cast<uint32_t>(clusters);
    g.fat_bits = clusters <= FAT12_MAX_CLUSTERS ? 12 : 16;
    uint64_t fat_bytes =
        g.fat_bits == 12 ? ((clusters + FAT_FIRST_CLUSTER) * 3 + 1) / 2 : (clusters + FAT_FIRST_CLUSTER) * 2;
    if (fat_bytes > uint64_t{g.fat_sectors} * g.bytes_per_sector) return false;
    // The FATs and the root must be in the image; a data area cut short
    // shows as "sector not found" where it is read.
    if (data_start * g.bytes_per_sector > volume_bytes) return false;
    if (boot[FAT_BOOT_EXT_SIGNATURE] == FAT_EXT_SIGNATURE) {
        g.has_serial = true;
        g.serial = le32(boot + FAT_BOOT_SERIAL);
        std::string label(reinterpret_cast<const char*>(boot + FAT_BOOT_LABEL), 11);
        while (!label.empty() && label.back() == ' ') label.pop_back();
        bool printable =
            std::all_of(label.begin(), label.end(), [](char ch) { return static_cast<uint8_t>(ch) >= 0x20; });
        if (label != "NO NAME" && printable) g.boot_label = label;
    }
    *geometry = g;
    return true;
}

int fat_volume_open(int drive, const std::string& path, std::unique_ptr<FatVolume, FatVolumeDeleter>* result) {
    result->reset();
    std::unique_ptr<FatVolume, FatVolumeDeleter> volume(new FatVolume);
    volume->drive = drive;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return DOS_CRIT_NOT_READY;
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) return DOS_CRIT_GENERAL_FAILURE;
    // A block device is opened exclusively: the host refuses while it has it mounted.
    int exclusive = S_ISBLK(info.st_mode) ? O_EXCL : 0;
    // An image file's write permission bits are its diskette's write-protect
    // tab, for every user: root could open it for writing all the same.
    int fd = dosfs_write_protected(info) ? -1 : open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | exclusive);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || dosfs_write_protected(info))) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | exclusive);
        volume->read_only = true;
    }
    if (fd < 0) return errno == EACCES || errno == EPERM ? DOS_CRIT_GENERAL_FAILURE : DOS_CRIT_NOT_READY;
    volume->fd = fd;
    // Another program writing the same diskette would corrupt it.
    if (flock(fd, (volume->read_only ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) return DOS_CRIT_NOT_READY;
    uint64_t size = host_size(fd);
    if (S_ISREG(info.st_mode)) {
        uint8_t signature[16] = {};
        size_t count = static_cast<size_t>(std::min<uint64_t>(size, sizeof signature));
        if (host_read(fd, 0, signature, count) < 0) {
            if (SectorImageFormat format = sector_image_format(signature, count); format != SECTOR_IMAGE_NONE) {
                if (int critical = open_sector_image(*volume, format); critical >= 0) return critical;
                size = volume->image->bytes.size();
            }
        }
    }
    uint32_t sector_bytes = medium_sector_bytes(fd);

    std::vector<uint8_t> sector(FAT_MAX_SECTOR_BYTES);
    size_t head = static_cast<size_t>(std::min<uint64_t>(size, FAT_MAX_SECTOR_BYTES));
    // A drive without a diskette shows as a device of no size.
    if (head < FAT_MIN_SECTOR_BYTES)
        return size == 0 && S_ISBLK(info.st_mode) ? DOS_CRIT_NOT_READY : DOS_CRIT_GENERAL_FAILURE;
    // A boot sector that cannot be read is a diskette DOS cannot use.
    if (int critical = medium_read(*volume, 0, sector.data(), head); critical >= 0)
        return critical == DOS_CRIT_NOT_READY ? critical : DOS_CRIT_GENERAL_FAILURE;
    FatGeometry geometry;
    bool found = fat_parse_boot(sector.data(), head, size, sector_bytes, &geometry);
    if (!found && size >= 2 * FAT_MIN_SECTOR_BYTES) {
        uint8_t media = 0;
        if (medium_read(*volume, FAT_MIN_SECTOR_BYTES, &media, 1) < 0) found = old_geometry(media, size, &geometry);
    }
    if (!found && !volume->image && sector[FAT_BOOT_SIGNATURE] == 0x55 && sector[FAT_BOOT_SIGNATURE + 1] == 0xAA) {
        // A hard-disk image: the first FAT12/FAT16 partition.
        for (int entry = 0; entry < FAT_MBR_ENTRY_COUNT && !found; ++entry) {
            const uint8_t* at = sector.data() + FAT_MBR_PARTITIONS + entry * FAT_MBR_ENTRY_BYTES;
            if (!is_fat_partition(at[FAT_MBR_ENTRY_TYPE])) continue;
            uint64_t start = uint64_t{le32(at + FAT_MBR_ENTRY_START)} * FAT_MIN_SECTOR_BYTES;
            uint64_t length = uint64_t{le32(at + FAT_MBR_ENTRY_SECTORS)} * FAT_MIN_SECTOR_BYTES;
            if (start == 0 || start >= size) continue;
            length = std::min(length, size - start);
            std::vector<uint8_t> part(FAT_MAX_SECTOR_BYTES);
            size_t part_head = static_cast<size_t>(std::min<uint64_t>(length, FAT_MAX_SECTOR_BYTES));
            if (part_head < FAT_MIN_SECTOR_BYTES || host_read(fd, start, part.data(), part_head) >= 0) continue;
            if (fat_parse_boot(part.data(), part_head, length, sector_bytes, &geometry)) {
                volume->base = start;
                sector = part;
                head = part_head;
                found = true;
            }
        }
    }
    if (!found) return DOS_CRIT_GENERAL_FAILURE;
    volume->geo = geometry;
    volume->boot.assign(sector.begin(), sector.begin() + std::min<size_t>(head, geometry.bytes_per_sector));

    const FatGeometry& g = volume->geo;
    volume->fat.resize(size_t{g.fat_sectors} * g.bytes_per_sector);
    if (int critical = medium_read(*volume, uint64_t{g.reserved_sectors} * g.bytes_per_sector, volume->fat.data(),
                                   volume->fat.size());
        critical >= 0)
        return critical == DOS_CRIT_SECTOR_NOT_FOUND ? DOS_CRIT_GENERAL_FAILURE : critical;
    volume->fat_disk = volume->fat;
    volume->fat_dirty.assign(g.fat_sectors, false);
    for (uint32_t cluster = FAT_FIRST_CLUSTER; cluster < g.cluster_count + FAT_FIRST_CLUSTER; ++cluster)
        if (fat_get(*volume, cluster) == 0) ++volume->free_clusters;
    *result = std::move(volume);
    return -1;
}

bool fat_volume_same_medium(const FatVolume& volume) {
    if (volume.image) {
        // Decoded once: the same file, unchanged since, is the same diskette.
        struct stat info {};
        return fstat(volume.fd, &info) == 0 && static_cast<uint64_t>(info.st_size) == volume.image_file_bytes &&
               info.st_mtim.tv_sec == volume.image_changed.tv_sec &&
               info.st_mtim.tv_nsec == volume.image_changed.tv_nsec;
    }
    std::vector<uint8_t> boot(volume.boot.size());
    return host_read(volume.fd, volume.base, boot.data(), boot.size()) < 0 && boot == volume.boot;
}

int fat_read(FatVolume& volume, uint64_t offset, void* bytes, size_t count) {
    uint64_t end = uint64_t{volume.geo.total_sectors} * volume.geo.bytes_per_sector;
    for (;;) {
        int critical = offset > end || count > end - offset ? DOS_CRIT_SECTOR_NOT_FOUND
                                                            : medium_read(volume, offset, bytes, count);
        if (critical < 0) return DOSERR_NONE;
        int error = 0;
        if (!ask(critical, volume.drive, false, &error)) return error;
    }
}

namespace {

bool slot_label_like(const uint8_t* raw) { return (raw[FAT_ENTRY_ATTRIBUTES] & DOS_ATTR_VOLUME) != 0; }

void index_name(FatDirCache& cache, const std::string& name, size_t slot) {
    auto [at, added] = cache.first_slot.emplace(name, slot);
    if (!added && slot < at->second) at->second = slot;
}

// The listing's entry of one slot taken out, or put in from the slot's bytes.
void unlist_slot(FatDirCache& cache, size_t slot) {
    auto at = std::lower_bound(cache.listing.begin(), cache.listing.end(), slot,
                               [](const FatEntry& entry, size_t wanted) { return entry.slot < wanted; });
    if (at == cache.listing.end() || at->slot != slot) return;
    std::string name = at->name;
    cache.listing.erase(at);
    auto indexed = cache.first_slot.find(name);
    if (indexed == cache.first_slot.end() || indexed->second != slot) return;
    cache.first_slot.erase(indexed);
    for (const FatEntry& entry : cache.listing)
        if (entry.name == name) index_name(cache, name, entry.slot);
}

void list_slot(FatDirCache& cache, size_t slot) {
    // With the slots before it that may hold its long name's parts.
    const size_t first = slot > FAT_LFN_MAX_PARTS ? slot - FAT_LFN_MAX_PARTS : 0;
    FatDirectory one;
    one.cluster = cache.dir.cluster;
    one.sector_bytes = cache.dir.sector_bytes;
    one.bytes.assign(cache.dir.bytes.begin() + static_cast<std::ptrdiff_t>(first * FAT_ENTRY_BYTES),
                     cache.dir.bytes.begin() + static_cast<std::ptrdiff_t>((slot + 1) * FAT_ENTRY_BYTES));
    std::vector<FatEntry> entries;
    FatEntry label;
    bool has_label = false;
    fat_list(one, &entries, &label, &has_label);
    if (entries.empty() || entries.back().slot != slot - first) return;
    FatEntry listed = std::move(entries.back());
    listed.slot = slot;
    auto at = std::lower_bound(cache.listing.begin(), cache.listing.end(), slot,
                               [](const FatEntry& entry, size_t wanted) { return entry.slot < wanted; });
    index_name(cache, listed.name, slot);
    cache.listing.insert(at, std::move(listed));
}

// A slot whose bytes changed (old: as they were); false when the cache
// cannot follow and must be read again.
bool follow_slot(FatDirCache& cache, size_t slot, const uint8_t* old) {
    const uint8_t* now = &cache.dir.bytes[slot * FAT_ENTRY_BYTES];
    if (slot > cache.end_slot) return true;  // after the end mark: not listed
    if (slot_label_like(old) || slot_label_like(now)) return false;
    if (slot < cache.end_slot) {
        if (now[0] == FAT_NAME_END) return false;
        unlist_slot(cache, slot);
        list_slot(cache, slot);
        return true;
    }
    // The end mark itself: an entry there moves it on by one, when the slot
    // after it (read) is one.
    if (now[0] == FAT_NAME_END) return true;
    if (slot + 1 >= cache.dir.slot_count() || cache.dir.bytes[(slot + 1) * FAT_ENTRY_BYTES] != FAT_NAME_END)
        return false;
    list_slot(cache, slot);
    cache.end_slot = slot + 1;
    return true;
}

// Brings the kept directories up to date with bytes written at offset.
void follow_write(FatVolume& volume, uint64_t offset, const uint8_t* bytes, size_t count) {
    const uint64_t sector_bytes = volume.geo.bytes_per_sector;
    for (auto it = volume.directories.begin(); it != volume.directories.end();) {
        std::shared_ptr<FatDirCache>& kept = it->second;
        bool followed = true;
        bool copied = false;
        const std::vector<uint64_t>& sectors = kept->dir.sector_offsets;
        for (size_t index = 0; index < sectors.size() && followed; ++index) {
            uint64_t start = sectors[index];
            if (start >= offset + count || start + sector_bytes <= offset) continue;
            if (!copied && kept.use_count() > 1) kept = std::make_shared<FatDirCache>(*kept);  // a snapshot is held
            copied = true;
            FatDirCache& cache = *kept;
            uint64_t from = std::max(start, offset), to = std::min(start + sector_bytes, offset + count);
            size_t at = static_cast<size_t>(index * sector_bytes + (from - start));
            size_t first_slot = at / FAT_ENTRY_BYTES;
            size_t last_slot = (at + static_cast<size_t>(to - from) - 1) / FAT_ENTRY_BYTES;
            std::vector<uint8_t> old(
                cache.dir.bytes.begin() + static_cast<std::ptrdiff_t>(first_slot * FAT_ENTRY_BYTES),
                cache.dir.bytes.begin() + static_cast<std::ptrdiff_t>((last_slot + 1) * FAT_ENTRY_BYTES));
            std::memcpy(&cache.dir.bytes[at], bytes + (from - offset), static_cast<size_t>(to - from));
            for (size_t slot = first_slot; slot <= last_slot && followed; ++slot) {
                const uint8_t* before = &old[(slot - first_slot) * FAT_ENTRY_BYTES];
                if (std::memcmp(before, &cache.dir.bytes[slot * FAT_ENTRY_BYTES], FAT_ENTRY_BYTES) != 0)
                    followed = follow_slot(cache, slot, before);
            }
        }
        it = followed ? std::next(it) : volume.directories.erase(it);
    }
}

}  // namespace

int fat_directory(FatVolume& volume, uint32_t cluster, std::shared_ptr<const FatDirCache>* directory) {
    directory->reset();
    auto kept = volume.directories.find(cluster);
    if (kept != volume.directories.end()) {
        *directory = kept->second;
        return DOSERR_NONE;
    }
    auto cache = std::make_shared<FatDirCache>();
    int error = fat_read_directory(volume, cluster, &cache->dir);
    if (error != DOSERR_NONE) return error;
    fat_list(cache->dir, &cache->listing, &cache->label, &cache->has_label);
    for (size_t slot = 0; slot < cache->dir.slot_count(); ++slot)
        if (cache->dir.bytes[slot * FAT_ENTRY_BYTES] == FAT_NAME_END) {
            cache->end_slot = slot;
            break;
        }
    for (const FatEntry& entry : cache->listing) index_name(*cache, entry.name, entry.slot);
    if (cluster != 0) cache->clusters = fat_chain(volume, cluster, FAT_MAX_DIRECTORY_BYTES / volume.geo.cluster_bytes);
    volume.directories[cluster] = cache;
    *directory = cache;
    return DOSERR_NONE;
}

const FatEntry* fat_directory_lookup(const FatDirCache& directory, const std::string& name) {
    auto indexed = directory.first_slot.find(name);
    if (indexed == directory.first_slot.end()) return nullptr;
    auto at = std::lower_bound(directory.listing.begin(), directory.listing.end(), indexed->second,
                               [](const FatEntry& entry, size_t wanted) { return entry.slot < wanted; });
    return at != directory.listing.end() && at->slot == indexed->second ? &*at : nullptr;
}

int fat_write(FatVolume& volume, uint64_t offset, const void* bytes, size_t count) {
    int injected = 0;
    if (count > 0 && fault_hit(FAULT_MEDIUM_WRITE, &injected)) return injected;
    uint64_t end = uint64_t{volume.geo.total_sectors} * volume.geo.bytes_per_sector;
    for (;;) {
        int critical = volume.read_only ? DOS_CRIT_WRITE_PROTECT
                       : offset > end || count > end - offset
                           ? DOS_CRIT_SECTOR_NOT_FOUND
                           : host_write(volume.fd, volume.base + offset, bytes, count);
        if (critical < 0) {
            if (count > 0 && !volume.directories.empty())
                follow_write(volume, offset, static_cast<const uint8_t*>(bytes), count);
            return DOSERR_NONE;
        }
        int error = 0;
        if (!ask(critical, volume.drive, true, &error)) return error;
        // Retry on a write-protected diskette: it may have been made writable.
        if (volume.read_only && !volume.image) {
            std::string path = dosfs_state().drives[volume.drive].path();
            struct stat info {};
            int fd = stat(path.c_str(), &info) != 0 || dosfs_write_protected(info)
                         ? -1
                         : open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
            if (fd >= 0) {
                close(volume.fd);  // our shared lock goes first, so the exclusive one can be had
                volume.fd = fd;
                volume.read_only = false;
                // Another program reading it meanwhile: no writing without the lock.
                if (flock(fd, LOCK_EX | LOCK_NB) != 0) volume.read_only = true;
            }
        }
    }
}

uint64_t fat_cluster_offset(const FatVolume& volume, uint32_t cluster) {
    const FatGeometry& g = volume.geo;
    return (uint64_t{g.data_start} + uint64_t{cluster - FAT_FIRST_CLUSTER} * g.sectors_per_cluster) *
           g.bytes_per_sector;
}

bool fat_cluster_valid(const FatVolume& volume, uint32_t cluster) {
    return cluster >= FAT_FIRST_CLUSTER && cluster < volume.geo.cluster_count + FAT_FIRST_CLUSTER;
}

namespace {

uint32_t table_get(const FatGeometry& g, const std::vector<uint8_t>& table, uint32_t cluster) {
    if (cluster >= g.cluster_count + FAT_FIRST_CLUSTER) return 0;
    if (g.fat_bits == 12) {
        size_t at = cluster + cluster / 2;
        uint32_t pair = table[at] | table[at + 1] << 8;
        return (cluster & 1) ? pair >> 4 : pair & 0xFFF;
    }
    return le16(&table[size_t{cluster} * 2]);
}

// Stores a value; returns the offset of its first byte in the table.
size_t table_put(const FatGeometry& g, std::vector<uint8_t>& table, uint32_t cluster, uint32_t value) {
    size_t at = 0;
    if (g.fat_bits == 12) {
        at = cluster + cluster / 2;
        value &= 0xFFF;
        if (cluster & 1) {
            table[at] = static_cast<uint8_t>((table[at] & 0x0F) | (value << 4 & 0xF0));
            table[at + 1] = static_cast<uint8_t>(value >> 4);
        } else {
            table[at] = static_cast<uint8_t>(value & 0xFF);
            table[at + 1] = static_cast<uint8_t>((table[at + 1] & 0xF0) | (value >> 8));
        }
    } else {
        at = size_t{cluster} * 2;
        table[at] = static_cast<uint8_t>(value & 0xFF);
        table[at + 1] = static_cast<uint8_t>(value >> 8);
    }
    return at;
}

// The medium's FAT gets a value: the sectors it changes are to be written.
void store(FatVolume& volume, uint32_t cluster, uint32_t value) {
    const FatGeometry& g = volume.geo;
    if (cluster >= g.cluster_count + FAT_FIRST_CLUSTER || table_get(g, volume.fat_disk, cluster) == value) return;
    size_t at = table_put(g, volume.fat_disk, cluster, value);
    volume.fat_dirty[at / g.bytes_per_sector] = true;
    volume.fat_dirty[(at + 1) / g.bytes_per_sector] = true;
}

// Where the changed sectors of the medium's FAT lie, from the first one of
// the first copy to the last one of the last copy; false when none changed.
bool dirty_fat_span(const FatVolume& volume, uint64_t* begin, uint64_t* end) {
    const FatGeometry& g = volume.geo;
    auto dirty = std::find(volume.fat_dirty.begin(), volume.fat_dirty.end(), true);
    if (dirty == volume.fat_dirty.end()) return false;
    uint64_t first = static_cast<uint64_t>(dirty - volume.fat_dirty.begin());
    uint64_t last = static_cast<uint64_t>(volume.fat_dirty.rend() -
                                          std::find(volume.fat_dirty.rbegin(), volume.fat_dirty.rend(), true)) -
                    1;
    *begin = (g.reserved_sectors + first) * g.bytes_per_sector;
    *end = (g.reserved_sectors + uint64_t{g.fat_count - 1} * g.fat_sectors + last + 1) * g.bytes_per_sector;
    return true;
}

// The whole sectors one host write covers to carry the changed FAT sectors
// (with_fat) and the pieces; begin == end when there is nothing to write.
void write_span(const FatVolume& volume, bool with_fat, const std::vector<FatPiece>& pieces, uint64_t* begin,
                uint64_t* end) {
    const uint64_t sector = volume.geo.bytes_per_sector;
    *begin = UINT64_MAX;
    *end = 0;
    uint64_t fat_begin = 0, fat_end = 0;
    if (with_fat && dirty_fat_span(volume, &fat_begin, &fat_end)) {
        *begin = fat_begin;
        *end = fat_end;
    }
    for (const FatPiece& piece : pieces) {
        if (piece.count == 0) continue;
        *begin = std::min(*begin, piece.offset / sector * sector);
        *end = std::max(*end, (piece.offset + piece.count + sector - 1) / sector * sector);
    }
    if (*begin > *end) *begin = *end;
}

// Writes the changed sectors of the medium's FAT to every copy (with_fat)
// and the pieces in one host write: what lies between them is read first
// and written back as it was.  A piece alone is written as it is.
int write_together(FatVolume& volume, bool with_fat, const std::vector<FatPiece>& pieces) {
    const FatGeometry& g = volume.geo;
    uint64_t begin = 0, end = 0;
    write_span(volume, with_fat, pieces, &begin, &end);
    if (begin == end) return DOSERR_NONE;
    bool fat_dirty =
        with_fat && std::find(volume.fat_dirty.begin(), volume.fat_dirty.end(), true) != volume.fat_dirty.end();
    if (!fat_dirty && pieces.size() == 1) return fat_write(volume, pieces[0].offset, pieces[0].bytes, pieces[0].count);
    std::vector<uint8_t> span(static_cast<size_t>(end - begin));
    int error = fat_read(volume, begin, span.data(), span.size());
    if (error != DOSERR_NONE) return error;
    const uint64_t sector = g.bytes_per_sector;
    if (fat_dirty)
        for (uint32_t copy = 0; copy < g.fat_count; ++copy)
            for (uint32_t s = 0; s < g.fat_sectors; ++s)
                if (volume.fat_dirty[s])
                    std::memcpy(
                        &span[(uint64_t{g.reserved_sectors} + uint64_t{copy} * g.fat_sectors + s) * sector - begin],
                        &volume.fat_disk[size_t{s} * sector], sector);
    for (const FatPiece& piece : pieces)
        if (piece.count > 0) std::memcpy(&span[piece.offset - begin], piece.bytes, piece.count);
    if ((error = fat_write(volume, begin, span.data(), span.size())) != DOSERR_NONE) return error;
    if (with_fat) std::fill(volume.fat_dirty.begin(), volume.fat_dirty.end(), false);
    return DOSERR_NONE;
}

bool piece_in_root(const FatVolume& volume, const FatPiece& piece) {
    const FatGeometry& g = volume.geo;
    return piece.offset >= uint64_t{g.root_start} * g.bytes_per_sector &&
           piece.offset + piece.count <= uint64_t{g.data_start} * g.bytes_per_sector;
}

// Whether one host write of that many bytes is cheap enough to carry a
// change whole: on a diskette always (a few MB at most, in the page cache);
// on a larger volume up to FAT_ONE_WRITE_BYTES, so that a sub-directory far
// out on a hard-disk image does not cost a rewrite of all that lies between
// it and the FAT at each file closed.
bool one_write_fits(const FatVolume& volume, uint64_t bytes) {
    uint64_t volume_bytes = uint64_t{volume.geo.total_sectors} * volume.geo.bytes_per_sector;
    return volume_bytes <= FAT_DISKETTE_MAX_BYTES || bytes <= FAT_ONE_WRITE_BYTES;
}

}  // namespace

uint32_t fat_get(const FatVolume& volume, uint32_t cluster) { return table_get(volume.geo, volume.fat, cluster); }

void fat_set(FatVolume& volume, uint32_t cluster, uint32_t value) {
    if (cluster >= volume.geo.cluster_count + FAT_FIRST_CLUSTER) return;
    table_put(volume.geo, volume.fat, cluster, value);
}

bool fat_committed_free(const FatVolume& volume, uint32_t cluster) {
    return table_get(volume.geo, volume.fat_disk, cluster) == 0;
}

int fat_commit(FatVolume& volume, const std::vector<uint32_t>& linked, const std::vector<FatPiece>& pieces,
               const std::vector<uint32_t>& freed) {
    // A kept directory whose chain this changes is read again.
    for (auto it = volume.directories.begin(); it != volume.directories.end();) {
        auto in = [&](const std::vector<uint32_t>& list) {
            return std::any_of(it->second->clusters.begin(), it->second->clusters.end(), [&](uint32_t cluster) {
                return std::find(list.begin(), list.end(), cluster) != list.end();
            });
        };
        it = !it->second->clusters.empty() && (in(linked) || in(freed)) ? volume.directories.erase(it) : std::next(it);
    }
    for (uint32_t cluster : linked) store(volume, cluster, fat_get(volume, cluster));
    std::vector<uint32_t> freeing;
    for (uint32_t cluster : freed)
        if (fat_cluster_valid(volume, cluster) && !fat_committed_free(volume, cluster)) freeing.push_back(cluster);
    auto set_free = [&](bool free) {
        for (uint32_t cluster : freeing) store(volume, cluster, free ? 0 : fat_get(volume, cluster));
    };
    // Freeing goes in the same write only where every piece lies in the root
    // directory: a kill can cut a host write between two pages, and the FAT
    // comes first, so clusters freed with a sub-directory's entry in one
    // write could be free while that entry still names them.
    bool in_root =
        std::all_of(pieces.begin(), pieces.end(), [&](const FatPiece& piece) { return piece_in_root(volume, piece); });
    if (in_root) set_free(true);
    uint64_t begin = 0, end = 0;
    write_span(volume, true, pieces, &begin, &end);
    int error = DOSERR_NONE;
    // One write also only when the pieces follow each other on the medium
    // in their order: what a cut write leaves is then what their order allows.
    bool ascending = std::is_sorted(pieces.begin(), pieces.end(),
                                    [](const FatPiece& a, const FatPiece& b) { return a.offset < b.offset; });
    bool one_write = ascending && one_write_fits(volume, end - begin);
    bool free_after = !freeing.empty() && !(in_root && one_write);
    if (!one_write && in_root) set_free(false);  // never ahead of the entries
    if (one_write) {
        error = write_together(volume, true, pieces);
    } else {
        // Too far apart for one write, or out of order: the chains first,
        // then the pieces in their order; a kill between leaves lost clusters
        // at worst.
        error = write_together(volume, true, {});
        for (size_t at = 0; at < pieces.size() && error == DOSERR_NONE; ++at)
            error = write_together(volume, false, {pieces[at]});
    }
    if (error == DOSERR_NONE && free_after) {
        set_free(true);
        error = write_together(volume, true, {});
    }
    if (error != DOSERR_NONE) {
        set_free(false);  // not freed on the medium: nor in memory
        return error;
    }
    for (uint32_t cluster : freeing) {
        if (fat_get(volume, cluster) == 0) continue;
        fat_set(volume, cluster, 0);
        ++volume.free_clusters;
    }
    return DOSERR_NONE;
}

bool fat_is_end(const FatVolume& volume, uint32_t value) {
    return value >= (volume.geo.fat_bits == 12 ? FAT12_BAD + 1 : FAT16_BAD + 1);
}

uint32_t fat_end_mark(const FatVolume& volume) { return volume.geo.fat_bits == 12 ? FAT12_END : FAT16_END; }

namespace {

std::vector<uint32_t> chain_in(const FatVolume& volume, const std::vector<uint8_t>& table, uint32_t first,
                               size_t limit) {
    std::vector<uint32_t> chain;
    // A chain longer than the volume has clusters loops.
    limit = std::min<size_t>(limit, volume.geo.cluster_count);
    for (uint32_t cluster = first; fat_cluster_valid(volume, cluster) && chain.size() < limit;) {
        chain.push_back(cluster);
        uint32_t next = table_get(volume.geo, table, cluster);
        if (fat_is_end(volume, next) || next == cluster) break;
        cluster = next;
    }
    return chain;
}

}  // namespace

std::vector<uint32_t> fat_chain(const FatVolume& volume, uint32_t first, size_t limit) {
    return chain_in(volume, volume.fat, first, limit);
}

std::vector<uint32_t> fat_committed_chain(const FatVolume& volume, uint32_t first) {
    return chain_in(volume, volume.fat_disk, first, SIZE_MAX);
}

uint32_t fat_allocate(FatVolume& volume) {
    uint32_t count = volume.geo.cluster_count;
    for (uint32_t step = 0; step < count; ++step) {
        uint32_t cluster = FAT_FIRST_CLUSTER + (volume.next_free - FAT_FIRST_CLUSTER + step) % count;
        if (fat_get(volume, cluster) != 0) continue;
        fat_set(volume, cluster, fat_end_mark(volume));
        volume.next_free = cluster + 1 < count + FAT_FIRST_CLUSTER ? cluster + 1 : FAT_FIRST_CLUSTER;
        --volume.free_clusters;
        return cluster;
    }
    return 0;
}

void fat_release(FatVolume& volume, uint32_t cluster) {
    if (!fat_cluster_valid(volume, cluster) || fat_get(volume, cluster) == 0 || !fat_committed_free(volume, cluster))
        return;
    fat_set(volume, cluster, 0);
    ++volume.free_clusters;
}

int fat_read_directory(FatVolume& volume, uint32_t cluster, FatDirectory* directory) {
    *directory = FatDirectory{};
    const FatGeometry& g = volume.geo;
    directory->cluster = cluster;
    directory->sector_bytes = g.bytes_per_sector;
    // The sectors of the directory, as runs (the root is one run).
    std::vector<std::pair<uint64_t, uint32_t>> runs;  // first sector, sector count
    if (cluster == 0) {
        runs.push_back({g.root_start, g.root_sectors});
    } else {
        for (uint32_t each : fat_chain(volume, cluster, FAT_MAX_DIRECTORY_BYTES / g.cluster_bytes))
            runs.push_back(
                {g.data_start + uint64_t{each - FAT_FIRST_CLUSTER} * g.sectors_per_cluster, g.sectors_per_cluster});
        if (runs.empty()) return DOSERR_PATH_NOT_FOUND;
    }
    for (const auto& [first, count] : runs) {
        size_t at = directory->bytes.size();
        directory->bytes.resize(at + size_t{count} * g.bytes_per_sector);
        int error =
            fat_read(volume, first * g.bytes_per_sector, &directory->bytes[at], size_t{count} * g.bytes_per_sector);
        if (error != DOSERR_NONE) return error;
        for (uint32_t s = 0; s < count; ++s) directory->sector_offsets.push_back((first + s) * g.bytes_per_sector);
        for (size_t slot = at; slot < directory->bytes.size(); slot += FAT_ENTRY_BYTES) {
            if (directory->bytes[slot] == FAT_NAME_END) {
                directory->ended = true;
                return DOSERR_NONE;  // nothing after an end mark is read
            }
        }
    }
    return DOSERR_NONE;
}

void fat_list(const FatDirectory& directory, std::vector<FatEntry>* entries, FatEntry* label, bool* has_label) {
    entries->clear();
    *has_label = false;
    LongNameRun run;
    for (size_t slot = 0; slot < directory.slot_count(); ++slot) {
        const uint8_t* raw = &directory.bytes[slot * FAT_ENTRY_BYTES];
        if (raw[0] == FAT_NAME_END) break;
        if (raw[0] == FAT_NAME_DELETED) {
            run.active = false;
            continue;
        }
        uint8_t attributes = raw[FAT_ENTRY_ATTRIBUTES];
        if ((attributes & 0x3F) == FAT_ATTR_LONG_NAME) {
            run.take(raw);
            continue;
        }
        const std::string long_name = run.name_for(raw);
        run.active = false;
        FatEntry entry;
        entry.slot = slot;
        entry.attributes = attributes & 0x3F;
        entry.time = le16(raw + FAT_ENTRY_TIME);
        entry.date = le16(raw + FAT_ENTRY_DATE);
        entry.cluster = le16(raw + FAT_ENTRY_CLUSTER);
        entry.size = le32(raw + FAT_ENTRY_SIZE);
        bool is_label = (attributes & DOS_ATTR_VOLUME) && !(attributes & DOS_ATTR_DIRECTORY);
        std::string base, ext;
        bool valid = true;
        for (size_t i = 0; i < 11; ++i) {
            uint8_t ch = raw[i];
            if (i == 0 && ch == FAT_NAME_E5_STAND_IN) ch = FAT_NAME_DELETED;
            if (ch < 0x20 || ch == 0x7F) valid = false;
            if (!is_label && ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 'a' + 'A');
            (i < 8 ? base : ext).push_back(static_cast<char>(ch));
        }
        if (!valid) continue;  // control bytes: no name DOS could show
        if (is_label) {
            if (!*has_label && directory.cluster == 0) {
                std::string text = base + ext;
                while (!text.empty() && text.back() == ' ') text.pop_back();
                entry.name = text;
                *label = entry;
                *has_label = true;
            }
            continue;
        }
        while (!base.empty() && base.back() == ' ') base.pop_back();
        while (!ext.empty() && ext.back() == ' ') ext.pop_back();
        if (base.empty()) continue;
        entry.name = ext.empty() ? base : base + "." + ext;
        if (entry.name == "." || entry.name == "..") {
            if (directory.cluster == 0 || !(attributes & DOS_ATTR_DIRECTORY)) continue;
        } else if (!is_dos_name(base) || !is_dos_name(ext)) {
            continue;  // "SUB/X" or "A:B": a path, not a name; never offered
        } else if (long_name != entry.name) {
            entry.long_name = long_name;
        }
        if (!(entry.attributes & DOS_ATTR_DIRECTORY)) {
            entries->push_back(entry);
            continue;
        }
        entry.size = 0;
        entries->push_back(entry);
    }
}

bool dosfs_drive_held_elsewhere(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    int mode = LOCK_EX;
    if (fd < 0) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        mode = LOCK_SH;
    }
    if (fd < 0) return false;  // not there or not readable: the first access says so
    bool held = flock(fd, mode | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

std::string platform_image_comment(int drive) {
    if (drive < 0 || drive >= DOS_DRIVES) return "";
    const DosDrive& d = dosfs_state().drives[drive];
    return d.volume && d.volume->image ? d.volume->image->comment : "";
}
