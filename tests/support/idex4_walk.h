// The slow way to a catalogue label's contents, kept as the reference the
// fast search through Idex1a must agree with: the walk over the whole of
// Idex4, from its first entry to its last, keeping the diskette's records.
#pragma once

#include <string>
#include <vector>

#include <strings.h>

#include "db/database.h"

#include "screens/catalog.h"

#include "print/label_internal.h"

inline bool walk_all_of_idex4(DbHandle* db, const std::string& diskno, const std::string& disktray,
                              std::vector<LabelFileEntry>* entries) {
    entries->clear();
    IndexHandle* by_name = catalog_db.index[IDEX4];
    for (int state = ix_first(db, by_name); state == 1; state = ix_next(db, by_name)) {
        if (catalog_load(by_name) != 1) return false;
        if (strcasecmp(catalog_fields[FIELD_DISKNO], diskno.c_str()) == 0 &&
            strcasecmp(catalog_fields[FIELD_DISKTRAY], disktray.c_str()) == 0 &&
            strcasecmp(catalog_fields[FIELD_REC_TYPE], "R") == 0)
            entries->push_back({catalog_fields[FIELD_FILENAME], catalog_fields[FIELD_TYPE]});
    }
    return true;
}
