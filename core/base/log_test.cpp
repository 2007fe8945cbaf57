/*
 * Exercises the process-wide logger only through its public calls. It covers the ring buffer's
 * size and order, which levels reach listeners, listeners that log themselves, concurrent writers,
 * debug output that goes to the file only, and the size-and-head summary of long texts. The
 * fixture shrinks the ring to three lines and clears it before each test, then restores 2000
 * afterwards, so each test sees only its own lines. texts() keeps just the text of each line, so
 * the expectations compare plain strings.
 */
#include "core/base/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

std::vector<std::string> texts(const std::vector<log::Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

// The ring is process-wide: each test sets its size and puts the default back.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::init(3);
    log::clearRecent();
  }
  void TearDown() override {
    log::init(2000);
    log::clearRecent();
  }
};

TEST_F(LogTest, RingKeepsTheNewestLinesOldestFirst) {
  for (int i = 1; i <= 5; ++i) log::info("[Test] line " + std::to_string(i));
  EXPECT_EQ(texts(log::recent()),
            (std::vector<std::string>{"[Test] line 3", "[Test] line 4", "[Test] line 5"}));
  EXPECT_EQ(texts(log::recent(2)), (std::vector<std::string>{"[Test] line 4", "[Test] line 5"}));
  log::clearRecent();
  EXPECT_TRUE(log::recent().empty());
}

TEST_F(LogTest, ListenersGetInfoAndAbove) {
  std::vector<std::pair<std::string, std::string>> seen;
  auto id = log::addListener(
      [&](const log::Line& l) { seen.emplace_back(log::levelName(l.level), l.text); });
  log::debug("[A] d");
  log::info("[A] i");
  log::warn("[A] w");
  log::error("[A] e");
  log::removeListener(id);
  log::info("[A] after");
  // Debug lines carry whole texts: they never reach the bridge.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"info", "[A] i"}, {"warn", "[A] w"}, {"error", "[A] e"}}));
  // The line logged after removeListener still lands in the ring. timeMs must be a large
  // millisecond count since the epoch, not zero or a small offset.
  const auto last = log::recent(1);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_GT(last[0].timeMs, 1'600'000'000'000);
}

// The listener logs and reads the ring while it is being called. The expectation of one call, with
// both lines in the ring, means the nested warn line is not delivered back to the listener.
TEST_F(LogTest, ListenerThatLogsDoesNotDeadlockOrRecurse) {
  int calls = 0;
  auto id = log::addListener([&](const log::Line& l) {
    ++calls;
    log::warn("[Bridge] forwarding " + l.text);
    (void)log::recent();
  });
  log::info("[A] hello");
  log::removeListener(id);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(texts(log::recent()),
            (std::vector<std::string>{"[A] hello", "[Bridge] forwarding [A] hello"}));
}

// Four threads write 50 lines each. With the ring widened to 1000, all 200 must reach both the
// listener, which counts atomically, and the ring.
TEST_F(LogTest, WritesFromManyThreads) {
  log::init(1000);
  std::atomic<int> heard{0};
  auto id = log::addListener([&](const log::Line&) { ++heard; });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([] {
      for (int i = 0; i < 50; ++i) log::info("[T] x");
    });
  }
  for (auto& w : writers) w.join();
  log::removeListener(id);
  EXPECT_EQ(heard, 200);
  EXPECT_EQ(log::recent().size(), 200u);
}

// Reads the whole file into one string, so each check can search the output with find.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The logs folder does not exist yet, so openFile has to create it. The debug line goes to the
// file only, the info line goes everywhere, and after closeFile nothing more is written to the
// file.
TEST_F(LogTest, DebugLinesGoToTheFileOnly) {
  test::TempDir dir;
  const auto file = dir.path() / "logs" / "tavrin.log";
  log::openFile(file);
  int heard = 0;
  auto id = log::addListener([&](const log::Line&) { ++heard; });
  log::debug("[A] whole body");
  log::info("[A] short");
  log::removeListener(id);
  log::closeFile();
  log::debug("[A] after close");

  EXPECT_EQ(heard, 1);
  EXPECT_EQ(texts(log::recent()), std::vector<std::string>{"[A] short"});
  const std::string written = fileText(file);
  EXPECT_NE(written.find("debug [A] whole body"), std::string::npos) << written;
  EXPECT_NE(written.find("info [A] short"), std::string::npos) << written;
  EXPECT_EQ(written.find("after close"), std::string::npos) << written;
}

// answer is three CJK characters of 3 bytes each plus 1000 'x', which makes 1009 bytes. A head of
// 4 characters keeps those three characters and one x, because it cuts at character boundaries and
// not at byte 4, then adds "...". "ok" fits within its head, so no "..." follows it. The first
// longText has no file open, so its debug copy goes nowhere.
TEST_F(LogTest, LongTextsShowTheirSizeAndHeadAndGoWholeToTheFile) {
  test::TempDir dir;
  const auto file = dir.path() / "tavrin.log";
  const std::string answer = "第一场" + std::string(1000, 'x');
  log::longText("[Chat] Response Text", answer, 4);  // no file: the head only
  log::longText("[Chat] Short", "ok");
  log::openFile(file);
  log::longText("[Chat] Response Text", answer, 4);
  log::closeFile();

  EXPECT_EQ(texts(log::recent()),
            (std::vector<std::string>{"[Chat] Response Text: 1009 bytes, starts: 第一场x...",
                                      "[Chat] Short: 2 bytes, starts: ok",
                                      "[Chat] Response Text: 1009 bytes, starts: 第一场x..."}));
  EXPECT_NE(fileText(file).find("debug [Chat] Response Text: " + answer), std::string::npos);
}

}  // namespace
}  // namespace tavrin
