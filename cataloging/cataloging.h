// "Catalog a Diskette": reading a diskette's directory through DOS (the
// filter, the drive check, the summary reading, the entry conversion) and
// the loop that stores one diskette after another in the catalogue, as a
// summary (one header record) or in detail (a header and a record per entry).
#pragma once

#include <cstdint>
#include <string>

#include "cataloging/hooks.h"

struct Window;

extern Window* disk_info_window;
extern Window* file_window;
extern Window* catalog_form_window;
extern Window* comments_window;

// Start-up builder of the four windows; 0 or a negative win_create result.
int cataloging_windows_create();

// ---- reading a diskette -------------------------------------------------------

constexpr int FILTER_WIDTH = 35;

// The filter completed: "X:" gets "\*.*", "...\" gets "*.*", "" gives "*.*".
std::string filter_complete(const std::string& text);
// Asks for the filter on the message line; always a completed filter, which
// also becomes the directory filter (catalog/filter.h).
std::string filter_ask();
// 1: the filter's drive exists; 0: it does not (message shown, key read).
int drive_check(const std::string& filter, int drive_count);
// The insert prompt for A: and B:; 1 go on, 0 cancelled with Esc.
int diskette_prompt(const std::string& filter);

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
void disk_info_show_contents();

struct DosFindData;
// Texts of a directory entry's date and time words.
std::string entry_date_text(uint16_t date);
std::string entry_time_text(uint16_t time);
// Fills the file-record fields from one entry and writes its line in the
// file window; returns the entry's size.
uint32_t entry_convert(const DosFindData& entry);

// ---- the cataloguing loop ----------------------------------------------------

// A detail catalogue's fields after its header record is stored: what only
// the header carries emptied, rec_type "R" for the file records.
void detail_file_fields();
// After a file record is stored: the fields of its entry emptied.
void file_fields_clear();

// The disk number that follows `diskno` (7 and 007 give 8).  999 is the
// last one the field holds: after it the field is left empty, so the form
// asks for a number rather than wrapping onto diskettes already stored.
std::string next_disk_number(const char* diskno);

// Runs "ADD" mode until Esc; -1 at once when the catalogue cannot be opened.
int catalog_diskette(const std::string& database_name, int drive_count, const CatalogingHooks& hooks);
