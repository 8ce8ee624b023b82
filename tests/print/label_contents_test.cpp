// A catalogue label finds its diskette's file records through Idex1a and
// orders them as Idex4 does.  Randomized catalogues (repeated names, names
// equal but for letter case, volume labels, directories, summary diskettes,
// records deleted so that new ones reuse their room) are printed both ways -
// by that search and by the walk over all of Idex4 that reads every file
// record - for every printer and label type, and the bytes must agree.
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <strings.h>

#include <gtest/gtest.h>

#include "platform/host/platform.h"
#include "platform/host/printer.h"

#include "db/database.h"

#include "screens/catalog.h"

#include "print/label_internal.h"
#include "print/labels.h"
#include "print/output.h"
#include "print/printer_codes.h"

#include "tests/support/catalog_records.h"
#include "tests/support/idex4_walk.h"
#include "tests/support/temp_dir.h"

namespace {

using S = std::string;

// Headers and files stay apart because add_with_holes writes all headers at once but the files in
// two halves.
struct RandomCatalog {
    std::vector<CatalogValues> headers;
    std::vector<CatalogValues> files;
};

// Draws from the caller's generator and leaves it advanced, so add_with_holes continues the same
// sequence and one seed settles the whole round.
RandomCatalog random_catalog(std::mt19937& random) {
    const char* names[] = {"README", "readme", "ReadMe.TXT", "README.TXT", "A.COM",  "a.com",        "B",
                           "Z.EXE",  "_X",     "1.BAT",      "SUB",        "VOLUME", "LONGNAME.DOC", "b"};
    const char* types[] = {"F", "F", "F", "D", "V", "d", "Directory", "f"};
    RandomCatalog c;
    // Two to six draws from three disk and two tray numbers; a pair drawn twice is skipped. The
    // first draw always gives a header, so the modulo by c.headers.size() below never divides by
    // zero.
    const int diskettes = 2 + static_cast<int>(random() % 5);
    for (int d = 0; d < diskettes; ++d) {
        const S disk = std::to_string(1 + random() % 3), tray = std::to_string(1 + random() % 2);
        bool exists = false;
        for (const CatalogValues& h : c.headers) exists |= h[FIELD_DISKNO] == disk && h[FIELD_DISKTRAY] == tray;
        if (exists) continue;
        c.headers.push_back(catalog_header(disk, tray, random() % 5 ? "D" : "S", "Random"));
    }
    const int files = static_cast<int>(random() % 140);
    for (int f = 0; f < files; ++f) {
        const CatalogValues& h = c.headers[random() % c.headers.size()];
        CatalogValues v = catalog_file(h[FIELD_DISKNO], h[FIELD_DISKTRAY], names[random() % 14], types[random() % 8]);
        if (random() % 6 == 0) v[FIELD_REC_TYPE] = "r";
        // Now and then a record of a diskette that has no header.
        if (random() % 20 == 0) v[FIELD_DISKNO] = "9";
        c.files.push_back(v);
    }
    return c;
}

// Gives each test its own folder as drive C: and as the place of the printer's output file, so a
// printed label can be read back as bytes.
class LabelContentsTest : public ::testing::Test {
protected:
    TempDir folder;
    void SetUp() override {
        PlatformSettings settings;
        settings.drive_root[2] = folder.path;
        settings.printer = {PrinterDestination::FILE, folder.path + "/out.prn"};
        platform_use_settings(settings);
        ASSERT_EQ(db_init(22, 512), 1);
    }
    // Closes the catalogue before the database layer goes down. The test body closes it too, but a
    // failed ASSERT leaves the body early, and then this is the only close.
    void TearDown() override {
        catalog_close();
        db_shutdown();
        platform_use_settings(PlatformSettings{});
    }
    // Ends the print job before reading, and removes the file so that the next label starts from
    // nothing. A job that left no file counts as empty output.
    S printed() {
        EXPECT_EQ(printer_job_end(), PRINTER_READY);
        const S bytes = folder.exists("out.prn") ? folder.read_file("out.prn") : "";
        std::remove((folder.path + "/out.prn").c_str());
        return bytes;
    }
    // Deletes a few file records so that later ones reuse their room and
    // Idex4's order among equal names is not the order of adding.
    void add_with_holes(const RandomCatalog& c, std::mt19937& random) {
        // All headers go in with the first half of the files; the second half is added after the
        // deletions, when there is room to reuse.
        std::vector<CatalogValues> all = c.headers;
        all.insert(all.end(), c.files.begin(), c.files.begin() + static_cast<long>(c.files.size() / 2));
        catalog_write(all);
        ASSERT_EQ(catalog_open("C:\\zorbel"), 0);
        IndexHandle* physical = db_index(catalog_db.db, DB_PHYSICAL_INDEX);
        ASSERT_NE(physical, nullptr);
        for (int state = ix_first(catalog_db.db, physical); state == 1;) {
            if (random() % 4 == 0) {
                catalog_load(physical);
                // Only file records are deleted. The test looks up every header later, so a header
                // must survive the draw.
                if (catalog_fields[FIELD_HEADER][0] == '\0') {
                    ix_delete(catalog_db.db, physical);
                    // Starts again from the first record after a deletion rather than stepping on
                    // from a deleted one. Records already passed are drawn again, so more than one
                    // in four file records may go. Each restart has one record fewer, so the loop
                    // ends.
                    state = ix_first(catalog_db.db, physical);
                    continue;
                }
            }
            state = ix_next(catalog_db.db, physical);
        }
        for (size_t i = c.files.size() / 2; i < c.files.size(); ++i) {
            std::vector<const char*> list;
            for (const S& value : c.files[i]) list.push_back(value.c_str());
            ASSERT_EQ(db_add(catalog_db.db, nullptr, list.data()), 1);
        }
    }
};

TEST_F(LabelContentsTest, SearchThroughIdex1a_SameBytesAsWholeIdex4Walk) {
    const int rounds = std::getenv("ZORBEL_LONG") ? 200 : 12;
    for (int round = 0; round < rounds; ++round) {
        // The seed depends on the round alone, so a round named in a failure message can be
        // repeated with the same catalogue.
        std::mt19937 random(static_cast<unsigned>(1000 + round));
        const RandomCatalog c = random_catalog(random);
        add_with_holes(c, random);
        for (const CatalogValues& h : c.headers) {
            for (int printer = 0; printer < PRINTER_TYPES; ++printer) {
                for (int label_type = 1; label_type < LABEL_TYPES; ++label_type) {
                    SCOPED_TRACE(::testing::Message()
                                 << "round " << round << " disk " << h[FIELD_DISKNO] << "/" << h[FIELD_DISKTRAY]
                                 << " printer " << printer << " label " << label_type);
                    load_printer_codes(printer, label_type);
                    // Fills the key fields and finds the header in Idex1. It runs before each of
                    // the two prints, so that both start from the same record and the same key
                    // whatever the print before it did to the fields or the index position.
                    const auto stand_on_header = [&] {
                        std::strcpy(catalog_fields[FIELD_DISKNO], h[FIELD_DISKNO].c_str());
                        std::strcpy(catalog_fields[FIELD_DISKTRAY], h[FIELD_DISKTRAY].c_str());
                        std::strcpy(catalog_fields[FIELD_HEADER], "H");
                        ASSERT_EQ(
                            ix_find(catalog_db.db, catalog_db.index[IDEX1], catalog_key_list(IDEX1).list().data()),
                            DB_FOUND);
                    };
                    stand_on_header();
                    print_catalog_label(catalog_db.db, catalog_db.index[IDEX1], walk_all_of_idex4);
                    const S reference = printed();
                    stand_on_header();
                    print_diskette_label(catalog_db.db, catalog_db.index[IDEX1], catalog_key_list(IDEX1));
                    ASSERT_EQ(reference, printed());
                }
            }
        }
        // The catalogue is closed before its files are destroyed, and the next round writes a new
        // one under the same name.
        catalog_close();
        ASSERT_EQ(db_destroy("C:\\zorbel"), 1);
    }
}

}  // namespace
