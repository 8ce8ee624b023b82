// The write-protect tab of an image file or a folder drive is its write
// permission bits: without any, every write is a write-protect critical
// error, whoever runs the program (root included), and Retry after the tab
// moved goes through.
#include <sys/stat.h>

#include "tests/platform/dos_fixture.h"
#include "tests/platform/fat_fixture.h"

using FolderWriteProtect = DosDrives;
using ImageWriteProtect = FatDrive;

namespace {

// The whole-file helpers of the image fixture, for either kind of drive.
struct Files : FatDrive {
    using FatDrive::get;
    using FatDrive::put;
};

// Every kind of write on drive A:, each refused with a write-protect
// critical error; reading goes on.
void expect_every_write_protected(const std::string& keep_text) {
    CriticalLog::install();
    int handle = -1;
    EXPECT_EQ(Files::get("A:\\KEEP.TXT"), keep_text);
    EXPECT_EQ(Files::put("A:\\NEW.TXT", "x"), DOSERR_WRITE_PROTECT);
    EXPECT_EQ(dos_delete("A:\\KEEP.TXT"), DOSERR_WRITE_PROTECT);
    EXPECT_EQ(dos_rename("A:\\KEEP.TXT", "A:\\MOVED.TXT"), DOSERR_WRITE_PROTECT);
    EXPECT_EQ(dos_mkdir("A:\\DIR"), DOSERR_WRITE_PROTECT);
    const int error = dos_open("A:\\KEEP.TXT", DOS_OPEN_READWRITE, &handle);
    if (error == DOSERR_NONE) {
        // A diskette opens for writing; the write is what the tab stops.
        size_t done = 0;
        EXPECT_EQ(dos_write(handle, "y", 1, &done), DOSERR_WRITE_PROTECT);
        dos_close(handle);
    } else {
        EXPECT_EQ(error, DOSERR_WRITE_PROTECT);
    }
    EXPECT_EQ(CriticalLog::codes, std::vector<int>(5, DOS_CRIT_WRITE_PROTECT));
    EXPECT_EQ(Files::get("A:\\KEEP.TXT"), keep_text);
}

}  // namespace

TEST_F(ImageWriteProtect, WriteProtect_ImageWithoutWriteBits_RefusesEveryWriteThenRetryWrites) {
    make("", 360, "printf keep > f; mcopy -i \"$IMG\" f ::/KEEP.TXT");
    ASSERT_EQ(chmod(image.c_str(), 0444), 0);
    mount();
    expect_every_write_protected("keep");
    CriticalLog::install({DOS_CRITICAL_RETRY});
    CriticalLog::before_answer = [&] { chmod(image.c_str(), 0644); };
    EXPECT_EQ(put("A:\\NEW.TXT", "x"), 0);
    release();
    EXPECT_EQ(fsck(), "");
    EXPECT_EQ(mtools("mtype -i '" + image + "' ::/NEW.TXT"), "x");
    EXPECT_EQ(mtools("mtype -i '" + image + "' ::/KEEP.TXT"), "keep");
}

TEST_F(FolderWriteProtect, WriteProtect_RootWithoutWriteBits_RefusesEveryWriteThenRetryWrites) {
    drive_a.write_file("KEEP.TXT", "keep");
    ASSERT_EQ(chmod(drive_a.path.c_str(), 0555), 0);
    expect_every_write_protected("keep");
    EXPECT_FALSE(drive_a.exists("NEW.TXT"));
    EXPECT_FALSE(drive_a.exists("DIR"));
    CriticalLog::install({DOS_CRITICAL_RETRY});
    CriticalLog::before_answer = [&] { chmod(drive_a.path.c_str(), 0755); };
    EXPECT_EQ(dos_put("A:\\NEW.TXT", "x"), 0);
    EXPECT_EQ(drive_a.read_file("NEW.TXT"), "x");
}
