/*
 * Tests ProviderFactory against a real mapping store kept in a database under a temporary
 * directory. factory() builds a new factory for each call, so every call reads the store as it
 * stands at that moment. Mapping cases run in order against one store, so each saved mapping
 * replaces the previous one. Provider kinds are checked with dynamic_cast on the returned pointer.
 */
#include "core/api_workflow/provider_factory.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/base/job_pool.h"
#include "core/base/manual_scheduler.h"
#include "core/persistence/local_database.h"
#include "core/project/api_config.h"
#include "core/api_workflow/api_mapping_store.h"
#include "core/llm/script_provider.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

class ProviderFactoryTest : public ::testing::Test {
 protected:
  // The workflow finder here finds nothing, and the ratio callback always returns "16:9". The
  // ComfyUI services use the one-thread pool and the io context below. Only the factory's choice
  // of provider is under test.
  ProviderFactory factory() {
    return ProviderFactory({loop, mappings, [](const std::string&, bool) { return std::nullopt; },
                            [] { return std::string("16:9"); },
                            ComfyUIProvider::Services{pool, io.get_executor(), {}, nullptr, {}}});
  }

  // The temporary directory is declared first so that it outlives the database, table and store
  // built on it, because members are destroyed in reverse order.
  test::TempDir tmp;
  LocalDatabase db{tmp / "tavrin.db"};
  KeyValueTable table{db, "api_workflows"};
  ApiMappingStore mappings{table};
  ManualScheduler loop;
  JobPool pool{1};
  boost::asio::io_context io;
};

TEST_F(ProviderFactoryTest, AWorkflowTakesAFunctionOverOnlyWhenEnabledAndNamed) {
  ApiConfig config;
  config.provider = "volcano";
  // designer is true when the case expects an ApiDesignerProvider rather than the language model.
  struct Case {
    json mapping;
    bool designer;
  } cases[] = {
      {json(nullptr), false},
      {{{"apiId", ""}, {"enabled", true}}, false},
      {{{"apiId", "custom_1"}, {"enabled", false}}, false},
      {{{"apiId", "custom_1"}, {"enabled", true}}, true},
  };
  for (const Case& c : cases) {
    // A null case saves nothing, so the first round runs with no mapping at all. Later rounds
    // overwrite the same key.
    if (!c.mapping.is_null()) mappings.saveMapping("storyboard_text", c.mapping);
    auto provider = factory().getScriptProvider(config);
    EXPECT_EQ(dynamic_cast<const ApiDesignerProvider*>(provider.get()) != nullptr, c.designer)
        << c.mapping.dump();
    // Checks both casts, so a case fails whether the wrong provider comes back or neither one
    // does.
    EXPECT_EQ(dynamic_cast<const ScriptProvider*>(provider.get()) != nullptr, !c.designer);
  }
  // Another function keeps the language model.
  EXPECT_NE(dynamic_cast<const ScriptProvider*>(factory().getScriptProvider(config, "reverse_prompt").get()),
            nullptr);
}

TEST_F(ProviderFactoryTest, OnlyChatEndpointsAreAskedForTextUnlessAWorkflowTakesOver) {
  struct Case {
    std::string provider, functionId;
    // An expected error is matched as a substring of the message, so a short fragment is enough.
    std::string error;  // "" when a language model is handed out
  };
  const std::vector<Case> cases = {
      {"openai", "storyboard_text", ""},
      {"volcano", "storyboard_text", ""},
      {"yunwu", "reverse_prompt", ""},
      {"comfyui", "storyboard_text",
       "“本地”是 comfyui 接口，不是语言模型接口，不能用于“分镜脚本接口”：请在 系统设置 → API 配置 → 功能接口 中为"
       "“分镜脚本接口”选择一个 OpenAI 兼容、火山引擎或云雾接口"},
      {"n8n", "reverse_prompt",
       "“本地”是 n8n 接口，不是语言模型接口，不能用于“提示词反推”：请在 系统设置 → API 配置 → 功能接口 中为"
       "“提示词反推”选择一个 OpenAI 兼容、火山引擎或云雾接口"},
      {"custom", "image_understanding", "分镜脚本接口"},
  };
  for (const Case& c : cases) {
    ApiConfig config;
    config.name = "本地";
    config.provider = c.provider;
    try {
      auto provider = factory().getScriptProvider(config, c.functionId);
      // Reaching this line with a non-empty expected error means the factory failed to throw.
      EXPECT_EQ(c.error, "") << c.provider;
      EXPECT_NE(dynamic_cast<const ScriptProvider*>(provider.get()), nullptr);
    } catch (const Error& e) {
      EXPECT_NE(c.error, "") << c.provider << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // A workflow that takes the function over does not need the endpoint at all.
  mappings.saveMapping("storyboard_text", {{"apiId", "custom_1"}, {"enabled", true}});
  ApiConfig comfy;
  comfy.provider = "comfyui";
  EXPECT_NE(dynamic_cast<const ApiDesignerProvider*>(factory().getScriptProvider(comfy).get()), nullptr);
}

TEST_F(ProviderFactoryTest, ImageProvidersAreComfyUIOnly) {
  ApiConfig comfy;
  comfy.provider = "comfyui";
  comfy.baseUrl = "http://127.0.0.1:8188/";
  // The base URL is given with a trailing slash, and server() is expected to return it without
  // one.
  EXPECT_EQ(factory().getImageProvider(comfy)->server(), "http://127.0.0.1:8188");

  ApiConfig other;
  other.provider = "openai";
  try {
    factory().getImageProvider(other);
    // Reached only if getImageProvider does not throw for a non-ComfyUI configuration.
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Provider openai not fully migrated to Provider Adapter pattern yet.");
  }
}

}  // namespace
}  // namespace tavrin
