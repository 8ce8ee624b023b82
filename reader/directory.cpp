/*
 * Turns command arguments into a sorted table of directory entries and formats those entries as
 * text columns. read_directory empties the table, collects sort letters and filters, completes
 * each filter it reaches through directory_normalise, searches it with read_one, then sorts the
 * combined result once. Entries live in DOS memory and the table holds only pointers to them, so
 * directory_release must run before a table is discarded. The sort order stays in the table from
 * one reading to the next, and the global directory_filter receives a filter whenever normalising
 * changed it.
 */
#include "reader/directory.h"

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "ui/keys.h"
#include "ui/messages.h"

#include "catalog/filter.h"

namespace {

// Files, hidden and system files, directories and the volume label.
constexpr uint16_t SEARCH_EVERYTHING = 0x3F;
// The existence test of a filter: normal, hidden and system files.
constexpr uint16_t SEARCH_FILES = DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM;

// Indexed directly by SortOrder, so the sequence must follow the enum values from SORT_NAME to
// SORT_TIME.
constexpr const char* SORT_OPTIONS[] = {"/F", "/E", "/S", "/D", "/T"};
constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool has_wildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

SortOrder order_for_letter(char letter, SortOrder current) {
    switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'D': return SORT_DATE;
    case 'E': return SORT_EXTENSION;
    case 'F': return SORT_NAME;
    case 'S': return SORT_SIZE;
    case 'T': return SORT_TIME;
    default: return current;
    }
}

// Byte comparison of signed characters, as the C library of the original
// compared names: bytes from 80h up sort before the ASCII ones.
int compare_signed(const char* a, const char* b) {
    // The terminating zero takes part in the comparison: "AB" sorts before "ABC", but after "AB"
    // followed by byte 80h, which counts as -128.
    for (;; ++a, ++b) {
        const signed char ca = static_cast<signed char>(*a), cb = static_cast<signed char>(*b);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

// 1 when a (the earlier entry) must move behind b.
bool goes_after(const DirEntry& a, const DirEntry& b, SortOrder order) {
    // Strict comparisons make equal entries answer false, which keeps them in the order they were
    // found.
    switch (order) {
    case SORT_NAME: return compare_signed(a.found.name, b.found.name) > 0;
    case SORT_EXTENSION: return compare_signed(a.ext, b.ext) > 0;
    case SORT_SIZE: return a.size() > b.size();
    // The packed date word has the year in its top bits, then month and day, so comparing it as a
    // number is chronological. The time of day plays no part here.
    case SORT_DATE: return a.found.date > b.found.date;
    case SORT_TIME: return a.found.time > b.found.time;
    }
    return false;
}

void split_name(DirEntry* entry) {
    const char* name = entry->found.name;
    const char* dot = std::strrchr(name, '.');
    const size_t base_length = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
    // The precision stops the copy before the last dot: README.TXT gives base README and extension
    // TXT. A name without a dot gets an empty extension.
    std::snprintf(entry->base, sizeof entry->base, "%.*s", static_cast<int>(base_length), name);
    std::snprintf(entry->ext, sizeof entry->ext, "%s", dot != nullptr ? dot + 1 : "");
}

char search_drive(const std::string& filter) {
    if (filter.size() >= 2 && filter[1] == ':')
        return static_cast<char>(std::toupper(static_cast<unsigned char>(filter[0])));
    return static_cast<char>('A' + dos_get_drive());
}

// Reads one normalised filter; false once a limit or the memory
// stops the reading.
bool read_one(const std::string& filter, bool display, DirectoryTable* table) {
    DosFindData found;
    const char drive = search_drive(filter);
    // The same found record must go to both calls, since it carries the search from one match to
    // the next. Any error code ends the loop and counts as a normal end, so the next filter is
    // still read.
    for (int error = dos_find_first(filter.c_str(), SEARCH_EVERYTHING, &found); error == DOSERR_NONE;
         error = dos_find_next(&found)) {
        const bool directory = found.attributes == DOS_ATTR_DIRECTORY;
        // Tested before allocating, so stopping leaves nothing to free. One full count ends the
        // whole reading, even if the other kind still has room.
        if (directory ? table->directories == DIR_MAX_DIRECTORIES : table->files == DIR_MAX_FILES) return false;
        void* block = dos_alloc(sizeof(DirEntry));
        if (block == nullptr) {
            // The message asks for a key and gets one, so that it is seen
            // before the list of what was read takes its place.
            message_show("OUT OF MEMORY ... Press any key");
            key_get();
            message_show(" ");
            return false;
        }
        // Constructed in place in the DOS block, so it can't be deleted; directory_release calls
        // the destructor and then dos_free.
        DirEntry* entry = new (block) DirEntry;
        entry->found = found;
        entry->drive = drive;
        split_name(entry);
        table->entries.push_back(entry);
        if (directory) {
            ++table->directories;
        } else {
            ++table->files;
            table->total_bytes += found.size;
        }
        if (display) dos_print(directory_list_line(*entry).c_str());
    }
    return true;
}

}  // namespace

const char* sort_option(SortOrder order) {
    assert(order >= SORT_NAME && order <= SORT_TIME);
    return SORT_OPTIONS[order];
}

std::string directory_normalise(const std::string& filter, bool* changed) {
    std::string result = filter;
    if (filter.size() == 2 && filter[1] == ':') {
        result += "\\*.*";
    } else if (!has_wildcard(filter)) {
        bool names_file = false;
        if (filter.empty() || filter.back() != '\\') {
            DosFindData found;
            // The search attributes leave out directories, so a directory's name does not match
            // and is completed below: C:\DOS becomes C:\DOS\*.*, while the name of an existing
            // file stays as given.
            names_file = dos_find_first(filter.c_str(), SEARCH_FILES, &found) == DOSERR_NONE;
        }
        if (!names_file) {
            if (result.empty() || result.back() != '\\') result += '\\';
            result += "*.*";
        }
    }
    *changed = result != filter;
    return result;
}

int read_directory(const std::vector<std::string>& args, bool display, DirectoryTable* table) {
    directory_release(table);
    // Room for the most a reading can take, so that taking an entry never
    // needs more memory than its own record.
    table->entries.reserve(DIR_MAX_FILES + DIR_MAX_DIRECTORIES);
    std::vector<std::string> filters;
    for (const std::string& arg : args) {
        if (!arg.empty() && arg[0] == '/') {
            // Letters apply in turn and the last known one wins: /SE sorts by extension. Unknown
            // letters change nothing.
            for (char letter : arg.substr(1)) table->order = order_for_letter(letter, table->order);
        } else {
            filters.push_back(arg);
        }
    }
    if (filters.empty()) filters.push_back("*.*");
    for (const std::string& given : filters) {
        bool changed = false;
        const std::string filter = directory_normalise(given, &changed);
        if (changed) directory_filter = filter;
        // Every reading starts with a new search: a reading stopped by a
        // limit never goes on where the last one left off.
        if (!read_one(filter, display, table)) break;
    }
    // Also reached after an early stop, so a partial table is still sorted and counted.
    sort_entries(table);
    return static_cast<int>(table->entries.size());
}

void sort_entries(DirectoryTable* table) {
    std::vector<DirEntry*>& e = table->entries;
    // Each pass moves the greatest remaining entry to the end, so the next can stop one place
    // earlier. A pass without a swap proves the table sorted.
    for (size_t unsorted = e.size(); unsorted > 1; --unsorted) {
        bool swapped = false;
        for (size_t i = 0; i + 1 < unsorted; ++i) {
            if (goes_after(*e[i], *e[i + 1], table->order)) {
                std::swap(e[i], e[i + 1]);
                swapped = true;
            }
        }
        if (!swapped) break;
    }
}

// Pointers to entries kept elsewhere are invalid afterwards. Clearing the list makes a second call
// harmless.
void directory_release(DirectoryTable* table) {
    for (DirEntry* entry : table->entries) {
        entry->~DirEntry();
        dos_free(entry);
    }
    table->entries.clear();
    table->files = 0;
    table->directories = 0;
    table->total_bytes = 0;
}

namespace {

std::string entry_columns(const DirEntry& entry) {
    char size[16];
    if (entry.is_volume_label()) std::snprintf(size, sizeof size, "<VOLID>");
    else if (entry.is_directory()) std::snprintf(size, sizeof size, "%s", entry.is_parent() ? "<PARENT>" : "<DIR>");
    else std::snprintf(size, sizeof size, "%9lu", static_cast<unsigned long>(entry.found.size));
    const unsigned date = entry.found.date, time = entry.found.time;
    const unsigned month = date >> 5 & 0x0F;
    char date_text[32];
    // Date 1A21h splits into day 1, month 1 and year 13, giving " 1 Jan 1993". The month field can
    // hold 0 or 13 to 15, which must not index MONTHS.
    std::snprintf(date_text, sizeof date_text, "%2u %3s %u", date & 0x1F,
                  month >= 1 && month <= 12 ? MONTHS[month - 1] : "???", (date >> 9) + 1980);
    const unsigned hour = time >> 11;
    char time_text[32];
    // Hours 0 and 12 both print as 12, with am and pm. Time 6D40h is hour 13, minute 42, printed
    // as 1:42 pm.
    std::snprintf(time_text, sizeof time_text, "%2u:%02u %2cm", hour % 12 == 0 ? 12 : hour % 12, time >> 5 & 0x3F,
                  hour < 12 ? 'a' : 'p');
    char line[64];
    // Widths with equal precisions pad and cut each column, so the line is always 48 characters
    // and fits the buffer.
    std::snprintf(line, sizeof line, " %-8.8s %-3.3s %9.9s  %-13.13s%10.10s", entry.base, entry.ext, size, date_text,
                  time_text);
    return line;
}

}  // namespace

std::string directory_list_line(const DirEntry& entry) { return entry_columns(entry) + "\n"; }

std::string directory_bar_line(const DirEntry& entry) { return entry_columns(entry) + "  "; }
