/*
 * Checks that a file written through StagedFile shows up under its target name at commit() and not
 * before. The tests run create(), an optional write(), then commit(), discard() or the destructor
 * inside a scratch folder, and look at the target's bytes, its mode and the folder's listing. An
 * ending without commit() must leave the old bytes and no extra file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/staged_file.hpp"
#include "scratch_files.hpp"

namespace crustdens {
namespace {

namespace fs = std::filesystem;
using namespace crustdens::test_support;

// Directory order is unspecified, so the result can be compared unsorted just where a single name
// is expected.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

TEST(StagedFile, TargetAppearsOnlyAtCommit) {
    ScratchDir dir("staged");
    const fs::path target = dir / "map.png";
    write_file(target, "old");
    StagedFile staged(target.string(), "map picture");
    ASSERT_TRUE(staged.create().ok());
    // A hidden file in the same folder, so that the rename cannot cross
    // file systems.
    EXPECT_EQ(fs::path(staged.temporary_path()).parent_path(), dir.path());
    EXPECT_EQ(fs::path(staged.temporary_path()).filename().string().rfind(".map.png.", 0), 0u);
    ASSERT_TRUE(staged.write("new", 3).ok());
    EXPECT_EQ(read_file(target), "old");
    ASSERT_TRUE(staged.commit().ok());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"map.png"});
}

TEST(StagedFile, NewFileGetsTheUsualPermissions) {
    ScratchDir dir("staged_mode");
    const fs::path target = dir / "grid.nc";
    // The mask belongs to the whole process, so it is pinned and then put back: 0666 without the
    // bits of 022 is 0644.
    const mode_t old_mask = ::umask(022);
    {
        StagedFile staged(target.string(), "netCDF result grid");
        ASSERT_TRUE(staged.create().ok());
        ASSERT_TRUE(staged.commit().ok());
    }
    ::umask(old_mask);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(StagedFile, UncommittedFileLeavesNoTrace) {
    ScratchDir dir("staged_drop");
    const fs::path target = dir / "grid.tif";
    write_file(target, "old");
    {
        StagedFile dropped(target.string(), "GeoTIFF result grid");
        ASSERT_TRUE(dropped.create().ok());
        ASSERT_TRUE(dropped.write("half", 4).ok());
    }
    // The destructor ended the first case; here discard() does, and a later commit() must fail.
    StagedFile discarded(target.string(), "GeoTIFF result grid");
    ASSERT_TRUE(discarded.create().ok());
    discarded.discard();
    EXPECT_FALSE(discarded.commit().ok());
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"grid.tif"});
}

}  // namespace
}  // namespace crustdens
