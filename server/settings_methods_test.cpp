// The settings.* bridge methods: the endpoint rules as the UI receives them.
#include "server/settings_methods.h"

#include <gtest/gtest.h>

#include "core/base/app_loop.h"
#include "core/base/job_pool.h"
#include "core/base/secrets.h"
#include "core/project/settings_store.h"
#include "core/testsupport/temp_dir.h"
#include "server/rpc.h"
#include "server/rpc_test_support.h"
#include "tools/sim/chat_service.h"

namespace tavrin {
namespace {

// Members are built in declaration order: dir, then the key file under it, then the store, loop,
// pool and registry, and they are destroyed in reverse.
class SettingsMethodsTest : public ::testing::Test {
 protected:
  // The loop is running before any method is registered or called.
  void SetUp() override {
    loop.start();
    registerSettingsMethods(rpc, settings);
  }
  // The job pool is joined before the loop stops, so a job still running can finish while the loop
  // still runs.
  void TearDown() override {
    jobs.join();
    loop.stop();
  }

  json call(const std::string& method, const json& params = json::object()) {
    return test::callAndWait(rpc, method, params);
  }

  test::TempDir dir;
  SecretBox secrets{dir / "secret.key"};
  SettingsStore settings{secrets};
  AppLoop loop;
  JobPool jobs{2};
  RpcRegistry rpc{loop, jobs};
};

TEST_F(SettingsMethodsTest, EveryChoiceComesWithItsSetterAndTheKindsThatServeIt) {
  const json choices = call("settings.functionChoices")["result"];
  ASSERT_EQ(choices.size(), SettingsStore::choiceKinds().size());
  // Added only to show that addApiConfig answers a string id; the choice loop below sets ids that
  // name no config.
  const json chat = call("settings.addApiConfig", {{"config", {{"name", "gpt"}, {"provider", "openai"},
                                                               {"baseUrl", "http://127.0.0.1:1/v1"},
                                                               {"apiKey", "sk-1"}}}})["result"];
  for (size_t n = 0; n < choices.size(); ++n) {
    const json& c = choices[n];
    SCOPED_TRACE(c.dump());
    const std::string field = c["field"];
    EXPECT_EQ(field, SettingsStore::choiceKinds()[n].field);
    EXPECT_EQ(c["kinds"], json(SettingsStore::choiceKinds()[n].kinds));
    ASSERT_TRUE(rpc.has(c["method"].get<std::string>()));
    // The setter named is the one that sets this field.
    EXPECT_EQ(call(c["method"], {{"configId", "picked"}}), json({{"result", nullptr}}));
    // Read through loop.invoke, the loop the handlers were registered on.
    const json state = loop.invoke([&] { return settings.snapshot(); });
    EXPECT_EQ(state[field], "picked");
    call(c["method"], {{"configId", nullptr}});
  }
  EXPECT_TRUE(chat["configId"].is_string());
}

TEST_F(SettingsMethodsTest, ARefusedRecordAnswersTheReasonAsTheMessage) {
  const json answer = call("settings.addApiConfig", {{"config", {{"name", "ark"}, {"provider", "volcano"},
                                                                 {"baseUrl", "https://ark.example/api/v3"},
                                                                 {"apiKey", ""}}}});
  // The store's refusal arrives as a system error whose message is the store's reason with nothing
  // added, and no config is kept.
  EXPECT_EQ(answer["error"]["code"], rpc::kSystemError);
  EXPECT_EQ(answer["error"]["message"], "API Key 不能为空");
  EXPECT_TRUE(loop.invoke([&] { return settings.apiConfigs().empty(); }));
}

TEST_F(SettingsMethodsTest, TheConnectionTestAnswersTheNoticeToShow) {
  sim::ChatSim chat;
  chat.setRequiredKey("sk-right");
  chat.start();
  const json ok = call("settings.testConnection", {{"config", {{"name", "gpt"}, {"provider", "openai"},
                                                              {"baseUrl", chat.baseUrl()}, {"apiKey", "sk-right"}}}});
  EXPECT_EQ(ok["result"]["title"], "连接成功");
  EXPECT_EQ(ok["result"]["text"], "成功连接到服务器");
  EXPECT_EQ(ok["result"]["variant"], "default");
  // The test reaches the models list under the configured base URL, and the answer carries that
  // full URL.
  EXPECT_EQ(ok["result"]["url"], chat.baseUrl() + "/models");
  const json refused = call("settings.testConnection", {{"config", {{"name", "gpt"}, {"provider", "openai"},
                                                                   {"baseUrl", chat.baseUrl()}, {"apiKey", "sk-no"}}}});
  // A wrong key is still a result, not an error; only its title and the destructive variant tell
  // it apart.
  EXPECT_EQ(refused["result"]["title"], "连接成功但认证失败");
  EXPECT_EQ(refused["result"]["variant"], "destructive");
  chat.stop();
}

}  // namespace
}  // namespace tavrin
