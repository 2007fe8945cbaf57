#include "core/timeline/resource_placement.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TrackPtr track(const std::string& id, const std::string& type) {
  return std::make_shared<const Track>(Track{id, type, id, {}, json::object()});
}

// "track id", "misfit:track id", "no track" or "gone".
std::string outcome(const TrackChoice& c) {
  switch (c.kind) {
    case TrackChoice::Kind::track: return c.track->id;
    case TrackChoice::Kind::misfit: return "misfit:" + c.track->id;
    case TrackChoice::Kind::noTrack: return "no track";
    case TrackChoice::Kind::gone: return "gone";
  }
  return "";
}

TEST(ResourcePlacement, ChosenTrackMustTakeTheTypeElseTheFirstTrackOfTheResourcesKind) {
  const auto v1 = track("v1", "video"), v2 = track("v2", "video"), a1 = track("a1", "audio"),
             i1 = track("i1", "image"), t1 = track("t1", "text");
  struct Case {
    std::string resourceType;
    TrackList tracks;
    std::optional<std::string> chosen;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"video", {a1, v1, v2}, std::nullopt, "v1"},
      // A picture goes to a video track first, then to an image track.
      {"image", {a1, i1, v1}, std::nullopt, "v1"},
      {"image", {a1, i1}, std::nullopt, "i1"},
      {"image", {a1}, std::nullopt, "no track"},
      {"audio", {v1, a1}, std::nullopt, "a1"},
      {"audio", {v1, i1}, std::nullopt, "no track"},
      {"subtitle", {v1, t1}, std::nullopt, "t1"},
      {"subtitle", {v1, a1}, std::nullopt, "no track"},
      // A file that is no media fits no track.
      {"file", {a1, v1, i1, t1}, std::nullopt, "no track"},
      {"video", {v1, v2}, "v2", "v2"},
      {"image", {v1, i1}, "i1", "i1"},
      // The chosen track takes what a drop on its lane takes.
      {"image", {v1, i1}, "v1", "v1"},
      {"video", {v1, a1}, "a1", "a1"},
      {"image", {v1, a1}, "a1", "misfit:a1"},
      {"video", {v1, i1}, "i1", "misfit:i1"},
      {"subtitle", {v1, t1}, "v1", "misfit:v1"},
      {"audio", {t1}, "t1", "misfit:t1"},
      {"file", {v1}, "v1", "misfit:v1"},
      {"audio", {v1, a1}, "gone", "gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resourceType + " chosen " + c.chosen.value_or("-"));
    EXPECT_EQ(outcome(chooseTrackForResource(c.tracks, c.chosen, c.resourceType)), c.expected);
  }
}

}  // namespace
}  // namespace tavrin
