// The deep index's name list: every name the deep index can be searched by
// (8.3 names and long names of files, directories and archive members),
// folded and packed one diskette to a block in one file beside the deep
// index, so that a piece of a name is sought with memmem over a few bytes a
// name instead of a walk of the whole name index.
//
// Its file is the deep index's base name with ".NMS".  All numbers are
// little-endian.
//
// | offset | size | meaning                                                       |
// |--------|------|---------------------------------------------------------------|
// | 0      | 4    | "DNMS"                                                        |
// | 4      | 2    | layout version (1)                                            |
// | 6      | 2    | header bytes H (16)                                           |
// | 8      | 4    | generation: the deep index's generation the list is in step  |
// |        |      | with; any other value makes the whole list stale              |
// | 12     | 4    | bytes of removed blocks (what a compaction would win back)     |
// | H      | ...  | blocks, one after another up to the end of the file:           |
//
// A block (one diskette's names):
//
// | offset      | size | meaning                                                |
// |-------------|------|--------------------------------------------------------|
// | 0           | 1    | 'L' live, 'X' removed                                  |
// | 1           | 1    | a, bytes of the disk number                            |
// | 2           | 1    | b, bytes of the tray                                   |
// | 3           | 1    | 0                                                      |
// | 4           | 4    | N, names in the block                                  |
// | 8           | 4    | B, bytes of the names                                  |
// | 12          | 4    | 0                                                      |
// | 16          | a    | disk number                                            |
// | 16+a        | b    | tray                                                   |
// | 16+a+b      | B    | N names, each folded (a-z as A-Z, a line feed as DEL)  |
// |             |      | and ended by a line feed                               |
// | 16+a+b+B    | 4*N  | the record address of each name's deep record, i32    |
//
// The list is changed only after the deep index: a diskette stored appends
// its block, one removed marks its blocks 'X', and the generation is written
// last, once every change of the opening reached the list.  A list whose
// generation differs, whose blocks do not add up, or whose reference does
// not lead to a record of that name is stale and is made again from the deep
// index; it is never used.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

constexpr char NAMES_MAGIC[4] = {'D', 'N', 'M', 'S'};
constexpr uint16_t NAMES_VERSION = 1;
constexpr int NAMES_HEADER_BYTES = 16;
constexpr int NAMES_MAGIC_OFFSET = 0;
constexpr int NAMES_VERSION_OFFSET = 4;
constexpr int NAMES_HEADER_SIZE_OFFSET = 6;
constexpr int NAMES_GENERATION_OFFSET = 8;
constexpr int NAMES_DEAD_OFFSET = 12;
constexpr int BLOCK_HEADER_BYTES = 16;
constexpr int BLOCK_STATE_OFFSET = 0;
constexpr int BLOCK_DISKNO_BYTES_OFFSET = 1;
constexpr int BLOCK_TRAY_BYTES_OFFSET = 2;
constexpr int BLOCK_COUNT_OFFSET = 4;
constexpr int BLOCK_NAMES_BYTES_OFFSET = 8;
constexpr char BLOCK_LIVE = 'L';
constexpr char BLOCK_REMOVED = 'X';
constexpr int NAME_REF_BYTES = 4;
constexpr char NAME_END = '\n';
constexpr char NAME_END_STANDIN = '\x7F';
static_assert(NAMES_DEAD_OFFSET + 4 == NAMES_HEADER_BYTES);
static_assert(BLOCK_NAMES_BYTES_OFFSET + 4 + 4 == BLOCK_HEADER_BYTES);

// One diskette's names as a block holds them.
struct NameBlock {
    std::string diskno, disktray;
    std::string names;          // folded names, each ended by NAME_END
    std::vector<int32_t> refs;  // one a name
};
// Adds a name (folded here) and its record's address.
void names_add(NameBlock* block, std::string_view name, int32_t ref);
// The name as the list holds it.
std::string names_fold(std::string_view name);

// The list file of a deep index's database name.
std::string names_path(const std::string& deep_name);

// The whole file when it is there, whole in its header and of this
// generation; false otherwise (absent, damaged or stale).
bool names_load(const std::string& path, uint32_t generation, std::string* bytes);
// More than half of a loaded list (of a megabyte or more) is removed
// blocks: it is better made again.
bool names_mostly_removed(const std::string& bytes);
// The generation in the file's header; false when it has none.
bool names_generation(const std::string& path, uint32_t* generation);
// A whole list of these blocks, and writing one (under a temporary name
// first, then renamed over the old).
std::string names_bytes(uint32_t generation, const std::vector<NameBlock>& blocks);
bool names_write_bytes(const std::string& path, const std::string& bytes);
bool names_append(const std::string& path, const NameBlock& block);
// Marks every live block of the diskette removed.
bool names_remove(const std::string& path, const std::string& diskno, const std::string& disktray);
bool names_stamp(const std::string& path, uint32_t generation);
// Removes the file (a list that is not there is made again when needed).
void names_drop(const std::string& path);

// One match: the record's address and the name as the list holds it.
struct NameHit {
    int32_t ref;
    std::string_view name;
};
// Every name of the live blocks that `matches` takes, `piece` a folded
// piece every such name holds ("" when none is known: every name is tried).
// false when the blocks do not add up (the list is then stale).
bool names_scan(const std::string& bytes, const std::string& piece,
                const std::function<bool(std::string_view)>& matches, std::vector<NameHit>* hits);
