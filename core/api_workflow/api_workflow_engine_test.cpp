// API workflow runs against a small asynchronous job service on a real socket.
#include "core/api_workflow/api_workflow_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>

#include "core/api_workflow/api_workflow_request.h"
#include "core/api_workflow/api_workflow_run.h"
#include "tools/sim/job_service.h"

namespace tavrin {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// An empty defaultValue counts as no default, so such a variable gets an entry only when the run
// passes an input for it.
json variable(const std::string& name, json defaultValue = "") {
  return {{"id", "v-" + name}, {"name", name}, {"type", "string"}, {"defaultValue", defaultValue},
          {"description", ""}};
}

json inputNode(json variables) {
  return {{"id", "in"}, {"type", "input"}, {"data", {{"label", "输入"}, {"variables", variables}}}};
}

json valueNode(const std::string& id, const std::string& type, const std::string& label, json value) {
  return {{"id", id}, {"type", type}, {"data", {{"label", label}, {"value", value}}}};
}

// The extra `position` member stands for editor fields that the engine must carry through without
// reading them.
json requestNode(const std::string& id, const std::string& label, json config) {
  return {{"id", id}, {"type", "request"}, {"data", {{"label", label}, {"config", config}}},
          {"position", {{"x", 0}, {"y", 0}}}};
}

json outputNode(json mappings) {
  json list = json::array();
  // Each key of the object becomes a mapping name and its value becomes the path, for example
  // {"image_url": "url"} maps path "url" to name "image_url".
  for (auto& [name, path] : mappings.items()) list.push_back({{"id", name}, {"name", name}, {"path", path}});
  return {{"id", "out"}, {"type", "output"}, {"data", {{"label", "输出"}, {"mappings", list}}}};
}

json edge(const std::string& source, const std::string& target) {
  return {{"id", source + "-" + target}, {"source", source}, {"target", target}, {"type", "default"}};
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

struct Report {
  std::string nodeId, state;
  json result;
  std::string error;
};

class ApiWorkflowEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }

  // Every status report is recorded under the mutex, and reportsOf reads the vector under the same
  // lock.
  ApiRunResult run(const json& nodes, const json& edges, const json& inputs = json::object(),
                   const CancelToken& cancel = {}) {
    return executeApiWorkflow(nodes, edges, inputs,
                              [this](const std::string& id, const std::string& state,
                                     const json& result, const std::string& error) {
                                std::lock_guard lock(mutex);
                                reports.push_back({id, state, result, error});
                              },
                              cancel);
  }

  std::vector<Report> reportsOf(const std::string& nodeId) {
    std::lock_guard lock(mutex);
    std::vector<Report> out;
    for (const auto& r : reports)
      if (r.nodeId == nodeId) out.push_back(r);
    return out;
  }

  // The asynchronous job pattern: create, then poll until the job reports its outcome.
  json jobWorkflow(json polling) {
    json config = {{"method", "POST"},
                   {"url", server.baseUrl() + "/jobs"},
                   {"headers", {{{"id", "h1"}, {"key", "Authorization"}, {"value", "Bearer {{API Key}}"}}}},
                   {"bodyType", "json"},
                   {"body", R"({"prompt": "{{prompt}}", "seed": {{seed}}, "api_key": "literal-key-1"})"}};
    json base = {{"enabled", true},
                 {"url", server.baseUrl() + "/jobs/{{response.id}}"},
                 {"method", "GET"},
                 {"successCondition", "response.data.status === 'succeeded'"},
                 {"failureCondition", "response.data.status === 'failed'"},
                 {"interval", 20},
                 {"timeout", 10000},
                 {"resultPath", "output"}};
    // Members of `polling` replace the defaults one by one, so a case changes only what it names,
    // for example the timeout or the success condition.
    base.update(polling);
    config["polling"] = base;
    return config;
  }

  json jobNodes(json polling) {
    return json::array({inputNode({variable("prompt"), variable("seed", "7")}),
                        valueNode("key", "secret", "API Key", kSecret),
                        requestNode("req", "Create Job", jobWorkflow(polling)),
                        outputNode({{"image_url", "url"}})});
  }

  json jobEdges() {
    return json::array({edge("in", "req"), edge("key", "req"), edge("req", "out")});
  }

  static constexpr const char* kSecret = "sk-test-999";
  sim::SimHttpServer server;
  // The service checks the Authorization header against the secret, so a poll that did not reuse
  // the request's headers would be turned away.
  sim::JobService jobs{server, {.requiredAuthorization = std::string("Bearer ") + kSecret}};
  std::mutex mutex;
  std::vector<Report> reports;
};

TEST_F(ApiWorkflowEngineTest, CreatesAJobAndPollsUntilItSucceeds) {
  // The prompt holds a quote and a newline to check escaping inside a JSON template. "unknown" is
  // an input that no variable declares and must be ignored.
  const ApiRunResult r = run(jobNodes(json::object()), jobEdges(),
                             {{"prompt", "a \"cat\"\nnext line"}, {"seed", 42}, {"unknown", 1}});
  ASSERT_TRUE(r.success) << r.error;
  EXPECT_EQ(r.data["image_url"], server.baseUrl() + "/files/job-1.png");
  // rawResponse is the request record's data, which after polling is the body's `output` member
  // chosen by resultPath, so its `url` equals the mapped value.
  EXPECT_EQ(r.rawResponse["url"], r.data["image_url"]);
  EXPECT_EQ(jobs.polls(), 3);

  // The template's placeholders arrived escaped once, the number bare.
  const auto requests = jobs.requests();
  const json sent = json::parse(requests.at(0).body);
  EXPECT_EQ(sent["prompt"], "a \"cat\"\nnext line");
  EXPECT_EQ(sent["seed"], 42);
  EXPECT_EQ(requests.at(0).header("content-type"), "application/json");
  // Polls re-use the request's headers.
  EXPECT_EQ(requests.back().header("authorization"), std::string("Bearer ") + kSecret);

  // A request node reports running twice (bare, then with what it sent), then success.
  const auto req = reportsOf("req");
  ASSERT_EQ(req.size(), 3u);
  EXPECT_EQ(req[0].state, "running");
  // The first running report comes from the engine loop with no result. The second comes from
  // runRequestNode and carries the built request record.
  EXPECT_TRUE(req[0].result.is_null());
  EXPECT_EQ(req[1].result["request"]["method"], "POST");
  EXPECT_EQ(req[2].state, "success");
  EXPECT_EQ(req[2].result["status"], 200);
  EXPECT_EQ(req[2].result["data"]["url"], r.data["image_url"]);
  // Credentials never reach a report or a log line.
  EXPECT_EQ(req[1].result["request"]["headers"]["Authorization"], "***");
  // A secret node reports a null result, so its value is left out even before masking.
  EXPECT_TRUE(reportsOf("key").back().result.is_null());
  const std::regex stamped(R"(^\[\d\d:\d\d:\d\d\] .+)");
  for (const auto& line : r.logs) {
    EXPECT_TRUE(std::regex_search(line, stamped)) << line;
    EXPECT_THAT(line, ::testing::Not(HasSubstr(kSecret)));
    EXPECT_THAT(line, ::testing::Not(HasSubstr("literal-key-1")));
  }
  const std::string logs = joined(r.logs);
  // The node order is in, key, req, out. The Planner places in and key as feeders of req before
  // req, and out last.
  EXPECT_THAT(logs, HasSubstr("执行顺序: 输入 -> API Key -> Create Job -> 输出"));
  EXPECT_THAT(logs, HasSubstr("[Create Job] 🔄 开始轮询..."));
  EXPECT_THAT(logs, HasSubstr("[Create Job] ✅ 轮询成功!"));
  EXPECT_THAT(logs, HasSubstr("工作流执行成功完成"));
}

TEST_F(ApiWorkflowEngineTest, PollingOutcomes) {
  struct Case {
    const char* name;
    sim::JobServiceOptions service;
    json polling;
    std::string error;      // of the run
    std::string nodeError;  // of the request node's "error" report
  };
  const auto with = [](sim::JobServiceOptions o) {
    o.requiredAuthorization = std::string("Bearer ") + kSecret;
    return o;
  };
  const Case cases[] = {
      {"failure condition", with({.finalStatus = "failed"}), json::object(),
       "轮询失败: response.data.status === 'failed' 匹配。",
       "轮询失败: response.data.status === 'failed' 匹配。"},
      {"empty success condition runs into the timeout", with({}),
       {{"successCondition", ""}, {"timeout", 150}}, "[Create Job] 轮询超时，经过 150ms",
       "[Create Job] 轮询超时，经过 150ms"},
      {"a condition that does not parse counts as false", with({.finalStatus = "never"}),
       {{"successCondition", "response.data.status = 'x'"}, {"timeout", 100}},
       "[Create Job] 轮询超时，经过 100ms", "[Create Job] 轮询超时，经过 100ms"},
      {"success body under HTTP 500", with({.pollsUntilDone = 0, .pollHttpStatus = 500}),
       json::object(), "[Create Job] 失败: 500", "请求失败，状态码 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jobs.setOptions(c.service);
    reports.clear();
    const ApiRunResult r = run(jobNodes(c.polling), jobEdges(), {{"prompt", "p"}});
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, c.error);
    ASSERT_FALSE(reportsOf("req").empty());
    EXPECT_EQ(reportsOf("req").back().state, "error");
    EXPECT_EQ(reportsOf("req").back().error, c.nodeError);
    // The engine's catch block logs "错误: " plus the error as the run's last line.
    EXPECT_THAT(r.logs.back(), HasSubstr("错误: " + c.error));
  }
}

TEST_F(ApiWorkflowEngineTest, ConditionHintsAndWarningsGoToTheLog) {
  jobs.setOptions({.finalStatus = "never", .requiredAuthorization = std::string("Bearer ") + kSecret});
  // The condition tests response.status without response.data.status, so each false check logs the
  // hint with the HTTP status 200 and the body's status "running". {{nope}} has no context entry,
  // so it stays in the polling URL and is reported.
  const ApiRunResult r = run(jobNodes({{"successCondition", "response.status === 'succeeded'"},
                                       {"url", server.baseUrl() + "/jobs/{{response.id}}?x={{nope}}"},
                                       {"timeout", 60}}),
                             jobEdges(), {{"prompt", "p"}});
  EXPECT_FALSE(r.success);
  const std::string logs = joined(r.logs);
  EXPECT_THAT(logs, HasSubstr("[提示] 'response.status' 是 HTTP 状态码 (200)。你是否想检查响应体中的 "
                              "'response.data.status' (当前值: \"running\")?"));
  EXPECT_THAT(logs, HasSubstr("[警告] 轮询 URL 中存在未替换的变量: {{nope}}"));
  EXPECT_THAT(logs, HasSubstr("[Create Job] 轮询: GET "));
}

TEST_F(ApiWorkflowEngineTest, CancellingStopsTheRunWithItsOwnMessage) {
  jobs.setOptions({.finalStatus = "never", .requiredAuthorization = std::string("Bearer ") + kSecret});
  {
    CancelSource cancelled;
    cancelled.cancel();
    // The token is cancelled before the call, so the engine stops at its first check and the job
    // service sees no request at all.
    const ApiRunResult r = run(jobNodes(json::object()), jobEdges(), {}, cancelled.token());
    EXPECT_EQ(r.error, "用户取消了操作");
    EXPECT_TRUE(jobs.requests().empty());
  }
  CancelSource source;
  // Cancels once at least one poll has reached the service. With a 600000 ms timeout, only the
  // cancel can end the wait or request that is running, and both paths end with the
  // polling-cancelled message.
  std::thread canceller([&] {
    while (jobs.polls() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    source.cancel();
  });
  const ApiRunResult r = run(jobNodes({{"interval", 50}, {"timeout", 600000}}), jobEdges(),
                             {{"prompt", "p"}}, source.token());
  canceller.join();
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "轮询已取消");
}

TEST_F(ApiWorkflowEngineTest, BodiesAreBuiltByTheirKind) {
  // The rows cover a placeholder, a number that reads as 4.5, a boolean, a row with an empty key
  // that must be dropped, and a non-ASCII key whose value needs escaping.
  const json rows = json::parse(R"([
    {"key": "name", "value": "{{prompt}}"},
    {"key": "n", "value": "4.50", "type": "number"},
    {"key": "flag", "value": "true", "type": "boolean"},
    {"key": "", "value": "skipped"},
    {"key": "中文 key", "value": "a&b=c"}])");
  struct Case {
    const char* name;
    std::string method, bodyType;
    json body;
    std::string sentBody;
    std::string contentType;
  };
  const Case cases[] = {
      {"form rows", "POST", "form-data", rows,
       "name=a+cat&n=4.5&flag=true&%E4%B8%AD%E6%96%87+key=a%26b%3Dc",
       "application/x-www-form-urlencoded"},
      {"form text has no fields", "POST", "form-data", "name={{prompt}}", "",
       "application/x-www-form-urlencoded"},
      {"json rows", "PUT", "json", rows, R"({"name":"a cat","n":4.5,"flag":true,"中文 key":"a&b=c"})",
       "text/plain"},
      {"json text, valid or not", "POST", "json", "{\"p\": \"{{prompt}}\",", "{\"p\": \"a cat\",",
       "text/plain"},
      {"raw", "DELETE", "raw", "x={{prompt}}", "x=a cat", "text/plain"},
      {"no body for GET", "GET", "json", "ignored", "", "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = jobs.requests().size();
    const json config = {{"method", c.method},
                         {"url", server.baseUrl() + "/echo"},
                         {"headers", {{{"key", "Content-Type"}, {"value", "text/plain"}}}},
                         {"bodyType", c.bodyType},
                         {"body", c.body}};
    const ApiRunResult r = run(json::array({inputNode({variable("prompt", "a cat")}),
                                            requestNode("req", "Echo", config)}),
                               json::array({edge("in", "req")}));
    ASSERT_TRUE(r.success) << r.error;
    const sim::SimRequest sent = jobs.requests().at(before);
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.body, c.sentBody);
    EXPECT_EQ(sent.header("content-type"), c.contentType);
  }
}

TEST_F(ApiWorkflowEngineTest, ContextEntriesFollowLabelsAndACycleIsCut) {
  // {{nobody}} has no context entry and stays in the URL as written. {{First.status}} and
  // {{First.data.method}} read the request record that the node labelled First stored.
  const json first = {{"method", "GET"},
                      {"url", server.baseUrl() + "/echo?who={{who}}&dup={{dup}}&left={{nobody}}"}};
  const json second = {{"method", "GET"},
                       {"url", server.baseUrl() + "/echo?prev={{First.status}}&m={{First.data.method}}"}};
  const json nodes = json::array({inputNode({variable("who", "默认"), variable("empty")}),
                                  valueNode("t1", "text", "dup", "first"),
                                  valueNode("t2", "text", "dup", "second"),
                                  requestNode("r2", "Second", second),
                                  requestNode("r1", "First", first),
                                  {{"id", "bare"}, {"type", "request"}, {"data", {{"label", "Bare"}}}}});
  // r1 and r2 feed each other: visiting r2 first enters r1, whose edge back to r2 closes the
  // cycle and is cut, so r1 runs first.
  const json edges = json::array({edge("in", "r1"), edge("t1", "r1"), edge("t2", "r1"),
                                  edge("r2", "r1"), edge("r1", "r2")});
  const ApiRunResult r = run(nodes, edges);
  ASSERT_TRUE(r.success) << r.error;
  const auto requests = jobs.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query.at("who"), "默认");
  // t1 and t2 both write the entry "dup". t2 runs later in the node order, so its value is the one
  // in the context when r1 runs.
  EXPECT_EQ(requests[0].query.at("dup"), "second");  // the later node of a label wins
  EXPECT_EQ(requests[0].query.at("left"), "{{nobody}}");
  // r1 answered with HTTP 200, so its record's status reaches r2's query as "200".
  EXPECT_EQ(requests[1].query.at("prev"), "200");
  EXPECT_EQ(requests[1].query.at("m"), "GET");
  for (const char* id : {"in", "t1", "t2", "r1", "r2", "bare"}) {
    const auto mine = reportsOf(id);
    // Each node reports success exactly once, which shows the cut cycle does not run r1 or r2
    // twice.
    EXPECT_EQ(std::count_if(mine.begin(), mine.end(), [](auto& x) { return x.state == "success"; }), 1) << id;
  }
  const std::string logs = joined(r.logs);
  EXPECT_THAT(logs, HasSubstr("使用默认值 who: 默认"));
  EXPECT_THAT(logs, HasSubstr("[Bare] 未找到请求节点配置"));
  // Without an output node the result is empty.
  EXPECT_EQ(r.data, json::object());
  EXPECT_TRUE(r.rawResponse.is_null());
}

TEST_F(ApiWorkflowEngineTest, FailuresEndTheRunWithTheirMessages) {
  // The port is taken from a server that is started and then stopped, so a request to it gets no
  // answer and http_request throws.
  sim::SimHttpServer closed;  // started and stopped: its port refuses connections
  closed.start();
  const std::string refusing = closed.baseUrl();
  closed.stop();
  struct Case {
    const char* name;
    json nodes;
    std::string error;      // prefix of the run's error
    std::string nodeError;  // prefix of the request node's error, if it has one
  };
  const auto get = [](const std::string& url) { return json{{"method", "GET"}, {"url", url}}; };
  const Case cases[] = {
      {"no input node", json::array({valueNode("t", "text", "t", "x")}), "缺少输入节点配置", ""},
      {"status outside 2xx",
       json::array({inputNode(json::array()), requestNode("req", "Fetch", get(server.baseUrl() + "/echo?status=404"))}),
       "[Fetch] 失败: 404", "请求失败，状态码 404"},
      {"no answer",
       json::array({inputNode(json::array()), requestNode("req", "Fetch", get(refusing + "/x"))}),
       "[Fetch] 失败: ", "请求执行失败: "},
      {"unsupported method",
       json::array({inputNode(json::array()), requestNode("req", "Fetch", {{"method", "OPTIONS"}, {"url", server.baseUrl()}})}),
       "[Fetch] 失败: Unsupported method: OPTIONS", "请求执行失败: Unsupported method: OPTIONS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    // Empty edges leave every node in list order: the input node first, then the request node.
    const ApiRunResult r = run(c.nodes, json::array());
    EXPECT_FALSE(r.success);
    EXPECT_THAT(r.error, StartsWith(c.error));
    if (!c.nodeError.empty()) {
      EXPECT_THAT(reportsOf("req").back().error, StartsWith(c.nodeError));
    }
  }
}

TEST(CredentialMask, HidesCredentialsInLogText) {
  CredentialMask mask;
  mask.addSecret("sk-secret");
  const std::pair<std::string, std::string> bodies[] = {
      {R"({"model": "m", "api_key": "k1", "nested": {"Authorization": "Bearer \"x\""}, "keyword": "cat"})",
       R"({"model": "m", "api_key": "***", "nested": {"Authorization": "***"}, "keyword": "cat"})"},
      {"user=a&token=t1&keyframe=3", "user=a&token=***&keyframe=3"},
      {"plain sk-secret text", "plain *** text"},
      {R"({"secret": "unterminated)", R"({"secret": "***)"},
  };
  for (const auto& [body, expected] : bodies) EXPECT_EQ(mask.body(body), expected) << body;
  // access_token is masked by its parameter name. q is masked because its value is a registered
  // secret.
  EXPECT_EQ(mask.url("https://h/p?access_token=abc&q=sk-secret"), "https://h/p?access_token=***&q=***");
  EXPECT_EQ(mask.headers({{"X-Api-Key", "k"}, {"Accept", "sk-secret"}}),
            json({{"X-Api-Key", "***"}, {"Accept", "***"}}));
}

TEST(FormUrlEncode, EncodesAsBrowsersDo) {
  // Spaces become "+", and * - . _ stay as they are, while ~ and ! are escaped. An empty value
  // still writes "k=". Each UTF-8 byte is percent-encoded, and "+" and "/" are escaped.
  EXPECT_EQ(formUrlEncode({{"a b", "x*y-z._~!"}, {"k", ""}, {"中", "é+/"}}),
            "a+b=x*y-z._%7E%21&k=&%E4%B8%AD=%C3%A9%2B%2F");
}

}  // namespace
}  // namespace tavrin
