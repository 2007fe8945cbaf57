/*
 * Builds a tree with an inward and an outward symlink and a sibling whose name shares the root's
 * prefix. It then checks isInside on resolved components, and FileScope::allows for roots, chosen
 * files, links, ".." parts and relative paths.
 */
#include "core/base/file_scope.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/paths.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// root/            the allowed folder
//   sub/file.txt
//   link-out   ->  ../outside      (leads out)
//   link-in    ->  sub             (stays in)
// rootx/file.txt   a sibling whose name starts like the root
// outside/secret.txt, outside/chosen.txt
class ScopeTree : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(t / "root/sub");
    fs::create_directories(t / "rootx");
    fs::create_directories(t / "outside");
    for (const char* f :
         {"root/sub/file.txt", "rootx/file.txt", "outside/secret.txt", "outside/chosen.txt"}) {
      std::ofstream(t / f) << "x";
    }
    // The link targets are relative and resolve from the root folder, so link-out leads to the
    // sibling folder outside.
    fs::create_directory_symlink("../outside", t / "root/link-out");
    fs::create_directory_symlink("sub", t / "root/link-in");
  }

  test::TempDir tmp;
  fs::path t = tmp.path();
};

TEST_F(ScopeTree, IsInsideComparesResolvedComponents) {
  const fs::path root = t / "root";
  // rootx is refused although its text starts with "root", because the comparison is per
  // component, not per character; link-out is refused because it resolves to outside.
  const std::pair<fs::path, bool> cases[] = {
      {root / "sub/file.txt", true},
      {root, true},
      {root / "", true},
      {root / "not/yet/there.txt", true},
      {root / "link-in/file.txt", true},
      {root / "sub/../sub/file.txt", true},
      {t / "rootx/file.txt", false},
      {t / "rootx", false},
      {t, false},
      {root / "link-out/secret.txt", false},
      {root / "link-out", false},
      {root / "../outside/secret.txt", false},
      {"/", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(isInside(path, root), expected) << path;
  // The root itself may be reached through a link.
  EXPECT_TRUE(isInside(root / "sub/file.txt", root / "link-in/.."));
  // The root is resolved too: link-out stands for outside, so a file there counts as inside it.
  EXPECT_TRUE(isInside(t / "outside/secret.txt", root / "link-out"));
}

TEST_F(ScopeTree, AllowsOnlyRootsAndChosenFiles) {
  FileScope scope;
  // The trailing slash on the root is dropped, as the roots() check below expects plain t/root.
  scope.addRoot(t / "root/");
  scope.addFile(t / "outside/chosen.txt");
  // The chosen file stays allowed when reached through link-out because both sides are
  // canonicalised, while its neighbour secret.txt is refused; "." parts pass, since only ".." is
  // refused.
  const std::pair<fs::path, bool> cases[] = {
      {t / "root/sub/file.txt", true},
      {t / "root/new-file.png", true},
      {t / "root/link-in/file.txt", true},
      {t / "outside/chosen.txt", true},
      {t / "outside/./chosen.txt", true},
      {t / "root/link-out/chosen.txt", true},  // the chosen file, reached by a link
      {t / "root/link-out/secret.txt", false},
      {t / "outside/secret.txt", false},
      {t / "rootx/file.txt", false},
      {t / "root/sub/../sub/file.txt", false},  // ".." is refused even when it stays inside
      {t / "root/../outside/secret.txt", false},
      {"root/sub/file.txt", false},  // relative
      {"", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(scope.allows(path), expected) << path;

  EXPECT_EQ(scope.roots(), std::vector<fs::path>{t / "root"});
}

}  // namespace
}  // namespace tavrin
