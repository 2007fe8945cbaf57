#include "core/base/log.h"

#include <gtest/gtest.h>

#include <thread>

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

TEST_F(LogTest, ListenersGetEveryLine) {
  std::vector<std::pair<std::string, std::string>> seen;
  auto id = log::addListener(
      [&](const log::Line& l) { seen.emplace_back(log::levelName(l.level), l.text); });
  log::debug("[A] d");
  log::info("[A] i");
  log::warn("[A] w");
  log::error("[A] e");
  log::removeListener(id);
  log::info("[A] after");
  EXPECT_EQ(seen,
            (std::vector<std::pair<std::string, std::string>>{
                {"debug", "[A] d"}, {"info", "[A] i"}, {"warn", "[A] w"}, {"error", "[A] e"}}));
  const auto last = log::recent(1);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_GT(last[0].timeMs, 1'600'000'000'000);
}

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

TEST_F(LogTest, WritesFromManyThreads) {
  log::init(1000);
  std::atomic<int> heard{0};
  auto id = log::addListener([&](const log::Line&) { ++heard; });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([] {
      for (int i = 0; i < 50; ++i) log::debug("[T] x");
    });
  }
  for (auto& w : writers) w.join();
  log::removeListener(id);
  EXPECT_EQ(heard, 200);
  EXPECT_EQ(log::recent().size(), 200u);
}

}  // namespace
}  // namespace tavrin
