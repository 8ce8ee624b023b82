// The engine benchmark's catalogue: the 27 fields, the eleven indexes and a
// generator of diskettes of one header and 50 file records each, repeatable
// from a seed.  Shared by the benchmarks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db/database.h"

namespace {

// ---- the catalogue ------------------------------------------------------------------
const char* const FIELDS[] = {"diskno",  "disktray",  "disktitle", "disk_cat", "disk_sub", "datemo",   "dateda",
                              "dateyr",  "volumeid",  "no_files",  "no_dir",   "used",     "avail",    "filename",
                              "type",    "date",      "time",      "size",     "read",     "hidden",   "system",
                              "archive", "labeldate", "comment1",  "comment2", "header",   "rec_type", nullptr};
// Leaves out the nullptr that closes FIELDS.
constexpr int FIELD_COUNT = 27;
// Positions in FIELDS; they, and the plain numbers in make_records, must follow any change in the
// field order.
constexpr int FILENAME = 13, COMMENT2 = 24;

// The keys are listed without a terminator; build_catalog appends the nullptr.
struct IndexDef {
    const char* name;
    std::vector<const char*> keys;
};
const std::vector<IndexDef> INDEXES = {
    {"Idex1", {"diskno", "disktray", "header"}}, {"Idex1a", {"diskno", "disktray", "rec_type"}},
    {"Idex6", {"disk_cat", "header"}},           {"Idex6a", {"disk_cat", "rec_type"}},
    {"Idex7", {"disk_sub", "header"}},           {"Idex7a", {"disk_sub", "rec_type"}},
    {"Idex4", {"filename", "rec_type"}},         {"Idex8", {"header"}},
    {"Idex2", {"disktray", "header"}},           {"Idex3", {"disktitle", "header"}},
    {"Idex5", {"labeldate", "header"}},
};

// Aborts on an unknown name, so a misspelt field stops the benchmark instead of yielding a bad
// index.
[[maybe_unused]] int field_number(const char* name) {
    for (int i = 0; i < FIELD_COUNT; ++i)
        if (std::strcmp(FIELDS[i], name) == 0) return i;
    std::abort();
}

using Record = std::vector<std::string>;

// Returns each diskette's header followed by its 50 files, so headers stand at 0, 51, 102 and so
// on. All values come from one random sequence: adding, dropping or moving a draw changes the data
// that follows for the same seed.
std::vector<Record> make_records(int diskettes, unsigned seed) {
    std::mt19937 random(seed);
    const char* categories[] = {"GAMES", "UTILITIES", "BUSINESS", "Graphics", "Music", "DATA", "Backup", "Misc"};
    const char* subjects[] = {"Accounts", "Letters", "Tools", "Adventure", "Paint", "Sound", "Archive", "Source"};
    const char* extensions[] = {"EXE", "COM", "TXT", "DOC", "BAT", "DAT", "BAS", "C", "H", "ZIP", ""};
    const char* stems[] = {"README", "INSTALL", "SETUP", "GAME", "EDIT", "LETTER", "REPORT", "DATA", "UTIL", "MAIN"};
    auto number = [&](int low, int high) {
        // Both ends are included: number(1, 12) adds 1 to a remainder of 0 to 11. high must not be
        // below low.
        return low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1));
    };
    auto two = [](int value) {
        char text[8];
        std::snprintf(text, sizeof text, "%02d", value);
        return std::string(text);
    };
    std::vector<Record> records;
    for (int d = 0; d < diskettes; ++d) {
        Record header(FIELD_COUNT);
        // Disk numbers run from 0 to 999 within a tray and trays count from 1, so each pair is
        // unique: d = 2345 gives disk 345 in tray 3.
        header[0] = std::to_string(d % 1000);
        header[1] = std::to_string(d / 1000 + 1);
        header[2] = "Diskette " + std::to_string(d) + " " + subjects[random() % 8];
        header[3] = categories[random() % 8];
        header[4] = subjects[random() % 8];
        header[5] = two(number(1, 12));
        // Stopping at 28 keeps the date valid in every month.
        header[6] = two(number(1, 28));
        header[7] = two(number(85, 99));
        header[8] = "VOL" + std::to_string(d);
        // Must agree with the number of passes of the file loop below.
        header[9] = "50";
        header[10] = std::to_string(number(0, 5));
        header[11] = std::to_string(number(10000, 1400000));
        header[12] = std::to_string(number(0, 400000));
        header[22] = two(number(1, 12)) + "/" + two(number(1, 28)) + "/" + two(number(90, 99));
        header[23] = random() % 3 ? "Label comment for diskette " + std::to_string(d) : "";
        // Headers carry "H" and "D" in the last two fields, files an empty string and "R". The
        // indexes ending in header or rec_type thus keep the two kinds apart under the same
        // leading keys.
        header[25] = "H";
        header[26] = "D";
        records.push_back(header);
        for (int f = 0; f < 50; ++f) {
            Record file(FIELD_COUNT);
            // The files repeat their header's disk and tray, which is what ties them to it in
            // Idex1 and Idex1a.
            file[0] = header[0];
            file[1] = header[1];
            std::string stem = stems[random() % 10];
            // Keeps at least three letters of the stem and adds a number: INSTALL may become
            // INS42. The shortest stem has four letters, so the range is valid.
            stem = stem.substr(0, static_cast<size_t>(number(3, static_cast<int>(stem.size())))) +
                   std::to_string(number(0, 99));
            std::string extension = extensions[random() % 11];
            // Cuts the name to the eight characters DOS allows, as INSTALL42 has nine, and leaves
            // out the dot when there is no extension.
            file[FILENAME] = stem.substr(0, 8) + (extension.empty() ? "" : "." + extension);
            file[14] = "F";
            file[15] = two(number(1, 12)) + "/" + two(number(1, 28)) + "/" + two(number(85, 99));
            int hour = number(0, 23);
            // Turns the 24-hour value into a 12-hour one: 0 becomes 12 am, 12 becomes 12 pm and 13
            // becomes 01 pm.
            file[16] = two(hour % 12 == 0 ? 12 : hour % 12) + ":" + two(number(0, 59)) + (hour < 12 ? " am" : " pm");
            file[17] = std::to_string(number(10, 300000));
            file[21] = random() % 2 ? "*" : "";
            file[COMMENT2] = random() % 4 == 0 ? "Comment on file " + file[FILENAME] : "";
            file[26] = "R";
            records.push_back(file);
        }
    }
    return records;
}

// Creates the catalogue under name with its eleven indexes and adds the
// records, on an engine db_init has started; false when a step fails.
[[maybe_unused]] bool build_catalog(const char* name, const std::vector<Record>& records) {
    DbHandle* db = db_create(name, 512, FIELDS);
    if (db == nullptr) return false;
    for (const IndexDef& index : INDEXES) {
        // A copy, because INDEXES is const and the list needs its closing nullptr.
        std::vector<const char*> keys = index.keys;
        keys.push_back(nullptr);
        if (db_add_index(db, index.name, keys.data()) != DB_OK) return false;
    }
    for (const Record& record : records) {
        std::vector<const char*> values;
        // The pointers refer to the strings inside record, which outlive the db_add call. The
        // array has no terminator, so a record must hold all FIELD_COUNT values.
        for (const std::string& value : record) values.push_back(value.c_str());
        if (db_add(db, nullptr, values.data()) != DB_OK) return false;
    }
    // A failed close counts as a failed build, even when all records were added.
    return db_close(db) == DB_OK;
}

}  // namespace
