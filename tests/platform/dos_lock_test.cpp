/*
 * Checks region locks between three handles opened on one file of C:, two read-write and one
 * read-only. The steps form one sequence: what each call returns depends on the locks that earlier
 * calls left held.
 */
#include "tests/platform/dos_fixture.h"

using DosLock = DosDrives;

TEST_F(DosLock, LockRegion_HeldByOtherOpen_RefusedUntilUnlockedOrClosed) {
    drive_c.write_file("DATA.DB", "0123456789");
    int first = -1, second = -1, reader = -1;
    ASSERT_EQ(dos_open("C:\\DATA.DB", DOS_OPEN_READWRITE, &first), DOSERR_NONE);
    ASSERT_EQ(dos_open("C:\\DATA.DB", DOS_OPEN_READWRITE, &second), DOSERR_NONE);
    ASSERT_EQ(dos_open("C:\\DATA.DB", DOS_OPEN_READ, &reader), DOSERR_NONE);
    EXPECT_EQ(dos_lock(first, 0, 0xFFFFFFFFu), DOSERR_NONE);
    EXPECT_EQ(dos_lock(first, 0, 4), DOSERR_NONE);  // the owner may lock again
    EXPECT_EQ(dos_lock(second, 0, 0xFFFFFFFFu), DOSERR_LOCK_VIOLATION);
    // Byte 100 lies past the ten bytes of the file and is still covered by the whole-file lock.
    EXPECT_EQ(dos_lock(reader, 100, 1), DOSERR_LOCK_VIOLATION);
    // Locks are advisory: reading still works.
    char bytes[4];
    size_t done = 0;
    EXPECT_EQ(dos_read(reader, bytes, sizeof bytes, &done), DOSERR_NONE);
    EXPECT_EQ(done, sizeof bytes);
    EXPECT_EQ(dos_unlock(first, 0, 0xFFFFFFFFu), DOSERR_NONE);
    EXPECT_EQ(dos_lock(second, 0, 10), DOSERR_NONE);
    EXPECT_EQ(dos_lock(first, 5, 1), DOSERR_LOCK_VIOLATION);
    // Closing drops the lock on bytes 0 to 9, which frees byte 5.
    EXPECT_EQ(dos_close(second), DOSERR_NONE);
    EXPECT_EQ(dos_lock(first, 5, 1), DOSERR_NONE);
    EXPECT_EQ(dos_lock(99, 0, 1), DOSERR_INVALID_HANDLE);
    EXPECT_EQ(dos_lock(first, 0, 0), DOSERR_INVALID_FUNCTION);
    dos_close(first);
    dos_close(reader);
}
