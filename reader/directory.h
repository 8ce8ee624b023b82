// The directory reader: one directory filter (drive, path and file
// pattern) read into an in-memory table of entries within fixed limits, and
// sorted by one of five keys.  The file manager lists the table; the
// diskette labels ask for it in name order without any screen output.
//
// Usage:
//   DirectoryTable table;
//   int n = read_directory({"/F", directory_filter}, false, &table);
//   ... table.entries[0 .. n-1] ...
//   directory_release(&table);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

// At most this many entries that are not exactly a directory, and this many
// directories, are taken from one reading.
constexpr unsigned DIR_MAX_FILES = 249;
constexpr unsigned DIR_MAX_DIRECTORIES = 49;

// One directory entry: what find-first/find-next gave, and what the reader
// adds to it.
struct DirEntry {
    DosFindData found;   // search state, attribute, time, date, size, name as DOS gives it
    char drive = 0;      // drive letter of the search, upper case
    char base[13] = {};  // the name up to its last ".", or all of it
    char ext[5] = {};    // what follows the last ".", or empty

    uint8_t attributes() const { return found.attributes; }
    int32_t size() const { return static_cast<int32_t>(found.size); }
    // Attribute exactly 10h: a hidden or read-only directory is taken as a file.
    bool is_directory() const { return found.attributes == DOS_ATTR_DIRECTORY; }
    bool is_volume_label() const { return found.attributes == DOS_ATTR_VOLUME; }
    // "." and ".." (base name empty or beginning with ".").
    bool is_parent() const { return is_directory() && (base[0] == '\0' || base[0] == '.'); }
};

enum SortOrder : int {
    SORT_NAME = 0,
    SORT_EXTENSION = 1,
    SORT_SIZE = 2,
    SORT_DATE = 3,
    SORT_TIME = 4,
};

// The options callers pass for each order: "/F" "/E" "/S" "/D" "/T".
const char* sort_option(SortOrder order);

struct DirectoryTable {
    std::vector<DirEntry*> entries;  // reading order until sorted; records from dos_alloc
    unsigned files = 0;              // every entry that is not exactly a directory
    unsigned directories = 0;        // attribute exactly 10h
    uint32_t total_bytes = 0;        // sum of the file entries' sizes, modulo 2^32
    SortOrder order = SORT_NAME;     // the comparison chosen by the last option
};

// Reads every filter among args (arguments beginning with "/" are
// options D, E, F, S, T in either case; the last one wins; none given is
// "*.*") into the table after emptying it, and sorts it.  A filter
// that names a drive alone, ends in "\", or names no file is made a
// "\*.*" pattern of that directory, and the changed text is copied into
// directory_filter.  Returns the number of entries read; a filter
// that matches nothing, or a drive that cannot be read, gives 0.  When an
// entry record cannot be allocated, "OUT OF MEMORY ... Press any key" is
// shown on the message line until a key comes, and the entries read so far
// are kept.
// With display set, every entry's list line goes to the console too.
int read_directory(const std::vector<std::string>& args, bool display, DirectoryTable* table);

// A stable exchange sort by the table's order.
void sort_entries(DirectoryTable* table);

// Frees every entry record and empties the table and its counters.
void directory_release(DirectoryTable* table);

// The normalised form of one filter (see read_directory); *changed
// tells whether it differs from the text given.
std::string directory_normalise(const std::string& filter, bool* changed);

// The entry's columns as the list and the highlight bar show them.
// list_line ends in "\n"; bar_line is the same 48 characters and two blanks.
std::string directory_list_line(const DirEntry& entry);
std::string directory_bar_line(const DirEntry& entry);
