// Inside the catalogue label: where its contents come from.  The label
// lists the diskette's file records in file-name order (the order of Idex4:
// name and rec_type compared with A-Z folded to a-z, equal keys by record
// address); tests print labels with another finder to compare the bytes.
#pragma once

#include <string>
#include <vector>

#include "catalog/record.h"

struct DbHandle;
struct IndexHandle;

struct LabelFileEntry {
    std::string filename;
    std::string type;  // "F", "D" or "V"
};

// Puts the file records of the diskette (diskno, disktray) into *entries in
// Idex4's order; false when the engine failed (shown in the ERROR box).
// The field buffers are left holding whatever was read last.
using LabelFileFinder = bool (*)(DbHandle* db, const std::string& diskno, const std::string& disktray,
                                 std::vector<LabelFileEntry>* entries);

// The diskette's file records found through Idex1a (diskno, disktray,
// rec_type "R") and put in Idex4's order: time grows with the diskette, not
// with the catalogue.
bool label_files_of_diskette(DbHandle* db, const std::string& diskno, const std::string& disktray,
                             std::vector<LabelFileEntry>* entries);

// The catalogue label (label types 1 and 2) with its contents from `finder`.
int print_catalog_label(DbHandle* db, IndexHandle* index, LabelFileFinder finder);
