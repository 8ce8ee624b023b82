// The deep index: a diskette image made with mkfs.fat and mtools, holding
// folders three deep and archives of the real archivers, read whole through
// the DOS services; every entry found with its path and CRC-32 as the tools
// report them, stored beside a catalogue, found by name, grouped as
// duplicates, kept in step when a diskette goes, and checked.
#include "catalog/deep.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "db/database.h"

#include "catalog/crc32.h"
#include "catalog/deep_names.h"
#include "catalog/record.h"
#include "catalog/store.h"

#include "tests/platform/fat_fixture.h"

namespace {

uint16_t crc16(const std::string& data) {
    uint16_t crc = 0;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

// One stored (-lh0-) member under a level 0 header: there is no LZH maker here.
std::string lzh_stored(const std::string& name, const std::string& data) {
    std::string h(22 + name.size() + 2, '\0');
    std::memcpy(&h[2], "-lh0-", 5);
    for (int i = 0; i < 4; ++i) h[7 + i] = h[11 + i] = static_cast<char>(data.size() >> (8 * i));
    h[17] = 0x21;  // 1996-09-01
    h[18] = 0x12;
    h[19] = 0x20;
    h[21] = static_cast<char>(name.size());
    std::memcpy(&h[22], name.data(), name.size());
    const uint16_t crc = crc16(data);
    h[22 + name.size()] = static_cast<char>(crc);
    h[23 + name.size()] = static_cast<char>(crc >> 8);
    h[0] = static_cast<char>(h.size() - 2);
    uint8_t sum = 0;
    for (size_t k = 2; k < h.size(); ++k) sum = static_cast<uint8_t>(sum + h[k]);
    h[1] = static_cast<char>(sum);
    return h + data + std::string(1, '\0');
}

const std::map<std::string, std::string> CONTENTS = {
    {"LETTER.TXT", "Dear Mum,\r\nthe diskettes arrived.\r\n"},
    {"DEEP.TXT", "three folders down\r\n"},
    {"MID.TXT", "half way\r\n"},
    {"DOOMREAD.TXT", "Read me before you play.\r\n"},
    {"OTHER.TXT", "another file\r\n"},
    {"A.TXT", "in the ARJ\r\n"},
    {"B.TXT", "in the LZH\r\n"},
    {"C.TXT", "in the ARC, a bit longer so that it may be packed\r\n"},
    {"FILE_ID.DIZ", "DOOM Collection v1.2\r\nShareware\r\n"},
    {"DESCRIPT.ION", "LETTER.TXT A letter home\r\n"},
};

class DeepIndexTest : public FatDrive {
protected:
    void SetUp() override {
        db_init(CATALOG_BUFFER_COUNT, CATALOG_BUFFER_BYTES);
        for (const auto& [name, text] : CONTENTS) dir.write_file("src/" + name, text);
        dir.write_file("src/PACK.LZH", lzh_stored("B.TXT", CONTENTS.at("B.TXT")));
        dir.write_file("src/outer/FILE_ID.DIZ", "Outer pack v3\r\nAll the levels\r\n");
    }
    void TearDown() override { db_shutdown(); }

    // The test diskette: label TESTDISK, folders L1\L2\L3, a ZIP holding a
    // ZIP (each with a FILE_ID.DIZ of its own), an ARJ, an LZH, an ARC, a
    // FILE_ID.DIZ and a DESCRIPT.ION.
    void make_diskette(const std::string& label = "TESTDISK") {
        make("-n " + label, 1440,
             "cd src; zip -q INNER.ZIP DOOMREAD.TXT FILE_ID.DIZ; (cd outer && zip -q ../OUTER.ZIP FILE_ID.DIZ);"
             "zip -q OUTER.ZIP INNER.ZIP OTHER.TXT;"
             "arj a -y PACK.ARJ A.TXT >/dev/null; arc a PACK.ARC C.TXT >/dev/null;"
             "mmd -i \"$IMG\" ::/L1 ::/L1/L2 ::/L1/L2/L3;"
             "mcopy -i \"$IMG\" DEEP.TXT ::/L1/L2/L3/; mcopy -i \"$IMG\" MID.TXT ::/L1/L2/;"
             "mcopy -i \"$IMG\" LETTER.TXT FILE_ID.DIZ DESCRIPT.ION OUTER.ZIP PACK.ARJ PACK.LZH PACK.ARC ::/");
    }

    // A catalogue on C: with a detail header for each (diskno, disktray, label).
    std::string catalogue(const std::vector<std::array<const char*, 3>>& disks) {
        const std::string name = "C:\\ZORBEL";
        EXPECT_EQ(catalog_make(name, nullptr), CATALOG_DONE);
        DbHandle* db = db_open(name.c_str());
        EXPECT_NE(db, nullptr);
        for (const auto& d : disks) {
            const char* values[CATALOG_FIELDS] = {};
            for (const char*& v : values) v = "";
            values[FIELD_DISKNO] = d[0];
            values[FIELD_DISKTRAY] = d[1];
            values[FIELD_VOLUMEID] = d[2];
            values[FIELD_HEADER] = HEADER_MARK;
            values[FIELD_REC_TYPE] = REC_DETAIL;
            EXPECT_EQ(db_add(db, nullptr, values), 1);
        }
        EXPECT_EQ(db_close(db), 1);
        return name;
    }

    std::vector<DeepEntry> read_diskette() {
        mount();
        DeepReadResult read = deep_read_drive(0);
        EXPECT_EQ(read.dos_error, 0);
        EXPECT_EQ(read.unreadable, 0);
        return read.entries;
    }

    std::vector<std::string> find(const std::string& catalog, const std::string& pattern) {
        DeepIndex deep;
        EXPECT_EQ(deep_open(catalog, false, true, &deep), DEEP_DONE);
        std::vector<std::string> hits;
        EXPECT_EQ(deep_find(deep, pattern,
                            [&](const DeepEntry& e) {
                                hits.push_back(e.diskno + "/" + e.disktray + " " + deep_full_path(e));
                                return true;
                            }),
                  DEEP_DONE);
        deep_close(&deep);
        return hits;
    }
};

const DeepEntry* at_path(const std::vector<DeepEntry>& entries, const std::string& path) {
    for (const DeepEntry& e : entries)
        if (deep_full_path(e) == path) return &e;
    return nullptr;
}

// The "CRC-32 ... Name" columns of unzip -v.
std::map<std::string, uint32_t> unzip_crcs(const std::string& listing) {
    std::map<std::string, uint32_t> crcs;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.size() == 8 && w[6].size() == 8 && std::isdigit(static_cast<unsigned char>(w[0][0])))
            crcs[w[7]] = static_cast<uint32_t>(std::stoul(w[6], nullptr, 16));
    }
    return crcs;
}

}  // namespace

TEST_F(DeepIndexTest, DeepRead_ImageWithFoldersAndArchives_EveryEntryWithPathAndCrc) {
    make_diskette();
    const std::vector<DeepEntry> entries = read_diskette();

    // Every entry mdir lists, by its full path, and nothing else on the disk.
    std::set<std::string> listed, found;
    std::istringstream mdir(mtools("mdir -/ -b -a -i '" + image + "' ::"));
    for (std::string line; std::getline(mdir, line);) {
        if (line.rfind("::/", 0) != 0) continue;
        std::string path = "A:\\" + line.substr(3);
        if (path.back() == '/') path.pop_back();
        std::replace(path.begin(), path.end(), '/', '\\');
        listed.insert(path);
    }
    for (const DeepEntry& e : entries)
        if (e.kind == DeepKind::file || e.kind == DeepKind::directory) found.insert(deep_full_path(e));
    EXPECT_EQ(found, listed);
    ASSERT_NE(at_path(entries, "A:\\L1\\L2\\L3\\DEEP.TXT"), nullptr);

    // Files: the CRC of their bytes; members: of what the archiver packed.
    const std::map<std::string, std::string> expected = {
        {"A:\\L1\\L2\\L3\\DEEP.TXT", CONTENTS.at("DEEP.TXT")},
        {"A:\\L1\\L2\\MID.TXT", CONTENTS.at("MID.TXT")},
        {"A:\\LETTER.TXT", CONTENTS.at("LETTER.TXT")},
        {"A:\\OUTER.ZIP>OTHER.TXT", CONTENTS.at("OTHER.TXT")},
        {"A:\\OUTER.ZIP>INNER.ZIP>DOOMREAD.TXT", CONTENTS.at("DOOMREAD.TXT")},
        {"A:\\PACK.ARJ>A.TXT", CONTENTS.at("A.TXT")},
        {"A:\\PACK.LZH>B.TXT", CONTENTS.at("B.TXT")},
        {"A:\\PACK.ARC>C.TXT", CONTENTS.at("C.TXT")},
    };
    for (const auto& [path, text] : expected) {
        SCOPED_TRACE(path);
        const DeepEntry* e = at_path(entries, path);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->size, text.size());
        ASSERT_TRUE(e->crc_known);
        EXPECT_EQ(e->crc, crc32_of({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
    }
    // unzip's own figures for every member of both levels of the ZIP.
    const std::string src = "cd '" + dir.path + "/src'; ";
    for (const auto& [archive, prefix] : {std::pair<std::string, std::string>{"OUTER.ZIP", "A:\\OUTER.ZIP>"},
                                          {"INNER.ZIP", "A:\\OUTER.ZIP>INNER.ZIP>"}}) {
        const auto crcs = unzip_crcs(mtools(src + "unzip -v " + archive));
        EXPECT_EQ(crcs.size(), archive == "OUTER.ZIP" ? 3u : 2u);
        for (const auto& [member, crc] : crcs) {
            const DeepEntry* e = at_path(entries, prefix + member);
            ASSERT_NE(e, nullptr) << prefix + member;
            EXPECT_TRUE(e->crc_known && e->crc == crc) << prefix + member;
        }
    }
    // Every archive's members as its archiver lists them, and no others.
    struct Listing {
        const char* archive;
        std::string command;
        bool name_last;  // the name is a line's last word, not its first
    };
    for (const Listing& l :
         {Listing{"OUTER.ZIP", "unzip -Z1 OUTER.ZIP", false}, Listing{"PACK.ARJ", "arj l PACK.ARJ", false},
          Listing{"PACK.LZH", "lha l PACK.LZH", true}, Listing{"PACK.ARC", "arc l PACK.ARC", false}}) {
        SCOPED_TRACE(l.archive);
        std::set<std::string> listed, ours;
        std::istringstream lines(mtools(src + l.command));
        const bool ruled = std::string(l.archive) != "OUTER.ZIP";  // the list stands between two rules
        int rules = 0;
        for (std::string line; std::getline(lines, line);) {
            const size_t text = line.find_first_not_of(' ');
            if (ruled && text != std::string::npos &&
                (line.compare(text, 3, "---") == 0 || line.compare(text, 3, "===") == 0)) {
                ++rules;
                continue;
            }
            if (ruled && rules != 1) continue;
            std::istringstream words(line);
            std::string word, name;
            while (words >> word && (name.empty() || l.name_last)) name = word;
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (!name.empty()) listed.insert(name);
        }
        for (const DeepEntry& e : entries)
            if (e.kind == DeepKind::member && e.archive == l.archive) ours.insert(e.member);
        EXPECT_FALSE(listed.empty());
        EXPECT_EQ(ours, listed);
    }
    // The descriptions: DESCRIPT.ION's, the root FILE_ID.DIZ's first line,
    // and each archive's own FILE_ID.DIZ; and the label.
    EXPECT_EQ(at_path(entries, "A:\\LETTER.TXT")->description, "A letter home");
    EXPECT_EQ(at_path(entries, "A:\\FILE_ID.DIZ")->description, "DOOM Collection v1.2");
    EXPECT_EQ(at_path(entries, "A:\\OUTER.ZIP")->description, "Outer pack v3");
    EXPECT_EQ(at_path(entries, "A:\\OUTER.ZIP>INNER.ZIP")->description, "DOOM Collection v1.2");
    EXPECT_EQ(at_path(entries, "A:\\PACK.ARJ")->description, "");
    EXPECT_EQ(deep_label_of({entries, 0, 0, 0, false}), "TESTDISK");
}

TEST_F(DeepIndexTest, DeepIndex_StoredFoundDuplicatedRemovedChecked) {
    make_diskette();
    const std::vector<DeepEntry> first = read_diskette();
    // A second diskette holding one of the same files, and one file of its own.
    make("-n OTHERDISK", 1440, "cd src; mcopy -i \"$IMG\" LETTER.TXT ::/COPY.TXT; mcopy -i \"$IMG\" MID.TXT ::/");
    const std::vector<DeepEntry> second = read_diskette();
    const std::string name = catalogue({{"1", "1", "TESTDISK"}, {"2", "1", "OTHERDISK"}, {"3", "1", "NO LABEL"}});
    ASSERT_FALSE(deep_exists(name));
    ASSERT_EQ(deep_store_for(name, "1", "1", first), DEEP_DONE) << DbError;
    ASSERT_EQ(deep_store_for(name, "2", "1", second), DEEP_DONE);
    EXPECT_TRUE(dir.exists("ZORBEL~.DB"));

    // A member of the inner ZIP by a piece of its name, by a wildcard, and
    // an exact name on both diskettes in any case.
    EXPECT_EQ(find(name, "oomre"), std::vector<std::string>{"1/1 A:\\OUTER.ZIP>INNER.ZIP>DOOMREAD.TXT"});
    EXPECT_EQ(find(name, "*DOOM*"), std::vector<std::string>{"1/1 A:\\OUTER.ZIP>INNER.ZIP>DOOMREAD.TXT"});
    EXPECT_EQ(find(name, "mid.txt"), (std::vector<std::string>{"1/1 A:\\L1\\L2\\MID.TXT", "2/1 A:\\MID.TXT"}));
    EXPECT_EQ(find(name, "L?.*").size(), 3u);  // the folders L1, L2, L3
    EXPECT_TRUE(find(name, "NOSUCH*").empty());
    // A whole name through the index: only names equal to it.
    DeepIndex exact;
    ASSERT_EQ(deep_open(name, false, true, &exact), DEEP_DONE);
    for (const auto& [wanted, count] : {std::pair<const char*, int>{"mid.txt", 2}, {"MID", 0}, {"OUTER.ZIP", 1}}) {
        int hits = 0;
        EXPECT_EQ(deep_find_exact(exact, wanted, [&](const DeepEntry&) { return ++hits, true; }), DEEP_DONE);
        EXPECT_EQ(hits, count) << wanted;
    }
    deep_close(&exact);

    // Duplicates: LETTER.TXT as COPY.TXT, and MID.TXT; the second diskette
    // holds nothing of its own.
    DeepIndex deep;
    ASSERT_EQ(deep_open(name, false, true, &deep), DEEP_DONE);
    DeepDupes dupes;
    ASSERT_EQ(deep_dupes(deep, &dupes), DEEP_DONE);
    deep_close(&deep);
    ASSERT_EQ(dupes.groups.size(), 2u);
    EXPECT_EQ(dupes.groups[0].size, CONTENTS.at("LETTER.TXT").size());  // the larger waste first
    EXPECT_EQ(dupes.reusable, (std::vector<std::pair<std::string, std::string>>{{"2", "1"}}));

    DeepCheck check;
    ASSERT_EQ(deep_check(name, &check), DEEP_DONE);
    EXPECT_TRUE(check.faults.empty()) << check.faults.front();
    EXPECT_EQ(check.diskettes, 2);

    // Diskette 2 tray 10 and 20/1 start with the same letters: untouched
    // when 2/1 goes.
    ASSERT_EQ(deep_store_for(name, "2", "10", second), DEEP_DONE);
    ASSERT_EQ(deep_store_for(name, "20", "1", second), DEEP_DONE);
    // Replacing a diskette leaves one set; removing it leaves none.
    ASSERT_EQ(deep_store_for(name, "2", "1", second), DEEP_DONE);
    EXPECT_EQ(find(name, "COPY.TXT").size(), 3u);
    ASSERT_EQ(deep_remove_for(name, "2", "1"), DEEP_DONE);
    EXPECT_EQ(find(name, "COPY.TXT"), (std::vector<std::string>{"2/10 A:\\COPY.TXT", "20/1 A:\\COPY.TXT"}));
    EXPECT_EQ(find(name, "LETTER.TXT").size(), 1u);
}

// Long names the diskette carries are read with the 8.3 names, stored, and
// found by a piece of them, in any case.
TEST_F(DeepIndexTest, DeepRead_LongNames_StoredAndFoundByThem) {
    make("-n LONGNAMES", 1440,
         "cd src; cp LETTER.TXT 'Letter to Mum.txt'; mmd -i \"$IMG\" '::/Old Letters';"
         "mcopy -i \"$IMG\" 'Letter to Mum.txt' '::/Old Letters/'; mcopy -i \"$IMG\" MID.TXT ::/");
    const std::vector<DeepEntry> entries = read_diskette();
    const DeepEntry* folder = at_path(entries, "A:\\OLDLET~1");
    const DeepEntry* letter = at_path(entries, "A:\\OLDLET~1\\LETTER~1.TXT");
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(letter, nullptr);
    EXPECT_EQ(folder->long_name, "Old Letters");
    EXPECT_EQ(letter->long_name, "Letter to Mum.txt");
    EXPECT_EQ(at_path(entries, "A:\\MID.TXT")->long_name, "");
    const std::string name = catalogue({{"1", "1", "LONGNAMES"}});
    ASSERT_EQ(deep_store_for(name, "1", "1", entries), DEEP_DONE) << DbError;
    EXPECT_EQ(find(name, "TO MUM"), std::vector<std::string>{"1/1 A:\\OLDLET~1\\LETTER~1.TXT"});
    EXPECT_EQ(find(name, "*mum.*"), std::vector<std::string>{"1/1 A:\\OLDLET~1\\LETTER~1.TXT"});
    DeepIndex deep;
    ASSERT_EQ(deep_open(name, false, true, &deep), DEEP_DONE);
    int hits = 0;
    EXPECT_EQ(deep_find_exact(deep, "old letters",
                              [&](const DeepEntry& e) {
                                  EXPECT_EQ(e.long_name, "Old Letters");
                                  return ++hits, true;
                              }),
              DEEP_DONE);
    EXPECT_EQ(hits, 1);
    deep_close(&deep);
}

// What a cut-off write or a diskette gone from the catalogue leaves is
// named by the check, and deepmend mends exactly that.
TEST_F(DeepIndexTest, DeepCheck_CutOffSetAndForeignDiskette_NamedAndMended) {
    make_diskette();
    const std::vector<DeepEntry> entries = read_diskette();
    const std::string name = catalogue({{"1", "1", "TESTDISK"}, {"2", "1", "TESTDISK"}});
    ASSERT_EQ(deep_store_for(name, "1", "1", entries), DEEP_DONE);
    ASSERT_EQ(deep_store_for(name, "2", "1", entries), DEEP_DONE);
    ASSERT_EQ(deep_store_for(name, "9", "9", entries), DEEP_DONE);  // not catalogued
    // Diskette 2's end record gone, as a kill before it was written leaves it.
    DeepIndex deep;
    ASSERT_EQ(deep_open(name, false, false, &deep), DEEP_DONE);
    const char* const end_key[3] = {"2", "1", "E"};
    ASSERT_EQ(ix_find(deep.db, deep.index[DEEP_BY_DISK], end_key), DB_FOUND);
    ASSERT_EQ(ix_delete(deep.db, deep.index[DEEP_BY_DISK]), 1);
    deep_close(&deep);

    DeepCheck check;
    ASSERT_EQ(deep_check(name, &check), DEEP_DONE);
    ASSERT_EQ(check.faults.size(), 3u);
    EXPECT_NE(check.faults[0].find("diskette 2/1 was cut off"), std::string::npos) << check.faults[0];
    EXPECT_NE(check.faults[1].find("diskette 9/9 is not in the catalogue"), std::string::npos) << check.faults[1];
    EXPECT_EQ(check.faults[2], "run zorbel-db deepmend " + name);
    long removed = 0;
    ASSERT_EQ(deep_mend(name, &removed), DEEP_DONE);
    EXPECT_EQ(removed, 2);
    ASSERT_EQ(deep_check(name, &check), DEEP_DONE);
    EXPECT_TRUE(check.faults.empty());
    EXPECT_EQ(check.diskettes, 1);
    EXPECT_EQ(find(name, "DEEP.TXT"), std::vector<std::string>{"1/1 A:\\L1\\L2\\L3\\DEEP.TXT"});

    // The index file lost: named, and rebuilt; compacted, all is still there.
    ASSERT_TRUE(std::remove((dir.path + "/ZORBEL~.IDX").c_str()) == 0);
    ASSERT_EQ(deep_check(name, &check), DEEP_DONE);
    ASSERT_FALSE(check.faults.empty());
    EXPECT_NE(check.faults.back().find("deepreindex"), std::string::npos) << check.faults.back();
    ASSERT_EQ(deep_reindex(name), DEEP_DONE);
    ASSERT_EQ(deep_compact(name), DEEP_DONE);
    ASSERT_EQ(deep_check(name, &check), DEEP_DONE);
    EXPECT_TRUE(check.faults.empty());
    EXPECT_EQ(find(name, "DEEP.TXT").size(), 1u);
}

// A data file damaged in its middle: the salvage keeps every whole record
// (the end records among them, so whole sets stay whole), the old files
// under backup names, and the check then names only what is really cut.
TEST_F(DeepIndexTest, DeepSalvage_DamagedDataFile_WholeRecordsKept) {
    make_diskette();
    const std::vector<DeepEntry> entries = read_diskette();
    const std::string name = catalogue({{"1", "1", "TESTDISK"}});
    ASSERT_EQ(deep_store_for(name, "1", "1", entries), DEEP_DONE);
    std::string data = dir.read_file("ZORBEL~.DB");
    const size_t middle = data.size() / 2;
    for (size_t i = middle; i < middle + 30; ++i) data[i] = '\xFF';
    dir.write_file("ZORBEL~.DB", data);

    SalvageResult result;
    ASSERT_EQ(deep_salvage(name, &result), DEEP_DONE) << DbError;
    EXPECT_EQ(result.damaged, 1);
    EXPECT_GE(result.records, static_cast<long>(entries.size()) - 1);  // the info record, less one or two cut
    EXPECT_LT(result.records, static_cast<long>(entries.size()) + 2);
    EXPECT_TRUE(dir.exists("ZORBEL~.DB1"));
    DeepCheck check;
    ASSERT_EQ(deep_check(name, &check), DEEP_DONE);
    EXPECT_TRUE(check.faults.empty()) << check.faults.front();  // the set has lost an entry, not its end
    EXPECT_EQ(check.records, result.records);                   // every saved record in every index
}

// Names and paths as a hostile archive may give them: too long for a key,
// a NUL inside.  The diskette is stored all the same and found.
TEST_F(DeepIndexTest, DeepStore_HostileMemberTexts_StoredAndFound) {
    mount();
    const std::string name = catalogue({{"1", "1", "X"}});
    DeepEntry e;
    e.kind = DeepKind::member;
    e.archive = "BAD.ZIP";
    e.name = std::string(300, 'N') + "DOOM";
    e.member = std::string("A\0B", 4) + std::string(40000, 'P');
    e.description = std::string(40000, 'D');
    DeepEntry plain;
    plain.name = "PLAIN.TXT";
    ASSERT_EQ(deep_store_for(name, "1", "1", {e, plain}), DEEP_DONE) << DbError;
    EXPECT_EQ(find(name, "PLAIN.TXT").size(), 1u);
    EXPECT_EQ(find(name, "NNNN").size(), 1u);
    DeepCheck check;
    ASSERT_EQ(deep_check(name, &check), DEEP_DONE);
    EXPECT_TRUE(check.faults.empty());
}

// A small diskette of made-up entries: files, a directory, a member and an
// entry with a long name, all holding "oo" but the label.
std::vector<DeepEntry> made_up(const std::string& tag) {
    std::vector<DeepEntry> list;
    const auto add = [&](DeepKind kind, const std::string& name, const std::string& long_name, uint32_t crc) {
        DeepEntry e;
        e.kind = kind;
        e.name = name;
        e.long_name = long_name;
        e.size = 100 + crc;
        e.crc_known = kind != DeepKind::directory;
        e.crc = crc;
        if (kind == DeepKind::member) {
            e.archive = "GAMES.ZIP";
            e.member = "DOOM\\" + name;
        }
        list.push_back(e);
    };
    add(DeepKind::label, "LABEL" + tag, "", 0);
    add(DeepKind::file, "BOOT" + tag + ".SYS", "", 1);
    add(DeepKind::directory, "TOOLS" + tag, "", 0);
    add(DeepKind::member, "DOOM" + tag + ".WAD", "", 2);
    add(DeepKind::file, "SCHOOL~1.DOC", "School report " + tag + ".doc", 3);
    return list;
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

class DeepNamesTest : public DeepIndexTest {
protected:
    std::string name;
    // What the deep index holds: diskette -> its tag.
    std::map<std::string, std::string> held;

    void SetUp() override {
        DeepIndexTest::SetUp();
        mount();
        name = catalogue({{"1", "1", "A"}, {"2", "1", "B"}, {"3", "1", "C"}, {"4", "1", "D"}});
        for (const char* d : {"1", "2", "3"}) store(d, std::string("X") + d);
    }
    void store(const std::string& diskno, const std::string& tag) {
        ASSERT_EQ(deep_store_for(name, diskno, "1", made_up(tag)), DEEP_DONE) << DbError;
        held[diskno] = tag;
    }
    void remove(const std::string& diskno) {
        ASSERT_EQ(deep_remove_for(name, diskno, "1"), DEEP_DONE);
        held.erase(diskno);
    }
    // The hits the entries held give for "oo" and "*OO*.*", as deep_find lists them.
    std::vector<std::string> expected() const {
        std::vector<std::pair<std::string, std::string>> hits;  // (folded name found by, line)
        for (const auto& [disk, tag] : held)
            for (const DeepEntry& e : made_up(tag)) {
                if (e.kind == DeepKind::label) continue;
                std::string line = disk + "/1 " + deep_full_path(e);
                if (deep_name_matches("oo", e.name)) hits.push_back({names_fold(e.name), line});
                else if (deep_name_matches("oo", e.long_name)) hits.push_back({names_fold(e.long_name), line});
            }
        std::vector<std::string> lines;
        for (const auto& hit : hits) lines.push_back(hit.second);
        return lines;
    }
    bool list_in_step() {
        DeepIndex deep;
        EXPECT_EQ(deep_open(name, false, true, &deep), DEEP_DONE);
        uint32_t listed = 0;
        const bool in_step = names_generation("C:\\ZORBEL~.NMS", &listed) && listed == deep.generation;
        deep_close(&deep);
        return in_step;
    }
};

// Every change reaches the name list, which stays in step without being
// made again; whatever a kill or a damage leaves of it is never used: the
// answers are always those of the deep index, and the list is in step after.
TEST_F(DeepNamesTest, NameList_ChangesKillsAndDamage_AnswersOfTheDeepIndex) {
    const std::string list = "ZORBEL~.NMS";
    const auto flip_ref = [&] {
        // The last name's reference points at another record.
        std::string bytes = dir.read_file(list);
        bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 0x01);
        bytes[bytes.size() - 4] = static_cast<char>(bytes[bytes.size() - 4] ^ 0x10);
        dir.write_file(list, bytes);
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        bool stamp_matches;  // the list's generation is the deep index's before a search
    };
    const Step steps[] = {
        {"a diskette added", [&] { store("4", "Y4"); }, true},
        {"a diskette replaced", [&] { store("2", "Y2"); }, true},
        {"a diskette removed", [&] { remove("3"); }, true},
        {"killed after the deep index changed, before the list did",
         [&] {
             const std::string before = dir.read_file(list);
             store("3", "Z3");
             dir.write_file(list, before);
         },
         false},
        {"killed with the list changed but not stamped",
         [&] {
             const std::string before = dir.read_file(list);
             store("1", "Z1");
             std::string after = dir.read_file(list);
             after.replace(NAMES_GENERATION_OFFSET, 4, before, NAMES_GENERATION_OFFSET, 4);
             dir.write_file(list, after);
         },
         false},
        {"list cut inside a block",
         [&] { dir.write_file(list, dir.read_file(list).substr(0, dir.read_file(list).size() - 7)); }, true},
        {"a reference damaged", flip_ref, true},
        {"list gone", [&] { std::remove((dir.path + "/" + list).c_str()); }, false},
        {"list written by something else", [&] { dir.write_file(list, std::string(64, 'L')); }, false},
    };
    ASSERT_TRUE(list_in_step());
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(list_in_step(), step.stamp_matches) << step.what;
        EXPECT_EQ(sorted(find(name, "oo")), sorted(expected())) << step.what;
        EXPECT_EQ(sorted(find(name, "*OO*.*")), sorted(expected())) << step.what;
        EXPECT_TRUE(list_in_step()) << step.what;
    }
    // Long names: by a piece, a pattern and exactly; the entry once.
    EXPECT_EQ(find(name, "report y2"), std::vector<std::string>{"2/1 A:\\SCHOOL~1.DOC"});
    EXPECT_EQ(find(name, "School*Y4.DOC"), std::vector<std::string>{"4/1 A:\\SCHOOL~1.DOC"});
    EXPECT_EQ(find(name, "SCHOOL~1.DOC").size(), 4u);
    DeepIndex deep;
    ASSERT_EQ(deep_open(name, false, true, &deep), DEEP_DONE);
    int hits = 0;
    EXPECT_EQ(deep_find_exact(deep, "school report z1.DOC",
                              [&](const DeepEntry& e) {
                                  EXPECT_EQ(e.name, "SCHOOL~1.DOC");
                                  EXPECT_EQ(e.crc, 3u);
                                  return ++hits, true;
                              }),
              DEEP_DONE);
    EXPECT_EQ(hits, 1);
    deep_close(&deep);
}

// Values at the edges of what the packed fields hold come back as stored.
TEST_F(DeepIndexTest, DeepStore_EdgeValues_ReadBackAsStored) {
    mount();
    const std::string name = catalogue({{"1", "1", "X"}});
    std::vector<DeepEntry> list;
    const auto add = [&](uint64_t size, bool crc_known, uint32_t crc, bool stamp_known, uint8_t attributes,
                         const std::string& long_name, const std::string& description) {
        DeepEntry e;
        e.name = "E" + std::to_string(list.size()) + ".BIN";
        e.long_name = long_name;
        e.size = size;
        e.crc_known = crc_known;
        e.crc = crc;
        e.stamp_known = stamp_known;
        e.date = stamp_known ? 0xFFFF : 0;
        e.time = stamp_known ? 0x0001 : 0;
        e.attributes = attributes;
        e.description = description;
        list.push_back(e);
    };
    add(0, true, 0, true, 0, "", "");
    add(1, false, 0, false, 0xFF, "", "");
    add(63, true, 0xFFFFFFFF, true, 0x20, "a long one", "");
    add(64, true, 0x7F7F7F7F, false, 0x01, "", "desc\x01with a part mark");
    add(uint64_t{1} << 35, true, 0x80808080, true, 0x3F, "", "");
    add(~uint64_t{0}, true, 0x12345678, true, 0x80, "x", "last");
    ASSERT_EQ(deep_store_for(name, "1", "1", list), DEEP_DONE) << DbError;
    DeepIndex deep;
    ASSERT_EQ(deep_open(name, false, true, &deep), DEEP_DONE);
    for (DeepEntry want : list) {
        std::vector<DeepEntry> got;
        deep_find_exact(deep, want.name, [&](const DeepEntry& e) { return got.push_back(e), true; });
        ASSERT_EQ(got.size(), 1u) << want.name;
        const DeepEntry& e = got[0];
        std::replace(want.description.begin(), want.description.end(), '\x01', '?');
        EXPECT_EQ(e.size, want.size) << want.name;
        EXPECT_EQ(e.crc_known, want.crc_known) << want.name;
        if (want.crc_known) {
            EXPECT_EQ(e.crc, want.crc) << want.name;
        }
        EXPECT_EQ(e.stamp_known, want.stamp_known) << want.name;
        EXPECT_EQ(e.date, want.date) << want.name;
        EXPECT_EQ(e.time, want.time) << want.name;
        EXPECT_EQ(e.attributes, want.attributes) << want.name;
        EXPECT_EQ(e.long_name, want.long_name) << want.name;
        EXPECT_EQ(e.description, want.description) << want.name;
    }
    deep_close(&deep);
}

// A long name over 80 bytes is cut before a UTF-8 character that would
// straddle byte 80, never inside it, and is still found by its whole name
// and by a piece of it; bytes that are not UTF-8 are cut at 80.
TEST_F(DeepIndexTest, DeepStore_LongNameOverTheLimit_CutOnACharacterBoundary) {
    mount();
    const std::string name = catalogue({{"1", "1", "X"}});
    struct Case {
        std::string long_name, stored;
    };
    const auto a = [](size_t n) { return std::string(n, 'a'); };
    const std::string two = "\xC3\xA9", three = "\xE2\x82\xAC", four = "\xF0\x9D\x84\x9E";
    std::vector<Case> cases = {
        {a(79) + two + "b", a(79)},                                            // 2 bytes over 79-80
        {a(78) + two + "b", a(78) + two},                                      // ends at byte 80
        {a(78) + three + "b", a(78)},                                          // 3 bytes over 78-80
        {a(79) + three, a(79)},                                                // over 79-81
        {a(77) + three + "b", a(77) + three},                                  // ends at byte 80
        {a(77) + four, a(77)},                                                 // 4 bytes over 77-80
        {a(78) + four + "b", a(78)},                                           // over 78-81
        {a(79) + four, a(79)},                                                 // over 79-82
        {a(76) + four + "b", a(76) + four},                                    // ends at byte 80
        {a(80) + two, a(80)},                                                  // starts at byte 80
        {"aaaa" + std::string(96, '\x82'), "aaaa" + std::string(76, '\x82')},  // CP437 bytes
    };
    std::vector<DeepEntry> list;
    for (Case& c : cases) {
        // Each its own first letter, so that no two are cut to the same name.
        c.long_name[0] = c.stored[0] = static_cast<char>('B' + list.size());
        DeepEntry e;
        e.name = "L" + std::to_string(list.size()) + ".TXT";
        e.long_name = c.long_name;
        list.push_back(e);
    }
    ASSERT_EQ(deep_store_for(name, "1", "1", list), DEEP_DONE) << DbError;
    DeepIndex deep;
    ASSERT_EQ(deep_open(name, false, true, &deep), DEEP_DONE);
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<DeepEntry> got;
        EXPECT_EQ(deep_find_exact(deep, cases[i].long_name, [&](const DeepEntry& e) { return got.push_back(e), true; }),
                  DEEP_DONE);
        ASSERT_EQ(got.size(), 1u) << "case " << i;
        EXPECT_EQ(got[0].name, list[i].name) << "case " << i;
        EXPECT_EQ(got[0].long_name, cases[i].stored) << "case " << i;
    }
    long hits = 0;
    EXPECT_EQ(deep_find(deep, "aaa", [&](const DeepEntry&) { return ++hits, true; }), DEEP_DONE);
    EXPECT_EQ(hits, static_cast<long>(cases.size()));
    deep_close(&deep);
}

// A deep index of the first layout (sizes, stamps and CRCs as text, a
// long-name index of its own) as an earlier program wrote it.
void write_layout_1(const std::string& deep_name) {
    DbHandle* db = db_create(deep_name.c_str(), CATALOG_INDEX_BLOCK_BYTES, DEEP_V1_FIELD_NAMES);
    ASSERT_NE(db, nullptr);
    const std::vector<std::vector<const char*>> records = {
        {"", "", "I", "", "", "", "1", "", "00", "", "", "", ""},
        {"1", "1", "F", "\\", "SCHOOL~1.DOC", "School report.doc", "1234", "21342000", "20", "CAFEF00D", "", "",
         "my report"},
        {"1", "1", "M", "\\", "DOOM.WAD", "", "999", "", "20", "00000BAD", "GAMES.ZIP", "DOOM\\DOOM.WAD", ""},
        {"1", "1", "E", "", "", "", "2", "", "00", "", "", "", ""},
        {"2", "1", "F", "\\OLD", "REPORT.DOC", "", "1234", "21342000", "21", "CAFEF00D", "", "", ""},
        {"2", "1", "E", "", "", "", "1", "", "00", "", "", "", ""},
    };
    for (const auto& r : records) ASSERT_EQ(db_add(db, nullptr, r.data()), 1);
    const char* const name_keys[] = {"name", nullptr};
    const char* const long_keys[] = {"lname", nullptr};
    const char* const size_keys[] = {"size", "crc", nullptr};
    const char* const disk_keys[] = {"diskno", "disktray", "kind", nullptr};
    ASSERT_EQ(db_add_index(db, "Dname", name_keys), 1);
    ASSERT_EQ(db_add_index(db, "Dlong", long_keys), 1);
    ASSERT_EQ(db_add_index(db, "Dsize", size_keys), 1);
    ASSERT_EQ(db_add_index(db, "Ddisk", disk_keys), 1);
    ASSERT_EQ(db_close(db), 1);
}

// A file of the first layout is never read as this one: opened for reading
// it is refused and the check names deepreindex; written anew by
// deepreindex, by a change, or by a salvage, everything in it is found again.
TEST_F(DeepIndexTest, DeepLayout1_RefusedThenWrittenAnew_EverythingFound) {
    mount();
    const std::string name = catalogue({{"1", "1", "A"}, {"2", "1", "B"}, {"3", "1", "C"}});
    struct Way {
        const char* what;
        std::function<int()> bring_up;
        int sets;  // diskettes after it
    };
    const Way ways[] = {
        {"deepreindex", [&] { return deep_reindex(name); }, 2},
        {"a diskette stored", [&] { return deep_store_for(name, "3", "1", made_up("N")); }, 3},
        {"deepsalvage",
         [&] {
             SalvageResult result;
             return deep_salvage(name, &result);
         },
         2},
    };
    for (const Way& way : ways) {
        for (const char* file : {"ZORBEL~.DB", "ZORBEL~.IDX", "ZORBEL~.DB1", "ZORBEL~.IX1", "ZORBEL~.NMS"})
            std::remove((dir.path + "/" + file).c_str());
        write_layout_1(deep_name_of(name));
        DeepIndex deep;
        EXPECT_EQ(deep_open(name, false, true, &deep), DEEP_OLD) << way.what;
        DeepCheck check;
        ASSERT_EQ(deep_check(name, &check), DEEP_DONE);
        ASSERT_FALSE(check.faults.empty()) << way.what;
        EXPECT_EQ(check.faults.back(), "run zorbel-db deepreindex " + name) << way.what;

        ASSERT_EQ(way.bring_up(), DEEP_DONE) << way.what << " " << DbError;
        ASSERT_EQ(deep_check(name, &check), DEEP_DONE);
        EXPECT_TRUE(check.faults.empty()) << way.what << ": " << check.faults.front();
        EXPECT_EQ(check.diskettes, way.sets) << way.what;
        EXPECT_EQ(find(name, "report.doc"),
                  (std::vector<std::string>{"2/1 A:\\OLD\\REPORT.DOC", "1/1 A:\\SCHOOL~1.DOC"}))
            << way.what;
        EXPECT_EQ(find(name, "*.WAD").front(), "1/1 A:\\GAMES.ZIP>DOOM\\DOOM.WAD") << way.what;
        ASSERT_EQ(deep_open(name, false, true, &deep), DEEP_DONE) << way.what;
        std::vector<DeepEntry> got;
        deep_find_exact(deep, "school report.doc", [&](const DeepEntry& e) { return got.push_back(e), true; });
        ASSERT_EQ(got.size(), 1u) << way.what;
        EXPECT_EQ(got[0].name, "SCHOOL~1.DOC");
        EXPECT_EQ(got[0].size, 1234u);
        EXPECT_EQ(got[0].crc, 0xCAFEF00Du);
        EXPECT_EQ(got[0].date, 0x2134);
        EXPECT_EQ(got[0].time, 0x2000);
        EXPECT_EQ(got[0].attributes, 0x20);
        EXPECT_EQ(got[0].description, "my report");
        // The report and its copy on diskette 2; diskette 2 holds nothing of its own.
        DeepDupes dupes;
        ASSERT_EQ(deep_dupes(deep, &dupes), DEEP_DONE);
        deep_close(&deep);
        ASSERT_EQ(dupes.groups.size(), 1u) << way.what;
        EXPECT_EQ(dupes.groups[0].entries.size(), 2u);
        EXPECT_EQ(dupes.reusable, (std::vector<std::pair<std::string, std::string>>{{"2", "1"}})) << way.what;
    }
}

TEST(DeepName, NameOf_CatalogNames_DosNamesOfTheirOwn) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\ZORBEL", "C:\\ZORBEL~"},
        {"zorbel", "zorbel~"},
        {"C:\\DATA\\GAMES.DB", "C:\\DATA\\GAMES~"},
        {"C:\\ABCDEFG", "C:\\ABCDEFG~"},
    };
    for (const auto& [catalogue, deep] : cases) EXPECT_EQ(deep_name_of(catalogue), deep) << catalogue;
    // Eight letters: six, "~" and a letter; two names differing late differ here too.
    const std::string a = deep_name_of("C:\\COLLECTA"), b = deep_name_of("C:\\COLLECTB");
    EXPECT_EQ(a.substr(0, 10), "C:\\COLLEC~");
    EXPECT_EQ(a.size(), 11u);
    EXPECT_NE(a, b);
    EXPECT_NE(deep_name_of("C:\\ZORBEL1"), "C:\\ZORBEL1");
}

TEST(DeepName, Matches_PatternsAndPieces) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"*DOOM*", "doomread.txt", true}, {"*.*", "README", true},   {"READ?.*", "READS.TXT", true},
        {"READ?.*", "READ.TXT", false},   {"oom", "DOOM.EXE", true}, {"xyz", "DOOM.EXE", false},
        {"*.TXT", "A.TXTX", false},       {"", "A", false},
    };
    for (const auto& [pattern, name, hit] : cases)
        EXPECT_EQ(deep_name_matches(pattern, name), hit) << pattern << " " << name;
}
