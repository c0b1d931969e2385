/*
 * Checks on real directories that listing keeps hidden names and that recursive removal does not
 * follow symbolic links.
 */
#include "common/dir_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_root.h"

namespace qarn {
namespace {

TEST(DirTreeTest, NamesLeaveOutOnlyTheDotEntries) {
    test::TestRoot root;
    root.MakeDir("/list");
    root.WriteFile("/list/b", "");
    root.WriteFile("/list/.hidden", "");
    root.MakeDir("/list/a");
    std::vector<std::string> names = DirectoryNames(root.Real("/list"));
    // Directory order is unspecified, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a", "b"}));
    EXPECT_TRUE(DirectoryNames(root.Real("/missing")).empty());
}

TEST(DirTreeTest, RemoveTreeTakesEverythingUnderItButNotWhatALinkPointsAt) {
    test::TestRoot root;
    root.MakeDir("/keep");
    root.WriteFile("/keep/file", "outside");
    root.MakeDir("/gone");
    root.MakeDir("/gone/sub");
    root.WriteFile("/gone/sub/deep", "x");
    root.WriteFile("/gone/top", "y");
    // The link leads out of the tree being removed; a removal that followed it would delete
    // /keep/file.
    ASSERT_EQ(::symlink(root.Real("/keep").c_str(), root.Real("/gone/link").c_str()), 0);
    RemoveTree(root.Real("/gone"));
    EXPECT_FALSE(root.Exists("/gone"));
    EXPECT_EQ(root.ReadFile("/keep/file"), "outside");
}

}  // namespace
}  // namespace qarn
