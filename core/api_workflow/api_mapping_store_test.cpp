/*
 * Checks the mapping store against a real database in a temporary directory. Saving merges members
 * into a record and writes the whole object, and a damaged stored object loads as no mappings.
 * takesOver needs both enabled and a workflow id, and the function catalogue lists its functions
 * in screen order. The fixture follows the store's patches into mirror.
 */
#include "core/api_workflow/api_mapping_store.h"

#include <gtest/gtest.h>

#include "core/persistence/local_database.h"
#include "core/api_workflow/function_catalogue.h"
#include "core/testsupport/store_mirror.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

class ApiMappingStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::followPatches(store, mirror);
  }

  test::TempDir tmp;
  LocalDatabase db{tmp / "tavrin.db"};
  KeyValueTable table{db, "api_workflows"};
  ApiMappingStore store{table};
  json mirror;
};

TEST_F(ApiMappingStoreTest, SavingMergesIntoTheRecordAndWritesTheWholeObject) {
  store.saveMapping("storyboard_text", {{"apiId", "custom_1"}, {"enabled", true},
                                        {"variableMap", {{"script", "content"}}}});
  store.saveMapping("reverse_prompt", {{"apiId", "custom_2"}});
  // The third save changes only enabled; apiId and variableMap from the first save must survive
  // it.
  store.saveMapping("storyboard_text", {{"enabled", false}});

  const auto m = store.getMapping("storyboard_text");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->functionId, "storyboard_text");
  EXPECT_EQ(m->apiId, "custom_1");
  EXPECT_FALSE(m->enabled);
  EXPECT_EQ(m->variableMap.at("script"), "content");
  EXPECT_FALSE(store.getMapping("video_generation"));

  const json stored = json::parse(*table.get("global_api_mappings"));
  EXPECT_EQ(stored["storyboard_text"]["variableMap"]["script"], "content");
  EXPECT_EQ(stored["reverse_prompt"]["apiId"], "custom_2");

  // A fresh store loading the same table must give the same snapshot, so every record is in the
  // table and not only in memory.
  ApiMappingStore again(table);
  again.loadMappings();
  EXPECT_EQ(again.snapshot(), store.snapshot());
}

TEST_F(ApiMappingStoreTest, ADamagedObjectLoadsAsNoMappings) {
  store.saveMapping("storyboard_text", {{"apiId", "custom_1"}});
  // An unterminated array in place of the object makes the load fail and clears the mapping saved
  // earlier.
  table.put("global_api_mappings", "[1, 2");
  store.loadMappings();
  EXPECT_TRUE(store.mappings().empty());
  EXPECT_EQ(store.snapshot()["mappings"], json::object());
}

TEST(ApiMapping, TakesOverOnlyWhenEnabledWithAWorkflow) {
  EXPECT_FALSE((ApiMapping{"f", "", {}, true}).takesOver());
  EXPECT_FALSE((ApiMapping{"f", "custom_1", {}, false}).takesOver());
  EXPECT_TRUE((ApiMapping{"f", "custom_1", {}, true}).takesOver());
}

TEST(FunctionCatalogue, ListsTheNineFunctionsInScreenOrder) {
  std::vector<std::string> ids;
  for (const auto& f : functionCatalogue()) ids.push_back(f.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"storyboard_text", "character_image", "scene_image",
                                           "storyboard_image", "storyboard_end_frame",
                                           "reverse_prompt", "video_generation",
                                           "image_understanding", "prompt_refinement"}));
  EXPECT_EQ(findFunction("storyboard_image")->inputs.size(), 15u);
  EXPECT_EQ(findFunction("video_generation")->outputs.at(1).name, "cover_url");
  EXPECT_EQ(findFunction("nope"), nullptr);
}

}  // namespace
}  // namespace tavrin
