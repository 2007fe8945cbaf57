/*
 * Checks parseByteRange against a table of Range header texts, nearly all for a 100-byte body and
 * one for an empty body. An absent, malformed, multi-range or non-bytes header gives whole. A
 * range starting at or past the end gives unsatisfiable, as does a zero-length suffix. Any other
 * range gives part with inclusive bounds clamped to the body: "bytes=-10" gives 90..99, and
 * "bytes=90-500" gives 90..99.
 */
#include "server/media.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(ByteRange, ParsesOneRange) {
  struct Case {
    const char* header;
    uint64_t size;
    ByteRange::Kind kind;
    uint64_t first = 0;
    uint64_t last = 0;
  } cases[] = {
      {"", 100, ByteRange::whole},
      {"bytes=0-9", 100, ByteRange::part, 0, 9},
      {"bytes=10-", 100, ByteRange::part, 10, 99},
      {"bytes=-10", 100, ByteRange::part, 90, 99},
      {"bytes=-500", 100, ByteRange::part, 0, 99},
      {"bytes=90-500", 100, ByteRange::part, 90, 99},
      {"bytes=99-99", 100, ByteRange::part, 99, 99},
      {"bytes=100-", 100, ByteRange::unsatisfiable},
      {"bytes=100-200", 100, ByteRange::unsatisfiable},
      {"bytes=-0", 100, ByteRange::unsatisfiable},
      {"bytes=0-", 0, ByteRange::unsatisfiable},
      {"bytes=5-2", 100, ByteRange::whole},       // malformed: ignored
      {"bytes=0-1,5-6", 100, ByteRange::whole},   // several ranges: whole file
      {"items=0-9", 100, ByteRange::whole},
      {"bytes=a-b", 100, ByteRange::whole},
      {"bytes=-", 100, ByteRange::whole},
  };
  for (const auto& c : cases) {
    const ByteRange r = parseByteRange(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // The table leaves first and last at zero for whole and unsatisfiable, so bounds are compared
    // only for part results.
    if (c.kind == ByteRange::part) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

}  // namespace
}  // namespace tavrin
