// The apiWorkflow.* and apiMapping.* bridge methods: a test run with its status events and its
// cancellation, and the store actions with their param checks.
#include "server/api_workflow_methods.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "core/base/app_loop.h"
#include "core/base/event_bus.h"
#include "core/base/job_pool.h"
#include "core/base/secrets.h"
#include "core/persistence/local_database.h"
#include "core/api_workflow/api_mapping_store.h"
#include "core/api_workflow/api_workflow_store.h"
#include "core/testsupport/temp_dir.h"
#include "server/rpc.h"
#include "server/rpc_test_support.h"
#include "tools/sim/job_service.h"

namespace tavrin {
namespace {

// Builds the whole chain on one temporary database: both stores sit on the same "api_workflows"
// table, and the simulated job service backs the request nodes. Members are built in declaration
// order, so `rpc` is built after the loop and pool it is given, and it is destroyed before them.
class ApiWorkflowMethodsTest : public ::testing::Test {
 protected:
  // The service and loop start before anything is registered, so a call can be dispatched as soon
  // as SetUp returns. The listener keeps only workflow status events. It takes the mutex because
  // the tests read `statuses` from their own thread.
  void SetUp() override {
    service.start();
    loop.start();
    registerApiWorkflowMethods(rpc, workflows, mappings, events);
    events.onEvent([this](const AppEvent& e) {
      if (e.name != kApiWorkflowStatusEvent) return;
      std::lock_guard lock(mutex);
      statuses.push_back(e.detail);
    });
  }
  // The pool is joined before the loop stops, so any job still running ends while the loop it may
  // hand results to is still up.
  void TearDown() override {
    pool.join();
    loop.stop();
  }

  // The answer object ({"result": ...} or {"error": ...}) of one call.
  json call(const std::string& method, const json& params) {
    return test::callAndWait(rpc, method, params);
  }

  // A two-node graph: an input node with no variables, and a request node that POSTs to the
  // simulated `/jobs`. It then polls `/jobs/{{response.id}}` at interval 20 until
  // `response.data.status` is 'succeeded' or the timeout of 600000 passes. The tests pass no
  // edges.
  json pollingGraph() {
    const json request = {
        {"method", "POST"},
        {"url", service.baseUrl() + "/jobs"},
        {"body", "{}"},
        {"polling",
         {{"enabled", true},
          {"url", service.baseUrl() + "/jobs/{{response.id}}"},
          {"successCondition", "response.data.status === 'succeeded'"},
          {"interval", 20},
          {"timeout", 600000}}}};
    return json::array(
        {{{"id", "in"}, {"type", "input"}, {"data", {{"label", "输入"}, {"variables", json::array()}}}},
         {{"id", "req"}, {"type", "request"}, {"data", {{"label", "Job"}, {"config", request}}}}});
  }

  test::TempDir tmp;
  LocalDatabase db{tmp / "tavrin.db"};
  KeyValueTable table{db, "api_workflows"};
  SecretBox secrets{tmp / "secret.key"};
  ApiWorkflowStore workflows{table, secrets, Clock::system()};
  ApiMappingStore mappings{table};
  EventBus events;
  sim::SimHttpServer service;
  sim::JobService jobs{service};
  AppLoop loop;
  JobPool pool{2};
  RpcRegistry rpc{loop, pool};
  std::mutex mutex;
  std::vector<json> statuses;
};

// The whole sequence of status events is compared, so order and count both matter. The request
// node must report running twice before success, and any extra or missing event fails the test.
TEST_F(ApiWorkflowMethodsTest, ATestRunReportsEachNodeAndAnswersWithItsResult) {
  const json answer = call("apiWorkflow.execute",
                           {{"nodes", pollingGraph()}, {"edges", json::array()}, {"runId", "run-1"}});
  const json& result = answer.at("result");
  EXPECT_EQ(result["runId"], "run-1");
  EXPECT_TRUE(result["success"]);
  EXPECT_FALSE(result["logs"].empty());
  std::lock_guard lock(mutex);
  std::vector<std::string> seen;
  for (const auto& s : statuses) {
    EXPECT_EQ(s["runId"], "run-1");
    seen.push_back(s["nodeId"].get<std::string>() + ":" + s["state"].get<std::string>());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"in:running", "in:success", "req:running",
                                            "req:running", "req:success"}));
}

// With the final status set to "never", polling can only end by cancellation. The test waits for
// at least one poll so that the cancel reaches a run already in progress. The run answers with
// success false and the cancelled-polling error. A second cancel of the same id answers false once
// the run is over.
TEST_F(ApiWorkflowMethodsTest, CancelStopsARunByItsId) {
  jobs.setOptions({.finalStatus = "never"});
  auto answer = std::async(std::launch::async, [&] {
    return call("apiWorkflow.execute", {{"nodes", pollingGraph()}, {"edges", json::array()},
                                        {"inputs", json::object()}, {"runId", "run-2"}});
  });
  while (jobs.polls() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(call("apiWorkflow.cancel", {{"runId", "run-2"}}).at("result")["cancelled"], true);
  const json result = answer.get().at("result");
  EXPECT_FALSE(result["success"]);
  EXPECT_EQ(result["error"], "轮询已取消");
  EXPECT_EQ(call("apiWorkflow.cancel", {{"runId", "run-2"}}).at("result")["cancelled"], false);
}

// The folder id comes from createFolder's answer and becomes the workflow's parent. getItemPath
// joins the names with " / ", for example "图片 / 生图". Moving the item to a null parent puts it back
// at the root, so its path is its name alone.
TEST_F(ApiWorkflowMethodsTest, StoreActionsAndTheirParams) {
  const std::string folder = call("apiWorkflow.createFolder", {{"name", "图片"}}).at("result")["itemId"];
  const json workflow = {{"id", "custom_00000001"}, {"name", "生图"}, {"nodes", json::array()},
                         {"edges", json::array()}};
  EXPECT_EQ(call("apiWorkflow.saveWorkflow", {{"workflow", workflow}}).at("result"), true);
  call("apiWorkflow.moveItem", {{"itemId", "custom_00000001"}, {"parentId", folder}});
  EXPECT_EQ(call("apiWorkflow.getItemPath", {{"itemId", "custom_00000001"}}).at("result"), "图片 / 生图");
  call("apiWorkflow.moveItem", {{"itemId", "custom_00000001"}, {"parentId", nullptr}});
  EXPECT_EQ(call("apiWorkflow.getItemPath", {{"itemId", "custom_00000001"}}).at("result"), "生图");

  EXPECT_EQ(call("apiMapping.saveMapping", {{"functionId", "storyboard_text"},
                                            {"mapping", {{"apiId", "custom_00000001"}, {"enabled", true}}}})
                .at("result"),
            true);
  // The catalogue lists nine functions whatever mapping was just saved.
  EXPECT_EQ(call("apiMapping.catalogue", json::object()).at("result")["functions"].size(), 9u);

  // Each entry breaks one param rule: a workflow with no id, nodes given as an object instead of
  // an array, `enabled` given as text, and a numeric itemId with no parentId. Each must answer the
  // invalid-params error code.
  for (const auto& [method, params] : std::vector<std::pair<std::string, json>>{
           {"apiWorkflow.saveWorkflow", {{"workflow", {{"name", "no id"}}}}},
           {"apiWorkflow.execute", {{"nodes", json::object()}, {"edges", json::array()}}},
           {"apiMapping.saveMapping", {{"functionId", "x"}, {"mapping", {{"enabled", "yes"}}}}},
           {"apiWorkflow.moveItem", {{"itemId", 5}}}}) {
    EXPECT_EQ(call(method, params).at("error")["code"], rpc::kInvalidParams) << method;
  }
}

}  // namespace
}  // namespace tavrin
