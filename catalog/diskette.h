// A diskette's directory read into the 27 field buffers: the summary of the
// header record (volume label, counts, bytes used and free), the fields of a
// file record from one directory entry, and the field sets a detail
// catalogue passes between its records.  Nothing here draws: the windows
// that show these fields are the screens' (screens/windows.h).
#pragma once

#include <cstdint>
#include <string>

struct DosFindData;

// The search attribute of a diskette's reading: every entry, the label,
// directories, hidden and system entries too.
constexpr uint16_t SEARCH_EVERYTHING = 0xFFFF;

// The summary reading into the header fields of the record buffers.
// 0, or the DOS error of a search that could not read the diskette (its
// trouble was put to the critical-error handler, which answered Ignore);
// a search that finds nothing is no error.
int summary_read(const std::string& filter);
// After the reading: a diskette image that carries a comment of its own
// (a preservation image's) gives the label comment when the user left it
// empty, cut to the field.  True when it did.
bool label_comment_from_image(const std::string& filter);
// True for a search result that ends a listing normally: its entries all
// given, or none there to give.
bool search_finished(int dos_error);
// The date of this cataloguing into labeldate (as the disk information shows it).
void labeldate_set();

// Texts of a directory entry's date and time words.
std::string entry_date_text(uint16_t date);
std::string entry_time_text(uint16_t time);
// Fills the file-record fields from one entry (type, name, size, date,
// time and the four attribute marks); returns the entry's size.
uint32_t entry_fields(const DosFindData& entry);

// A detail catalogue's fields after its header record is stored: what only
// the header carries emptied, rec_type "R" for the file records.
void detail_file_fields();
// After a file record is stored: the fields of its entry emptied.
void file_fields_clear();
