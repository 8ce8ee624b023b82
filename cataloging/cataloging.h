// "Catalog a Diskette": reading a diskette's directory through DOS (the
// filter, the drive check, and the conversion of catalog/diskette.h with
// the entry's line in the file window) and the loop that stores one
// diskette after another in the catalogue, as a summary (one header record)
// or in detail (a header and a record per entry).
#pragma once

#include <cstdint>
#include <string>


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

struct DosFindData;
// Fills the file-record fields from one entry (catalog/diskette.h) and
// writes its line in the file window; returns the entry's size.
uint32_t entry_convert(const DosFindData& entry);

// ---- the cataloguing loop ----------------------------------------------------

// The disk number that follows `diskno` (7 and 007 give 8).  999 is the
// last one the field holds: after it the field is left empty, so the form
// asks for a number rather than wrapping onto diskettes already stored.
std::string next_disk_number(const char* diskno);

// Runs "ADD" mode until Esc; -1 at once when the catalogue cannot be opened.
int catalog_diskette(const std::string& database_name, int drive_count);
