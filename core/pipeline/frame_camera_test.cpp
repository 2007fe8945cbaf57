// A frame's camera setting: the ranges the core keeps, and the coalesced writes of the project's
// storyboard.json while a drag sends a change every animation frame — bounded, the last value
// always written, nothing held back once the program saves, reads the file again or ends.
#include "core/pipeline/frame_camera.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/pipeline/storyboard_store_fixture.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

class FrameCameraTest : public test::StoryboardStoreTest {
 protected:
  FrameCameraTest() {
    shotId = threeShots(chapter1)[0];
    folders.flushWrites();
  }

  FrameRef start() const { return {chapter1, shotId, Frame::start}; }

  // The first frame's camera as the store holds it, and as the project's file holds it once
  // every write queued so far has landed (null when it has none).
  json storedCamera() const { return store->chapterShots(chapter1)[0].value("startFrameCamera", json()); }
  json fileCamera() const {
    folders.flushWrites();
    std::ifstream in(storyboardFile());
    const json file = json::parse(in, nullptr, false);
    return file.is_object() ? file["shots"][chapter1][0].value("startFrameCamera", json()) : json();
  }

  std::string shotId;
};

json camera(int horizontal, int vertical, double zoom, bool enable) {
  return {{"horizontal", horizontal}, {"vertical", vertical}, {"zoom", zoom}, {"enable", enable}};
}

TEST_F(FrameCameraTest, ChangesStayWithinTheRanges) {
  struct Case {
    const char* name;
    json before;  // the stored setting (null: none yet)
    bool turn;
    CameraChange change;
    json after;
  };
  const std::vector<Case> cases = {
      {"no setting yet: the defaults", nullptr, false, {.enable = true}, camera(0, 0, 5, true)},
      {"a drag 30 px left from 10 goes round", camera(10, 0, 5, true), true, {.horizontal = -30}, camera(340, 0, 5, true)},
      {"a turn past 360 starts again at 0", camera(350, 0, 5, true), true, {.horizontal = 10}, camera(0, 0, 5, true)},
      {"vertical stops at 90", camera(0, 80, 5, true), true, {.vertical = 25}, camera(0, 90, 5, true)},
      {"vertical stops at -30", camera(0, 0, 5, true), false, {.vertical = -45}, camera(0, -30, 5, true)},
      {"zoom one decimal, at most 10", camera(0, 0, 9.9, true), true, {.zoom = 0.46}, camera(0, 0, 10, true)},
      {"zoom at least 0", camera(0, 0, 0.2, true), true, {.zoom = -1}, camera(0, 0, 0, true)},
      {"the slider's 360 is kept", camera(0, 0, 5, true), false, {.horizontal = 360}, camera(360, 0, 5, true)},
      {"a negative angle is taken modulo 360", camera(0, 0, 5, false), false, {.horizontal = -90.4}, camera(270, 0, 5, false)},
      {"a turn never switches the setting", camera(0, 0, 5, false), true, {.horizontal = 5, .enable = true}, camera(5, 0, 5, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store->updateShot(chapter1, shotId, {{"startFrameCamera", c.before}});
    const CameraSetting s = c.turn ? turnFrameCamera(*store, start(), c.change) : setFrameCamera(*store, start(), c.change);
    EXPECT_EQ(cameraJson(s), c.after);
    EXPECT_EQ(storedCamera(), c.after);
  }
  EXPECT_EQ(cameraJson(resetFrameCamera(*store, start())), camera(0, 0, 5, true));
  // The end frame has its own setting; an unknown shot is refused.
  setFrameCamera(*store, {chapter1, shotId, Frame::end}, {.horizontal = 90});
  EXPECT_EQ(store->chapterShots(chapter1)[0]["endFrameCamera"], camera(90, 0, 5, false));
  EXPECT_EQ(storedCamera(), camera(0, 0, 5, true));
  EXPECT_THROW(setFrameCamera(*store, {chapter1, "gone", Frame::start}, {.horizontal = 1}), Error);
  // A change that changes nothing publishes nothing.
  const uint64_t rev = store->rev();
  turnFrameCamera(*store, start(), {.vertical = 0});
  EXPECT_EQ(store->rev(), rev);
  EXPECT_EQ(mirror, store->snapshot());
}

// Two seconds of a drag at 60 changes a second: the shot follows every change, the file at
// most about twice a second, and the last value reaches the file once the drag stops.
TEST_F(FrameCameraTest, ADragWritesTheFileAtMostTwiceASecond) {
  setFrameCamera(*store, start(), {.enable = true});
  loop.advance(1s);
  int writes = 0;
  json last = fileCamera();
  for (int i = 1; i <= 120; ++i) {
    turnFrameCamera(*store, start(), {.horizontal = 1});
    EXPECT_EQ(mirror["shots"][chapter1][0]["startFrameCamera"]["horizontal"], i);
    loop.advance(16ms);
    if (json now = fileCamera(); now != last) {
      ++writes;
      last = now;
    }
  }
  EXPECT_GE(writes, 3);  // written during the drag, not only at its end
  EXPECT_LE(writes, 5);  // 0, 0.5, 1, 1.5 s (and perhaps the edge)
  EXPECT_EQ(storedCamera(), camera(120, 0, 5, true));
  loop.advance(StoryboardStore::kCoalescedWrites);
  EXPECT_EQ(fileCamera(), camera(120, 0, 5, true));
  EXPECT_EQ(mirror, store->snapshot());
}

// A held-back change never waits for the timer when the program saves everything, writes the
// project's file for another reason, reads it again or ends.
TEST_F(FrameCameraTest, NothingHeldBackIsLost) {
  struct Case {
    const char* name;
    std::function<void()> action;
  };
  const std::vector<Case> cases = {
      {"save-all (project switch or close)", [&] { store->flushWrites(); }},
      {"another change of the project (a frame job's start)",
       [&] { store->updateShot(chapter1, shotId, {{"startFrameStatus", "generating"}}); }},
      {"the project's file read again", [&] { loadShots(projectId); }},
      {"the store ends (exit)", [&] { store.reset(); }},
  };
  turnFrameCamera(*store, start(), {.horizontal = 1});  // written at once; later changes wait
  int horizontal = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    turnFrameCamera(*store, start(), {.horizontal = 1});
    ++horizontal;
    EXPECT_NE(fileCamera(), camera(horizontal, 0, 5, false)) << "not held back";
    c.action();
    EXPECT_EQ(fileCamera(), camera(horizontal, 0, 5, false));
  }
}

}  // namespace
}  // namespace tavrin
