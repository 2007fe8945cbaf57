/*
 * Walks storyboardScriptStatus through one sequence of store changes on a temporary database. The
 * steps are: nothing configured, an endpoint chosen, the choice replaced by an unknown id, a
 * workflow mapped but disabled, then enabled, then renamed along with its folder, and finally its
 * folder deleted. The status is read again after each step, since the function reads the stores
 * anew on every call.
 */
#include "core/pipeline/storyboard_script_status.h"

#include <gtest/gtest.h>

#include "core/api_workflow/api_mapping_store.h"
#include "core/api_workflow/api_workflow_store.h"
#include "core/base/clock.h"
#include "core/base/secrets.h"
#include "core/persistence/local_database.h"
#include "core/project/settings_store.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

TEST(StoryboardScriptStatus, FollowsTheEndpointTheMappingAndTheWorkflowsNameAndPlace) {
  test::TempDir tmp;
  LocalDatabase db{tmp / "tavrin.db"};
  // The mapping store and the workflow store are both built on this one table.
  KeyValueTable table{db, "api_workflows"};
  SecretBox secrets{tmp / "secret.key"};
  ManualClock clock;
  SettingsStore settings{secrets};
  ApiMappingStore mappings{table};
  ApiWorkflowStore workflows{table, secrets, clock};
  const auto status = [&] { return toJson(storyboardScriptStatus(settings, mappings, workflows)); };
  using TakenOver = StoryboardScriptStatus::TakenOver;

  // Fresh stores give the all-empty shape: not configured and nothing taken over.
  EXPECT_EQ(status(), json::parse(R"({"configured": false, "takenOver": null})"));

  ApiConfig endpoint;
  endpoint.name = "对话";
  endpoint.provider = "openai";
  endpoint.apiKey = "sk";
  const std::string configId = settings.addApiConfig(endpoint);
  settings.setScriptConfigId(configId);
  EXPECT_TRUE(storyboardScriptStatus(settings, mappings, workflows).configured);
  // A choice naming an endpoint that is gone counts as none.
  settings.setScriptConfigId("deleted");
  EXPECT_FALSE(storyboardScriptStatus(settings, mappings, workflows).configured);

  const std::string folder = workflows.createFolder("工作流", std::nullopt);
  ApiWorkflowItem w;
  w.id = "custom_1a2b3c4d";
  w.name = "分镜";
  w.parentId = folder;
  w.nodes = w.edges = json::array();
  ASSERT_TRUE(workflows.saveWorkflow(w));
  // Chosen but not enabled: nothing takes over.
  mappings.saveMapping("storyboard_text", {{"apiId", w.id}, {"enabled", false}});
  EXPECT_EQ(storyboardScriptStatus(settings, mappings, workflows).takenOver, std::nullopt);
  // Only `enabled` is sent here, yet the expected apiId is still the workflow's, so the apiId
  // saved by the previous call is expected to remain.
  mappings.saveMapping("storyboard_text", {{"enabled", true}});
  // The expected path joins the folder name and the workflow name with " / ".
  EXPECT_EQ(storyboardScriptStatus(settings, mappings, workflows).takenOver, (TakenOver{w.id, "工作流 / 分镜"}));
  // Renaming the workflow or its folder changes what the badge shows.
  workflows.renameItem(w.id, "分镜 v2");
  workflows.renameItem(folder, "脚本");
  EXPECT_EQ(storyboardScriptStatus(settings, mappings, workflows).takenOver, (TakenOver{w.id, "脚本 / 分镜 v2"}));
  // Deleting the folder takes the workflow with it: the mapping still takes over, but with a null
  // path, and `configured` stays false from the unknown id set above.
  workflows.deleteItem(folder);
  EXPECT_EQ(status(), json::parse(R"({"configured": false, "takenOver": {"apiId": "custom_1a2b3c4d", "path": null}})"));
}

}  // namespace
}  // namespace tavrin
