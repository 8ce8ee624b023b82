// FAT12/FAT16 volumes: the parameter block, sector access with critical
// errors, the FAT in memory and directories.  Every number read from the
// medium is checked before it is used: a length, offset or cluster outside
// the volume is an error, never a read outside the image.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fat.h"
#include "platform/internal.h"

namespace {

uint16_t le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t le32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}
bool power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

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
    if (int critical = sector_image_decode(format, file.data(), file.size(), image.get()); critical >= 0) return critical;
    volume.image = std::move(image);
    volume.image_changed = info.st_mtim;
    volume.image_file_bytes = static_cast<uint64_t>(info.st_size);
    volume.read_only = true;
    flock(volume.fd, LOCK_SH | LOCK_NB);
    return -1;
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
        if (old.media != media || volume_bytes != uint64_t {old.total_sectors} * FAT_MIN_SECTOR_BYTES) continue;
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
        return fat_parse_boot(boot, sizeof boot, volume_bytes, geometry);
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

bool fat_parse_boot(const uint8_t* boot, size_t boot_bytes, uint64_t volume_bytes, FatGeometry* geometry) {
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
    if (!power_of_two(g.bytes_per_sector) || g.bytes_per_sector < FAT_MIN_SECTOR_BYTES ||
        g.bytes_per_sector > FAT_MAX_SECTOR_BYTES)
        return false;
    if (!power_of_two(g.sectors_per_cluster)) return false;
    g.cluster_bytes = g.bytes_per_sector * g.sectors_per_cluster;
    if (g.cluster_bytes > FAT_MAX_CLUSTER_BYTES) return false;
    // FAT32 has neither a fixed root directory nor a 16-bit FAT size.
    if (g.reserved_sectors == 0 || g.fat_count == 0 || g.root_entries == 0 || g.fat_sectors == 0) return false;
    g.root_sectors = static_cast<uint32_t>((uint64_t {g.root_entries} * FAT_ENTRY_BYTES + g.bytes_per_sector - 1) /
                                           g.bytes_per_sector);
    uint64_t root_start = uint64_t {g.reserved_sectors} + uint64_t {g.fat_count} * g.fat_sectors;
    uint64_t data_start = root_start + g.root_sectors;
    if (data_start >= g.total_sectors) return false;
    uint64_t clusters = (g.total_sectors - data_start) / g.sectors_per_cluster;
    if (clusters == 0 || clusters > FAT16_MAX_CLUSTERS) return false;
    g.root_start = static_cast<uint32_t>(root_start);
    g.data_start = static_cast<uint32_t>(data_start);
    g.cluster_count = static_cast<uint32_t>(clusters);
    g.fat_bits = clusters <= FAT12_MAX_CLUSTERS ? 12 : 16;
    uint64_t fat_bytes = g.fat_bits == 12 ? ((clusters + FAT_FIRST_CLUSTER) * 3 + 1) / 2
                                          : (clusters + FAT_FIRST_CLUSTER) * 2;
    if (fat_bytes > uint64_t {g.fat_sectors} * g.bytes_per_sector) return false;
    // The FATs and the root must be in the image; a data area cut short
    // shows as "sector not found" where it is read.
    if (data_start * g.bytes_per_sector > volume_bytes) return false;
    if (boot[FAT_BOOT_EXT_SIGNATURE] == FAT_EXT_SIGNATURE) {
        g.has_serial = true;
        g.serial = le32(boot + FAT_BOOT_SERIAL);
        std::string label(reinterpret_cast<const char*>(boot + FAT_BOOT_LABEL), 11);
        while (!label.empty() && label.back() == ' ') label.pop_back();
        bool printable = std::all_of(label.begin(), label.end(), [](char ch) { return static_cast<uint8_t>(ch) >= 0x20; });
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
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | exclusive);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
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

    std::vector<uint8_t> sector(FAT_MAX_SECTOR_BYTES);
    size_t head = static_cast<size_t>(std::min<uint64_t>(size, FAT_MAX_SECTOR_BYTES));
    // A drive without a diskette shows as a device of no size.
    if (head < FAT_MIN_SECTOR_BYTES) return size == 0 && S_ISBLK(info.st_mode) ? DOS_CRIT_NOT_READY : DOS_CRIT_GENERAL_FAILURE;
    // A boot sector that cannot be read is a diskette DOS cannot use.
    if (int critical = medium_read(*volume, 0, sector.data(), head); critical >= 0)
        return critical == DOS_CRIT_NOT_READY ? critical : DOS_CRIT_GENERAL_FAILURE;
    FatGeometry geometry;
    bool found = fat_parse_boot(sector.data(), head, size, &geometry);
    if (!found && size >= 2 * FAT_MIN_SECTOR_BYTES) {
        uint8_t media = 0;
        if (medium_read(*volume, FAT_MIN_SECTOR_BYTES, &media, 1) < 0) found = old_geometry(media, size, &geometry);
    }
    if (!found && !volume->image && sector[FAT_BOOT_SIGNATURE] == 0x55 && sector[FAT_BOOT_SIGNATURE + 1] == 0xAA) {
        // A hard-disk image: the first FAT12/FAT16 partition.
        for (int entry = 0; entry < FAT_MBR_ENTRY_COUNT && !found; ++entry) {
            const uint8_t* at = sector.data() + FAT_MBR_PARTITIONS + entry * FAT_MBR_ENTRY_BYTES;
            if (!is_fat_partition(at[FAT_MBR_ENTRY_TYPE])) continue;
            uint64_t start = uint64_t {le32(at + FAT_MBR_ENTRY_START)} * FAT_MIN_SECTOR_BYTES;
            uint64_t length = uint64_t {le32(at + FAT_MBR_ENTRY_SECTORS)} * FAT_MIN_SECTOR_BYTES;
            if (start == 0 || start >= size) continue;
            length = std::min(length, size - start);
            std::vector<uint8_t> part(FAT_MAX_SECTOR_BYTES);
            size_t part_head = static_cast<size_t>(std::min<uint64_t>(length, FAT_MAX_SECTOR_BYTES));
            if (part_head < FAT_MIN_SECTOR_BYTES || host_read(fd, start, part.data(), part_head) >= 0) continue;
            if (fat_parse_boot(part.data(), part_head, length, &geometry)) {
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
    volume->fat.resize(size_t {g.fat_sectors} * g.bytes_per_sector);
    if (int critical = medium_read(*volume, uint64_t {g.reserved_sectors} * g.bytes_per_sector, volume->fat.data(),
                                   volume->fat.size());
        critical >= 0)
        return critical == DOS_CRIT_SECTOR_NOT_FOUND ? DOS_CRIT_GENERAL_FAILURE : critical;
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
               info.st_mtim.tv_sec == volume.image_changed.tv_sec && info.st_mtim.tv_nsec == volume.image_changed.tv_nsec;
    }
    std::vector<uint8_t> boot(volume.boot.size());
    return host_read(volume.fd, volume.base, boot.data(), boot.size()) < 0 && boot == volume.boot;
}

int fat_read(FatVolume& volume, uint64_t offset, void* bytes, size_t count) {
    uint64_t end = uint64_t {volume.geo.total_sectors} * volume.geo.bytes_per_sector;
    for (;;) {
        int critical = offset > end || count > end - offset
                           ? DOS_CRIT_SECTOR_NOT_FOUND
                           : medium_read(volume, offset, bytes, count);
        if (critical < 0) return DOSERR_NONE;
        int error = 0;
        if (!ask(critical, volume.drive, false, &error)) return error;
    }
}

int fat_write(FatVolume& volume, uint64_t offset, const void* bytes, size_t count) {
    uint64_t end = uint64_t {volume.geo.total_sectors} * volume.geo.bytes_per_sector;
    for (;;) {
        int critical = volume.read_only                     ? DOS_CRIT_WRITE_PROTECT
                       : offset > end || count > end - offset ? DOS_CRIT_SECTOR_NOT_FOUND
                                                              : host_write(volume.fd, volume.base + offset, bytes, count);
        if (critical < 0) return DOSERR_NONE;
        int error = 0;
        if (!ask(critical, volume.drive, true, &error)) return error;
        // Retry on a write-protected diskette: it may have been made writable.
        if (volume.read_only && !volume.image) {
            std::string path = dosfs_state().drives[volume.drive].path();
            int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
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
    return (uint64_t {g.data_start} + uint64_t {cluster - FAT_FIRST_CLUSTER} * g.sectors_per_cluster) *
           g.bytes_per_sector;
}

bool fat_cluster_valid(const FatVolume& volume, uint32_t cluster) {
    return cluster >= FAT_FIRST_CLUSTER && cluster < volume.geo.cluster_count + FAT_FIRST_CLUSTER;
}

uint32_t fat_get(const FatVolume& volume, uint32_t cluster) {
    if (cluster >= volume.geo.cluster_count + FAT_FIRST_CLUSTER) return 0;
    if (volume.geo.fat_bits == 12) {
        size_t at = cluster + cluster / 2;
        uint32_t pair = volume.fat[at] | volume.fat[at + 1] << 8;
        return (cluster & 1) ? pair >> 4 : pair & 0xFFF;
    }
    return le16(&volume.fat[size_t {cluster} * 2]);
}

void fat_set(FatVolume& volume, uint32_t cluster, uint32_t value) {
    if (cluster >= volume.geo.cluster_count + FAT_FIRST_CLUSTER) return;
    size_t at = 0;
    if (volume.geo.fat_bits == 12) {
        at = cluster + cluster / 2;
        value &= 0xFFF;
        if (cluster & 1) {
            volume.fat[at] = static_cast<uint8_t>((volume.fat[at] & 0x0F) | (value << 4 & 0xF0));
            volume.fat[at + 1] = static_cast<uint8_t>(value >> 4);
        } else {
            volume.fat[at] = static_cast<uint8_t>(value & 0xFF);
            volume.fat[at + 1] = static_cast<uint8_t>((volume.fat[at + 1] & 0xF0) | (value >> 8));
        }
    } else {
        at = size_t {cluster} * 2;
        volume.fat[at] = static_cast<uint8_t>(value & 0xFF);
        volume.fat[at + 1] = static_cast<uint8_t>(value >> 8);
    }
    volume.fat_dirty[at / volume.geo.bytes_per_sector] = true;
    volume.fat_dirty[(at + 1) / volume.geo.bytes_per_sector] = true;
}

bool fat_is_end(const FatVolume& volume, uint32_t value) {
    return value >= (volume.geo.fat_bits == 12 ? FAT12_BAD + 1 : FAT16_BAD + 1);
}

uint32_t fat_end_mark(const FatVolume& volume) { return volume.geo.fat_bits == 12 ? FAT12_END : FAT16_END; }

int fat_flush(FatVolume& volume) {
    const FatGeometry& g = volume.geo;
    // Runs of changed sectors, written to the first copy and then to the
    // others, so that the copies differ only for the moment between.
    for (uint32_t first = 0; first < g.fat_sectors;) {
        if (!volume.fat_dirty[first]) {
            ++first;
            continue;
        }
        uint32_t stop = first;
        while (stop < g.fat_sectors && volume.fat_dirty[stop]) ++stop;
        for (uint32_t copy = 0; copy < g.fat_count; ++copy) {
            uint64_t offset = (uint64_t {g.reserved_sectors} + uint64_t {copy} * g.fat_sectors + first) * g.bytes_per_sector;
            int error = fat_write(volume, offset, &volume.fat[size_t {first} * g.bytes_per_sector],
                                  size_t {stop - first} * g.bytes_per_sector);
            if (error != DOSERR_NONE) return error;
        }
        std::fill(volume.fat_dirty.begin() + first, volume.fat_dirty.begin() + stop, false);
        first = stop;
    }
    return DOSERR_NONE;
}

std::vector<uint32_t> fat_chain(const FatVolume& volume, uint32_t first, size_t limit) {
    std::vector<uint32_t> chain;
    // A chain longer than the volume has clusters loops.
    limit = std::min<size_t>(limit, volume.geo.cluster_count);
    for (uint32_t cluster = first; fat_cluster_valid(volume, cluster) && chain.size() < limit;) {
        chain.push_back(cluster);
        uint32_t next = fat_get(volume, cluster);
        if (fat_is_end(volume, next) || next == cluster) break;
        cluster = next;
    }
    return chain;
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

void fat_free_chain(FatVolume& volume, uint32_t first) {
    for (uint32_t cluster : fat_chain(volume, first, SIZE_MAX)) {
        if (fat_get(volume, cluster) == 0) break;  // already free: a chain running into free space
        fat_set(volume, cluster, 0);
        ++volume.free_clusters;
    }
}

int fat_read_directory(FatVolume& volume, uint32_t cluster, FatDirectory* directory) {
    *directory = FatDirectory {};
    const FatGeometry& g = volume.geo;
    directory->cluster = cluster;
    directory->sector_bytes = g.bytes_per_sector;
    // The sectors of the directory, as runs (the root is one run).
    std::vector<std::pair<uint64_t, uint32_t>> runs;  // first sector, sector count
    if (cluster == 0) {
        runs.push_back({g.root_start, g.root_sectors});
    } else {
        for (uint32_t each : fat_chain(volume, cluster, FAT_MAX_DIRECTORY_BYTES / g.cluster_bytes))
            runs.push_back({g.data_start + uint64_t {each - FAT_FIRST_CLUSTER} * g.sectors_per_cluster,
                            g.sectors_per_cluster});
        if (runs.empty()) return DOSERR_PATH_NOT_FOUND;
    }
    for (const auto& [first, count] : runs) {
        size_t at = directory->bytes.size();
        directory->bytes.resize(at + size_t {count} * g.bytes_per_sector);
        int error = fat_read(volume, first * g.bytes_per_sector, &directory->bytes[at], size_t {count} * g.bytes_per_sector);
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
    for (size_t slot = 0; slot < directory.slot_count(); ++slot) {
        const uint8_t* raw = &directory.bytes[slot * FAT_ENTRY_BYTES];
        if (raw[0] == FAT_NAME_END) break;
        if (raw[0] == FAT_NAME_DELETED) continue;
        uint8_t attributes = raw[FAT_ENTRY_ATTRIBUTES];
        if ((attributes & 0x3F) == FAT_ATTR_LONG_NAME) continue;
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
        } else if (base.find('.') != std::string::npos) {
            continue;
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
