/*
 * Tests which provider ProviderFactory hands out, over a temporary local database that holds the
 * API workflow mappings. One test checks when a saved mapping makes the storyboard text function
 * use the API designer instead of the language model. The other checks that only a ComfyUI
 * configuration yields an image provider and that any other provider is an Error.
 */
#include "core/providers/provider_factory.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/base/job_pool.h"
#include "core/base/manual_scheduler.h"
#include "core/persistence/local_database.h"
#include "core/project/api_config.h"
#include "core/providers/api_mapping_store.h"
#include "core/providers/script_provider.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

class ProviderFactoryTest : public ::testing::Test {
 protected:
  ProviderFactory factory() {
    // Built anew on each call over the fixture's mapping store, so every factory sees all mappings
    // saved before it.
    return ProviderFactory({loop, mappings, [](const std::string&, bool) { return std::nullopt; },
                            [] { return std::string("16:9"); },
                            ComfyUIProvider::Services{pool, io.get_executor(), {}, nullptr, {}}});
  }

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
    // The cases share one store and run in order: the null case saves nothing, and each later case
    // overwrites the storyboard_text mapping, so only the named and enabled one yields an
    // ApiDesignerProvider.
    if (!c.mapping.is_null()) mappings.saveMapping("storyboard_text", c.mapping);
    auto provider = factory().getScriptProvider(config);
    EXPECT_EQ(dynamic_cast<const ApiDesignerProvider*>(provider.get()) != nullptr, c.designer)
        << c.mapping.dump();
    EXPECT_EQ(dynamic_cast<const ScriptProvider*>(provider.get()) != nullptr, !c.designer);
  }
  // Another function keeps the language model.
  EXPECT_NE(dynamic_cast<const ScriptProvider*>(factory().getScriptProvider(config, "reverse_prompt").get()),
            nullptr);
}

TEST_F(ProviderFactoryTest, ImageProvidersAreComfyUIOnly) {
  ApiConfig comfy;
  comfy.provider = "comfyui";
  comfy.baseUrl = "http://127.0.0.1:8188/";
  // The base URL's trailing slash is not part of server().
  EXPECT_EQ(factory().getImageProvider(comfy)->server(), "http://127.0.0.1:8188");

  ApiConfig other;
  other.provider = "openai";
  try {
    factory().getImageProvider(other);
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Provider openai not fully migrated to Provider Adapter pattern yet.");
  }
}

}  // namespace
}  // namespace tavrin
