/*
 * Puts the DOS services through a drive whose host folder is gone, through host errno values and
 * through faults armed in advance. The fixture installs a scripted critical-error handler, which
 * logs each question in g_calls and takes its replies from g_answers, so a test writes the script,
 * calls a service and then compares the log. Log, script and the folder to restore are globals,
 * emptied by the fixture's constructor so that nothing leaks from one test into the next. The last
 * two tests need no script: they check free-space figures and the memory budget by arithmetic.
 */
#include <cerrno>
#include <filesystem>
#include <vector>

#include <sys/stat.h>

#include "platform/dos/dos_files_internal.h"

#include "tests/platform/dos_fixture.h"

namespace {

// One question put to the handler. The drive counts from 0 for A:, and the defaulted comparison
// lets a test compare the whole log with one EXPECT_EQ.
struct CriticalCall {
    int code;
    int drive;
    bool writing;
    bool operator==(const CriticalCall&) const = default;
};
std::vector<CriticalCall> g_calls;
std::vector<DosCriticalAnswer> g_answers;  // used in order; FAIL when they run out
std::string g_restore_folder;              // made again before the handler answers

DosCriticalAnswer scripted_handler(int code, int drive, bool writing) {
    g_calls.push_back({code, drive, writing});
    // The folder has to be back before the answer is returned, since a RETRY makes the service
    // look at the drive again at once.
    if (!g_restore_folder.empty()) std::filesystem::create_directory(g_restore_folder);
    // Failing on an empty script also ends the retries: a service that keeps asking runs out of
    // RETRY answers.
    if (g_answers.empty()) return DOS_CRITICAL_FAIL;
    DosCriticalAnswer answer = g_answers.front();
    g_answers.erase(g_answers.begin());
    return answer;
}

}  // namespace

class DosDevice : public DosDrives {
protected:
    DosDevice() {
        g_calls.clear();
        g_answers.clear();
        g_restore_folder.clear();
        dos_set_critical_handler(scripted_handler);
    }
    ~DosDevice() override { g_restore_folder.clear(); }
    void remove_drive_a() { std::filesystem::remove_all(drive_a.path); }
};

TEST_F(DosDevice, DriveNotReady_RetryAfterTheDiskIsBack_Succeeds) {
    drive_a.write_file("README.TXT", "r");
    remove_drive_a();
    g_restore_folder = drive_a.path;
    g_answers = {DOS_CRITICAL_RETRY};
    int handle = -1;
    EXPECT_EQ(dos_create("A:\\NEW.TXT", 0, &handle), 0);
    EXPECT_EQ(dos_close(handle), 0);
    // A single question: the retry found the folder again, so the handler was not asked a second
    // time.
    EXPECT_EQ(g_calls, (std::vector<CriticalCall>{{2, 0, true}}));
    EXPECT_TRUE(drive_a.exists("NEW.TXT"));
}

TEST_F(DosDevice, DriveNotReady_IgnoreOrFail_FailsTheServiceWithNotReady) {
    remove_drive_a();
    for (DosCriticalAnswer answer : {DOS_CRITICAL_IGNORE, DOS_CRITICAL_FAIL}) {
        g_calls.clear();
        // The folder stays missing here, so the RETRY leads to a second question and the second
        // answer decides. IGNORE ends in the same error as FAIL.
        g_answers = {DOS_CRITICAL_RETRY, answer};
        int handle = -1;
        EXPECT_EQ(dos_open("A:\\README.TXT", DOS_OPEN_READ, &handle), DOSERR_NOT_READY);
        EXPECT_EQ(g_calls, (std::vector<CriticalCall>{{2, 0, false}, {2, 0, false}}));
    }
    g_calls.clear();
    DosFindData found;
    DosFreeSpace space;
    // Both scripted answers were used up in the loop, so from here on the handler answers FAIL by
    // default.
    EXPECT_EQ(dos_find_first("A:\\*.*", 0xFFFF, &found), DOSERR_NOT_READY);
    // This service counts drives from 1 for A:, with 0 for the current drive, while the log shows
    // the same drive as 0.
    EXPECT_EQ(dos_free_space(1, &space), DOSERR_NOT_READY);
    EXPECT_EQ(dos_mkdir("A:\\DIR"), DOSERR_NOT_READY);
    EXPECT_EQ(g_calls, (std::vector<CriticalCall>{{2, 0, false}, {2, 0, false}, {2, 0, true}}));
    // Services that name no disk do not ask.
    char buffer[DOS_MAX_CWD + 1];
    int count = 0;
    EXPECT_EQ(dos_getcwd(1, buffer), 0);
    EXPECT_EQ(dos_set_drive(0, &count), 0);
    EXPECT_EQ(g_calls.size(), 3u);
}

TEST_F(DosDevice, HostErrors_MapToDosErrorsAndCriticalCodes) {
    // A critical value of -1 means that the error goes straight to the program without a question
    // to the handler.
    struct Case {
        int host_errno;
        bool writing;
        int critical;
        int error;
    };
    const Case cases[] = {
        {EROFS, true, 0, DOSERR_WRITE_PROTECT},
        {EIO, false, 11, DOSERR_READ_FAULT},
        {EIO, true, 10, DOSERR_WRITE_FAULT},
        {ENOENT, false, -1, DOSERR_FILE_NOT_FOUND},
        {ENOTDIR, false, -1, DOSERR_PATH_NOT_FOUND},
        {EACCES, true, -1, DOSERR_ACCESS_DENIED},
        {ENOSPC, true, -1, DOSERR_ACCESS_DENIED},
        {EMFILE, false, -1, DOSERR_TOO_MANY_OPEN},
        {EXDEV, true, -1, DOSERR_NOT_SAME_DEVICE},
        {EEXIST, true, -1, DOSERR_ACCESS_DENIED},  // DOS: make directory or rename onto a name in use
    };
    for (const Case& c : cases) {
        // Starting at 99, which no row expects, shows up a result that was never stored.
        int critical = 99, error = 99;
        dosfs_classify_errno(c.host_errno, c.writing, DOSERR_FILE_NOT_FOUND, &critical, &error);
        EXPECT_EQ(critical, c.critical) << c.host_errno;
        EXPECT_EQ(error, c.error) << c.host_errno;
    }
    g_answers = {DOS_CRITICAL_RETRY};
    int error = 0;
    // True tells the caller to try again. The first call uses up the only RETRY; the second finds
    // the script empty, gets FAIL and returns false with the DOS error set.
    EXPECT_TRUE(dosfs_host_error(EIO, 2, false, DOSERR_FILE_NOT_FOUND, &error));
    EXPECT_FALSE(dosfs_host_error(EIO, 2, false, DOSERR_FILE_NOT_FOUND, &error));
    EXPECT_EQ(error, DOSERR_READ_FAULT);
    // An access error is not critical, so it adds nothing to the log, which stays at two entries.
    EXPECT_FALSE(dosfs_host_error(EACCES, 2, true, DOSERR_FILE_NOT_FOUND, &error));
    EXPECT_EQ(g_calls, (std::vector<CriticalCall>{{11, 2, false}, {11, 2, false}}));
}

TEST_F(DosDevice, InjectedFaults_FailTheServiceBeforeItActs) {
    ASSERT_EQ(dos_put("C:\\DATA", "0123456789"), 0);
    int handle = -1;
    ASSERT_EQ(dos_open("C:\\DATA", DOS_OPEN_READWRITE, &handle), 0);
    char buffer[4];
    size_t done = 99;
    uint32_t position = 0;

    // The second argument says which call is to fail, counted from now: 1 is the next one, 2 lets
    // one pass first.
    fault_arm(FAULT_READ, 1, DOSERR_READ_FAULT);
    EXPECT_EQ(dos_read(handle, buffer, sizeof buffer, &done), DOSERR_READ_FAULT);
    EXPECT_EQ(done, 0u);
    fault_arm(FAULT_WRITE, 2, DOSERR_WRITE_FAULT);
    // Lands at offset 0, which also shows that the failed read did not move the file position.
    EXPECT_EQ(dos_write(handle, "ab", 2, &done), 0);
    EXPECT_EQ(dos_write(handle, "cd", 2, &done), DOSERR_WRITE_FAULT);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(drive_c.read_file("DATA"), "ab23456789");  // nothing of the failed write
    fault_arm(FAULT_SEEK, 1, DOSERR_INVALID_FUNCTION);
    EXPECT_EQ(dos_seek(handle, 0, DOS_SEEK_SET, &position), DOSERR_INVALID_FUNCTION);
    fault_arm(FAULT_CLOSE, 1, DOSERR_WRITE_FAULT);
    EXPECT_EQ(dos_close(handle), DOSERR_WRITE_FAULT);
    EXPECT_EQ(dos_close(handle), 0);  // the handle stayed open

    // With the last argument true the fault does not wear off after one hit: armed once, it stops
    // all three calls below.
    fault_arm(FAULT_OPEN, 1, DOSERR_TOO_MANY_OPEN, true);
    EXPECT_EQ(dos_open("C:\\DATA", DOS_OPEN_READ, &handle), DOSERR_TOO_MANY_OPEN);
    EXPECT_EQ(dos_create("C:\\NEW", 0, &handle), DOSERR_TOO_MANY_OPEN);
    EXPECT_EQ(dos_create_new("C:\\NEW", 0, &handle), DOSERR_TOO_MANY_OPEN);
    EXPECT_FALSE(drive_c.exists("NEW"));
    // Injected errors reach the program directly, without a question to the critical-error
    // handler.
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(DosDevice, FreeSpace_HostSizes_AreClampedAsDosReportsThem) {
    struct Case {
        unsigned long long total, free;
        DosFreeSpace space;
    };
    // The cluster is the smallest power of two, up to 64 sectors, that keeps the total within
    // 65535. For 100 MiB, 2 sectors would give 102400 clusters, so it takes 4 and gives 51200.
    // Partial clusters are dropped: 1000000 / 512 is 1953.
    const Case cases[] = {
        // sectors/cluster, available, bytes/sector, total
        {1457664, 1000000, {1, 1953, 512, 2847}},
        {100ull << 20, 50ull << 20, {4, 25600, 512, 51200}},
        {260ull << 30, 80ull << 30, {64, 65535, 512, 65535}},
        {1ull << 30, 2ull << 30, {64, 32768, 512, 32768}},  // free never above total
        {0, 0, {1, 0, 512, 0}},
    };
    for (const Case& c : cases) {
        DosFreeSpace got = dosfs_space_from_bytes(c.total, c.free);
        EXPECT_EQ(got.sectors_per_cluster, c.space.sectors_per_cluster) << c.total;
        EXPECT_EQ(got.available_clusters, c.space.available_clusters) << c.total;
        EXPECT_EQ(got.bytes_per_sector, c.space.bytes_per_sector) << c.total;
        EXPECT_EQ(got.total_clusters, c.space.total_clusters) << c.total;
    }
    DosFreeSpace space;
    ASSERT_EQ(dos_free_space(0, &space), 0);
    EXPECT_EQ(space.bytes_per_sector, 512);
    EXPECT_LE(space.available_clusters, space.total_clusters);
    // Drive 4 is D:, which has no folder mapped.
    EXPECT_EQ(dos_free_space(4, &space), DOSERR_INVALID_DRIVE);
}

TEST_F(DosDevice, Memory_BudgetAndFaults_LimitAllocations) {
    // The call hands back the former budget, which is kept so that the last line can restore it.
    size_t previous = dosfs_set_memory_budget(64 * 1024);
    size_t largest = dos_largest_block();
    EXPECT_EQ(largest, 64u * 1024);
    void* block = dos_alloc(10001);  // charged in 16-byte paragraphs
    ASSERT_NE(block, nullptr);
    // 10001 bytes round up to 626 paragraphs, that is 10016 bytes.
    EXPECT_EQ(dos_largest_block(), largest - 10016);
    EXPECT_EQ(dos_alloc(dos_largest_block() + 1), nullptr);
    // The 55520 bytes left are exactly 3470 paragraphs, so they can be taken in one block with no
    // rounding loss.
    void* rest = dos_alloc(dos_largest_block());
    EXPECT_NE(rest, nullptr);
    EXPECT_EQ(dos_largest_block(), 0u);
    dos_free(rest);
    dos_free(block);
    dos_free(nullptr);
    EXPECT_EQ(dos_largest_block(), largest);
    // The whole budget is free again at this point, so the null below can come only from the armed
    // fault.
    fault_arm(FAULT_ALLOC, 1, DOSERR_NO_MEMORY);
    EXPECT_EQ(dos_alloc(16), nullptr);
    dosfs_set_memory_budget(previous);
}
