// DOS services writing FAT images: fsck.fat finds the image clean and
// mtools lists exactly what was written.
#include "platform/fat/fat.h"

#include "tests/platform/fat_fixture.h"

namespace {

std::string pattern_text(size_t length, char seed) {
    std::string text(length, ' ');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(seed + i * 7 % 61);
    return text;
}

}  // namespace

TEST_F(FatDrive, Writes_CopyRenameDeleteAndFolders_LeaveACleanImageMtoolsAgreesWith) {
    make("-n WORK", 1440, "printf old > f; mcopy -i \"$IMG\" f ::/OLD.TXT; mcopy -i \"$IMG\" f ::/KILL.ME");
    mount();
    const std::string big = pattern_text(5000, 'a');  // ten clusters
    ASSERT_EQ(put("A:\\ONE.TXT", big), 0);
    ASSERT_EQ(dos_mkdir("A:\\DIR"), 0);
    // A folder that grows past its first cluster (16 entries each).
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(put(("A:\\DIR\\F" + std::to_string(i) + ".TXT").c_str(), "file " + std::to_string(i)), 0) << i;
    // A copy as the file manager makes it, with the source's date and time.
    int from = -1, to = -1;
    ASSERT_EQ(dos_open("A:\\ONE.TXT", DOS_OPEN_READ, &from), 0);
    ASSERT_EQ(dos_create_new("A:\\DIR\\COPY.TXT", 0, &to), 0);
    char buffer[700];
    size_t got = 0, put_bytes = 0;
    while (dos_read(from, buffer, sizeof buffer, &got) == 0 && got > 0)
        ASSERT_EQ(dos_write(to, buffer, got, &put_bytes), 0);
    ASSERT_EQ(dos_set_file_time(to, dos_pack_date(1991, 2, 3), dos_pack_time(4, 5, 6)), 0);
    EXPECT_EQ(dos_close(from), 0);
    EXPECT_EQ(dos_close(to), 0);
    EXPECT_EQ(dos_rename("A:\\ONE.TXT", "A:\\UNO.TXT"), 0);
    EXPECT_EQ(dos_rename("A:\\DIR\\F1.TXT", "A:\\MOVED.TXT"), 0);
    EXPECT_EQ(dos_rename("A:\\DIR\\F2.TXT", "A:\\DIR\\F3.TXT"), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(dos_delete("A:\\KILL.ME"), 0);
    EXPECT_EQ(put("A:\\OLD.TXT", "new"), 0);  // emptied and written again
    EXPECT_EQ(dos_mkdir("A:\\GONE"), 0);
    EXPECT_EQ(dos_rmdir("A:\\GONE"), 0);
    EXPECT_EQ(dos_rmdir("A:\\DIR"), DOSERR_ACCESS_DENIED);  // not empty
    EXPECT_EQ(dos_set_attributes("A:\\UNO.TXT", DOS_ATTR_HIDDEN | DOS_ATTR_READONLY), 0);
    EXPECT_EQ(dos_delete("A:\\UNO.TXT"), DOSERR_ACCESS_DENIED);
    int handle = -1;
    EXPECT_EQ(dos_create_new("A:\\OLD.TXT", 0, &handle), DOSERR_FILE_EXISTS);
    // Truncation by a zero-byte write, and a file grown by seeking past its end.
    ASSERT_EQ(dos_open("A:\\DIR\\F5.TXT", DOS_OPEN_READWRITE, &handle), 0);
    uint32_t position = 0;
    ASSERT_EQ(dos_seek(handle, 2, DOS_SEEK_SET, &position), 0);
    size_t done = 0;
    ASSERT_EQ(dos_write(handle, "", 0, &done), 0);
    ASSERT_EQ(dos_close(handle), 0);
    ASSERT_EQ(dos_open("A:\\DIR\\F6.TXT", DOS_OPEN_READWRITE, &handle), 0);
    ASSERT_EQ(dos_seek(handle, 1500, DOS_SEEK_SET, &position), 0);
    ASSERT_EQ(dos_write(handle, "end", 3, &done), 0);
    ASSERT_EQ(dos_close(handle), 0);
    release();

    EXPECT_EQ(fsck(), "");
    std::string listing = mtools("mdir -/ -a -b -i '" + image + "' ::");
    for (const char* name : {"::/UNO.TXT", "::/MOVED.TXT", "::/OLD.TXT", "::/DIR/COPY.TXT", "::/DIR/F39.TXT"})
        EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    for (const char* name : {"KILL.ME", "ONE.TXT", "GONE", "::/DIR/F1.TXT"})
        EXPECT_EQ(listing.find(name), std::string::npos) << name;
    EXPECT_EQ(mtools("mtype -i '" + image + "' ::/UNO.TXT"), big);
    EXPECT_EQ(mtools("mtype -i '" + image + "' ::/DIR/COPY.TXT"), big);
    EXPECT_EQ(mtools("mtype -i '" + image + "' ::/OLD.TXT"), "new");
    EXPECT_EQ(mtools("mtype -i '" + image + "' ::/MOVED.TXT"), "file 1");
    EXPECT_EQ(mtools("mtype -i '" + image + "' ::/DIR/F5.TXT"), "fi");
    EXPECT_EQ(mtools("mtype -i '" + image + "' ::/DIR/F6.TXT"),
              std::string("file 6") + std::string(1494, '\0') + "end");
    // 4301h sets exactly the bits given: archive is gone.
    EXPECT_EQ(mtools("mattrib -i '" + image + "' ::/UNO.TXT").substr(0, 9), "      HR ");
    EXPECT_NE(mtools("mdir -i '" + image + "' ::/DIR/COPY.TXT").find("1991-02-03   4:05"), std::string::npos);
    // Both FAT copies identical.
    EXPECT_EQ(mtools("cmp <(dd if='" + image + "' bs=512 skip=1 count=9 status=none) <(dd if='" + image +
                     "' bs=512 skip=10 count=9 status=none) && echo same"),
              "same\n");
}

TEST_F(FatDrive, Writes_DiskFull_WritesWhatFitsAndStaysClean) {
    make("-n FULL", 160);
    mount();
    DosFreeSpace space;
    ASSERT_EQ(dos_free_space(1, &space), 0);
    size_t room = size_t{space.available_clusters} * space.sectors_per_cluster * space.bytes_per_sector;
    int handle = -1;
    ASSERT_EQ(dos_create("A:\\HUGE.BIN", 0, &handle), 0);
    std::string text = pattern_text(room + 5000, 'x');
    size_t done = 0;
    EXPECT_EQ(dos_write(handle, text.data(), text.size(), &done), 0);
    EXPECT_EQ(done, room);
    EXPECT_EQ(dos_close(handle), 0);
    EXPECT_EQ(dos_mkdir("A:\\NOROOM"), DOSERR_ACCESS_DENIED);
    release();
    EXPECT_EQ(fsck(), "");
    EXPECT_EQ(mtools("mtype -i '" + image + "' ::/HUGE.BIN"), text.substr(0, room));
}

// Making file after file in one folder reads the folder again only when it
// grows, not at every file: the bytes read from the data area stay near
// linear in the files made (reading it whole each time was some 2.5 MB for
// these 400).  The folder is kept up to date by the writes: afterwards DOS
// and mtools list the same 400 files, and fsck.fat finds the image clean.
TEST_F(FatDrive, Writes_ManyFilesInOneFolder_FolderNotReadAgainForEach) {
    make("-F 12", 1440, "mmd -i \"$IMG\" ::/MANY");
    constexpr uint64_t DATA_START = 33 * 512;  // 1.44 MB: two FATs of 9 sectors, 14 root sectors
    mount();
    std::vector<FatHostRead> log;
    fat_record_reads(&log);
    for (int i = 0; i < 400; ++i) {
        std::string name = "A:\\MANY\\F" + std::to_string(i) + ".TXT";
        ASSERT_EQ(put(name.c_str(), std::to_string(i)), 0) << name;
    }
    fat_record_reads(nullptr);
    uint64_t data_read = 0;
    for (const FatHostRead& read : log)
        if (read.offset >= DATA_START) data_read += read.bytes;
    EXPECT_LT(data_read, 600u * 1024) << "the folder is read again for every file";
    EXPECT_EQ(find_all("A:\\MANY\\*.TXT", 0).size(), 400u);
    EXPECT_EQ(get("A:\\MANY\\F399.TXT"), "399");
    release();
    EXPECT_EQ(fsck(), "");
    EXPECT_EQ(fat_mdir_entries(image, "::/MANY").size(), 400u);
}
