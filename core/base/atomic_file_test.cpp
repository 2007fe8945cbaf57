/*
 * Tests the atomic writer and readFile, each in a fresh temporary folder: contents and permissions
 * after writing and replacing, the old file surviving failures, and readable error messages.
 * namesIn lists the folder sorted, so a leftover temporary file shows up as an extra name.
 */
#include "core/base/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>

#include "core/base/error.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t modeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(AtomicFile, WritesAndReplaces) {
  test::TempDir tmp;
  const fs::path file = tmp / "story-storage.json";
  writeFileAtomic(file, "first");
  EXPECT_EQ(readFile(file), "first");
  // fchmod in open() sets the mode, so the process umask does not change it.
  EXPECT_EQ(modeOf(file), 0644u);

  // Exactly the buffer size, which still fits the buffer. The empty write after it still produces
  // a file, because commit() opens one itself.
  const std::string big(1 << 20, 'x');
  writeFileAtomic(file, big);
  EXPECT_EQ(readFile(file), big);
  writeFileAtomic(file, "");
  EXPECT_EQ(readFile(file), "");
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"story-storage.json"});
}

TEST(AtomicFile, ReplacedFileKeepsItsMode) {
  test::TempDir tmp;
  const fs::path file = tmp / "private.json";
  writeFileAtomic(file, "a");
  chmod(file.c_str(), 0600);
  writeFileAtomic(file, "b");
  EXPECT_EQ(modeOf(file), 0600u);
}

// Each way of failing leaves the old file as it was and no temporary file behind.
TEST(AtomicFile, FailedWriteKeepsTheOldFile) {
  struct Case {
    const char* name;
    std::function<bool(const fs::path& dir)> breakIt;  // false: cannot be arranged here
    std::function<void(const fs::path& dir)> repair;
  };
  const Case cases[] = {
      {"read-only folder",
       [](const fs::path& dir) {
         // The superuser writes into read-only folders anyway.
         if (geteuid() == 0) return false;
         chmod(dir.c_str(), 0555);
         return true;
       },
       [](const fs::path& dir) { chmod(dir.c_str(), 0755); }},
      {"file size limit",
       [](const fs::path&) {
         // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
         // process. The 4096-byte write is well past 16 bytes.
         signal(SIGXFSZ, SIG_IGN);
         struct rlimit limit;
         getrlimit(RLIMIT_FSIZE, &limit);
         limit.rlim_cur = 16;
         setrlimit(RLIMIT_FSIZE, &limit);
         return true;
       },
       [](const fs::path&) {
         struct rlimit limit;
         getrlimit(RLIMIT_FSIZE, &limit);
         limit.rlim_cur = limit.rlim_max;
         setrlimit(RLIMIT_FSIZE, &limit);
         signal(SIGXFSZ, SIG_DFL);
       }},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    const fs::path file = tmp / "data.json";
    writeFileAtomic(file, "old");
    if (!c.breakIt(tmp.path())) {
      std::cout << "[ SKIPPED  ] " << c.name << ": cannot be arranged for this user\n";
      continue;
    }
    std::string message;
    try {
      writeFileAtomic(file, std::string(4096, 'n'));
    } catch (const Error& e) {
      message = e.what();
    }
    // The repair comes before the checks, so later code in this process is not capped at 16 bytes
    // and the folder can be written and removed again.
    c.repair(tmp.path());
    // failWrite puts the target path in every message.
    EXPECT_NE(message.find(file.string()), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(readFile(file), "old") << c.name;
    EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"data.json"}) << c.name;
  }
}

TEST(AtomicFile, ReadFileFailsReadably) {
  test::TempDir tmp;
  try {
    readFile(tmp / "missing.json");
    FAIL() << "did not throw";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("missing.json"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
  }
  // Opening a folder read-only succeeds, so this failure comes from the read loop.
  EXPECT_THROW(readFile(tmp.path()), Error);  // a folder
}

TEST(AtomicFile, WriteIntoMissingFolderThrows) {
  test::TempDir tmp;
  // The temporary file cannot be created in a missing folder, so open() throws before anything is
  // written.
  EXPECT_THROW(writeFileAtomic(tmp / "no/such/folder/x.json", "x"), Error);
}

}  // namespace
}  // namespace tavrin
