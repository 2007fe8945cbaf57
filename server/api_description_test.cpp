// The bridge's description as built into the program: well formed, within what the check
// understands, one file per area, and params named as the bridge names them.
#include "server/api_description.h"

#include <gtest/gtest.h>

#include <set>

#include "core/base/error.h"

namespace tavrin {
namespace {

using json = nlohmann::json;

// The methods object of the built-in description, shared by the tests below.
const json& methods() { return ApiDescription::builtIn().document()["methods"]; }

TEST(ApiDescription, EveryFileIsReadAndEveryMethodSitsInTheFileOfItsArea) {
  const ApiDescription& d = ApiDescription::builtIn();
  // More than 100 methods shows that the area files were actually read, not just records.json.
  ASSERT_GT(methods().size(), 100u);
  for (const auto& [name, entry] : methods().items()) {
    // The area is the text before the first dot: "story.createStory" gives "story" and so
    // "story.json". A name with no dot uses the whole name.
    const std::string area = name.substr(0, name.find('.'));
    EXPECT_EQ(d.fileOf(name), area + ".json") << name;
  }
  std::set<std::string> files;
  for (const auto& f : builtInDescriptionFiles()) files.insert(f.name);
  EXPECT_TRUE(files.count("records.json"));
}

TEST(ApiDescription, UsesOnlyWhatTheCheckUnderstands) {
  const ApiDescription& d = ApiDescription::builtIn();
  const json& doc = d.document();
  std::vector<std::string> unknown;
  // Gathers every keyword the check does not understand, tagged with where it was found.
  auto add = [&](const json& schema, const std::string& where) {
    for (auto& u : d.check().unknownKeywords(schema, where)) unknown.push_back(u);
  };
  for (const auto& [name, schema] : doc["$defs"].items()) add(schema, name);
  for (const auto& [name, schema] : doc["stores"].items()) add(schema, name);
  for (const auto& [name, entry] : methods().items()) {
    // `at` throws if params or result is missing, which shows up as a test error rather than a
    // failure.
    add(entry.at("params"), name + " params");
    add(entry.at("result"), name + " result");
  }
  // Comparing with an empty list prints every unknown keyword at once on failure.
  EXPECT_EQ(unknown, std::vector<std::string>{});
}

TEST(ApiDescription, EveryMethodHasASummaryClosedParamsAndAResult) {
  for (const auto& [name, entry] : methods().items()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(entry.contains("summary") && entry["summary"].is_string() && !entry["summary"].get<std::string>().empty());
    ASSERT_TRUE(entry.contains("params"));
    ASSERT_TRUE(entry.contains("result"));
    const json& params = entry["params"];
    // A params schema without "type" reads as "" and fails.
    EXPECT_EQ(params.value("type", ""), "object");
    // A caller's misspelt member is refused, not ignored.
    EXPECT_EQ(params.value("additionalProperties", true), false);
    const json members = params.value("properties", json::object());
    for (const auto& [member, schema] : members.items()) {
      // Ids are named for their record: storyId, chapterId, resourceIds.
      EXPECT_NE(member, "id");
      EXPECT_NE(member, "ids");
    }
    // Only summary, params and result may appear in an entry.
    for (const auto& entryKey : entry.items())
      EXPECT_TRUE(entryKey.key() == "summary" || entryKey.key() == "params" || entryKey.key() == "result")
          << entryKey.key();
  }
}

TEST(ApiDescription, RecordsAreNamedForTheInterfaceAndStoresNameTheirState) {
  const json& doc = ApiDescription::builtIn().document();
  // Each record's title must equal its key under `$defs`.
  for (const auto& [name, schema] : doc["$defs"].items()) EXPECT_EQ(schema.value("title", ""), name);
  for (const char* kind : {"Story", "Chapter", "Shot", "Character", "Scene", "AssetFolder", "Resource", "Task",
                           "Track", "Clip", "ApiWorkflowItem", "MappedWorkflow", "ApiConfig", "Settings"})
    EXPECT_TRUE(doc["$defs"].contains(kind)) << kind;
  // Records keep what the program does not know; a store's state is exactly what it lists.
  for (const char* record : {"Story", "Chapter", "Shot", "Character", "Scene", "AssetFolder", "Resource", "Task", "Track",
                             "Clip", "ApiWorkflowItem", "MappedWorkflow", "ApiConfig"})
    EXPECT_EQ(doc["$defs"][record]["additionalProperties"], true) << record;
  for (const auto& [store, schema] : doc["stores"].items()) {
    const std::string ref = schema.value("$ref", "");
    // Each store must point into `$defs` by a local reference. "#/$defs/" is 8 characters long, so
    // the text after it is the record name.
    ASSERT_EQ(ref.rfind("#/$defs/", 0), 0u) << store;
    const json& state = doc["$defs"][ref.substr(8)];
    EXPECT_EQ(state["additionalProperties"], false) << store;
  }
}

TEST(ApiDescription, ABrokenOrDoubledFileIsNamed) {
  const std::string records = R"({"$defs": {}})";
  const std::string story = R"({"methods": {"story.createStory": {"summary": "s", "params": {}, "result": {}}}})";
  try {
    // The object is built and thrown away; only whether the constructor throws matters.
    ApiDescription({{"records.json", records}, {"story.json", "{not json"}});
    ADD_FAILURE() << "a file that is not JSON was taken";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("story.json"), std::string::npos) << e.what();
  }
  try {
    // The same method appears in both story.json and other.json, so the second file must be
    // refused.
    ApiDescription({{"records.json", records}, {"story.json", story}, {"other.json", story}});
    ADD_FAILURE() << "a method described twice was taken";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("story.createStory"), std::string::npos) << e.what();
  }
  const ApiDescription d({{"records.json", R"({"$defs": {"R": {"type": "string"}}})"},
                          {"story.json", R"({"methods": {"story.x": {"summary": "s", "params": {"$ref": "records.json#/$defs/R"},
                                              "result": {}}}})"}});
  // The reference into records.json was rewritten to point inside the document.
  EXPECT_EQ((*d.method("story.x"))["params"]["$ref"], "#/$defs/R");
  // The number 5 does not fit the string schema, and the message begins with "params".
  EXPECT_EQ(d.paramsProblem("story.x", 5), "params must be a string");
  // An undescribed method yields no problem at all.
  EXPECT_EQ(d.paramsProblem("story.unknown", 5), std::nullopt);
  EXPECT_EQ(d.stateProblem("no-storage", json::object()), "the store no-storage is not described");
}

}  // namespace
}  // namespace tavrin
