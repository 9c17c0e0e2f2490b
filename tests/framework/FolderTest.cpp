// Making the missing folders of a path: every missing level with the mode
// given, nothing for one that exists, the reason of the level that cannot
// be made, and nothing to make for a bare file name or the root.

#include "framework/Folder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

TEST(FolderTest, MakesWhatIsMissingAndSaysWhy)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("a-file"), "");
    struct Case {
        std::string path;
        int error;
        bool made;
    };
    const Case cases[] = {
        {dir.File("new/deeper/file.db"), 0, true},
        {dir.File("new/deeper/file.db"), 0, false},
        {dir.File("new/other/"), 0, true},
        {dir.File("a-file/below/file.db"), ENOTDIR, false},
        {"file.db", 0, false},
        {"/", 0, false},
    };
    for (const Case& c : cases) {
        const fwk::Folder::Outcome outcome = fwk::Folder::MakeMissing(c.path, 0700);
        EXPECT_EQ(outcome.error, c.error) << c.path;
        EXPECT_EQ(outcome.made, c.made) << c.path;
    }
    for (const char* made : {"new", "new/deeper", "new/other"}) {
        struct stat status {};
        ASSERT_EQ(::stat(dir.File(made).c_str(), &status), 0) << made;
        EXPECT_EQ(status.st_mode & 0777, 0700u) << made;
    }
}

}  // namespace
