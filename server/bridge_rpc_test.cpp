// JSON-RPC on /rpc over real sockets: errors, calls in flight, store sync, notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "core/base/error.h"
#include "core/base/log.h"
#include "server/bridge_test_support.h"

namespace tavrin::test {
namespace {

// Each test gets a fresh bridge on a system-chosen port, with its own app loop, stores and
// registry; the fixture's destructor stops the server before the loop.
class BridgeRpc : public ::testing::Test, public BridgeFixture {};

// The handlers return null, so every description checked here comes from the registry's schema for
// that name, not from the handler.
TEST_F(BridgeRpc, DescribesItsMethods) {
  rpc.addLoop("story.createStory", [](const json&) { return json(nullptr); });
  rpc.addLoop("test.undescribed", [](const json&) { return json(nullptr); });
  RpcClient client(*this);
  const json answer = client.call("rpc.describe");
  const json& methods = answer["result"]["methods"];
  EXPECT_EQ(methods["story.createStory"]["summary"], "Creates a project and opens it");
  EXPECT_EQ(methods["story.createStory"]["params"]["required"], json({"title"}));
  EXPECT_EQ(methods["story.createStory"]["result"]["properties"]["storyId"]["type"], "string");
  // Records are referred to inside the one document served.
  EXPECT_EQ(methods["story.createStory"]["params"]["properties"]["aspectRatio"]["enum"], json({"9:16", "16:9", "1:1"}));
  EXPECT_EQ(answer["result"]["stores"]["story-storage"]["$ref"], "#/$defs/StoryStorage");
  EXPECT_EQ(answer["result"]["$defs"]["Story"]["properties"]["chapters"]["items"]["$ref"], "#/$defs/Chapter");
  // Registered methods only, described or not.
  EXPECT_EQ(methods["test.undescribed"], json::object());
  EXPECT_FALSE(methods.contains("timeline.splitClip"));
  // These are the methods registerMethods() adds during start(), so they are listed even though no
  // test registers them.
  for (const char* own : {"store.subscribe", "store.unsubscribe", "rpc.describe"}) {
    EXPECT_TRUE(methods.contains(own)) << own;
    EXPECT_TRUE(methods[own].contains("summary")) << own;
  }
}

TEST_F(BridgeRpc, ParamsThatDoNotFitTheDescriptionNeverReachTheHandler) {
  std::atomic<int> ran{0};
  // Counted atomically because the handler runs on the app loop while the test thread reads the
  // count.
  rpc.addLoop("story.updateChapter", [&](const json&) {
    ++ran;
    return json(nullptr);
  });
  RpcClient client(*this);
  struct Case {
    json params;
    std::string message;
  } cases[] = {
      {{{"storyId", "p"}, {"chapterId", 5}, {"changes", json::object()}}, "Invalid params: chapterId must be a string"},
      {{{"storyId", "p"}, {"changes", json::object()}}, "Invalid params: chapterId is required"},
      {{{"storyId", "p"}, {"chapterId", "c"}, {"changes", {{"title", 1}}}},
       "Invalid params: changes.title must be a string"},
      {{{"storyId", "p"}, {"chapterId", "c"}, {"changes", {{"children", {{{"id", 2}, {"title", "t"}, {"content", ""}, {"order", 0}, {"lastUpdated", 0}, {"children", json::array()}}}}}}},
       "Invalid params: changes.children[0].id must be a string"},
      {{{"storyId", "p"}, {"chapterId", "c"}, {"changes", json::object()}, {"id", "c"}},
       "Invalid params: unknown member id"},
      {json::array({"p", "c"}), "Invalid params: params must be an object"},
  };
  // Each case fails validation with kInvalidParams, and the message names the path of the
  // offending member, e.g. changes.children[0].id.
  for (const auto& c : cases) {
    const json answer = client.call("story.updateChapter", c.params);
    EXPECT_EQ(answer["error"]["code"], rpc::kInvalidParams) << c.params;
    EXPECT_EQ(answer["error"]["message"], c.message) << c.params;
  }
  // Zero runs after six bad calls shows validation happens before dispatch, not inside the
  // handler.
  EXPECT_EQ(ran.load(), 0);
  // A chapter keeps the members the program does not know; the call goes through.
  const json fits = client.call("story.updateChapter", {{"storyId", "p"}, {"chapterId", "c"},
                                                        {"changes", {{"title", "序"}, {"mood", "雨"}}}});
  EXPECT_EQ(fits["result"], nullptr) << fits;
  // Only the fitting call reached the handler, so the count moves from 0 to exactly 1.
  EXPECT_EQ(ran.load(), 1);
}

// Errors map to codes this way: unknown method gives -32601, bad params -32602, Error and
// CancelledError -32000 with their own text, and any other exception -32603 with its what().
TEST_F(BridgeRpc, AnswersFailuresWithTheirCodes) {
  rpc.addLoop("test.fail", [](const json&) -> json { throw Error("生成失败：服务器无响应 (500)"); });
  rpc.addJob("test.cancelled", [](const json&, const CancelToken&) -> json {
    throw CancelledError("用户取消了操作");
  });
  // requireString throws the parameter errors that become -32602 with "Missing parameter" or "must
  // be a string".
  rpc.addLoop("test.title", [](const json& p) { return json(requireString(p, "title")); });
  rpc.addLoop("test.crash", [](const json&) -> json { throw std::logic_error("bug"); });
  RpcClient client(*this);

  struct Case {
    const char* method;
    json params;
    int code;
    std::string message;
  } cases[] = {
      {"test.nothing", json::object(), -32601, "Method not found: test.nothing"},
      {"test.title", json::object(), -32602, "Missing parameter: title"},
      {"test.title", {{"title", 5}}, -32602, "Parameter title must be a string"},
      {"test.fail", json::object(), -32000, "生成失败：服务器无响应 (500)"},
      {"test.cancelled", json::object(), -32000, "用户取消了操作"},
      {"test.crash", json::object(), -32603, "bug"},
      {"store.subscribe", {{"stores", {"no-such-storage"}}}, -32602, "Unknown store: no-such-storage"},
  };
  // Error answers still carry the "jsonrpc" version member.
  for (const auto& c : cases) {
    const json answer = client.call(c.method, c.params);
    EXPECT_EQ(answer["jsonrpc"], "2.0");
    EXPECT_EQ(answer["error"]["code"], c.code) << c.method;
    EXPECT_EQ(answer["error"]["message"], c.message) << c.method;
  }
  // After seven failed calls the connection still answers normally.
  EXPECT_EQ(client.call("test.title", {{"title", "第一章"}})["result"], "第一章");

  // Raw texts go around request(), which would always build a well-formed envelope.
  struct Raw {
    const char* text;
    int code;
    json id;
  } raws[] = {
      {"{not json", -32700, nullptr},
      {R"([{"jsonrpc":"2.0","id":1,"method":"rpc.describe"}])", -32600, nullptr},
      {R"({"id":7,"method":"rpc.describe"})", -32600, 7},
      {R"({"jsonrpc":"2.0","id":8,"method":5})", -32600, 8},
      {R"({"jsonrpc":"2.0","id":9,"method":"rpc.describe","params":"x"})", -32600, 9},
  };
  // Unparsable text and a batch array are answered with a null id because none can be read; the
  // others keep their readable id (7, 8, 9) even though the envelope is rejected.
  for (const auto& r : raws) {
    client.sendText(r.text);
    const auto answer = client.next();
    ASSERT_TRUE(answer) << r.text;
    EXPECT_EQ((*answer)["error"]["code"], r.code) << r.text;
    EXPECT_EQ((*answer)["id"], r.id) << r.text;
  }
}

TEST_F(BridgeRpc, AnswersCallsInTheOrderTheyFinish) {
  std::map<int64_t, RpcReply> held;  // app loop only
  // rpc.add hands over an RpcReply that can be answered after the handler returns, so storing it
  // keeps the call in flight.
  rpc.add("test.hold", [&](const json& p, RpcReply reply) { held.emplace(requireInt(p, "n"), reply); });
  rpc.addLoop("test.release", [&](const json& p) {
    const int64_t n = requireInt(p, "n");
    held.at(n).result(n);
    held.erase(n);
    return json(true);
  });
  RpcClient client(*this);

  constexpr int kCalls = 50;
  std::map<int64_t, int64_t> idOf;  // n → request id
  // All 50 holds are sent before any release, and their request ids are kept to tell hold answers
  // from release answers.
  for (int n = 0; n < kCalls; ++n) idOf[n] = client.request("test.hold", {{"n", n}});
  // Releasing from 49 down to 0 means hold 49 finishes first, so answers sent in request order
  // would fail the check below.
  for (int n = kCalls - 1; n >= 0; --n) client.request("test.release", {{"n", n}});

  std::vector<int64_t> order;
  std::set<int64_t> holdIds;
  for (auto& [n, id] : idOf) holdIds.insert(id);
  // 100 messages arrive: 50 hold answers and 50 release answers, interleaved; only hold answers
  // are recorded.
  for (int i = 0; i < 2 * kCalls; ++i) {
    const auto m = client.next();
    ASSERT_TRUE(m);
    if (holdIds.count((*m)["id"].get<int64_t>())) order.push_back((*m)["result"].get<int64_t>());
  }
  ASSERT_EQ(order.size(), size_t(kCalls));
  // Expected order is 49, 48, … 0, e.g. order[0] is 49 and order[49] is 0.
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(order[i], kCalls - 1 - i);
}

TEST_F(BridgeRpc, ClosingCancelsTheCallsOfTheConnection) {
  std::atomic<bool> started{false};
  std::atomic<bool> cancelled{false};
  rpc.addJob("test.wait", [&](const json&, const CancelToken& cancel) -> json {
    started = true;
    while (!cancel.cancelled()) cancel.waitFor(std::chrono::seconds(1));
    cancelled = true;
    throw CancelledError();
  });
  {
    RpcClient client(*this);
    client.request("test.wait");
    // Closing before the job has started would not test cancelling a running call.
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    EXPECT_EQ(server->connectionCount(), 1u);
    client.close();
  }
  // Cancellation and removal of the connection happen asynchronously after the close, so both are
  // polled.
  EXPECT_TRUE(waitUntil([&] { return cancelled.load(); }));
  EXPECT_TRUE(waitUntil([&] { return server->connectionCount() == 0; }));
}

TEST_F(BridgeRpc, PatchesFollowTheSnapshotInRevOrder) {
  JsonStore& store = addStore("test-storage", {{"count", 0}, {"title", "第一章"}});
  RpcClient client(*this);

  // Changes keep coming while the subscription is made: nothing may be missed or doubled.
  std::thread changer([&] {
    for (int i = 1; i <= 1000; ++i) {
      loop.post([&store, i] {
        store.set("count", i);
        // The 1000 count sets plus the 10 title sets are why the final rev checked below is 1010.
        if (i % 100 == 0) store.set("title", "第" + std::to_string(i) + "章");
      });
      // Yielding now and then lets the subscribe interleave with the stream of changes.
      if (i % 50 == 0) std::this_thread::yield();
    }
  });
  const json answer = client.call("store.subscribe", {{"stores", {"test-storage"}}});
  changer.join();
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  ASSERT_EQ(answer["result"].size(), 1u);
  const json& snapshot = answer["result"][0];
  EXPECT_EQ(snapshot["store"], "test-storage");

  // Store state lives on the app loop, so the final rev and state are read there.
  const uint64_t finalRev = loop.invoke([&] { return store.rev(); });
  const json finalState = loop.invoke([&] { return store.snapshot(); });
  uint64_t rev = snapshot["rev"].get<uint64_t>();
  json mirror = snapshot["state"];
  // Patches must start at the snapshot's rev + 1 and step by one; a missed or doubled patch fails
  // the rev check, and the ops are applied to the mirror as JSON Patch.
  while (rev < finalRev) {
    const auto patch = client.notification("store.patch");
    ASSERT_TRUE(patch) << "stopped at rev " << rev << " of " << finalRev;
    const json& params = (*patch)["params"];
    EXPECT_EQ(params["store"], "test-storage");
    ASSERT_EQ(params["rev"].get<uint64_t>(), rev + 1);
    mirror = mirror.patch(params["ops"]);
    rev = params["rev"].get<uint64_t>();
  }
  EXPECT_EQ(mirror, finalState);
  EXPECT_EQ(rev, 1010u);

  // After unsubscribing, changes stay at home.
  EXPECT_EQ(client.call("store.unsubscribe", {{"stores", {"test-storage"}}})["result"], nullptr);
  // This change happens after unsubscribing, so no patch may follow it.
  loop.invoke([&] { store.set("count", -1); });
  // call() keeps notifications that arrive before its answer for next(), so a patch sent for the
  // change above would show up in the read below.
  client.call("rpc.describe");  // anything sent before this answer has arrived
  EXPECT_FALSE(client.next(std::chrono::milliseconds(50)).has_value());
}

// A listener that changes stores while it is being told (opening a project loads other stores
// and may set the project's cover): every store's patches still reach the client in rev order,
// each applying to the state before it, so the mirror never has to subscribe again.
TEST_F(BridgeRpc, ChangesMadeByListenersArriveAfterThePatchThatCausedThem) {
  JsonStore& projects = addStore("projects", {{"current", nullptr}, {"cover", json::object()}});
  JsonStore& timeline = addStore("timeline", {{"project", nullptr}, {"opened", 0}});
  // Listening before the bridge does, as the program's own listeners do.
  loop.invoke([&] {
    // The listener acts only when "current" differs from the last value it saw; its own cover
    // change tells it again, finds the same project and stops there.
    projects.listen([&, last = json(nullptr)](const StorePatch&) mutable {
      const json current = projects.state()["current"];
      if (current == last) return;
      last = current;
      timeline.set("project", current);
      timeline.set("opened", timeline.state()["opened"].get<int>() + 1);
      json cover = projects.state()["cover"];
      cover[current.get<std::string>()] = "cover-of-" + current.get<std::string>();
      projects.set("cover", cover);  // the store that is telling
    });
  });
  RpcClient client(*this);
  const json answer = client.call("store.subscribe", {{"stores", {"projects", "timeline"}}});
  ASSERT_TRUE(answer.contains("result")) << answer.dump();

  std::map<std::string, uint64_t> revs;
  std::map<std::string, json> mirrors;
  for (const auto& s : answer["result"]) {
    revs[s["store"]] = s["rev"].get<uint64_t>();
    mirrors[s["store"]] = s["state"];
  }
  // Four changes of "current" (a, b, a, c) fire the listener four times, so "opened" reaches 4;
  // the second "a" writes the same cover again.
  for (const char* id : {"a", "b", "a", "c"}) loop.invoke([&] { projects.set("current", id); });

  const auto finalRevs = loop.invoke([&] {
    return std::map<std::string, uint64_t>{{"projects", projects.rev()}, {"timeline", timeline.rev()}};
  });
  // Patches of the two stores interleave, but within each store the revs must still step by one.
  while (revs != finalRevs) {
    const auto patch = client.notification("store.patch");
    ASSERT_TRUE(patch) << "stopped at projects " << revs["projects"] << ", timeline " << revs["timeline"];
    const json& params = (*patch)["params"];
    const std::string name = params["store"];
    ASSERT_EQ(params["rev"].get<uint64_t>(), revs[name] + 1) << name;
    mirrors[name] = mirrors[name].patch(params["ops"]);
    revs[name] = params["rev"].get<uint64_t>();
  }
  EXPECT_EQ(mirrors["projects"], loop.invoke([&] { return projects.snapshot(); }));
  EXPECT_EQ(mirrors["timeline"], loop.invoke([&] { return timeline.snapshot(); }));
  // The timeline ends on the last project, opened once for each of the four changes.
  EXPECT_EQ(mirrors["timeline"], json({{"project", "c"}, {"opened", 4}}));
  EXPECT_EQ(mirrors["projects"]["cover"], json({{"a", "cover-of-a"}, {"b", "cover-of-b"}, {"c", "cover-of-c"}}));
}

TEST_F(BridgeRpc, SendsEventsNoticesAndLogLines) {
  RpcClient client(*this);
  client.call("rpc.describe");  // the connection is registered once it has answered

  events.emit("app-saving-start", {{"message", "正在自动保存数据，请勿强制关闭..."}});
  events.notice("保存失败", "无法保存到桌面，请检查权限。", "destructive");
  log::info("[BridgeTest] hello");

  // notification() drops any messages it skips, so the event, the notice and the log line must
  // arrive in the order they were emitted.
  const auto event = client.notification("app.event");
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["params"],
            json({{"name", "app-saving-start"},
                  {"detail", {{"message", "正在自动保存数据，请勿强制关闭..."}}}}));
  const auto notice = client.notification("notice");
  ASSERT_TRUE(notice);
  EXPECT_EQ((*notice)["params"], json({{"title", "保存失败"},
                                       {"text", "无法保存到桌面，请检查权限。"},
                                       {"variant", "destructive"}}));
  bool seen = false;
  // Other log lines may be broadcast too; the loop ends when the line is found or when no log
  // notification arrives in time.
  while (auto line = client.notification("log")) {
    if ((*line)["params"]["line"] == "[BridgeTest] hello") {
      EXPECT_EQ((*line)["params"]["level"], "info");
      seen = true;
      break;
    }
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace tavrin::test
