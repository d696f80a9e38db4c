/*
 * Checks a file writer that collects bytes in a hidden temporary file beside its target and gives
 * that file the target's name only on commit. Each test works in its own scratch folder and judges
 * the outcome by the bytes of the target and by the folder's listing, so leftovers count as
 * failures. The usual order of calls is construct, create, write, commit; the tests also leave
 * this path by destruction, by discard and by a failing joint commit. One test plants temporary
 * names of other processes to see which of them a new create removes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/staged_file.hpp"
#include "scratch_files.hpp"

namespace crustdens {
namespace {

namespace fs = std::filesystem;
using namespace crustdens::test_support;

// Names only, hidden files and folders included. The iterator's order is unspecified, so callers
// that expect more than one name sort first.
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
    // A result of 0 from rfind with start position 0 means "starts with"; what follows the prefix
    // is left open.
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
    // With 022 the write bits of group and others are cleared: 0666 & ~022 = 0644, the mode
    // expected below. The mask belongs to the whole process, hence the saved value.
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
        // Ends its scope without a commit, so the removal of its temporary file is left to the
        // destructor.
        StagedFile dropped(target.string(), "GeoTIFF result grid");
        ASSERT_TRUE(dropped.create().ok());
        ASSERT_TRUE(dropped.write("half", 4).ok());
    }
    StagedFile discarded(target.string(), "GeoTIFF result grid");
    ASSERT_TRUE(discarded.create().ok());
    discarded.discard();
    EXPECT_FALSE(discarded.commit().ok());
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"grid.tif"});
}

// The temporary name carries the process id; creating a staged file removes
// the temporary files of its target whose process is gone, and no others.
TEST(StagedFile, RemovesTheTemporaryFilesOfProcessesThatAreGone) {
    ScratchDir dir("staged_stale");
    const fs::path target = dir / "out.dat";
    // The id of a process that has ended.
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    // _exit ends the child without running the test program's exit handlers or flushing its copied
    // output buffers.
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string stale = temporary_name_prefix("out.dat", gone) + "abc123.tmp";
    // The parent is a running process other than this one, so a file with its id must survive
    // although its target is the same.
    const std::string running = temporary_name_prefix("out.dat", ::getppid()) + "abc123.tmp";
    const std::string other_target = temporary_name_prefix("other.dat", gone) + "abc123.tmp";
    const std::string not_ours = ".out.dat.abc123.tmp";
    for (const std::string& name : {stale, running, other_target, not_ours}) write_file(dir / name, "");

    StagedFile staged(target.string(), "output data file");
    ASSERT_TRUE(staged.create().ok());
    EXPECT_EQ(fs::path(staged.temporary_path()).filename().string().rfind(temporary_name_prefix("out.dat", ::getpid()), 0),
              0u);
    std::vector<std::string> names = listing(dir.path());
    // Both lists are sorted before they are compared. The stale name is missing from the expected
    // ones, and so is out.dat, which is never committed.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{running, other_target, not_ours,
                                      fs::path(staged.temporary_path()).filename().string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

// Two finished files renamed together: all or none.
TEST(StagedFile, CommittedTogetherOrNotAtAll) {
    ScratchDir dir("staged_together");
    write_file(dir / "a.dat", "old a");
    StagedFile a((dir / "a.dat").string(), "output data file");
    // The object is built before its folder exists; sub is made only ahead of create(), which
    // needs it for the temporary file.
    StagedFile b((dir / "sub" / "b.dat").string(), "volume output data file");
    ASSERT_TRUE(a.create().ok());
    ASSERT_TRUE(a.write("new a", 5).ok());
    // b's folder goes before the commit: its rename fails, a gets its
    // earlier bytes back.
    fs::create_directory(dir / "sub");
    ASSERT_TRUE(b.create().ok());
    ASSERT_TRUE(b.write("new b", 5).ok());
    // After this b's temporary path and target path both lead nowhere, while a could still be
    // renamed on its own.
    fs::rename(dir / "sub", dir / "gone");
    const Status status = commit_together({&a, &b});
    EXPECT_EQ(status.message().rfind("Cannot write volume output data file " + (dir / "sub" / "b.dat").string() + ": ", 0),
              0u)
        << status.message();
    EXPECT_EQ(read_file(dir / "a.dat"), "old a");
    std::vector<std::string> names = listing(dir.path());
    std::sort(names.begin(), names.end());
    // Neither a temporary file nor a saved copy of a.dat may stay behind after the failed commit.
    EXPECT_EQ(names, (std::vector<std::string>{"a.dat", "gone"}));
    EXPECT_EQ(listing(dir / "gone").size(), 1u);  // b's temporary file went with its folder

    // The good case pairs a target that exists already with one that does not.
    StagedFile c((dir / "a.dat").string(), "output data file");
    StagedFile d((dir / "d.dat").string(), "volume output data file");
    for (StagedFile* file : {&c, &d}) {
        ASSERT_TRUE(file->create().ok());
        ASSERT_TRUE(file->write("new", 3).ok());
    }
    ASSERT_TRUE(commit_together({&c, &d}).ok());
    EXPECT_EQ(read_file(dir / "a.dat"), "new");
    EXPECT_EQ(read_file(dir / "d.dat"), "new");
}

}  // namespace
}  // namespace crustdens
