// Diskette labels on continuous label stock, for the label type chosen in
// Setup: 0 a mailing label with the diskette's identity, 1 a 3.5-inch and
// 2 a 5.25-inch diskette label that also list the diskette's contents in
// columns; and the alignment pattern that shows where one label prints.
//
// Every label has a fixed height, so a strip of labels stays aligned
// whatever one label holds.  The labels go through the printer byte path
// (print/output.h) and leave the print job open: the caller ends it with
// print_job_end once its run is over.  The cataloguing and browser callers
// run printer_ready_prompt before a label.  No caller needs a result; each
// is 0, or -1 when the printer failed or the user gave up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/record.h"

struct DbHandle;
struct IndexHandle;

// Label type 0: the mailing label from the field buffers as they stand (the
// caller has read the record).  Types 1 and 2: reads the record `index`
// stands on and prints its diskette label with the contents the catalogue
// holds for it.  `keys` is the index's key list (unused; the signature is
// the listing run's label printer).
int print_diskette_label(DbHandle* db, IndexHandle* index, const CatalogKeyList& keys);

// One entry of a diskette's directory as the label lists it.
struct LabelDirEntry {
    std::string base;       // the name up to its last "."
    std::string extension;  // what follows it, or empty
    uint8_t attribute = 0;  // DOS attribute byte; exactly 10h is a directory
};
// Reads the directory being catalogued (the directory filter) in name order
// without screen output, through the directory reader; the entries go into
// *entries.  When nothing can be read there are none.
void label_directory_read(std::vector<LabelDirEntry>* entries);
using LabelDirectoryReader = void (*)(std::vector<LabelDirEntry>* entries);

// Label types 1 and 2 while cataloguing: the diskette label from the field
// buffers, with the contents `read` gives once the printer is ready (the
// diskette just now, by default).  Without a reader the contents area is
// empty.
int print_directory_label(LabelDirectoryReader read = label_directory_read);

// For cataloguing and the browser: the label of the diskette just read (the
// mailing label from the record buffers, or a diskette label with the
// directory read again through the directory filter) and the alignment
// pattern, each one print job.
void cataloging_label();
void cataloging_alignment();

// The alignment pattern for the current label type, in normal print.
int print_label_alignment();
