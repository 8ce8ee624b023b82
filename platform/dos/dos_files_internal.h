// Shared parts of the DOS file services (dos_path.cpp, dos_find.cpp,
// dos_files.cpp).  Nothing outside platform/ includes this header.
//
// A drive letter is one of three kinds (DosDrive below): a host folder, a FAT
// image file, or a block device holding a diskette.  The services choose the
// backend by the drive's kind; the FAT backend is platform/fat/fat.h.  On a
// folder drive, what DOS keeps in a directory entry comes from the host like
// this:
//
// | DOS entry field    | host source                                                |
// |--------------------|------------------------------------------------------------|
// | name               | the host name when it is a valid 8.3 name (upper-cased,    |
// |                    | UTF-8 characters as their code page 437 codes), else a     |
// |                    | NAME~N.EXT alias (below)                                   |
// | 01h read-only      | regular file without the owner's write permission          |
// | 02h hidden         | host name starting with "." or bit 02h of DOSFS_ATTR_XATTR |
// | 04h system         | bit 04h of DOSFS_ATTR_XATTR                                |
// | 08h volume label   | DOSLABEL_x, reported in the root only, root folder's time  |
// | 10h directory      | host directory                                             |
// | 20h archive        | regular files: bit 20h of DOSFS_ATTR_XATTR when that       |
// |                    | attribute exists, else always set (DOS sets it on every    |
// |                    | create and write and nothing here clears it)               |
// | date, time         | host modification time in local time, clamped to 1980-2107 |
// | size               | host size, clamped to 0xFFFFFFFF; 0 for directories        |
//
// DOSFS_ATTR_XATTR is an extended attribute holding the attribute byte as
// text ("0x06"); dos_create writes it when asked for hidden or system files.
//
// Aliases: the host names of one folder are sorted bytewise; valid 8.3 names
// take their own upper-cased name first (on a case clash the first one in that
// order wins), then the others get, in that order, the first free
// BASE~N.EXT: BASE is the name before its last dot without blanks and dots,
// upper-cased, every other invalid character (and every non-ASCII character)
// made "_", cut so that BASE~N fits into 8; EXT is the first 3 such
// characters after the last dot.  The same folder contents always give the
// same aliases, whatever order the files were made in.
//
// Host entries that DOS never sees: "." and "..", anything that is neither a
// regular file nor a directory, and symbolic links that are broken or lead
// outside the drive's root folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/dos/dos.h"

constexpr const char* DOSFS_ATTR_XATTR = "user.dos.attrib";
constexpr int DOSFS_DRIVE_COUNT_MIN = 5;  // DOS's default LASTDRIVE is E:

// ---- drive table --------------------------------------------------------------
// What serves a drive letter.  The kind is found from the host file itself
// (a folder, a regular file, a block device), never from its name.
enum DriveKind : uint8_t {
    DRIVE_NONE,    // not mapped
    DRIVE_FOLDER,  // a host folder is the root
    DRIVE_IMAGE,   // a FAT12/FAT16 image file
    DRIVE_DEVICE,  // a block device (a USB floppy drive, /dev/fd0)
};

// The diskette in a drive.  A drive set to a list of images is a disk
// changer: one of them is in the drive at a time.
struct DriveMedium {
    std::vector<std::string> images;  // host paths; one entry for a plain drive
    size_t index = 0;                 // which one is in the drive
    uint32_t serial = 0;              // volume serial of the diskette last seen
    bool changed = true;              // nothing cached may be trusted before a check
    uint32_t generation = 0;          // moves on whenever another diskette is in the drive
    bool removed = false;             // taken out (the test harness): the slot is empty
};

struct FatVolume;  // platform/fat/fat.h
struct FatVolumeDeleter {
    void operator()(FatVolume* volume) const;
};

struct DosDrive {
    DriveKind kind = DRIVE_NONE;
    DriveMedium medium;
    std::vector<uint8_t> boot_seen;                       // boot sector of the diskette last mounted
    std::string label;                                    // a folder drive's label (DOSLABEL_x)
    std::unique_ptr<FatVolume, FatVolumeDeleter> volume;  // image and device drives, while open
    // The setting named one path that was not there: an empty drive until
    // it appears, and then the kind of what appeared.
    bool appears_later = false;
    // Why the drive was last found not ready, "" when nothing is known
    // beyond "no diskette" (platform_drive_not_ready_reason).
    std::string not_ready_reason;
    // The host path of the medium in the drive ("" when not mapped).
    const std::string& path() const;
};

// The console transcript (dos_console.cpp): text written to the console since
// the screen was last set up; shown on the real terminal after the program
// has given it back.
void console_append(char ch);
const char* console_text();
void console_reset();

// Resets the current drive, the current directories, open handles and
// searches from the settings (dos_files.cpp).
void dos_files_reset();

struct DosfsState {
    int current_drive = 2;
    std::vector<std::string> cwd[26];  // DOS names from the root, per drive
    DosDrive drives[DOS_DRIVES];
};
DosfsState& dosfs_state();

// The drive table from the settings: each drive's kind, its changer list
// (entries separated by ":", glob patterns expanded in name order) and label.
void dosfs_drives_reset();
// One drive as the settings give it, its medium forgotten.
void dosfs_drive_reset(int letter);
// The kind of the host file at path (when_missing when there is none).
DriveKind dosfs_kind_of_host(const std::string& path, DriveKind when_missing);
// A drive whose path was not there at start takes the kind of what has
// appeared there since (nothing changes while it is still missing).
void dosfs_drive_appeared(DosDrive& drive);
// True when another program holds the lock of an image file or device.
bool dosfs_drive_held_elsewhere(const std::string& path);
// Writes what open files on image and device drives have not yet put into
// their directory entries (before another program gets the drives).
void fatdos_flush_open_files();
// After another program had the drives: every open file's entry is read
// again before its next use (nothing remembered of it is trusted).
void fatdos_recheck_open_files();
// The kind of a drive (DRIVE_NONE for a letter out of range or not mapped).
DriveKind dosfs_drive_kind(int drive);
// True for the kinds the FAT backend serves (image files and devices); the
// folder backend serves the others (a drive not mapped reports itself there).
bool dosfs_is_fat(DriveKind kind);
// The drive a DOS path names ("X:" prefix, else the current drive); -1 when
// its letter is not one.
int dosfs_path_drive(const char* path);

// Number of logical drives DOS reports: at least 5, or the highest mapped
// letter + 1.
int dosfs_drive_count();
bool dosfs_drive_mapped(int drive);

// Checks that a mapped drive's root folder is there; when it is not, asks
// the critical-error handler ("drive not ready", code 2) until it answers
// other than Retry.  Returns 0 and the root's real path, or a DOS error
// (DOSERR_INVALID_DRIVE, DOSERR_NOT_READY).
int dosfs_drive_ready(int drive, bool writing, std::string* root_real);
// An open handle (O_PATH) of the root folder whose real path dosfs_drive_ready
// gave last, -1 when none is kept.  The caller does not close it.
int dosfs_root_handle(const std::string& root_real);

// True when a host file or folder stands for a write-protected medium: an
// image file or a folder drive's root without any write permission bit.  The
// bits are the diskette's tab for every user, root included.  Block devices
// say so themselves (EROFS).
bool dosfs_write_protected(const struct stat& info);

// ---- host errors --------------------------------------------------------------
// Turns a host errno into what DOS reports.  Device trouble (EROFS, EIO) is
// first put to the critical-error handler: returns true when it answered
// Retry (the caller repeats its host call).  Otherwise *dos_error gets the
// code; not_found is the code for ENOENT in the caller's context.
bool dosfs_host_error(int host_errno, int drive, bool writing, int not_found, int* dos_error);
// The pure part: the critical-error code (-1: none) and the DOS error.
void dosfs_classify_errno(int host_errno, bool writing, int not_found, int* critical_code, int* dos_error);

// ---- host paths beneath a drive's root ---------------------------------------
// Every host call of a folder drive reaches its file through these, never by
// the whole path: host_path (the root's real path and what lies below it) is
// walked from a handle of the root one component at a time, without following
// a link at open time; links inside the root are followed by the walk itself
// (at most 40), a link or ".." leading out fails as a name that is not there
// (ENOENT).  So no link
// swapped in between a listing and the host call leads outside the drive.
// Both return a descriptor or -1 with errno set.
// Opens host_path with flags (O_NOFOLLOW is added; O_PATH allowed).
int dosfs_open_beneath(const std::string& root_real, const std::string& host_path, int flags, mode_t mode = 0);
// Opens (O_PATH) the folder holding host_path's last component, for the *at
// calls; *name gets that component, which is not followed.
int dosfs_open_parent_beneath(const std::string& root_real, const std::string& host_path, std::string* name);

// ---- names ----------------------------------------------------------------------
// Kinds of a path component as the caller typed it.
enum DosfsNameKind { DOSFS_NAME_OK, DOSFS_NAME_DOT, DOSFS_NAME_DOTDOT, DOSFS_NAME_WILD, DOSFS_NAME_INVALID };
// DOS's reading of a typed component: upper-cased, the name cut to 8 and the
// extension to 3 characters ("NOTES.TEXT" -> "NOTES.TEX").  Wildcards '*'
// and '?' give DOSFS_NAME_WILD (with the name still formed).
DosfsNameKind dosfs_normalize_component(std::string_view typed, std::string* dos_name);
// True when a byte can stand in a DOS name: not a control code, blank or one
// of "*+,./:;<=>?[\]|; codes 80h-FFh are code page 437 characters and can.
bool dosfs_is_name_char(unsigned char ch);
// True when a host name (UTF-8) is a valid 8.3 name (lower case allowed) of
// characters code page 437 has; *dos_name gets its DOS form (CP437 bytes).
// The other way, dosfs_host_name_of gives the host name (UTF-8) of a DOS
// name for an entry made from DOS.
bool dosfs_host_name_is_83(std::string_view host_name, std::string* dos_name);
std::string dosfs_host_name_of(const std::string& dos_name);
// The alias stem of a host name: BASE (up to 8) and EXT (up to 3).
void dosfs_alias_parts(std::string_view host_name, std::string* base, std::string* ext);

// ---- folders -------------------------------------------------------------------
struct DosfsEntry {
    std::string host_name;
    std::string dos_name;  // "NAME.EXT" or "NAME"
    bool is_directory = false;
    uint8_t attributes = 0;
    uint32_t size = 0;
    uint16_t date = 0;
    uint16_t time = 0;
    // The host file it stands for (a link: where it leads), as last read.
    dev_t device = 0;
    ino_t inode = 0;
};
// What DOS sees of one host folder, ordered by DOS name.  False (errno set)
// when the folder cannot be read.
bool dosfs_list(const std::string& host_dir, const std::string& root_real, std::vector<DosfsEntry>* entries);
const DosfsEntry* dosfs_lookup(const std::vector<DosfsEntry>& entries, const std::string& dos_name);

// Host modification time to directory-entry words (clamped to 1980..2107).
void dosfs_pack_host_time(time_t when, uint16_t* date, uint16_t* time);
// Directory-entry words to a host time (local time).
time_t dosfs_unpack_time(uint16_t date, uint16_t time);

// ---- paths ----------------------------------------------------------------------
enum DosfsPathMode {
    DOSFS_PATH_FILE,     // the last component names an entry (trailing "\" dropped)
    DOSFS_PATH_PATTERN,  // the last component is a find pattern and may be empty
};
struct DosfsTarget {
    int drive = 0;
    std::string root_real;              // real path of the drive's root folder
    std::vector<std::string> dos_dirs;  // DOS names of the folder, from the root
    std::string host_dir;               // that folder on the host
    std::vector<DosfsEntry> listing;    // what DOS sees in it
    std::string name;                   // last component in DOS form ("" none)
    DosfsNameKind name_kind = DOSFS_NAME_OK;
    const DosfsEntry* entry = nullptr;  // the entry the name names, if any
    std::string host_path() const;      // host_dir + the entry's (or new) host name
};
// A DOS path taken apart: the drive, the folder (DOS names from the root,
// "." and ".." applied, never above the root) and the last component in DOS
// form.  A last component "." or ".." is taken as a folder step, leaving
// name empty.  Returns 0 or DOSERR_INVALID_DRIVE, DOSERR_PATH_NOT_FOUND.
struct DosfsPath {
    int drive = 0;
    std::vector<std::string> dos_dirs;
    std::string name;
    DosfsNameKind name_kind = DOSFS_NAME_OK;
};
int dosfs_parse_path(const char* path, DosfsPathMode mode, DosfsPath* parsed);
// Resolves a DOS path: drive (checked ready), folder (every component an
// existing directory, never above the root), and the last component.  A
// last component "." or ".." is taken as a folder step, leaving name empty.
// Returns 0 or DOSERR_INVALID_DRIVE, DOSERR_NOT_READY, DOSERR_PATH_NOT_FOUND.
int dosfs_resolve(const char* path, DosfsPathMode mode, bool writing, DosfsTarget* target);
// The file or folder target.name was just made in target's folder: the
// folder's kept name map takes it in (instead of reading the folder again).
void dosfs_name_added(const DosfsTarget& target, bool is_directory);

// DOS form ("\DIR\SUB", "\" at the root) of a host folder below a drive's
// root, with aliases; false when it is not below that root.  For the
// settings' start directory.
bool dosfs_dos_directory_of_host(int drive, const std::string& host_folder, std::string* dos_dir);

// ---- searches ------------------------------------------------------------------------
void dosfs_find_reset();
// Picks a search's results by DOS's rules (above) from a folder's entries
// ("." and ".." first in a sub-directory) and the drive's label (nullptr:
// none); in_root: the folder searched is the root.
void dosfs_find_select(const std::string& pattern, uint16_t attribute_mask, bool in_root, const DosFindData* label,
                       const std::vector<DosFindData>& entries, std::vector<DosFindData>* results);
// Starts a search on its results: the first goes into *found.
int dosfs_find_begin(std::vector<DosFindData> results, DosFindData* found);
DosFindData dosfs_make_found(const std::string& name, uint8_t attributes, uint32_t size, uint16_t date, uint16_t time);
// The label as a directory search shows it: 11 characters at most, upper
// case, a dot after the eighth when it is longer.
std::string dosfs_label_name(const std::string& label);
// FCB-style match of a DOS name against a pattern ("*" fills its field with
// '?', '?' matches any character or nothing at the field's end).
bool dosfs_wildcard_match(std::string_view pattern, std::string_view dos_name);

// ---- attributes -------------------------------------------------------------------
// 4300h on a resolved path: the root (or "." / "..") is a directory; an entry
// gives its attributes (entry_attributes nullptr: there is none).
int dosfs_attributes_found(DosfsNameKind kind, const std::string& name, const uint8_t* entry_attributes,
                           uint8_t* attributes);

// ---- free space ------------------------------------------------------------------
// What DOS function 36h reports for a disk of that size: 512-byte sectors,
// the smallest cluster (1 to 64 sectors) whose count fits 16 bits, counts
// clamped to 65535 (so at most about 2 GB show), free never above total.
DosFreeSpace dosfs_space_from_bytes(unsigned long long total_bytes, unsigned long long free_bytes);

// ---- memory ------------------------------------------------------------------------
// What dos_largest_block starts from: conventional memory left to a program.
constexpr size_t DOSFS_MEMORY_BUDGET_BYTES = 560 * 1024;
// Tests may shrink or grow it; returns the previous budget.
size_t dosfs_set_memory_budget(size_t budget_bytes);

// ---- owned files ------------------------------------------------------------------
// Called first by every SIGBUS handler: when the fault hit a copy through a
// file's mapping, jumps back into that copy (which then reports failure);
// otherwise returns and the handler goes on.
void dosfs_mapping_fault();
