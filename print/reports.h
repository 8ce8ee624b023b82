// The index reports: the selection prompts, page headings, one line per
// catalogue entry, and the runs over an index that print them - the
// Diskette Detail Listing, the five index listings of the Reports Menu, the
// single-diskette listing and the file record of the browser, and the
// listing run that the mailing-label runs share.
//
// Every report works on the open catalogue (catalog_db) through the field
// buffers: a search puts the wanted values into the buffers of an index's key
// list, reading a record fills all 27.  Results: 0, or -1 when printing
// failed, the user aborted, or the engine reported an error (already shown
// in the ERROR box).
#pragma once

#include <cstdint>
#include <string>

#include "catalog/record.h"

struct DbHandle;
struct IndexHandle;
struct Window;

// Report mode: the page heading and entry line type of the run in
// progress, or REPORT_MODE_LABELS for a mailing-label run.
constexpr int REPORT_MODE_LABELS = 'L';

struct ReportState {
    int mode = 0;
    std::string selection;  // the typed selection value, or "ALL"
    uint16_t records_printed = 1;
};
extern ReportState report_state;

// ---- selection prompts --------------------------------------------------------------
enum CriteriaVariant : int {
    CRITERIA_TRAY = 0,  // message given by the caller
    CRITERIA_START_DISK,
    CRITERIA_FILENAME,
    CRITERIA_CATEGORY,
    CRITERIA_SUBJECT,
    CRITERIA_TITLE,
    CRITERIA_LABEL_DATE,  // refuses an entry of 1 to 7 characters
    CRITERIA_VARIANTS,
};

// The prompt window, built at start-up.
extern Window* criteria_window;
int criteria_window_create();

// Shows the prompt and edits `buffer` (emptied first; at least the
// variant's length + 1 bytes).  0 accepted (possibly empty), -1 Esc, in
// which case the buffer holds what was typed.
int criteria_prompt(CriteriaVariant variant, char* buffer, const char* message = nullptr);

// ---- pieces of a report --------------------------------------------------------------
// Types 1 (diskette statistics), 2 (diskette list), 3 (file list), 4 (file
// list headings only); each starts with the report title centred.
int print_page_header(int type);
// The two headings of a file list (argument 1).
int print_file_headings(int kind);
// The current record's line(s): 1 a file in a detail listing, 2 a diskette
// in a diskette list, 3 a file in a file list; any other type a line end.
int print_entry_line(int type);

// ---- runs ---------------------------------------------------------------------------------
// The diskette the index stands on, with its files found through `owner`.
int print_diskette_listing(DbHandle* db, IndexHandle* index, const CatalogKeyList& keys, IndexHandle* owner,
                           const CatalogKeyList& owner_keys);
// The Diskette Detail Listing of the diskette in diskno/disktray.
int print_detail_listing(DbHandle* db, IndexHandle* files, const CatalogKeyList& file_keys, IndexHandle* headers,
                         const CatalogKeyList& header_keys, int heading_type);
int print_diskette_files(DbHandle* db, IndexHandle* files, const CatalogKeyList& file_keys);
// An index listing: the entries whose selection field begins with the value
// typed into it and which carry the marker in the marker field.
int print_index_listing(DbHandle* db, IndexHandle* index, const CatalogKeyList& keys, const char* marker, int mode,
                        int selection_pos, int marker_pos);
// Every entry with the marker (blank selection value), or those whose key
// equals (selection value, marker); mode REPORT_MODE_LABELS prints labels.
int print_listing_run(DbHandle* db, IndexHandle* index, const CatalogKeyList& keys, const char* marker, int mode,
                      int selection_pos, int marker_pos);
int print_listing_entry(DbHandle* db, IndexHandle* index, const CatalogKeyList& keys);

// ---- the browser's "Entire Record" ----------------------------------------------------
// File view: the displayed file record's line with its detail headings.
// Diskette view: the single-diskette listing ("-FILENAME LISTING-") of the
// diskette the index stands on.  Each is a whole print job.
int print_entire_file_record();
int print_entire_diskette(DbHandle* db, IndexHandle* index, const CatalogKeyList& keys, IndexHandle* owner,
                          const CatalogKeyList& owner_keys);

// ---- the Reports Menu -----------------------------------------------------------------------
enum ReportItem : int {
    REPORT_DETAIL = 0,
    REPORT_TRAY_SUMMARY,
    REPORT_FILENAME,
    REPORT_CATEGORY,
    REPORT_SUBJECT,
    REPORT_TITLE,
    REPORT_DUPLICATES,
    REPORT_RETURN,
};
// One item of the Reports Menu on the catalogue of that name: the exists
// check, the open, the prompts and the report; the catalogue is closed on
// every way back.
void report_menu_item(int item, const std::string& database_name);

// The duplicate files of the catalogue's deep index: groups of files with the
// same size and CRC-32 on more than one diskette, largest waste first, then
// the diskettes whose every file is also elsewhere.  One print job; -1 when
// there is no deep index (said), it fails (shown), or printing stops.
int print_duplicate_report(const std::string& database_name);
