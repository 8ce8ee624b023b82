// What the end-to-end tests of "Catalog a Diskette" share: the catalogue
// C:\zorbel made fresh at the start of the run, the form filled in, a
// diskette read and accepted, the records read back inside the run, and the
// records written by zorbel-db dump after it.
#pragma once

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/cp437.h"
#include "platform/terminal/harness.h"
#include "platform/terminal/keyboard.h"

#include "db/database.h"

#include "catalog/record.h"

#include "screens/catalog.h"

#include "tests/db/tool_runner.h"
#include "tests/support/e2e.h"

namespace cataloging_e2e {

inline constexpr char NAME[] = "C:\\zorbel";

inline uint16_t ch(char c) { return key_word_for_char(static_cast<unsigned char>(c)); }

using Record = std::map<std::string, std::string>;

inline Record record_of(const std::vector<std::string>& values) {
    Record r;
    for (int f = 0; f < CATALOG_FIELDS && f < static_cast<int>(values.size()); ++f)
        r[CATALOG_FIELD_DEFS[f].name] = values[static_cast<size_t>(f)];
    return r;
}

// Every record of the catalogue, read through Idex1a inside the run; while
// the program has it open its handles are used and its buffers kept.
inline std::vector<Record> stored() {
    std::vector<Record> records;
    const bool was_open = catalog_db.db != nullptr;
    char saved[CATALOG_FIELDS][CATALOG_FIELD_BYTES];
    std::memcpy(saved, catalog_fields, sizeof saved);
    if (!was_open && catalog_open(NAME) != 0) {
        e2e_fail("catalogue does not open");
        return records;
    }
    IndexHandle* index = catalog_db.index[IDEX1A];
    for (int at = ix_first(catalog_db.db, index); at == 1; at = ix_next(catalog_db.db, index)) {
        if (catalog_load(index) != 1) break;
        records.push_back(record_of(std::vector<std::string>(catalog_fields, catalog_fields + CATALOG_FIELDS)));
    }
    if (!was_open) catalog_close();
    std::memcpy(catalog_fields, saved, sizeof saved);
    return records;
}

// After the run: the records as zorbel-db dump prints them (storage order).
inline std::vector<Record> dumped(const std::string& c_root) {
    auto [text, code] = run_tool(c_root, {"dump", "zorbel"});
    EXPECT_EQ(code, 0) << text;
    std::vector<Record> records;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> values;
        size_t from = 0;
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            values.push_back(line.substr(from, tab - from));
        values.push_back(line.substr(from));
        EXPECT_EQ(values.size(), static_cast<size_t>(CATALOG_FIELDS)) << line;
        records.push_back(record_of(values));
    }
    return records;
}

// zorbel-db check: its first line ("N records, 0 holes, ..."), "" when it fails.
inline std::string checked(const std::string& c_root) {
    auto [report, code] = run_tool(c_root, {"check", "zorbel"});
    EXPECT_EQ(code, 0) << report;
    return code == 0 ? report.substr(0, report.find('\n')) : "";
}

inline bool screen_has(const std::string& text) {
    return harness_screen_text().find(cp437_to_utf8(text)) != std::string::npos;
}

inline Script& expect(Script& s, const std::string& text) {
    return s.check([text] {
        if (!screen_has(text)) e2e_fail("screen lacks \"" + text + "\":\n" + harness_screen_text());
    });
}

// Past the title into the form, with a new catalogue.
inline Script started() {
    Script s;
    s.key(KEY_WORD_ENTER);
    s.check([] {
        if (catalog_create(NAME) != 0) e2e_fail("create");
    });
    s.key(ch('c'));
    return s;
}

// Fills the form (each value ended with Enter) and finishes it with F1.
inline void fill_form(Script& s, const std::vector<std::string>& values) {
    for (const std::string& v : values) s.type(v).key(KEY_WORD_ENTER);
    s.key(KEY_WORD_F1);
}

// Filter A:\*.* accepted, diskette inserted, the reading accepted, no label.
inline void read_diskette(Script& s) {
    s.key(KEY_WORD_ENTER);
    expect(s, " Insert DISKETTE into Drive A: .... <ENTER> continue  <ESC> cancel");
    s.key(KEY_WORD_ENTER);
    expect(s, "Is this acceptable? .. <Y/N>");
    s.keys({ch('y'), ch('n')});
    expect(s, "ADD this to DATABASE? <Y/N>");
}

// From "ADD this to DATABASE?": a detail reading without comments, to the
// form of the next diskette.
inline void detail_without_comments(Script& s) {
    s.keys({ch('y'), ch('d')});
    expect(s, "Do you want to add COMMENTS with each file? <Y/N>");
    s.key(ch('n'));
    s.wait_for_screen("Cataloging of this diskette COMPLETE ... Press any key ");
    s.key(KEY_WORD_ENTER);
}

// Leaves ADD mode and the program.
inline void leave(Script& s) { s.keys({KEY_WORD_ESC, ch('q')}); }

inline const Record* find(const std::vector<Record>& records, const std::string& filename) {
    for (const Record& r : records)
        if (r.at("filename") == filename) return &r;
    return nullptr;
}

}  // namespace cataloging_e2e
