/*
 * Tests withClipInserted on small tracks described as name, start and length. It checks where the
 * new clip lands, how far later clips are pushed and which clips stay shared.
 */
#include "core/timeline/insertion_rule.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

struct Span {
  std::string name;
  double start;
  double duration = 1;
  // The defaulted == lets EXPECT_EQ compare whole lists of spans.
  bool operator==(const Span&) const = default;
};

// Printed as name@start+length when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Span& s) {
  return os << s.name << "@" << s.start << "+" << s.duration;
}

std::vector<ClipPtr> clipsOf(const std::vector<Span>& spans) {
  std::vector<ClipPtr> clips;
  for (const auto& s : spans) {
    Clip c;
    c.id = c.name = s.name;
    c.startTime = s.start;
    c.duration = s.duration;
    clips.push_back(makeClip(c));
  }
  return clips;
}

TEST(InsertionRule, PlacesBeforeTheFirstClipWhoseMiddleIsLaterAndPushesOverlaps) {
  struct Case {
    const char* what;
    std::vector<Span> track;
    Span added;
    std::vector<Span> expected;
    size_t index;
  };
  const std::vector<Case> cases = {
      {"after a clip whose middle it passed, pushing the next one",
       {{"A", 0, 4}, {"B", 6, 5}}, {"N", 3, 5}, {{"A", 0, 4}, {"N", 4, 5}, {"B", 9, 5}}, 1},
      {"before a clip whose middle it did not reach", {{"A", 0, 4}}, {"N", 1, 5},
       {{"N", 1, 5}, {"A", 6, 4}}, 0},
      {"exactly at a middle goes after", {{"A", 0, 4}}, {"N", 2, 1}, {{"A", 0, 4}, {"N", 4, 1}}, 1},
      {"gaps stay: nothing is pulled earlier", {{"A", 0, 2}, {"B", 10, 2}}, {"N", 3, 2},
       {{"A", 0, 2}, {"N", 3, 2}, {"B", 10, 2}}, 1},
      {"an empty track", {}, {"N", 7, 5}, {{"N", 7, 5}}, 0},
      {"the track is sorted first", {{"B", 10, 2}, {"A", 0, 2}}, {"N", 20, 1},
       {{"A", 0, 2}, {"B", 10, 2}, {"N", 20, 1}}, 2},
      {"pushes run on to the end", {{"A", 0, 5}, {"B", 3, 1}, {"C", 20, 1}}, {"N", 0.5, 1},
       {{"N", 0.5, 1}, {"A", 1.5, 5}, {"B", 6.5, 1}, {"C", 20, 1}}, 0},
      {"the walk starts at the clip before the new one", {{"A", 0, 5}, {"B", 3, 1}, {"C", 20, 1}},
       {"N", 30, 1}, {{"A", 0, 5}, {"B", 3, 1}, {"C", 20, 1}, {"N", 30, 1}}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 99 is no valid answer in any case, so an index left unwritten shows up.
    size_t index = 99;
    // The added span's start serves both as the clip's start and as the requested start.
    const auto clips = withClipInserted(clipsOf(c.track), clipsOf({c.added})[0], c.added.start, &index);
    EXPECT_EQ(index, c.index);
    std::vector<Span> got;
    for (const auto& clip : clips) got.push_back({clip->name, clip->startTime, clip->duration});
    EXPECT_EQ(got, c.expected);
  }
}

TEST(InsertionRule, PushedClipsAreNewRecordsAndUntouchedOnesAreShared) {
  const auto before = clipsOf({{"A", 0, 4}, {"B", 4, 1}, {"C", 50, 1}});
  // N at 1 lies before A's middle at 2, so k=0. A moves from 0 to 2 (ending at 6), B moves from 4
  // to 6, and C at 50 stays put.
  const auto clips = withClipInserted(before, clipsOf({{"N", 1, 1}})[0], 1);
  ASSERT_EQ(clips.size(), 4u);
  EXPECT_NE(clips[1], before[0]);  // A pushed: a copy, the old record unchanged
  EXPECT_EQ(before[0]->startTime, 0);
  EXPECT_EQ(clips[3], before[2]);  // C untouched: the same record
}

}  // namespace
}  // namespace tavrin
