// DOS services on image and device drives (FAT12/FAT16).
//
// Order of writing, so that a program killed at any point leaves either the
// volume as it was or the change made, and never an entry without its chain:
// - a file's new data goes into clusters that are free on the medium, taken
//   in memory only; its chain and its directory entry reach the medium
//   together when it is closed (fat_commit), and the clusters it no longer
//   uses (an overwritten or cut file's) are freed in that same step.  Until
//   then the medium holds the file as it was, and a new file's slot holds a
//   deleted entry (reserved, so that nothing else takes it);
// - a new folder's cluster is written first, then its chain and entry;
// - a folder grown by a cluster: the cluster zeroed first, then the FAT
//   joins it to the folder's chain;
// - a deleted file or folder loses its entry and its chain in one step.
// fat_commit makes each step one host write, from the FAT to the entry (a
// diskette's sub-directories included); only on a larger volume, where the
// entry lies far from the FAT, the FAT goes first and the entry after it
// (freed clusters after the entry), so that the moment between leaves at
// worst lost clusters.
//
// Media change: every service that names a path checks the boot sector of
// the diskette in the drive against the one mounted (fat_drive_ready); a
// different diskette moves the drive's generation on, and a handle opened on
// the old one fails with DOSERR_INVALID_HANDLE instead of touching the new.
#include <algorithm>
#include <cstring>

#include <sys/stat.h>

#include "platform/fat/fat.h"
#include "platform/host/internal.h"

namespace {

std::vector<std::weak_ptr<FatNode>> g_nodes;

struct FatTarget {
    int drive = 0;
    FatVolume* volume = nullptr;
    std::vector<std::string> dos_dirs;
    std::shared_ptr<const FatDirCache> folder;  // the last folder as read
    std::vector<FatEntry> unwritten;            // its files made and not closed yet
    std::string name;
    DosfsNameKind name_kind = DOSFS_NAME_OK;
    const FatEntry* entry = nullptr;
    const FatDirectory& dir() const { return folder->dir; }
    uint64_t entry_offset() const { return dir().slot_offset(entry->slot); }
    // What DOS sees in the folder, in the order of its slots.
    std::vector<FatEntry> listing() const {
        std::vector<FatEntry> all = folder->listing;
        if (!unwritten.empty()) {
            all.insert(all.end(), unwritten.begin(), unwritten.end());
            std::sort(all.begin(), all.end(), [](const FatEntry& a, const FatEntry& b) { return a.slot < b.slot; });
        }
        return all;
    }
};

void put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8 & 0xFF);
}
void put32(uint8_t* at, uint32_t value) {
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
}

void now_words(uint16_t* date, uint16_t* time) {
    std::tm local{};
    platform_local_time(&local, nullptr);
    *date = dos_pack_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    *time = dos_pack_time(local.tm_hour, local.tm_min, local.tm_sec);
}

// A DOS name ("NAME.EXT") as the 11 blank-padded bytes of an entry.
void raw_name(const std::string& name, uint8_t* raw) {
    std::memset(raw, ' ', 11);
    size_t dot = name == "." || name == ".." ? std::string::npos : name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string{} : name.substr(dot + 1);
    std::memcpy(raw, base.data(), std::min<size_t>(base.size(), 8));
    std::memcpy(raw + 8, ext.data(), std::min<size_t>(ext.size(), 3));
    if (raw[0] == FAT_NAME_DELETED) raw[0] = FAT_NAME_E5_STAND_IN;
}

void make_entry(uint8_t* raw, const std::string& name, uint8_t attributes, uint32_t cluster, uint32_t size) {
    std::memset(raw, 0, FAT_ENTRY_BYTES);
    raw_name(name, raw);
    raw[FAT_ENTRY_ATTRIBUTES] = attributes;
    uint16_t date = 0, time = 0;
    now_words(&date, &time);
    put16(raw + FAT_ENTRY_TIME, time);
    put16(raw + FAT_ENTRY_DATE, date);
    put16(raw + FAT_ENTRY_CLUSTER, cluster);
    put32(raw + FAT_ENTRY_SIZE, size);
}

const FatEntry* lookup(const FatTarget& target, const std::string& name) {
    const FatEntry* found = fat_directory_lookup(*target.folder, name);
    for (const FatEntry& entry : target.unwritten)
        if (entry.name == name && (!found || entry.slot < found->slot)) found = &entry;
    return found;
}

std::vector<std::shared_ptr<FatNode>> unwritten_nodes(int drive);
size_t slot_at(const FatDirectory& dir, uint64_t offset);

// A folder's entries as this program sees them: files made and not closed
// yet are there (with what they hold so far), as DOS shows them.
int read_listing(FatVolume& volume, uint32_t cluster, FatTarget* target) {
    target->unwritten.clear();
    int error = fat_directory(volume, cluster, &target->folder);
    if (error != DOSERR_NONE) return error;
    for (const std::shared_ptr<FatNode>& node : unwritten_nodes(volume.drive)) {
        size_t slot = slot_at(target->dir(), node->entry_offset);
        if (slot == SIZE_MAX) continue;
        FatEntry entry;
        entry.slot = slot;
        entry.name = node->name;
        entry.attributes = node->attributes;
        entry.date = node->date;
        entry.time = node->time;
        entry.cluster = node->first_cluster;
        entry.size = node->size;
        target->unwritten.push_back(entry);
    }
    return DOSERR_NONE;
}

// Resolves a DOS path on a FAT drive: the drive checked, every folder an
// existing sub-directory, the last folder's entries read.
int resolve(const char* path, DosfsPathMode mode, bool writing, FatTarget* target) {
    *target = FatTarget{};
    DosfsPath parsed;
    int error = dosfs_parse_path(path, mode, &parsed);
    if (error != DOSERR_NONE) return error;
    target->drive = parsed.drive;
    if ((error = fat_drive_ready(parsed.drive, writing, &target->volume)) != DOSERR_NONE) return error;
    uint32_t cluster = 0;
    for (const std::string& dir : parsed.dos_dirs) {
        if ((error = read_listing(*target->volume, cluster, target)) != DOSERR_NONE) return error;
        const FatEntry* entry = lookup(*target, dir);
        if (!entry || !(entry->attributes & DOS_ATTR_DIRECTORY) || !fat_cluster_valid(*target->volume, entry->cluster))
            return DOSERR_PATH_NOT_FOUND;
        cluster = entry->cluster;
    }
    if ((error = read_listing(*target->volume, cluster, target)) != DOSERR_NONE) return error;
    target->dos_dirs = std::move(parsed.dos_dirs);
    target->name = std::move(parsed.name);
    target->name_kind = parsed.name_kind;
    if (target->name_kind == DOSFS_NAME_OK && !target->name.empty()) target->entry = lookup(*target, target->name);
    return DOSERR_NONE;
}

std::shared_ptr<FatNode> find_node(int drive, uint64_t entry_offset) {
    uint32_t generation = dosfs_state().drives[drive].medium.generation;
    std::shared_ptr<FatNode> found;
    std::erase_if(g_nodes, [&](const std::weak_ptr<FatNode>& weak) {
        std::shared_ptr<FatNode> node = weak.lock();
        if (!node) return true;
        if (node->drive == drive && node->generation == generation && node->entry_offset == entry_offset && !node->gone)
            found = node;
        return false;
    });
    return found;
}

bool is_open(const FatTarget& target) {
    return target.entry && find_node(target.drive, target.entry_offset()) != nullptr;
}

std::shared_ptr<FatNode> new_node(int drive, uint64_t entry_offset, const FatEntry& entry, uint32_t first_cluster,
                                  uint32_t size) {
    auto node = std::make_shared<FatNode>();
    node->drive = drive;
    node->generation = dosfs_state().drives[drive].medium.generation;
    node->entry_offset = entry_offset;
    node->first_cluster = first_cluster;
    node->committed_first = first_cluster;
    node->size = size;
    node->date = entry.date;
    node->time = entry.time;
    node->name = entry.name;
    // Files closed leave their weak pointers behind: dropped here, so that
    // the list holds the open files only and a copy of many files does not
    // walk all those made before at each step.
    std::erase_if(g_nodes, [](const std::weak_ptr<FatNode>& weak) { return weak.expired(); });
    g_nodes.push_back(node);
    return node;
}

std::unique_ptr<FatFile> open_node(const FatTarget& target, uint32_t first_cluster, uint32_t size) {
    std::shared_ptr<FatNode> node = find_node(target.drive, target.entry_offset());
    if (!node) node = new_node(target.drive, target.entry_offset(), *target.entry, first_cluster, size);
    auto file = std::make_unique<FatFile>();
    file->node = node;
    return file;
}

// The open files of a drive's diskette whose entries are not on the medium
// yet (their slots hold deleted entries).
std::vector<std::shared_ptr<FatNode>> unwritten_nodes(int drive) {
    std::vector<std::shared_ptr<FatNode>> found;
    uint32_t generation = dosfs_state().drives[drive].medium.generation;
    for (const std::weak_ptr<FatNode>& weak : g_nodes) {
        std::shared_ptr<FatNode> node = weak.lock();
        if (node && node->entry_new && !node->gone && node->drive == drive && node->generation == generation)
            found.push_back(node);
    }
    return found;
}

// The slot of a directory at that offset in the host file (SIZE_MAX: not in it).
size_t slot_at(const FatDirectory& dir, uint64_t offset) {
    for (size_t sector = 0; sector < dir.sector_offsets.size(); ++sector) {
        uint64_t start = dir.sector_offsets[sector];
        if (offset < start || offset >= start + dir.sector_bytes) continue;
        size_t slot = (sector * dir.sector_bytes + static_cast<size_t>(offset - start)) / FAT_ENTRY_BYTES;
        return slot < dir.slot_count() ? slot : SIZE_MAX;
    }
    return SIZE_MAX;
}

// A free slot of the target's folder for a new entry, the folder grown by a
// cluster when it is full (the root cannot grow).
int free_slot(FatTarget& target, uint64_t* offset) {
    const FatDirectory& dir = target.dir();
    std::vector<bool> reserved(dir.slot_count(), false);
    for (const std::shared_ptr<FatNode>& node : unwritten_nodes(target.drive))
        if (size_t slot = slot_at(dir, node->entry_offset); slot != SIZE_MAX) reserved[slot] = true;
    for (size_t slot = 0; slot < dir.slot_count(); ++slot) {
        uint8_t first = dir.bytes[slot * FAT_ENTRY_BYTES];
        if ((first != FAT_NAME_DELETED && first != FAT_NAME_END) || reserved[slot]) continue;
        if (first == FAT_NAME_END && slot + 1 < dir.slot_count() &&
            dir.bytes[(slot + 1) * FAT_ENTRY_BYTES] != FAT_NAME_END) {
            // What follows an end mark is free space: keep it ending there.
            uint8_t end = FAT_NAME_END;
            int error = fat_write(*target.volume, dir.slot_offset(slot + 1), &end, 1);
            if (error != DOSERR_NONE) return error;
        }
        *offset = dir.slot_offset(slot);
        return DOSERR_NONE;
    }
    FatVolume& volume = *target.volume;
    if (dir.cluster == 0 || dir.bytes.size() + volume.geo.cluster_bytes > FAT_MAX_DIRECTORY_BYTES)
        return DOSERR_ACCESS_DENIED;
    std::vector<uint32_t> chain = fat_chain(volume, dir.cluster, SIZE_MAX);
    uint32_t cluster = fat_allocate(volume);
    if (cluster == 0) return DOSERR_ACCESS_DENIED;
    // The cluster zeroed (its first slot an end mark) before the FAT joins it.
    std::vector<uint8_t> zeros(volume.geo.cluster_bytes, 0);
    int error = fat_write(volume, fat_cluster_offset(volume, cluster), zeros.data(), zeros.size());
    if (error == DOSERR_NONE) {
        fat_set(volume, chain.back(), cluster);
        if ((error = fat_commit(volume, {chain.back(), cluster}, {}, {})) != DOSERR_NONE)
            fat_set(volume, chain.back(), fat_end_mark(volume));
    }
    if (error != DOSERR_NONE) {
        fat_release(volume, cluster);
        return error;
    }
    *offset = fat_cluster_offset(volume, cluster);
    return DOSERR_NONE;
}

int write_entry_byte(FatTarget& target, size_t field, uint8_t value) {
    return fat_write(*target.volume, target.entry_offset() + field, &value, 1);
}

// Reads a node's directory entry again after another program had the
// diskette: the handle goes on with the file the entry names now (its chain,
// size and time as stored), or fails when the entry holds another file.
int recheck_node(FatVolume& volume, FatNode& node) {
    if (node.entry_new) {
        node.gone = true;  // never written: the file is not on the diskette
        return DOSERR_INVALID_HANDLE;
    }
    FatDirectory one;
    one.cluster = UINT32_MAX;  // not the root: no label taken from it
    one.sector_bytes = volume.geo.bytes_per_sector;
    one.bytes.resize(FAT_ENTRY_BYTES);
    int error = fat_read(volume, node.entry_offset, one.bytes.data(), one.bytes.size());
    if (error != DOSERR_NONE) return error;
    std::vector<FatEntry> entries;
    FatEntry label;
    bool has_label = false;
    fat_list(one, &entries, &label, &has_label);
    if (entries.empty() || entries[0].name != node.name || (entries[0].attributes & DOS_ATTR_DIRECTORY)) {
        node.gone = true;
        return DOSERR_INVALID_HANDLE;
    }
    node.first_cluster = fat_cluster_valid(volume, entries[0].cluster) ? entries[0].cluster : 0;
    node.committed_first = node.first_cluster;
    node.attributes_set = false;
    node.size = entries[0].size;
    node.date = entries[0].date;
    node.time = entries[0].time;
    node.entry_dirty = false;
    node.recheck = false;
    ++node.epoch;
    return DOSERR_NONE;
}

// Checks a handle before use: its diskette still in the drive.
int check_file(FatFile& file, bool writing, FatVolume** volume) {
    FatNode& node = *file.node;
    DosDrive& drive = dosfs_state().drives[node.drive];
    if (drive.medium.generation != node.generation || node.gone) return DOSERR_INVALID_HANDLE;
    int error = DOSERR_NONE;
    if (drive.volume && !drive.medium.changed && drive.kind == DRIVE_IMAGE) {
        *volume = drive.volume.get();
    } else {
        // A device's diskette can be changed by hand at any time.
        if ((error = fat_drive_ready(node.drive, writing, volume)) != DOSERR_NONE) return error;
        if (drive.medium.generation != node.generation) return DOSERR_INVALID_HANDLE;
    }
    if (node.recheck && (error = recheck_node(**volume, node)) != DOSERR_NONE) return error;
    if (file.cached_epoch != node.epoch) {
        file.cached_epoch = node.epoch;
        file.cached_index = UINT32_MAX;
    }
    return DOSERR_NONE;
}

// The cluster holding cluster number index of the file (0 past its chain).
uint32_t cluster_at(const FatVolume& volume, FatFile& file, uint32_t index) {
    uint32_t cluster = file.node->first_cluster;
    uint32_t at = 0;
    if (file.cached_index != UINT32_MAX && file.cached_index <= index) {
        cluster = file.cached_cluster;
        at = file.cached_index;
    }
    // Never more steps than the volume has clusters: a looping chain ends.
    for (uint32_t steps = 0; at < index && steps <= volume.geo.cluster_count; ++at, ++steps) {
        if (!fat_cluster_valid(volume, cluster)) return 0;
        uint32_t next = fat_get(volume, cluster);
        if (fat_is_end(volume, next)) return 0;
        cluster = next;
    }
    if (at != index || !fat_cluster_valid(volume, cluster)) return 0;
    file.cached_index = index;
    file.cached_cluster = cluster;
    return cluster;
}

// Brings a file onto the medium: its chain as memory holds it, its entry
// (cluster, size, time; name and attributes too when it was made), and the
// clusters its entry named before and it no longer uses freed.
int commit_node(FatVolume& volume, FatNode& node) {
    uint8_t raw[FAT_ENTRY_BYTES] = {};
    if (node.entry_new) {
        raw_name(node.name, raw);
    } else if (int error = fat_read(volume, node.entry_offset, raw, sizeof raw); error != DOSERR_NONE) {
        return error;
    }
    raw[FAT_ENTRY_ATTRIBUTES] = node.attributes_set ? node.attributes : raw[FAT_ENTRY_ATTRIBUTES] | DOS_ATTR_ARCHIVE;
    put16(raw + FAT_ENTRY_TIME, node.time);
    put16(raw + FAT_ENTRY_DATE, node.date);
    put16(raw + FAT_ENTRY_CLUSTER, node.first_cluster);
    put32(raw + FAT_ENTRY_SIZE, node.size);
    std::vector<uint32_t> now = fat_chain(volume, node.first_cluster, SIZE_MAX);
    std::vector<uint32_t> before = fat_committed_chain(volume, node.committed_first);
    std::vector<uint32_t> kept = now;
    std::sort(kept.begin(), kept.end());
    std::erase_if(before, [&](uint32_t cluster) { return std::binary_search(kept.begin(), kept.end(), cluster); });
    FatPiece piece{node.entry_offset, raw, sizeof raw};
    int error = fat_commit(volume, now, {piece}, before);
    if (error != DOSERR_NONE) return error;
    node.committed_first = node.first_cluster;
    node.entry_new = false;
    node.attributes_set = false;
    node.entry_dirty = false;
    return DOSERR_NONE;
}

// Makes the chain of a file hold clusters clusters (allocating in memory);
// returns how many it holds, fewer when the disk is full.  *added gets the
// clusters taken, so that a failed write can give them back.
uint32_t grow_chain(FatVolume& volume, FatFile& file, uint32_t clusters, std::vector<uint32_t>* added) {
    FatNode& node = *file.node;
    uint32_t have = 0;
    uint32_t last = 0;
    if (node.first_cluster != 0) {
        std::vector<uint32_t> chain = fat_chain(volume, node.first_cluster, clusters);
        have = static_cast<uint32_t>(chain.size());
        last = chain.empty() ? 0 : chain.back();
        if (have >= clusters) return have;
        if (chain.empty()) return 0;
        if (!fat_is_end(volume, fat_get(volume, last))) return have;  // a broken chain is not extended
    }
    while (have < clusters) {
        uint32_t cluster = fat_allocate(volume);
        if (cluster == 0) break;
        added->push_back(cluster);
        if (last == 0) node.first_cluster = cluster;
        else fat_set(volume, last, cluster);
        last = cluster;
        ++have;
    }
    return have;
}

void give_back(FatVolume& volume, FatFile& file, const std::vector<uint32_t>& added, uint32_t old_first) {
    if (added.empty()) return;
    for (uint32_t cluster : added) fat_release(volume, cluster);
    file.node->first_cluster = old_first;
    if (old_first != 0) {
        std::vector<uint32_t> chain = fat_chain(volume, old_first, SIZE_MAX);
        if (!chain.empty()) fat_set(volume, chain.back(), fat_end_mark(volume));
    }
    file.cached_index = UINT32_MAX;
}

// Writes bytes (nullptr: zeros) into the file's clusters from position on;
// the chain already covers them.
int put_bytes(FatVolume& volume, FatFile& file, uint64_t position, const uint8_t* bytes, size_t count, size_t* done) {
    const uint32_t cluster_bytes = volume.geo.cluster_bytes;
    std::vector<uint8_t> zeros(bytes ? 0 : std::min<size_t>(count, cluster_bytes), 0);
    while (*done < count) {
        uint64_t at = position + *done;
        uint32_t cluster = cluster_at(volume, file, static_cast<uint32_t>(at / cluster_bytes));
        if (cluster == 0) return DOSERR_NONE;
        size_t within = static_cast<size_t>(at % cluster_bytes);
        size_t piece = std::min<size_t>(count - *done, cluster_bytes - within);
        int error = fat_write(volume, fat_cluster_offset(volume, cluster) + within,
                              bytes ? bytes + *done : zeros.data(), piece);
        if (error != DOSERR_NONE) return error;
        *done += piece;
    }
    return DOSERR_NONE;
}

uint32_t clusters_for(const FatVolume& volume, uint64_t bytes) {
    return static_cast<uint32_t>((bytes + volume.geo.cluster_bytes - 1) / volume.geo.cluster_bytes);
}

// Cuts the file to size.  Clusters cut that only memory had taken are free
// at once; those on the medium are freed with the entry's new size.
int truncate_to(FatVolume& volume, FatFile& file, uint32_t size) {
    FatNode& node = *file.node;
    uint32_t keep = clusters_for(volume, size);
    uint32_t cut_from = 0;
    if (keep == 0) {
        cut_from = node.first_cluster;
        node.first_cluster = 0;
    } else if (uint32_t last = cluster_at(volume, file, keep - 1); last != 0) {
        uint32_t next = fat_get(volume, last);
        if (fat_cluster_valid(volume, next)) {
            cut_from = next;
            fat_set(volume, last, fat_end_mark(volume));
        }
    }
    for (uint32_t cluster : fat_chain(volume, cut_from, SIZE_MAX)) fat_release(volume, cluster);
    node.size = size;
    ++node.epoch;
    file.cached_index = UINT32_MAX;
    node.entry_dirty = true;
    return commit_node(volume, node);
}

// Removes an entry: marked deleted, then its clusters freed.
int remove_entry(FatTarget& target) {
    uint8_t deleted = FAT_NAME_DELETED;
    FatPiece piece{target.entry_offset() + FAT_ENTRY_NAME, &deleted, 1};
    std::vector<uint32_t> chain;
    if (fat_cluster_valid(*target.volume, target.entry->cluster))
        chain = fat_chain(*target.volume, target.entry->cluster, SIZE_MAX);
    // Let go of the folder as read, so that the write changes it in place.
    target.entry = nullptr;
    target.folder.reset();
    return fat_commit(*target.volume, {}, {piece}, chain);
}

bool is_current_directory_or_above(const FatTarget& target) {
    std::vector<std::string> dirs = target.dos_dirs;
    dirs.push_back(target.name);
    const std::vector<std::string>& cwd = dosfs_state().cwd[target.drive];
    return cwd.size() >= dirs.size() && std::equal(dirs.begin(), dirs.end(), cwd.begin());
}

}  // namespace

int fat_drive_ready(int drive, bool writing, FatVolume** volume) {
    DosDrive& d = dosfs_state().drives[drive];
    for (;;) {
        int critical = -1;
        if (d.medium.removed || d.path().empty()) {
            d.volume.reset();
            critical = DOS_CRIT_NOT_READY;
        } else if (d.volume && (d.medium.changed || !fat_volume_same_medium(*d.volume))) {
            d.volume.reset();
        }
        if (critical < 0 && !d.volume) {
            critical = fat_volume_open(drive, d.path(), &d.volume);
            if (critical < 0) {
                if (d.volume->boot != d.boot_seen) {
                    // Another diskette: nothing of the old one holds.
                    ++d.medium.generation;
                    d.boot_seen = d.volume->boot;
                    d.medium.serial = d.volume->geo.serial;
                } else {
                    // The same one read afresh: what open files had only in
                    // memory is gone, they go on from their entries.
                    for (const std::weak_ptr<FatNode>& weak : g_nodes)
                        if (std::shared_ptr<FatNode> node = weak.lock(); node && node->drive == drive)
                            node->recheck = true;
                }
                d.medium.changed = false;
            }
        }
        if (critical < 0) {
            *volume = d.volume.get();
            d.not_ready_reason.clear();
            return DOSERR_NONE;
        }
        d.volume.reset();
        int error = dos_error_of_critical(static_cast<DosCriticalCode>(critical));
        d.not_ready_reason = critical != DOS_CRIT_NOT_READY || d.medium.removed || d.path().empty() ? ""
                             : dosfs_kind_of_host(d.path(), DRIVE_NONE) == DRIVE_NONE ? d.path() + " does not exist"
                             : dosfs_drive_held_elsewhere(d.path()) ? d.path() + " is in use by another program"
                                                                    : "";
        if (platform_critical_error(critical, drive, writing) != DOS_CRITICAL_RETRY) return error;
        // A path that was missing at start may have become a folder: the
        // drive is one from the next call on.
        dosfs_drive_appeared(d);
        if (!dosfs_is_fat(d.kind)) return error;
    }
}

void fatdos_recheck_open_files() {
    for (const std::weak_ptr<FatNode>& weak : g_nodes)
        if (std::shared_ptr<FatNode> node = weak.lock()) node->recheck = true;
}

void fatdos_flush_open_files() {
    for (const std::weak_ptr<FatNode>& weak : g_nodes) {
        std::shared_ptr<FatNode> node = weak.lock();
        if (!node || !node->entry_dirty) continue;
        DosDrive& drive = dosfs_state().drives[node->drive];
        if (!drive.volume || drive.medium.generation != node->generation) continue;
        commit_node(*drive.volume, *node);
    }
}

int fatdos_find(const char* pattern, uint16_t attribute_mask, std::vector<DosFindData>* results) {
    FatTarget target;
    int error = resolve(pattern, DOSFS_PATH_PATTERN, false, &target);
    if (error != DOSERR_NONE) return error;
    if (target.name.empty() || target.name_kind == DOSFS_NAME_INVALID) return DOSERR_NO_MORE_FILES;
    bool in_root = target.dos_dirs.empty();
    // The label is the root's label entry; the boot sector's only without one.
    FatEntry label = target.folder->label;
    bool has_label = target.folder->has_label;
    bool label_search = (attribute_mask & DOS_ATTR_VOLUME) &&
                        !(attribute_mask & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY));
    if (!in_root && label_search) {
        FatTarget root;
        root.volume = target.volume;
        if ((error = read_listing(*target.volume, 0, &root)) != DOSERR_NONE) return error;
        label = root.folder->label;
        has_label = root.folder->has_label;
    }
    DosFindData found_label;
    if (has_label) {
        found_label = dosfs_make_found(dosfs_label_name(label.name), DOS_ATTR_VOLUME, 0, label.date, label.time);
    } else if (!target.volume->geo.boot_label.empty()) {
        found_label = dosfs_make_found(dosfs_label_name(target.volume->geo.boot_label), DOS_ATTR_VOLUME, 0, 0, 0);
        has_label = true;
    }
    std::vector<DosFindData> entries;
    std::vector<FatEntry> listing = target.listing();
    entries.reserve(listing.size());
    for (const FatEntry& entry : listing) {
        entries.push_back(dosfs_make_found(entry.name, entry.attributes, entry.size, entry.date, entry.time));
        entries.back().long_name = entry.long_name;
    }
    dosfs_find_select(target.name, attribute_mask, in_root, has_label ? &found_label : nullptr, entries, results);
    return DOSERR_NONE;
}

int fatdos_create(const char* path, uint8_t attributes, bool must_be_new, std::unique_ptr<FatFile>* file) {
    FatTarget target;
    int error = resolve(path, DOSFS_PATH_FILE, true, &target);
    if (error != DOSERR_NONE) return error;
    if (target.name.empty() || target.name_kind != DOSFS_NAME_OK) return DOSERR_PATH_NOT_FOUND;
    FatVolume& volume = *target.volume;
    uint8_t attribute_bits = (attributes & (DOS_ATTR_READONLY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM)) | DOS_ATTR_ARCHIVE;
    FatEntry made;
    made.name = target.name;
    now_words(&made.date, &made.time);
    std::shared_ptr<FatNode> node;
    if (target.entry) {
        if (must_be_new) return DOSERR_FILE_EXISTS;
        if ((target.entry->attributes & (DOS_ATTR_DIRECTORY | DOS_ATTR_READONLY)) || is_open(target))
            return DOSERR_ACCESS_DENIED;
        // Emptied when it is closed: until then the medium keeps the old file.
        uint32_t old_first = fat_cluster_valid(volume, target.entry->cluster) ? target.entry->cluster : 0;
        made.name = target.entry->name;
        node = new_node(target.drive, target.entry_offset(), made, 0, 0);
        node->committed_first = old_first;
    } else {
        // The slot is kept by a deleted entry until the file is closed.
        uint64_t offset = 0;
        if ((error = free_slot(target, &offset)) != DOSERR_NONE) return error;
        uint8_t reserved = FAT_NAME_DELETED;
        target.entry = nullptr;
        target.folder.reset();
        if ((error = fat_write(volume, offset, &reserved, 1)) != DOSERR_NONE) return error;
        node = new_node(target.drive, offset, made, 0, 0);
        node->entry_new = true;
    }
    node->attributes = attribute_bits;
    node->attributes_set = true;
    node->entry_dirty = true;
    *file = std::make_unique<FatFile>();
    (*file)->node = node;
    (*file)->stamp_on_close = true;
    return DOSERR_NONE;
}

int fatdos_open(const char* path, int access, std::unique_ptr<FatFile>* file) {
    bool writing = access != DOS_OPEN_READ;
    FatTarget target;
    int error = resolve(path, DOSFS_PATH_FILE, writing, &target);
    if (error != DOSERR_NONE) return error;
    if (target.name.empty() || target.name_kind != DOSFS_NAME_OK || !target.entry) return DOSERR_FILE_NOT_FOUND;
    if (target.entry->attributes & DOS_ATTR_DIRECTORY) return DOSERR_ACCESS_DENIED;
    if (writing && (target.entry->attributes & DOS_ATTR_READONLY)) return DOSERR_ACCESS_DENIED;
    uint32_t first = fat_cluster_valid(*target.volume, target.entry->cluster) ? target.entry->cluster : 0;
    *file = open_node(target, first, target.entry->size);
    return DOSERR_NONE;
}

int fatdos_close(FatFile& file) {
    FatVolume* volume = nullptr;
    int error = check_file(file, false, &volume);
    if (error != DOSERR_NONE) return error;
    FatNode& node = *file.node;
    if (file.stamp_on_close && !file.time_set) {
        now_words(&node.date, &node.time);
        node.entry_dirty = true;
    }
    if (!node.entry_dirty) return DOSERR_NONE;
    return commit_node(*volume, node);
}

int fatdos_read(FatFile& file, uint64_t* position, void* buffer, size_t count, size_t* done) {
    FatVolume* volume = nullptr;
    int error = check_file(file, false, &volume);
    if (error != DOSERR_NONE) return error;
    // A chain cannot hold more than the volume's clusters: a looping one ends there.
    uint64_t size =
        std::min<uint64_t>(file.node->size, uint64_t{volume->geo.cluster_count} * volume->geo.cluster_bytes);
    if (*position >= size) return DOSERR_NONE;
    count = static_cast<size_t>(std::min<uint64_t>(count, size - *position));
    auto* bytes = static_cast<uint8_t*>(buffer);
    const uint32_t cluster_bytes = volume->geo.cluster_bytes;
    while (*done < count) {
        uint32_t cluster = cluster_at(*volume, file, static_cast<uint32_t>(*position / cluster_bytes));
        if (cluster == 0) break;  // the chain ends before the size says: what it holds is all
        size_t within = static_cast<size_t>(*position % cluster_bytes);
        size_t piece = std::min<size_t>(count - *done, cluster_bytes - within);
        // Clusters that follow each other on the disk are read in one go.
        uint32_t last = cluster;
        uint32_t index = static_cast<uint32_t>(*position / cluster_bytes);
        while (*done + piece < count) {
            uint32_t next = cluster_at(*volume, file, index + 1);
            if (next != last + 1) break;
            ++index;
            last = next;
            piece += std::min<size_t>(count - *done - piece, cluster_bytes);
        }
        error = fat_read(*volume, fat_cluster_offset(*volume, cluster) + within, bytes + *done, piece);
        if (error != DOSERR_NONE) return error;
        *done += piece;
        *position += piece;
    }
    return DOSERR_NONE;
}

int fatdos_write(FatFile& file, uint64_t* position, const void* buffer, size_t count, size_t* done) {
    FatVolume* volume = nullptr;
    int error = check_file(file, true, &volume);
    if (error != DOSERR_NONE) return error;
    if (volume->read_only) {
        // A write-protected diskette: the handler is asked before anything moves.
        if ((error = fat_write(*volume, 0, nullptr, 0)) != DOSERR_NONE) return error;
    }
    FatNode& node = *file.node;
    file.stamp_on_close = true;
    if (count == 0) {
        if (*position < node.size) return truncate_to(*volume, file, static_cast<uint32_t>(*position));
        count = 0;
    }
    uint64_t end = std::min<uint64_t>(*position + count, 0xFFFFFFFFull);
    count = static_cast<size_t>(end - std::min(end, *position));
    uint64_t new_end = std::max<uint64_t>(end, node.size);
    std::vector<uint32_t> added;
    uint32_t old_first = node.first_cluster;
    uint32_t need = clusters_for(*volume, new_end);
    uint32_t have = grow_chain(*volume, file, need, &added);
    if (have < need && node.committed_first != 0 && node.committed_first != node.first_cluster) {
        // The disk is full while the clusters of the file it replaces are
        // still kept: what is written so far goes onto the medium, which
        // frees them, and the file goes on growing into them.
        give_back(*volume, file, added, old_first);
        added.clear();
        if ((error = commit_node(*volume, node)) != DOSERR_NONE) return error;
        have = grow_chain(*volume, file, need, &added);
    }
    uint64_t room = uint64_t{have} * volume->geo.cluster_bytes;
    // Bytes between the old end and the position are zeros.
    if (*position > node.size) {
        size_t gap_done = 0;
        uint64_t gap_end = std::min<uint64_t>(*position, room);
        if (gap_end > node.size)
            error = put_bytes(*volume, file, node.size, nullptr, static_cast<size_t>(gap_end - node.size), &gap_done);
        if (error == DOSERR_NONE && gap_end < *position) {
            node.size = static_cast<uint32_t>(gap_end);  // the disk is full before the position
            node.entry_dirty = true;
            return DOSERR_NONE;
        }
    }
    size_t fit = static_cast<size_t>(std::min<uint64_t>(count, room > *position ? room - *position : 0));
    if (error == DOSERR_NONE)
        error = put_bytes(*volume, file, *position, static_cast<const uint8_t*>(buffer), fit, done);
    if (error != DOSERR_NONE && *done == 0) {
        give_back(*volume, file, added, old_first);
        return error;
    }
    // The chain reaches the medium with the entry, when the file is closed.
    *position += *done;
    node.size = static_cast<uint32_t>(std::max<uint64_t>(*position, node.size));
    node.entry_dirty = true;
    return error;
}

int fatdos_size(FatFile& file, uint32_t* size) {
    FatVolume* volume = nullptr;
    int error = check_file(file, false, &volume);
    if (error != DOSERR_NONE) return error;
    *size = file.node->size;
    return DOSERR_NONE;
}

int fatdos_get_file_time(FatFile& file, uint16_t* date, uint16_t* time) {
    FatVolume* volume = nullptr;
    int error = check_file(file, false, &volume);
    if (error != DOSERR_NONE) return error;
    *date = file.node->date;
    *time = file.node->time;
    return DOSERR_NONE;
}

int fatdos_set_file_time(FatFile& file, uint16_t date, uint16_t time) {
    FatVolume* volume = nullptr;
    int error = check_file(file, true, &volume);
    if (error != DOSERR_NONE) return error;
    file.node->date = date;
    file.node->time = time;
    file.node->entry_dirty = true;
    file.time_set = true;  // DOS keeps a time set by the program
    return DOSERR_NONE;
}

int fatdos_delete(const char* path) {
    FatTarget target;
    int error = resolve(path, DOSFS_PATH_FILE, true, &target);
    if (error != DOSERR_NONE) return error;
    if (target.name.empty() || target.name_kind != DOSFS_NAME_OK || !target.entry) return DOSERR_FILE_NOT_FOUND;
    if ((target.entry->attributes & (DOS_ATTR_DIRECTORY | DOS_ATTR_READONLY)) || is_open(target))
        return DOSERR_ACCESS_DENIED;
    return remove_entry(target);
}

int fatdos_rename(const char* old_path, const char* new_path) {
    FatTarget from;
    int error = resolve(old_path, DOSFS_PATH_FILE, true, &from);
    if (error != DOSERR_NONE) return error;
    if (from.name.empty() || from.name_kind != DOSFS_NAME_OK || !from.entry) return DOSERR_FILE_NOT_FOUND;
    FatTarget to;
    if ((error = resolve(new_path, DOSFS_PATH_FILE, true, &to)) != DOSERR_NONE) return error;
    if (to.drive != from.drive) return DOSERR_NOT_SAME_DEVICE;
    if (to.name.empty() || to.name_kind != DOSFS_NAME_OK) return DOSERR_ACCESS_DENIED;
    bool same_folder = to.dir().cluster == from.dir().cluster;
    bool same_entry = same_folder && to.entry && to.entry->slot == from.entry->slot;
    if (to.entry && !same_entry) return DOSERR_ACCESS_DENIED;
    bool is_directory = from.entry->attributes & DOS_ATTR_DIRECTORY;
    if (is_directory && (!same_folder || is_current_directory_or_above(from))) return DOSERR_ACCESS_DENIED;
    if (is_open(from)) return DOSERR_ACCESS_DENIED;
    uint8_t name[11];
    raw_name(to.name, name);
    if (same_folder) return fat_write(*from.volume, from.entry_offset() + FAT_ENTRY_NAME, name, sizeof name);
    // Into another folder: the old entry deleted and the new one written in
    // one step (the old one first where they are two writes, so that a
    // program killed between leaves lost clusters, never two entries on one
    // chain).
    uint64_t offset = 0;
    if ((error = free_slot(to, &offset)) != DOSERR_NONE) return error;
    uint8_t raw[FAT_ENTRY_BYTES];
    if ((error = fat_read(*from.volume, from.entry_offset(), raw, sizeof raw)) != DOSERR_NONE) return error;
    std::memcpy(raw + FAT_ENTRY_NAME, name, sizeof name);
    uint8_t deleted = FAT_NAME_DELETED;
    FatPiece pieces[] = {{from.entry_offset() + FAT_ENTRY_NAME, &deleted, 1}, {offset, raw, sizeof raw}};
    from.entry = nullptr;
    from.folder.reset();
    to.entry = nullptr;
    to.folder.reset();
    return fat_commit(*from.volume, {}, {pieces[0], pieces[1]}, {});
}

int fatdos_get_attributes(const char* path, uint8_t* attributes) {
    FatTarget target;
    int error = resolve(path, DOSFS_PATH_FILE, false, &target);
    if (error != DOSERR_NONE) return error;
    return dosfs_attributes_found(target.name_kind, target.name, target.entry ? &target.entry->attributes : nullptr,
                                  attributes);
}

int fatdos_set_attributes(const char* path, uint8_t attributes) {
    FatTarget target;
    int error = resolve(path, DOSFS_PATH_FILE, true, &target);
    if (error != DOSERR_NONE) return error;
    if (target.name.empty() || target.name_kind != DOSFS_NAME_OK || !target.entry) return DOSERR_FILE_NOT_FOUND;
    uint8_t kept = target.entry->attributes & DOS_ATTR_DIRECTORY;
    uint8_t bits = attributes & (DOS_ATTR_READONLY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_ARCHIVE);
    return write_entry_byte(target, FAT_ENTRY_ATTRIBUTES, static_cast<uint8_t>(kept | bits));
}

int fatdos_mkdir(const char* path) {
    FatTarget target;
    int error = resolve(path, DOSFS_PATH_FILE, true, &target);
    if (error != DOSERR_NONE) return error;
    if (target.name_kind != DOSFS_NAME_OK) return DOSERR_PATH_NOT_FOUND;
    if (target.name.empty() || target.entry) return DOSERR_ACCESS_DENIED;
    FatVolume& volume = *target.volume;
    uint64_t offset = 0;
    if ((error = free_slot(target, &offset)) != DOSERR_NONE) return error;
    uint32_t cluster = fat_allocate(volume);
    if (cluster == 0) return DOSERR_ACCESS_DENIED;
    // The new folder's cluster with "." and "..", then the FAT, then its entry.
    std::vector<uint8_t> contents(volume.geo.cluster_bytes, 0);
    make_entry(&contents[0], ".", DOS_ATTR_DIRECTORY, cluster, 0);
    make_entry(&contents[FAT_ENTRY_BYTES], "..", DOS_ATTR_DIRECTORY, target.dir().cluster, 0);
    error = fat_write(volume, fat_cluster_offset(volume, cluster), contents.data(), contents.size());
    if (error == DOSERR_NONE) {
        uint8_t raw[FAT_ENTRY_BYTES];
        make_entry(raw, target.name, DOS_ATTR_DIRECTORY, cluster, 0);
        FatPiece piece{offset, raw, sizeof raw};
        error = fat_commit(volume, {cluster}, {piece}, {});
    }
    if (error != DOSERR_NONE) fat_release(volume, cluster);
    return error;
}

int fatdos_rmdir(const char* path) {
    FatTarget target;
    int error = resolve(path, DOSFS_PATH_FILE, true, &target);
    if (error != DOSERR_NONE) return error;
    if (target.name_kind != DOSFS_NAME_OK) return DOSERR_PATH_NOT_FOUND;
    if (target.name.empty()) return DOSERR_ACCESS_DENIED;
    if (!target.entry || !(target.entry->attributes & DOS_ATTR_DIRECTORY)) return DOSERR_PATH_NOT_FOUND;
    if (is_current_directory_or_above(target)) return DOSERR_CURRENT_DIRECTORY;
    if (fat_cluster_valid(*target.volume, target.entry->cluster)) {
        FatTarget inside;
        inside.volume = target.volume;
        if ((error = read_listing(*target.volume, target.entry->cluster, &inside)) != DOSERR_NONE) return error;
        for (const FatEntry& entry : inside.listing())
            if (entry.name != "." && entry.name != "..") return DOSERR_ACCESS_DENIED;
    }
    return remove_entry(target);
}

int fatdos_chdir(const char* path, std::vector<std::string>* dirs) {
    FatTarget target;
    int error = resolve(path, DOSFS_PATH_FILE, false, &target);
    if (error != DOSERR_NONE) return error;
    if (target.name_kind != DOSFS_NAME_OK) return DOSERR_PATH_NOT_FOUND;
    *dirs = target.dos_dirs;
    if (!target.name.empty()) {
        if (!target.entry || !(target.entry->attributes & DOS_ATTR_DIRECTORY) ||
            !fat_cluster_valid(*target.volume, target.entry->cluster))
            return DOSERR_PATH_NOT_FOUND;
        dirs->push_back(target.name);
    }
    return DOSERR_NONE;
}

int fatdos_entry_location(const char* path, dev_t* device, ino_t* inode, uint64_t* offset) {
    FatTarget target;
    int error = resolve(path, DOSFS_PATH_FILE, false, &target);
    if (error != DOSERR_NONE) return error;
    if (target.name.empty() || target.name_kind != DOSFS_NAME_OK || !target.entry) return DOSERR_FILE_NOT_FOUND;
    struct stat info {};
    if (fstat(target.volume->fd, &info) != 0) return DOSERR_FILE_NOT_FOUND;
    *device = info.st_dev;
    *inode = info.st_ino;
    *offset = target.volume->base + target.entry_offset();
    return DOSERR_NONE;
}

int fatdos_free_space(int drive, DosFreeSpace* space) {
    FatVolume* volume = nullptr;
    int error = fat_drive_ready(drive, false, &volume);
    if (error != DOSERR_NONE) return error;
    space->sectors_per_cluster = static_cast<uint16_t>(volume->geo.sectors_per_cluster);
    space->bytes_per_sector = static_cast<uint16_t>(volume->geo.bytes_per_sector);
    space->total_clusters = static_cast<uint16_t>(volume->geo.cluster_count);
    space->available_clusters = static_cast<uint16_t>(volume->free_clusters);
    return DOSERR_NONE;
}
