#include "core/persistence/store.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/testsupport/log_capture.h"

namespace tavrin {
namespace {

// Listeners that change stores while they are told: every listener still sees each store's
// patches in rev order, each one applying to the state before it.
TEST(StorePublishing, ChangesMadeWhileListenersAreToldFollowThePatchThatCausedThem) {
  JsonStore projects("projects", {{"current", nullptr}, {"cover", nullptr}});
  JsonStore timeline("timeline", {{"project", nullptr}});
  std::vector<std::pair<std::string, uint64_t>> seen;
  std::map<std::string, json> mirrors{{"projects", projects.snapshot()}, {"timeline", timeline.snapshot()}};
  auto record = [&](const StorePatch& p) {
    seen.emplace_back(p.store, p.rev);
    mirrors[p.store] = mirrors[p.store].patch(p.ops);
  };
  // The opening listener comes first, as the program's own listeners do.
  projects.listen([&](const StorePatch& p) {
    if (p.ops[0]["path"] != "/current") return;
    timeline.set("project", projects.state()["current"]);
    projects.set("cover", "cover-of-" + projects.state()["current"].get<std::string>());
  });
  projects.listen(record);
  timeline.listen(record);
  // A listener that fails does not keep the change from the others.
  projects.listen([](const StorePatch&) { throw std::runtime_error("listener broke"); });

  projects.set("current", "a");
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint64_t>>{{"projects", 1}, {"timeline", 1}, {"projects", 2}}));
  EXPECT_EQ(mirrors["projects"], projects.snapshot());
  EXPECT_EQ(mirrors["timeline"], timeline.snapshot());
  EXPECT_TRUE(test::logged(log::Level::error, "[Store] a listener of projects failed: listener broke"));
}

// A listener added while patches wait gets those published after it started only: a snapshot
// taken then already holds the others.
TEST(StorePublishing, AListenerStartsAfterTheRevItJoinedAt) {
  JsonStore store("s", {{"n", 0}});
  std::vector<uint64_t> late;
  store.listen([&](const StorePatch& p) {
    if (p.rev != 1) return;
    store.set("n", 2);  // rev 2 waits until rev 1 has been told
    store.listen([&](const StorePatch& q) { late.push_back(q.rev); });
    store.set("n", 3);
  });
  store.set("n", 1);
  EXPECT_EQ(late, (std::vector<uint64_t>{3}));
  store.set("n", 4);
  EXPECT_EQ(late, (std::vector<uint64_t>{3, 4}));
}

}  // namespace
}  // namespace tavrin
