// Diskettes coming and going: disk changers, media change, critical errors
// with Retry, write protection, and the lock against other programs.
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/fat/fat.h"
#include "platform/terminal/harness.h"

#include "tests/platform/fat_fixture.h"

namespace {

// Gives the label, or the error in the same form as FatDrive::get, so that a failed search shows
// its code in the comparison. The search also makes the drive look at its diskette, which the
// media change tests rely on.
std::string label_of(const char* drive_root) {
    DosFindData found;
    int error = dos_find_first(drive_root, DOS_ATTR_VOLUME, &found);
    return error ? "<error " + std::to_string(error) + ">" : std::string(found.name);
}

}  // namespace

// One swap moves both drives on by one place, each within its own list, and each list starts again
// after its last entry. A: has three images and B: two, so they wrap at different swaps.
TEST_F(FatDrive, Changer_CtrlF4TwiceGivesTheThirdDiskAndOldHandlesFail) {
    for (int n = 1; n <= 3; ++n)
        fat_sh("cd '" + dir.path + "'; mkfs.fat -C -n DISK" + std::to_string(n) + " disk0" + std::to_string(n) +
               ".img 360 >/dev/null; printf 'disk " + std::to_string(n) + "' > f; mcopy -i disk0" + std::to_string(n) +
               ".img f ::/NAME" + std::to_string(n) + ".TXT");
    fat_sh("cd '" + dir.path + "'; mkfs.fat -C -n B1 b1.img 160 >/dev/null; mkfs.fat -C -n B2 b2.img 160 >/dev/null");
    // A glob entry, expanded in name order; B: a list of two: each drive takes its next one.
    settings.drive_root[1] = dir.path + "/b2.img:" + dir.path + "/b1.img";
    // mount fills in A: and C: only and passes on the whole settings, so B: has to be set before
    // this call.
    mount(dir.path + "/disk0*.img");
    EXPECT_EQ(label_of("A:\\*.*"), "DISK1");
    EXPECT_EQ(label_of("B:\\*.*"), "B2");
    int handle = -1;
    // Opened for writing too, so that the write tried after the swaps is refused because the
    // diskette is gone and not because of the open mode.
    ASSERT_EQ(dos_open("A:\\NAME1.TXT", DOS_OPEN_READWRITE, &handle), 0);
    ASSERT_EQ(dos_chdir("A:\\"), 0);

    // B: keeps the order of its list, b2 before b1, where the glob of A: is sorted; the second
    // place of B: is therefore b1.img.
    EXPECT_EQ(platform_swap_diskettes(), "A: disk02.img (2/3)  B: b1.img (2/2)");
    EXPECT_EQ(label_of("B:\\*.*"), "B1");
    EXPECT_EQ(platform_swap_diskettes(), "A: disk03.img (3/3)  B: b2.img (1/2)");
    EXPECT_EQ(harness_title(), "A: disk03.img (3/3)  B: b2.img (1/2)");
    EXPECT_EQ(label_of("B:\\*.*"), "B2");
    EXPECT_EQ(label_of("A:\\*.*"), "DISK3");
    // Mask 0 leaves out the volume label, so NAME3.TXT is the one entry expected.
    std::vector<DosFindData> files = find_all("A:\\*.*", 0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_STREQ(files[0].name, "NAME3.TXT");
    // The handle of the first diskette never touches the third.
    char buffer[16];
    size_t done = 0;
    EXPECT_EQ(dos_read(handle, buffer, sizeof buffer, &done), DOSERR_INVALID_HANDLE);
    EXPECT_EQ(dos_write(handle, "x", 1, &done), DOSERR_INVALID_HANDLE);
    EXPECT_EQ(dos_close(handle), DOSERR_INVALID_HANDLE);
    EXPECT_EQ(platform_swap_diskettes(), "A: disk01.img (1/3)  B: b1.img (2/2)");  // after the last comes the first
    EXPECT_EQ(get("A:\\NAME1.TXT"), "disk 1");
    release();
    // A write through the old handle that reached a later diskette could show here as damage.
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(fsck(dir.path + "/disk0" + std::to_string(n) + ".img"), "") << n;
}

TEST_F(FatDrive, MediaChange_ByHand_IsSeenAtTheNextSearchAndOpen) {
    make("-n FIRST", 720, "printf one > f; mcopy -i \"$IMG\" f ::/ONE.TXT");
    fat_sh("cd '" + dir.path +
           "'; mkfs.fat -C -n SECOND other.img 720 >/dev/null; printf two > f; mcopy -i other.img f ::/TWO.TXT");
    mount();
    int handle = -1;
    ASSERT_EQ(dos_open("A:\\ONE.TXT", DOS_OPEN_READ, &handle), 0);
    EXPECT_EQ(label_of("A:\\*.*"), "FIRST");
    // Writes the other image's bytes into the same file under the same path. The program is not
    // told, so it has to notice the change from the diskette itself.
    fat_sh("cat '" + dir.path + "/other.img' > '" + image + "'");  // another diskette in the same drive
    EXPECT_EQ(label_of("A:\\*.*"), "SECOND");
    EXPECT_EQ(get("A:\\TWO.TXT"), "two");
    char buffer[8];
    size_t done = 0;
    // The open file belonged to the first diskette; its clusters now hold whatever the second one
    // has there.
    EXPECT_EQ(dos_read(handle, buffer, sizeof buffer, &done), DOSERR_INVALID_HANDLE);
    dos_close(handle);
}

TEST_F(FatDrive, NotReady_EmptySlotOrRemovedDisk_RetryAfterItIsBackSucceeds) {
    make("-n BACK", 360, "printf back > f; mcopy -i \"$IMG\" f ::/BACK.TXT");
    std::string missing = dir.path + "/later.img";
    mount(image + ":" + missing);
    platform_swap_diskettes();  // the second slot is empty
    // A list of one Fail, and one code in the log afterwards: a failed open asks once and then
    // gives up with error 21.
    CriticalLog::install({DOS_CRITICAL_FAIL});
    EXPECT_EQ(get("A:\\BACK.TXT"), "<error 21>");
    EXPECT_EQ(CriticalLog::codes, std::vector<int>{DOS_CRIT_NOT_READY});
    // Retry after the image appears.
    CriticalLog::install({DOS_CRITICAL_RETRY});
    // Set after install, which clears before_answer. The handler runs it before it returns Retry,
    // so the image is there by the time the drive is tried again.
    CriticalLog::before_answer = [&] { fat_sh("cp '" + image + "' '" + missing + "'"); };
    EXPECT_EQ(get("A:\\BACK.TXT"), "back");
    EXPECT_EQ(CriticalLog::codes, std::vector<int>{DOS_CRIT_NOT_READY});
    // The harness takes the diskette out and puts it back.
    platform_remove_diskette(0, true);
    // Both answers are used up over two searches without a new install, which is why the log holds
    // two codes at the end. Ignore does not help a search: it ends in error 21 as Fail does.
    CriticalLog::install({DOS_CRITICAL_IGNORE, DOS_CRITICAL_RETRY});
    EXPECT_EQ(label_of("A:\\*.*"), "<error 21>");
    // Set only now, so that the first question was asked and answered with the diskette still out.
    CriticalLog::before_answer = [] { platform_remove_diskette(0, false); };
    EXPECT_EQ(label_of("A:\\*.*"), "BACK");
    EXPECT_EQ(CriticalLog::codes, (std::vector<int>{DOS_CRIT_NOT_READY, DOS_CRIT_NOT_READY}));
}

// A drive set to one path that is not there: named at start, not ready
// saying why, and Retry takes what appears there, an image (or a folder
// from the next call on).
TEST_F(FatDrive, MissingPath_NamedAtStart_RetryTakesItOnceItExists) {
    make("-n LATER", 360, "printf later > f; mcopy -i \"$IMG\" f ::/LATER.TXT");
    const std::string later = dir.path + "/later.img";
    mount(later);
    const std::vector<std::string> missing = platform_drives_missing();
    // Stops the test on an empty list, since the next line reads the first element.
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0], "DOSDRIVE_A names " + later + ", which does not exist: drive A: is not ready until it does");
    std::string reason;
    CriticalLog::install({DOS_CRITICAL_RETRY});
    // The reason is asked for inside the handler and before the copy, while the path is still
    // missing; once Retry has gone through there would be nothing to report.
    CriticalLog::before_answer = [&] {
        reason = platform_drive_not_ready_reason(0);
        fat_sh("cp '" + image + "' '" + later + "'");
    };
    EXPECT_EQ(get("A:\\LATER.TXT"), "later");
    EXPECT_EQ(CriticalLog::codes, std::vector<int>{DOS_CRIT_NOT_READY});
    EXPECT_EQ(reason, later + " does not exist");
    EXPECT_TRUE(platform_drives_missing().empty());

    const std::string folder = dir.path + "/later.dir";
    mount(folder);
    CriticalLog::install({DOS_CRITICAL_RETRY});
    CriticalLog::before_answer = [&] { fat_sh("mkdir '" + folder + "'; printf here > '" + folder + "/HERE.TXT'"); };
    // A folder is not taken up within the call that asked: this one still ends in error 21 though
    // the handler has just made the folder, and the next one reads from it.
    EXPECT_EQ(get("A:\\HERE.TXT"), "<error 21>");
    EXPECT_EQ(get("A:\\HERE.TXT"), "here");
}

// Each case runs twice over the same damage: first answered Fail, which must give an error and one
// code, then answered Retry with the mending done inside the handler, which must give the file's
// text after the same single code.
TEST_F(FatDrive, CriticalErrors_BadMediaOfEachKind_GiveTheirCodeAndRetrySucceedsOnceMended) {
    make("-n MEDIUM", 1440, "printf ok > f; mcopy -i \"$IMG\" f ::/OK.TXT; cp \"$IMG\" good.img");
    const std::string good = dir.path + "/good.img", missing = dir.path + "/slot2.img";
    // 33 * 512 = 16896 bytes. Cutting the image at this length leaves the boot sector, the FATs
    // and the root whole, so the file is found and only its data is missing.
    const uint64_t data = 33 * 512;  // OK.TXT's cluster
    int status = 0;
    // Prints the first free loop device without attaching anything to it, which gives a drive with
    // no diskette in it. The name ends in a newline that has to go before it is used as a path.
    std::string device = fat_sh("losetup -f 2>/dev/null", &status);
    if (status == 0 && !device.empty()) device.pop_back();
    else device.clear();
    struct Case {
        const char* what;
        std::string setting;
        // damage runs after mount, as swapping diskettes needs the drives set up; mend becomes
        // before_answer and so runs between the question and the Retry.
        std::function<void()> damage, mend;
        int code;
    } cases[] = {
        {"no diskette in the device", device, [] {}, [&] { fat_sh("losetup '" + device + "' '" + image + "'"); },
         DOS_CRIT_NOT_READY},
        {"empty changer slot", good + ":" + missing, [] { platform_swap_diskettes(); },
         [&] { fat_sh("cp '" + good + "' '" + missing + "'"); }, DOS_CRIT_NOT_READY},
        {"sector that cannot be read", "", [&] { fat_fail_reads(EIO, data); }, [] { fat_fail_reads(0); },
         DOS_CRIT_READ_FAULT},
        {"sector past the end", "", [&] { fat_sh("truncate -s " + std::to_string(data) + " '" + image + "'"); },
         [&] { fat_sh("cp '" + good + "' '" + image + "'"); }, DOS_CRIT_SECTOR_NOT_FOUND},
        {"unreadable boot sector", "", [] { fat_fail_reads(EIO, 0); }, [] { fat_fail_reads(0); },
         DOS_CRIT_GENERAL_FAILURE},
        {"unknown file system", "",
         [&] { fat_sh("dd if=/dev/zero of='" + image + "' bs=512 count=2 conv=notrunc 2>/dev/null"); },
         [&] { fat_sh("cp '" + good + "' '" + image + "'"); }, DOS_CRIT_GENERAL_FAILURE},
    };
    for (const Case& k : cases) {
        // Compares pointers, not text: it is true for the first element of the table, the one case
        // that needs a device.
        if (k.what == cases[0].what && device.empty()) {
            std::printf("[  SKIPPED ] %s: no loop device can be had here\n", k.what);
            continue;
        }
        // Undoes what the case before left behind: a cut or overwritten image, and the file that
        // mending put into the empty slot.
        fat_sh("cp '" + good + "' '" + image + "'; rm -f '" + missing + "'");
        mount(k.setting);
        k.damage();
        CriticalLog::install({DOS_CRITICAL_FAIL});
        // Only the seven characters of the prefix are compared, because the DOS error differs from
        // case to case; the exact check is the one on the critical code.
        EXPECT_EQ(get("A:\\OK.TXT").substr(0, 7), "<error ") << k.what;
        EXPECT_EQ(CriticalLog::codes, std::vector<int>{k.code}) << k.what;
        CriticalLog::install({DOS_CRITICAL_RETRY});
        CriticalLog::before_answer = k.mend;
        EXPECT_EQ(get("A:\\OK.TXT"), "ok") << k.what;
        EXPECT_EQ(CriticalLog::codes, std::vector<int>{k.code}) << k.what;
        // Clears the read fault even when the Retry never came and mend did not run, so that it
        // cannot reach the next case.
        fat_fail_reads(0);
        release();
    }
    if (!device.empty()) fat_sh("losetup -d '" + device + "' 2>/dev/null; true");
}

TEST_F(FatDrive, CriticalErrors_SectorNotFoundAndWriteProtect_ReachTheHandler) {
    make("", 1440, "head -c 20000 /dev/zero > f; mcopy -i \"$IMG\" f ::/BIG.BIN");
    // The data starts at 16896, so 25000 - 16896 = 8104 of the 20000 bytes are left. The read
    // succeeds for a while and then fails, and get returns the error instead of the part it had.
    fat_sh("truncate -s 25000 '" + image + "'");  // the data of BIG.BIN runs past the end
    mount();
    CriticalLog::install({DOS_CRITICAL_FAIL});
    EXPECT_EQ(get("A:\\BIG.BIN"), "<error 27>");
    EXPECT_EQ(CriticalLog::codes, std::vector<int>{DOS_CRIT_SECTOR_NOT_FOUND});
    release();

    make("", 360, "printf keep > f; mcopy -i \"$IMG\" f ::/KEEP.TXT");
    int status = 0;
    // The immutable attribute stops root as well, while mode 444 stops ordinary users only. The
    // probe below finds out whether either of them worked for this user.
    fat_sh("chattr +i '" + image + "' 2>/dev/null || chmod 444 '" + image + "'", &status);
    int probe = open(image.c_str(), O_RDWR);
    if (probe >= 0) {
        close(probe);
        // The attribute has to come off before leaving, or the temporary folder could not be
        // deleted.
        fat_sh("chattr -i '" + image + "' 2>/dev/null; true");
        GTEST_SKIP() << "this user can write any file (no immutable attribute here): write protection not testable";
    }
    mount();
    CriticalLog::install({DOS_CRITICAL_FAIL});
    EXPECT_EQ(get("A:\\KEEP.TXT"), "keep");  // reading is fine
    EXPECT_EQ(put("A:\\NEW.TXT", "x"), DOSERR_WRITE_PROTECT);
    EXPECT_EQ(dos_delete("A:\\KEEP.TXT"), DOSERR_WRITE_PROTECT);
    EXPECT_EQ(CriticalLog::codes, (std::vector<int>{DOS_CRIT_WRITE_PROTECT, DOS_CRIT_WRITE_PROTECT}));
    // The tab moved and Retry: the write goes through.
    CriticalLog::install({DOS_CRITICAL_RETRY});
    // Undoes both ways of protecting the file, as it is not known here which one was used; the
    // semicolon lets chmod run even if chattr fails.
    CriticalLog::before_answer = [&] { fat_sh("chattr -i '" + image + "' 2>/dev/null; chmod 644 '" + image + "'"); };
    EXPECT_EQ(put("A:\\NEW.TXT", "x"), 0);
    release();
    EXPECT_EQ(fsck(), "");
    EXPECT_EQ(mtools("mtype -i '" + image + "' ::/NEW.TXT"), "x");
}

TEST_F(FatDrive, Lock_ImageHeldByAnotherProgram_IsRefusedNamingTheFile) {
    make("", 360);
    int other = open(image.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    // flock belongs to the open file, not to the process, so a second open in this same test
    // conflicts with the platform's lock just as another program would.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    mount();
    std::string message;
    EXPECT_FALSE(platform_claim_drives(&message));
    EXPECT_EQ(message, "A: " + image + " is in use by another program");
    CriticalLog::install();
    EXPECT_EQ(put("A:\\X.TXT", "x"), DOSERR_NOT_READY);
    // Closing the last descriptor drops the lock, so the next claim succeeds.
    close(other);
    EXPECT_TRUE(platform_claim_drives(&message));
    EXPECT_EQ(put("A:\\X.TXT", "x"), 0);
    // While the program has it, another program is kept out.
    other = open(image.c_str(), O_RDWR);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    // Taken by another program while a child had the drives: the drive is
    // not ready until it lets go, and Retry then goes through.
    platform_drives_hand_over();
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    platform_drives_take_back();
    // The first get is refused while the lock is held; the second is asked again, and its handler
    // closes the other descriptor before Retry is returned.
    CriticalLog::install({DOS_CRITICAL_FAIL, DOS_CRITICAL_RETRY});
    EXPECT_EQ(get("A:\\X.TXT"), "<error 21>");
    EXPECT_EQ(platform_drive_not_ready_reason(0), image + " is in use by another program");
    CriticalLog::before_answer = [&] { close(other); };
    EXPECT_EQ(get("A:\\X.TXT"), "x");
    EXPECT_EQ(CriticalLog::codes, (std::vector<int>{DOS_CRIT_NOT_READY, DOS_CRIT_NOT_READY}));
    EXPECT_EQ(platform_drive_not_ready_reason(0), "");
    // Back at a menu with no file open the image is let go: another program
    // may take it meanwhile, and the next use takes it again once free.
    other = open(image.c_str(), O_RDWR);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    // With no file open this drops the lock, as the flock after it shows. The get further down
    // takes the image again without a claim.
    platform_drives_release();
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    EXPECT_EQ(get("A:\\X.TXT"), "x");
    // Not while a file is open on it.
    int handle = -1;
    ASSERT_EQ(dos_open("A:\\X.TXT", DOS_OPEN_READ, &handle), 0);
    // The same call with a handle open must keep the lock, or another program could change the
    // image under the open file.
    platform_drives_release();
    other = open(image.c_str(), O_RDWR);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    dos_close(handle);
}

TEST_F(FatDrive, HandOver_ChildUsesTheImageAndTheProgramSeesItsChanges) {
    make("-n SHARED", 720);
    fat_sh("cd '" + dir.path + "'; cp a.img b.img");
    mount(image + ":" + dir.path + "/b.img");
    // The second image is chosen so that the variable given to the child must name the one in the
    // drive, not the first of the list.
    platform_swap_diskettes();  // b.img is in the drive
    int handle = -1;
    ASSERT_EQ(dos_create("A:\\OPEN.TXT", 0, &handle), 0);
    size_t done = 0;
    ASSERT_EQ(dos_write(handle, "pending", 7, &done), 0);
    // The file is still open, so its data and its size in the directory entry both have to be on
    // the image now; mtype reads it independently and must find all 7 bytes.
    platform_drives_hand_over();
    // The child finds the image in the drive, with what the open file holds so far.
    EXPECT_EQ(std::string(getenv("DOSDRIVE_A")), dir.path + "/b.img");
    EXPECT_EQ(mtools("mtype -i \"$DOSDRIVE_A\" ::/OPEN.TXT"), "pending");
    mtools("cd '" + dir.path + "'; printf child > f; mcopy -i \"$DOSDRIVE_A\" f ::/CHILD.TXT");
    platform_drives_take_back();
    EXPECT_EQ(get("A:\\CHILD.TXT"), "child");
    // The handle outlives the hand-over with its position: the 5 bytes go in at offset 7 and give
    // "pending more".
    ASSERT_EQ(dos_write(handle, " more", 5, &done), 0);
    ASSERT_EQ(dos_close(handle), 0);
    EXPECT_EQ(get("A:\\OPEN.TXT"), "pending more");
    release();
    // The variable was set for the whole process and would otherwise be passed on to the tools and
    // tests that follow.
    unsetenv("DOSDRIVE_A");
    EXPECT_EQ(fsck(dir.path + "/b.img"), "");
}

TEST_F(FatDrive, BlockDevice_LoopDevice_ServesLikeTheImage) {
    make("-n LOOPED", 1440, "printf 'on a device' > f; mcopy -i \"$IMG\" f ::/DEV.TXT");
    int status = 0;
    std::string device = fat_sh("losetup -f --show '" + image + "'", &status);
    // Attaching a loop device usually needs root and a kernel that offers it, so a failure here
    // skips the test.
    if (status != 0 || device.empty()) GTEST_SKIP() << "no loop device can be set up here: " << device;
    device.pop_back();  // the newline
    mount(device);
    EXPECT_EQ(get("A:\\DEV.TXT"), "on a device");
    EXPECT_EQ(label_of("A:\\*.*"), "LOOPED");
    EXPECT_EQ(put("A:\\NEW.TXT", "written"), 0);
    release();
    fat_sh("losetup -d '" + device + "'");
    // Checked on the image file and not on the device, which shows that what was written to the
    // device arrived in the file behind it.
    EXPECT_EQ(fsck(), "");
    EXPECT_EQ(mtools("mtype -i '" + image + "' ::/NEW.TXT"), "written");
}

TEST_F(FatDrive, HandOver_OpenFilesChangedByTheChild_FollowTheirEntryOrFail) {
    make("-n SHARED", 720,
         "head -c 3000 /dev/zero | tr '\\0' k > k; mcopy -i \"$IMG\" k ::/KEEP.TXT; mcopy -i \"$IMG\" k ::/GONE.TXT");
    mount();
    int kept = -1, gone = -1;
    ASSERT_EQ(dos_open("A:\\KEEP.TXT", DOS_OPEN_READWRITE, &kept), 0);
    ASSERT_EQ(dos_open("A:\\GONE.TXT", DOS_OPEN_READWRITE, &gone), 0);
    char buffer[4000];
    size_t done = 0;
    // Reading 2000 of the 3000 bytes leaves both handles in the middle of their files, with a
    // place in chains that the child is about to change.
    ASSERT_EQ(dos_read(kept, buffer, 2000, &done), 0);  // the handles have walked their chains
    ASSERT_EQ(dos_read(gone, buffer, 2000, &done), 0);
    platform_drives_hand_over();
    // The child rewrites one file shorter and deletes the other; a new file
    // takes the clusters that were freed.
    mtools("cd '" + dir.path + "'; printf short > s; mcopy -o -i '" + image + "' s ::/KEEP.TXT; mdel -i '" + image +
           "' ::/GONE.TXT; head -c 6000 /dev/zero | tr '\\0' n > n; mcopy -i '" + image + "' n ::/NEW.TXT");
    platform_drives_take_back();
    // The file rewritten is the one the handle reads and writes now.
    uint32_t position = 0;
    // The position was 2000, far past the end of the new 5-byte file. After the read from the
    // start it is 5, so the write that follows appends.
    ASSERT_EQ(dos_seek(kept, 0, DOS_SEEK_SET, &position), 0);
    ASSERT_EQ(dos_read(kept, buffer, sizeof buffer, &done), 0);
    EXPECT_EQ(std::string(buffer, done), "short");
    ASSERT_EQ(dos_write(kept, " and more", 9, &done), 0);
    EXPECT_EQ(dos_close(kept), 0);
    // The deleted one fails and never writes into the clusters it had.
    EXPECT_EQ(dos_write(gone, "xxxx", 4, &done), DOSERR_INVALID_HANDLE);
    EXPECT_EQ(dos_read(gone, buffer, sizeof buffer, &done), DOSERR_INVALID_HANDLE);
    dos_close(gone);
    EXPECT_EQ(get("A:\\KEEP.TXT"), "short and more");
    release();
    EXPECT_EQ(fsck(), "");
    // NEW.TXT may now lie in the clusters of the deleted file, so its 6000 unchanged letters show
    // that the refused write left them alone.
    EXPECT_EQ(mtools("mtype -i '" + image + "' ::/NEW.TXT"), std::string(6000, 'n'));
}

TEST_F(FatDrive, StartDirectory_HandedToAChild_IsTheDiskettesCurrentOne) {
    make("", 360, "mmd -i \"$IMG\" ::/SUB; printf inner > f; mcopy -i \"$IMG\" f ::/SUB/INNER.TXT");
    settings.start_drive = 0;
    settings.start_directory = "\\SUB";
    mount();
    char cwd[DOS_MAX_CWD + 1] = {};
    // Drives count from 1 here, while start_drive and drive_root count from 0. The answer has
    // neither drive letter nor leading backslash.
    EXPECT_EQ(dos_getcwd(1, cwd), 0);
    EXPECT_EQ(std::string(cwd), "SUB");
    EXPECT_EQ(get("INNER.TXT"), "inner");
    // A directory that is not on the diskette fails at its first use.
    settings.start_directory = "\\GONE";
    mount();
    EXPECT_EQ(get("INNER.TXT"), "<error 3>");
    // A path from the root does not depend on the current directory, so the missing one does no
    // harm to it.
    EXPECT_EQ(get("\\SUB\\INNER.TXT"), "inner");
}
