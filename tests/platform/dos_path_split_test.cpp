#include "platform/dos/dos_path_split.h"

#include <gtest/gtest.h>

TEST(DosPathFolderLeafParent_Paths_SplitAtTheLastSeparator, Table) {
    // path, its folder part, its last component, its parent folder
    const char* const cases[][4] = {
        {"C:\\DB\\CAT.DAT", "C:\\DB\\", "CAT.DAT", "C:\\DB"},
        {"C:\\CAT.DAT", "C:\\", "CAT.DAT", "C:"},  // a file in the root
        {"\\CAT.DAT", "\\", "CAT.DAT", ""},        // the current drive's root
        {"C:\\", "C:\\", "", "C:"},                // the root itself
        {"A:CAT.DAT", "A:", "CAT.DAT", "A:"},      // drive-relative
        {"A:", "A:", "", "A:"},
        {"C:\\DB\\", "C:\\DB\\", "", "C:\\DB"},  // trailing backslash
        {"CAT.DAT", "", "CAT.DAT", ""},          // no backslash
        {"DB\\SUB\\CAT.DAT", "DB\\SUB\\", "CAT.DAT", "DB\\SUB"},
        {"C:/DB/CAT.DAT", "C:/DB/", "CAT.DAT", "C:/DB"},  // DOS takes "/" as well
        {"..\\CAT.DAT", "..\\", "CAT.DAT", ".."},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        const std::string path = c[0];
        EXPECT_EQ(dos_path_folder(path), c[1]) << path;
        EXPECT_EQ(dos_path_leaf(path), c[2]) << path;
        EXPECT_EQ(dos_path_parent(path), c[3]) << path;
        EXPECT_EQ(dos_path_folder(path) + dos_path_leaf(path), path);
        // The four parts agree with the folder and the leaf, and join back.
        const DosPathParts parts = dos_path_split(path);
        EXPECT_EQ(parts.drive + parts.dir, c[1]) << path;
        EXPECT_EQ(parts.name + parts.ext, c[2]) << path;
        EXPECT_EQ(dos_path_join(parts), path);
    }
}
