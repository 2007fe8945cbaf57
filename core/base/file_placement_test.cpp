/*
 * Checks how numbered names are spelled, that a move across file systems copies the file, keeps
 * the taken name and leaves no temporary file, and that a failed write cleans up.
 */
#include "core/base/file_placement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/atomic_file.h"
#include "core/base/error.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

TEST(FilePlacementTest, NumberedNamesKeepTheExtension) {
  // path::stem and extension split at the last dot, so "a.tar.gz" is numbered before ".gz", and a
  // dot-file such as ".hidden" has no extension.
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"a.png", 0, "a.png"},     {"a.png", 1, "a (1).png"},         {"a", 2, "a (2)"},
      {"a.tar.gz", 1, "a.tar (1).gz"}, {".hidden", 1, ".hidden (1)"}, {"镜头 1.mp4", 3, "镜头 1 (3).mp4"},
  };
  for (const auto& [name, n, expected] : cases) EXPECT_EQ(numberedFileName(name, n), expected) << name;
}

// Uploads and projects may sit on different file systems: the move then copies.
TEST(FilePlacementTest, AMoveAcrossFileSystemsCopiesAndKeepsTakenNames) {
  test::TempDir target;
  struct stat a {}, b {};
  // /dev/shm serves as a second file system only when its device differs from that of the
  // temporary directory.
  if (::stat("/dev/shm", &b) != 0 || ::stat(target.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system to move from";
  const fs::path source = fs::path("/dev/shm") / ("tavrin-placement-" + std::to_string(::getpid()) + ".srt");
  writeFileAtomic(source, "1\n00:00:00,000 --> 00:00:01,000\n台词\n");
  writeFileAtomic(target / "a.srt", "taken");

  const fs::path placed = moveWithoutReplacing(source, target.path(), "a.srt");
  // "a.srt" is already taken, so the copy lands at the first free numbered name.
  EXPECT_EQ(placed, target / "a (1).srt");
  EXPECT_EQ(readFile(placed), "1\n00:00:00,000 --> 00:00:01,000\n台词\n");
  EXPECT_EQ(readFile(target / "a.srt"), "taken");
  EXPECT_FALSE(fs::exists(source));
  // No temporary file is left beside the placed ones.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.path()), fs::directory_iterator()), 2);
}

TEST(FilePlacementTest, AFailedWriteLeavesNoFileBehind) {
  test::TempDir dir;
  // The missing folder makes mkostemps fail, so Error is thrown before anything is created.
  EXPECT_THROW(writeWithoutReplacing(dir / "missing", "a.png", "x"), Error);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace tavrin
