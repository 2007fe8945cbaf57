/*
 * Table test of safeUploadName covering dot names, path separators, control and NUL bytes, invalid
 * UTF-8 and the 256-byte limit; each case says whether the name is accepted.
 */
#include "server/upload.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(UploadName, KeepsOnlyPlainFileNames) {
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {"a.png", true},
      {"分镜 01.png", true},
      {"a..b.png", true},
      {".hidden", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../../x.png", false},
      {"dir/a.png", false},
      {"/etc/passwd", false},
      {"a\\b.png", false},
      {"a\nb.png", false},
      {std::string("a\0b", 3), false},
      {"\x7f.png", false},
      {"\xff.png", false},
      {std::string(256, 'a'), false},
  };
  // Each name is streamed into the failure message, so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(safeUploadName(c.name).has_value(), c.safe) << c.name;
}

}  // namespace
}  // namespace tavrin
