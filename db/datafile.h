// The data file of a database and its free-space map.
//
// Data file ".DB", all numbers little-endian:
//
//   offset   size  meaning
//   0        2     N, bytes of the name area (each name counted with its NUL)
//   2        2     F, the number of fields
//   4        N     the F field names, each followed by a NUL
//   4 + N    ...   slots, one after another up to the end of the file:
//                    2  L, signed: L > 0 a record of L data bytes (its F values,
//                       each followed by a NUL, then up to 2 bytes without
//                       meaning); L < 0 a hole of -L bytes
//                    |L| the data
//
// A slot's address is the offset of its length word.  The free-space map
// lives in the index file, two entries per hole, both under the binary
// comparison:
//
//   key                                    reference      duplicates
//   0xFF, hole size (big-endian 16 bits)   hole address   allowed
//   0xFE, hole address (big-endian 32)     hole size      not allowed
//
// so the last entry of the whole tree names the largest hole, and the
// by-address entries come in address order.  A hole never grows beyond what
// the length word holds: neighbours that would make it larger stay separate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TreeCursor;

constexpr int DATA_HEADER_BYTES = 4;
constexpr int DATA_N_OFFSET = 0;
constexpr int DATA_F_OFFSET = 2;
constexpr int SLOT_LENGTH_BYTES = 2;
constexpr int MAX_SLOT_BYTES = INT16_MAX;  // L is a signed 16-bit word
constexpr uint8_t MAP_BY_ADDRESS = 0xFE;
constexpr uint8_t MAP_BY_SIZE = 0xFF;
constexpr int MAP_BY_SIZE_KEY_BYTES = 3;
constexpr int MAP_BY_ADDRESS_KEY_BYTES = 5;
// Whole-hole reuse: a hole at most this much larger than the record is taken whole.
constexpr int HOLE_SLACK_BYTES = 2;

struct DataFile {
    int handle = -1;
    int field_count = 0;
    std::vector<std::string> names;
    std::vector<const char*> name_table;  // F pointers and a null
    int32_t data_start = 0;
    uint32_t end = 0;  // the file's size
};

// Creates (or truncates) the file with its field names, and closes it again.
// 1, or -1 with DbError 7; nothing is left behind on failure.
int data_create(const char* path, const char* const* fields);
// 1, or -1 with DbError (10 when the file cannot be opened, 24 when it
// can only be read and read_only is false, 7).  A file opened read_only
// takes no writes.
int data_open(const char* path, DataFile* file, bool read_only);
int data_close(DataFile* file);

// The record's values as stored: each value and its NUL.
std::string data_pack(const char* const* values, int count);

// Reads the length word at address into *length (7 on failure).
int data_slot_length(DataFile* file, int32_t address, int* length);
// Reads the record at address as the application sees it: at most size - 1
// bytes, a NUL after them, fields[0..F] set (null beyond what was read).
int data_read(DataFile* file, int32_t address, char** fields, char* buffer, int size);
// Splits count record bytes (a NUL at buffer[count]) as data_read does.
void data_split(const DataFile* file, char* buffer, int count, char** fields);
// Splits a record's bytes into its F values and their lengths, a missing
// value as empty; true when the bytes are exactly the F values with their
// NULs, as data_pack lays them out.
bool data_split_values(const std::string& bytes, int field_count, const char** values, uint32_t* lengths);
// Reads the whole record into *bytes (its L data bytes).
int data_read_bytes(DataFile* file, int32_t address, std::string* bytes);
// Writes a new record (space may be null: appended).  *address gets its slot.
int data_write_new(DataFile* file, TreeCursor* space, const std::string& bytes, int32_t* address);
// Frees the slot at address with b data bytes (9 on a tree failure).
int data_free(DataFile* file, TreeCursor* space, int32_t address, int data_bytes);
// Rewrites the record at address (slot of slot_length bytes); *address
// changes when it moved.
// *written tells whether the record's new bytes reached the file.
int data_rewrite(DataFile* file, TreeCursor* space, int32_t* address, int slot_length, const std::string& bytes,
                 bool* written);
// True when the rewrite would have to free space.
bool data_rewrite_frees(int slot_length, int new_bytes);
// Storage order: first slot holding a record from position (inclusive)
// on, or -3.  *position becomes its address (0 at the end).
int data_seek_record(DataFile* file, int32_t* position);
int data_first(DataFile* file, int32_t* position);
int data_next(DataFile* file, int32_t* position);

// Reading every record in storage order through one large buffer, for a walk
// that changes nothing in the file meanwhile: one DOS read brings many slots.
struct SlotScan {
    std::string chunk;
    uint32_t chunk_start = 0;
    uint32_t at = 0;  // the next slot to look at; 0 before the first
};
// The next record: 1 with its address and data bytes (*complete false, bytes
// empty, when the file ends inside the record), DB_AFTER_LAST at the end, or
// -1 (7).
int data_scan(DataFile* file, SlotScan* scan, int32_t* address, std::string* bytes, bool* complete);

// Appending to a data file that nothing else reads or writes meanwhile (the
// new file of a copy): slots are gathered and written in large pieces, so a
// record is in the file only once the piece holding it is written.
struct SlotAppend {
    std::string pending;
};
// Queues a record at the end; *address gets its slot.  1, or -1 (7).
int data_append(DataFile* file, SlotAppend* append, const std::string& bytes, int32_t* address);
// Writes what is queued.  1, or -1 (7).
int data_append_flush(DataFile* file, SlotAppend* append);

// Maps every hole of the data file (a fresh index file has none mapped).
int data_map_holes(DataFile* file, TreeCursor* space);
// The two map keys of a hole.
int map_size_key(uint8_t* key, int size_bytes);
int map_address_key(uint8_t* key, int32_t address);
