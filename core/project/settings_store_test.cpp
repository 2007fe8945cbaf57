/*
 * Exercises the settings store: its defaults, how adding, deleting and updating endpoint records
 * fills or clears the eight per-function choices according to each record's provider kind, record
 * validation, clamping of the auto-save interval and layout, and the round trip through the store
 * file with protected keys. SettingsStoreTest copies every published patch into `mirror` through
 * followPatches, so tests can check that patches alone rebuild the snapshot. SettingsFileTest
 * binds a store to a Persistence driven by a ManualScheduler and saves by running pending tasks
 * until the save callback fires. Restored state is only visible after bind.
 */
#include "core/project/settings_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/base/atomic_file.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/manual_scheduler.h"
#include "core/base/secrets.h"
#include "core/persistence/persistence.h"
#include "core/testsupport/store_mirror.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

// The eight choice fields, in the order WhichKindsServeWhichChoice expects from choiceKinds();
// choices() and the per-choice loops walk this list.
const std::vector<std::string> kChoices = {
    "scriptConfigId",   "reversePromptConfigId", "defaultComfyUiImageConfigId", "imageConfigId",
    "storyboardConfigId", "sideViewConfigId",    "backViewConfigId",            "videoConfigId"};

// A "comfyui" record whose key defaults to empty, which the validation table further down accepts
// for this kind.
ApiConfig comfy(const std::string& name, const std::string& key = "") {
  ApiConfig c;
  c.name = name;
  c.provider = "comfyui";
  c.baseUrl = "http://127.0.0.1:8188";
  c.apiKey = key;
  c.timeout = 1800000;
  return c;
}

// True when any recent log line contains the text; the file tests use it to show key text and
// protected values stay out of the log.
bool loggedAnywhere(const std::string& needle) {
  for (const auto& l : log::recent())
    if (l.text.find(needle) != std::string::npos) return true;
  return false;
}

// Every action's patch, applied to the state before it, must give the state after it.
class SettingsStoreTest : public ::testing::Test {
 protected:
  // Hooking the mirror before any test body runs makes it start from the store's initial state, so
  // each later patch is applied to the state just before it.
  void SetUp() override {
    test::followPatches(store, mirror);
  }
  // Takes the eight choices from a fresh snapshot, so comparing two results shows whether any
  // choice moved.
  json choices() const {
    json out = json::object();
    const json s = store.snapshot();
    for (const auto& c : kChoices) out[c] = s[c];
    return out;
  }

  // Members are built in declaration order: the directory first, then the secret box whose key
  // file lives in it, then the store that takes the box, so this order must stay.
  test::TempDir dir;
  SecretBox secrets{dir / "key"};
  SettingsStore store{secrets};
  json mirror;
};

TEST_F(SettingsStoreTest, DefaultsOfAFreshStore) {
  const json s = store.snapshot();
  EXPECT_EQ(s["apiConfigs"], json::array());
  for (const auto& c : kChoices) EXPECT_TRUE(s[c].is_null()) << c;
  EXPECT_EQ(s["autoSaveInterval"], 10);
  EXPECT_TRUE(s["lastAutoSaveTime"].is_null());
  EXPECT_EQ(s["activeTab"], "story");
  EXPECT_TRUE(s["jianyingDraftsPath"].is_null());
  EXPECT_EQ(s["developerMode"], false);
}

// The first "comfyui" record fills the six picture and video choices; the script and
// reverse-prompt choices stay null because that kind cannot serve them.
TEST_F(SettingsStoreTest, TheFirstComfyUiServerBecomesEveryPictureChoiceAndASecondChangesNone) {
  const std::string first = store.addApiConfig(comfy("本地"));
  for (const auto& c : kChoices) {
    const bool text = c == "scriptConfigId" || c == "reversePromptConfigId";
    EXPECT_EQ(choices()[c], text ? json(nullptr) : json(first)) << c;
  }
  const json before = choices();
  const std::string second = store.addApiConfig(comfy("远程"));
  EXPECT_NE(first, second);
  EXPECT_EQ(choices(), before);
  ASSERT_EQ(store.apiConfigs().size(), 2u);
  EXPECT_EQ(store.apiConfigs()[1].name, "远程");
  EXPECT_EQ(store.apiConfigs()[1].id, second);
}

// Every record built here carries the non-empty key "sk-<name>", so kinds that require a key pass
// validation.
ApiConfig endpoint(const std::string& provider, const std::string& name) {
  ApiConfig c;
  c.name = name;
  c.provider = provider;
  c.baseUrl = "http://127.0.0.1:1";
  c.apiKey = "sk-" + name;
  return c;
}

// Each choice goes to the first endpoint that can serve it; choices an earlier endpoint could
// serve stay as they are, even when empty.
TEST_F(SettingsStoreTest, AChoiceGoesToTheFirstEndpointThatCanServeIt) {
  using Step = std::pair<std::string, std::string>;  // provider, name; "" provider: clear script
  // Steps run in order; a step with an empty provider clears the script choice instead of adding a
  // record.
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::map<std::string, std::string> expected;  // choice -> name; absent: null
  };
  const std::string s = "scriptConfigId", r = "reversePromptConfigId",
                    d = "defaultComfyUiImageConfigId", i = "imageConfigId", b = "storyboardConfigId",
                    sv = "sideViewConfigId", bv = "backViewConfigId", v = "videoConfigId";
  // Traced case "ComfyUI then chat": the comfy record takes all six choices it can serve, then the
  // volcano record takes only the two text choices that are still null. In the relay case the
  // yunwu record takes video first, so comfy later gets only the five picture choices.
  const std::vector<Case> cases = {
      {"a chat endpoint takes only the text functions", {{"openai", "gpt"}}, {{s, "gpt"}, {r, "gpt"}}},
      {"ComfyUI then chat",
       {{"comfyui", "comfy"}, {"volcano", "ark"}},
       {{s, "ark"}, {r, "ark"}, {d, "comfy"}, {i, "comfy"}, {b, "comfy"}, {sv, "comfy"}, {bv, "comfy"}, {v, "comfy"}}},
      {"the relay serves text and video until ComfyUI comes, which then takes only what is left",
       {{"yunwu", "relay"}, {"comfyui", "comfy"}},
       {{s, "relay"}, {r, "relay"}, {v, "relay"}, {d, "comfy"}, {i, "comfy"}, {b, "comfy"}, {sv, "comfy"}, {bv, "comfy"}}},
      {"a webhook takes the pictures but not the ComfyUI default nor video",
       {{"n8n", "hook"}, {"comfyui", "comfy"}},
       {{i, "hook"}, {b, "hook"}, {sv, "hook"}, {bv, "hook"}, {d, "comfy"}, {v, "comfy"}}},
      {"an emptied choice stays empty when a second chat endpoint comes",
       {{"openai", "gpt"}, {"", ""}, {"openai", "gpt2"}},
       {{r, "gpt"}}},
      {"a kind nothing is known for takes nothing", {{"other", "x"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's records; the loop walks a copy because deleteApiConfig changes
    // the vector, and deleting also nulls the choices that named each record, so every case starts
    // with all choices null.
    for (const auto& existing : std::vector<ApiConfig>(store.apiConfigs())) store.deleteApiConfig(existing.id);
    std::map<std::string, std::string> names;  // id -> name
    for (const auto& [provider, name] : c.steps) {
      if (provider.empty()) store.setScriptConfigId(std::nullopt);
      else names[store.addApiConfig(endpoint(provider, name))] = name;
    }
    json expected = json::object();
    // A choice the case does not list is expected to be null.
    for (const auto& f : kChoices) expected[f] = c.expected.contains(f) ? json(c.expected.at(f)) : json(nullptr);
    json actual = choices();
    // Replaces each chosen id with the name it was added under so expectations read by name;
    // names.at throws if a choice holds an id no step produced.
    for (auto& [f, id] : actual.items())
      if (id.is_string()) id = names.at(id.get<std::string>());
    EXPECT_EQ(actual, expected);
  }
}

// Settings written before the kinds mattered chose the first endpoint, a ComfyUI server, for
// the storyboard script: the first chat endpoint added takes that choice over.
TEST_F(SettingsStoreTest, AChoiceHeldByAnEndpointThatCannotServeItGoesToTheFirstOneThatCan) {
  const std::string server = store.addApiConfig(comfy("本地"));
  // Puts the script choice on a record whose kind cannot serve it, as older settings did.
  store.setScriptConfigId(server);
  const std::string chat = store.addApiConfig(endpoint("openai", "gpt"));
  // Adding a chat record moves the script choice to it even though the choice was not null.
  EXPECT_EQ(store.scriptConfigId(), chat);
  // The choice the server can serve stays with it.
  EXPECT_EQ(store.defaultComfyUiImageConfigId(), server);
}

TEST_F(SettingsStoreTest, WhichKindsServeWhichChoice) {
  struct Case {
    std::string field;
    std::vector<std::string> kinds;
  };
  const std::vector<Case> cases = {
      {"scriptConfigId", {"openai", "volcano", "yunwu"}},
      {"reversePromptConfigId", {"openai", "volcano", "yunwu"}},
      {"defaultComfyUiImageConfigId", {"comfyui"}},
      {"imageConfigId", {"comfyui", "n8n", "custom"}},
      {"storyboardConfigId", {"comfyui", "n8n", "custom"}},
      {"sideViewConfigId", {"comfyui", "n8n", "custom"}},
      {"backViewConfigId", {"comfyui", "n8n", "custom"}},
      {"videoConfigId", {"comfyui", "yunwu"}},
  };
  // The table must list fields in the same order as the cases; for each field the inner loop also
  // checks canServe against the listed kinds, including the empty kind, which no field accepts.
  const auto table = SettingsStore::choiceKinds();
  ASSERT_EQ(table.size(), cases.size());
  for (size_t n = 0; n < cases.size(); ++n) {
    EXPECT_EQ(table[n].field, cases[n].field);
    EXPECT_EQ(table[n].kinds, cases[n].kinds) << cases[n].field;
    for (const std::string kind : {"comfyui", "openai", "volcano", "yunwu", "n8n", "custom", ""}) {
      const bool listed = std::ranges::find(cases[n].kinds, kind) != cases[n].kinds.end();
      EXPECT_EQ(SettingsStore::canServe(cases[n].field, kind), listed) << cases[n].field << " " << kind;
    }
  }
  // A field that is not a choice is served by no kind.
  EXPECT_FALSE(SettingsStore::canServe("activeTab", "comfyui"));
}

TEST_F(SettingsStoreTest, ARecordWithoutNameOrRequiredKeyIsRefusedAndChangesNothing) {
  // An unchanged revision after both refusals shows a failed add publishes nothing.
  const uint64_t rev = store.rev();
  ApiConfig unnamed = endpoint("openai", "gpt");
  // A name of only spaces counts as empty.
  unnamed.name = "  ";
  try {
    store.addApiConfig(unnamed);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "配置名称不能为空");
  }
  ApiConfig keyless = endpoint("volcano", "ark");
  // A volcano record must carry a key, unlike the "comfyui" records built by comfy().
  keyless.apiKey = "";
  EXPECT_THROW(store.addApiConfig(keyless), Error);
  EXPECT_EQ(store.rev(), rev);
  EXPECT_TRUE(store.apiConfigs().empty());

  const std::string id = store.addApiConfig(endpoint("openai", "gpt"));
  try {
    // A failed update leaves the stored key as it was.
    store.updateApiConfig(id, {{"apiKey", ""}});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "API Key 不能为空");
  }
  EXPECT_EQ(store.findApiConfig(id)->apiKey, "sk-gpt");
}

TEST_F(SettingsStoreTest, DeletingAConfigNullsOnlyTheChoicesThatNamedIt) {
  store.addApiConfig(comfy("A"));
  const std::string b = store.addApiConfig(comfy("B"));
  // "A" was the first server, so it holds the picture choices; "B" holds only video, set by hand.
  store.setVideoConfigId(b);
  const json before = choices();
  store.deleteApiConfig(b);
  EXPECT_EQ(store.videoConfigId(), std::nullopt);
  for (const auto& c : kChoices) {
    if (c == "videoConfigId") continue;
    EXPECT_EQ(choices()[c], before[c]) << c;
  }
  EXPECT_EQ(store.findApiConfig(b), nullptr);
  ASSERT_EQ(store.apiConfigs().size(), 1u);

  const uint64_t rev = store.rev();
  // Deleting an id that no record has publishes nothing and keeps the revision.
  store.deleteApiConfig("nobody");
  EXPECT_EQ(store.rev(), rev);
}

TEST_F(SettingsStoreTest, EachChoiceSetterSetsItsOwnChoices) {
  struct Case {
    // Pointer to one of the setters, called through `store.*set` below.
    void (SettingsStore::*set)(const std::optional<std::string>&);
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {&SettingsStore::setScriptConfigId, {"scriptConfigId"}},
      {&SettingsStore::setReversePromptConfigId, {"reversePromptConfigId"}},
      {&SettingsStore::setImageConfigId, {"imageConfigId"}},
      {&SettingsStore::setStoryboardConfigId, {"storyboardConfigId"}},
      {&SettingsStore::setSideViewConfigId, {"sideViewConfigId"}},
      {&SettingsStore::setBackViewConfigId, {"backViewConfigId"}},
      {&SettingsStore::setVideoConfigId, {"videoConfigId"}},
      {&SettingsStore::setDefaultComfyUiImageConfigId,
       {"defaultComfyUiImageConfigId", "imageConfigId", "storyboardConfigId", "sideViewConfigId",
        "backViewConfigId"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields.front());
    // Start from all null, set one id, and compare every choice.
    for (const auto& other : cases) (store.*other.set)(std::nullopt);
    (store.*c.set)("x");
    json expected = json::object();
    for (const auto& f : kChoices) expected[f] = nullptr;
    for (const auto& f : c.fields) expected[f] = "x";
    EXPECT_EQ(choices(), expected);
  }
}

TEST_F(SettingsStoreTest, GeneralSettersSetTheirField) {
  store.setAutoSaveInterval(45);
  store.setLastAutoSaveTime("2025/3/1 08:05:09");
  store.setActiveTab("storyboard");
  store.setJianyingDraftsPath("/home/u/drafts");
  store.setDeveloperMode(true);
  const json s = store.snapshot();
  EXPECT_EQ(s["autoSaveInterval"], 45);
  EXPECT_EQ(s["lastAutoSaveTime"], "2025/3/1 08:05:09");
  EXPECT_EQ(s["activeTab"], "storyboard");
  EXPECT_EQ(s["jianyingDraftsPath"], "/home/u/drafts");
  EXPECT_EQ(s["developerMode"], true);
  // nullopt clears the optional general fields back to null.
  store.setJianyingDraftsPath(std::nullopt);
  store.setLastAutoSaveTime(std::nullopt);
  EXPECT_TRUE(store.snapshot()["jianyingDraftsPath"].is_null());
}

TEST_F(SettingsStoreTest, TheAutoSaveIntervalIsStoredWithinItsRange) {
  // Pairs of requested and stored seconds: values clamp into 5..300, except 0, which stores the
  // default 10; -1 clamps to 5 and INT64_MAX to 300.
  const std::vector<std::pair<int64_t, int64_t>> chosen = {
      {45, 45}, {5, 5}, {300, 300}, {0, 10}, {4, 5}, {1060, 300}, {-1, 5}, {INT64_MAX, 300}};
  for (const auto& [seconds, stored] : chosen) {
    SCOPED_TRACE(seconds);
    store.setAutoSaveInterval(seconds);
    EXPECT_EQ(store.autoSaveInterval(), stored);
    EXPECT_EQ(mirror["autoSaveInterval"], stored);  // the patch carries what was stored
  }
}

// Traced: "12.7" stores 12 and "6o" stores 6 from their leading digits; spaces around and a
// leading "+" are accepted; "-3" parses and clamps to 5; empty, non-numeric, "-" and spaces alone
// give 10; a number beyond int64 gives 300.
TEST(AutoSaveIntervalTest, TypedTextStoresItsLeadingWholeNumberOrTheDefault) {
  const std::vector<std::pair<std::string, int64_t>> typed = {
      {"60", 60},   {"300", 300}, {"1060", 300}, {"4", 5},    {"12.7", 12}, {" 45 ", 45},
      {"6o", 6},    {"+30", 30},  {"-3", 5},     {"0", 10},   {"", 10},     {"abc", 10},
      {"-", 10},    {"  ", 10},   {"99999999999999999999999", 300}};
  for (const auto& [text, stored] : typed)
    EXPECT_EQ(SettingsStore::autoSaveIntervalFromText(text), stored) << '"' << text << '"';
}

TEST_F(SettingsStoreTest, UpdatesMergeFieldsKeepTheIdAndRefuseWrongTypes) {
  const std::string id = store.addApiConfig(comfy("A"));
  // The "id" member is ignored, the unknown "note" member is kept and comes back when the record
  // is serialized.
  store.updateApiConfig(id, {{"name", "B"}, {"timeout", 2700000}, {"id", "hijack"}, {"note", "kept"}});
  const ApiConfig* c = store.findApiConfig(id);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->name, "B");
  EXPECT_EQ(c->timeout, 2700000);
  EXPECT_EQ(c->baseUrl, "http://127.0.0.1:8188");
  EXPECT_EQ(json(*c)["note"], "kept");
  // A member of the wrong type throws and leaves the record unchanged.
  EXPECT_THROW(store.updateApiConfig(id, {{"name", 5}}), std::exception);
  EXPECT_EQ(store.findApiConfig(id)->name, "B");
}

TEST(ApiConfigTest, WhatMayBeSavedAndHowTheKeyIsSent) {
  struct Case {
    std::string provider, name, key;
    std::optional<std::string> problem;
    std::string authorization;
  };
  // Key-bearing kinds send "Bearer " plus the key, the webhook and custom kinds send the key as
  // is, and an empty key sends nothing. The key is not trimmed for the header: " " gives "Bearer
  // " yet still counts as empty for validation.
  const std::vector<Case> cases = {
      {"comfyui", "本地", "", std::nullopt, ""},
      {"comfyui", "", "", "配置名称不能为空", ""},
      {"openai", "gpt", "", "API Key 不能为空", ""},
      {"volcano", "ark", " ", "API Key 不能为空", "Bearer  "},
      {"yunwu", "relay", "sk-1", std::nullopt, "Bearer sk-1"},
      {"openai", " ", "sk-1", "配置名称不能为空", "Bearer sk-1"},
      {"n8n", "hook", "", std::nullopt, ""},
      {"n8n", "hook", "Basic abc", std::nullopt, "Basic abc"},
      {"custom", "hook", "token", std::nullopt, "token"},
      {"comfyui", "proxy", "sk-2", std::nullopt, "Bearer sk-2"},
  };
  for (const auto& c : cases) {
    ApiConfig config;
    config.provider = c.provider;
    config.name = c.name;
    config.apiKey = c.key;
    EXPECT_EQ(apiConfigProblem(config), c.problem) << c.provider << " " << c.name;
    EXPECT_EQ(authorizationValue(config), c.authorization) << c.provider;
  }
}

// Each default size lies within the range published for it under layoutLimits.
TEST_F(SettingsStoreTest, TheLayoutStartsWithRoomForTheScreensAndNamesItsRanges) {
  const json s = store.snapshot();
  EXPECT_EQ(s["layout"], json({{"leftRailWidth", 320},
                               {"leftRailCollapsed", false},
                               {"detailWidth", 320},
                               {"detailCollapsed", false},
                               {"timelineHeight", 180},
                               {"timelineCollapsed", false}}));
  for (const auto& size : layoutSizes()) {
    SCOPED_TRACE(size.name);
    EXPECT_EQ(s["layoutLimits"][size.name], json({{"min", size.min}, {"max", size.max}}));
    EXPECT_GE(s["layout"][size.name], size.min);
    EXPECT_LE(s["layout"][size.name], size.max);
  }
  // The ranges are the program's, not the user's: they never reach the store file.
  EXPECT_FALSE(store.persistedState({}).contains("layoutLimits"));
  EXPECT_TRUE(store.persistedState({}).contains("layout"));
}

// Cases run in order on one store, so later cases depend on earlier ones. Traced: 300.6 rounds to
// 301; 10 clamps up to 240; 5000 clamps to 640 and -3 to 120. Only members whose stored value
// changes become ops: in "same values again" both members already hold those values, and 9000
// clamps to the 640 already stored, so nothing is published and the revision stays.
TEST_F(SettingsStoreTest, SetLayoutClampsSizesAndPatchesOnlyWhatChanged) {
  struct Case {
    const char* what;
    json changes;
    json expected;  // members of the layout afterwards
    size_t ops;
  };
  const std::vector<Case> cases = {
      {"a drag", {{"timelineHeight", 240}}, {{"timelineHeight", 240}}, 1},
      {"fractions round", {{"detailWidth", 300.6}}, {{"detailWidth", 301}}, 1},
      {"too small", {{"leftRailWidth", 10}}, {{"leftRailWidth", 240}}, 1},
      {"too large",
       {{"detailWidth", 5000}, {"timelineHeight", -3}},
       {{"detailWidth", 640}, {"timelineHeight", 120}},
       2},
      {"collapse two",
       {{"leftRailCollapsed", true}, {"timelineCollapsed", true}},
       {{"leftRailCollapsed", true}, {"timelineCollapsed", true}},
       2},
      {"same values again",
       {{"leftRailCollapsed", true}, {"detailWidth", 640}},
       {{"leftRailCollapsed", true}},
       0},
      {"past the end of an already clamped size",
       {{"detailWidth", 9000}},
       {{"detailWidth", 640}},
       0},
  };
  size_t lastOps = 0;
  // Records the op count of the last patch; it is reset before each case so a case that publishes
  // nothing leaves 0.
  store.listen([&](const StorePatch& p) { lastOps = p.ops.size(); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lastOps = 0;
    const uint64_t rev = store.rev();
    store.setLayout(c.changes);
    for (const auto& [key, value] : c.expected.items())
      EXPECT_EQ(store.snapshot()["layout"][key], value) << key;
    EXPECT_EQ(lastOps, c.ops);
    EXPECT_EQ(store.rev(), rev + (c.ops ? 1 : 0));  // nothing changed, nothing to save
  }
  // After every case the patches alone still rebuild the full snapshot.
  EXPECT_EQ(mirror, store.snapshot());
}

// All or nothing: a wrong type, a null, an unknown member or a non-object argument throws
// std::invalid_argument before any member is applied.
TEST_F(SettingsStoreTest, SetLayoutRefusesBadMembersAndChangesNothing) {
  store.setLayout({{"detailWidth", 400}});
  const json before = store.snapshot();
  const uint64_t rev = store.rev();
  const std::vector<json> bad = {
      {{"detailWidth", "wide"}},
      {{"detailWidth", nullptr}},
      {{"timelineCollapsed", 1}},
      {{"panelColour", "red"}},
      // A good member beside a bad one is not applied either.
      {{"timelineHeight", 200}, {"leftRailCollapsed", "yes"}},
      json::array(),
  };
  for (const auto& changes : bad) {
    SCOPED_TRACE(changes.dump());
    EXPECT_THROW(store.setLayout(changes), std::invalid_argument);
  }
  EXPECT_EQ(store.snapshot(), before);
  EXPECT_EQ(store.rev(), rev);
}

TEST(ApiConfigTest, KeepsUnknownKeysAndFieldNames) {
  const json stored = {{"id", "1"},  {"name", "n"},     {"provider", "yunwu"}, {"baseUrl", "https://x"},
                       {"apiKey", "k"}, {"uploadToken", ""}, {"model", "veo"},   {"timeout", 60000},
                       {"future", {{"a", 1}}}};
  // The round trip is exact, including the unknown "future" member and an empty uploadToken.
  EXPECT_EQ(json(stored.get<ApiConfig>()), stored);
  json noTimeout = stored;
  noTimeout.erase("timeout");
  // An absent timeout stays absent instead of taking a default, and is not written back.
  EXPECT_FALSE(noTimeout.get<ApiConfig>().timeout.has_value());
  EXPECT_EQ(json(noTimeout.get<ApiConfig>()), noTimeout);
}

// The store bound to its store file, as the program runs it.
class SettingsFileTest : public ::testing::Test {
 protected:
  // Clears the recent log so loggedAnywhere sees only this test's lines.
  void SetUp() override { log::clearRecent(); }
  void flush(Persistence& p) {
    bool done = false;
    // The save runs as tasks on the manual loop, so the wait keeps running pending tasks until the
    // callback marks it done; the callback's arguments are not checked.
    p.saveAllImmediately([&](bool, const std::string&) { done = true; });
    // ASSERT_TRUE inside a helper ends only the helper, not the calling test.
    ASSERT_TRUE(test::waitUntil([&] {
      loop.runPending();
      return done;
    }));
  }
  std::string fileText() { return readFile(dir / "settings.json"); }
  // The file is an object whose "settings-storage" member is a JSON string holding {"state",
  // "version"}, so it is parsed twice.
  json storedConfigs() {
    const json file = json::parse(fileText());
    return json::parse(file["settings-storage"].get<std::string>())["state"]["apiConfigs"];
  }
  // Writes a file whose state holds only apiConfigs, at version 0, in the same two-level form.
  void writeStoredConfigs(const json& configs) {
    const json envelope = {{"state", {{"apiConfigs", configs}}}, {"version", 0}};
    writeFileAtomic(dir / "settings.json", json{{"settings-storage", envelope.dump()}}.dump());
  }

  test::TempDir dir;
  ManualScheduler loop;
  SecretBox secrets{dir / "secret.key"};
};

TEST_F(SettingsFileTest, ApiKeysAreProtectedInTheFileAndRestoredInClear) {
  {
    Persistence p(loop, dir.path());
    SettingsStore store(secrets);
    p.bind(store, {SettingsStore::kPersistName, Backing::storeFile, SettingsStore::kStoreFile, {}});
    store.addApiConfig(comfy("带密钥", "sk-secret"));
    store.addApiConfig(comfy("无密钥"));
    flush(p);
    EXPECT_EQ(store.snapshot()["apiConfigs"][0]["apiKey"], "sk-secret");  // the UI's mirror
  }
  const std::string text = fileText();
  EXPECT_EQ(text.find("sk-secret"), std::string::npos);
  const json configs = storedConfigs();
  // A non-empty key is written with the "enc:v1:" prefix; an empty key is written as empty.
  EXPECT_TRUE(configs[0]["apiKey"].get<std::string>().starts_with("enc:v1:"));
  EXPECT_EQ(configs[1]["apiKey"], "");

  // A new box over the same key file reveals the key; the restored store also keeps the saved
  // default server choice.
  SecretBox again(dir / "secret.key");
  Persistence p(loop, dir.path());
  SettingsStore restored(again);
  p.bind(restored, {SettingsStore::kPersistName, Backing::storeFile, SettingsStore::kStoreFile, {}});
  ASSERT_EQ(restored.apiConfigs().size(), 2u);
  EXPECT_EQ(restored.apiConfigs()[0].apiKey, "sk-secret");
  EXPECT_EQ(restored.defaultComfyUiImageConfigId(), restored.apiConfigs()[0].id);
  EXPECT_FALSE(loggedAnywhere("sk-secret"));
}

TEST_F(SettingsFileTest, AnIntervalOutsideTheRangeInAnOlderFileIsBroughtIntoIt) {
  // Saved values and what comes back: 1060 to 300, 0 to the default 10, 2.4 to 5, 1e300 to 300.
  for (const auto& [saved, restored] : std::vector<std::pair<json, int64_t>>{{1060, 300}, {0, 10}, {2.4, 5}, {1e300, 300}}) {
    SCOPED_TRACE(saved.dump());
    const json envelope = {{"state", {{"autoSaveInterval", saved}}}, {"version", 0}};
    writeFileAtomic(dir / "settings.json", json{{"settings-storage", envelope.dump()}}.dump());
    Persistence p(loop, dir.path());
    SettingsStore store(secrets);
    p.bind(store, {SettingsStore::kPersistName, Backing::storeFile, SettingsStore::kStoreFile, {}});
    EXPECT_EQ(store.autoSaveInterval(), restored);
  }
}

TEST_F(SettingsFileTest, AClearTextKeyIsReadAndProtectedOnTheNextSave) {
  writeStoredConfigs(json::array({{{"id", "c1"}, {"name", "旧"}, {"provider", "openai"},
                                   {"baseUrl", "https://x"}, {"apiKey", "sk-old-clear"}}}));
  Persistence p(loop, dir.path());
  SettingsStore store(secrets);
  p.bind(store, {SettingsStore::kPersistName, Backing::storeFile, SettingsStore::kStoreFile, {}});
  EXPECT_EQ(store.findApiConfig("c1")->apiKey, "sk-old-clear");

  // Any save rewrites the whole settings state, so a change to an unrelated field is enough to
  // protect the clear-text key.
  store.setActiveTab("preview");
  flush(p);
  EXPECT_EQ(fileText().find("sk-old-clear"), std::string::npos);
  EXPECT_TRUE(storedConfigs()[0]["apiKey"].get<std::string>().starts_with("enc:v1:"));
  EXPECT_FALSE(loggedAnywhere("sk-old-clear"));
}

TEST_F(SettingsFileTest, AKeyThatCannotBeOpenedIsEmptyAndKeptOnDiskUntilReplaced) {
  SecretBox otherUser(dir / "other.key");
  // A value protected with another key file, which this store's box cannot reveal.
  const std::string foreign = otherUser.protect("sk-foreign");
  writeStoredConfigs(json::array({{{"id", "c1"}, {"name", "别人的"}, {"provider", "openai"},
                                   {"baseUrl", "https://x"}, {"apiKey", foreign}}}));
  Persistence p(loop, dir.path());
  SettingsStore store(secrets);
  p.bind(store, {SettingsStore::kPersistName, Backing::storeFile, SettingsStore::kStoreFile, {}});
  // The unreadable key shows as empty, and the log notes it without the protected text.
  EXPECT_EQ(store.findApiConfig("c1")->apiKey, "");
  EXPECT_TRUE(loggedAnywhere("cannot be read"));
  EXPECT_FALSE(loggedAnywhere(foreign));

  store.setDeveloperMode(true);
  flush(p);
  // A save that does not touch the key writes the original protected text back unchanged.
  EXPECT_EQ(storedConfigs()[0]["apiKey"], foreign);

  store.updateApiConfig("c1", {{"apiKey", "sk-new"}});
  flush(p);
  // Once a new key is set it is protected with this store's box.
  EXPECT_EQ(secrets.reveal(storedConfigs()[0]["apiKey"]), "sk-new");
}

TEST_F(SettingsFileTest, TheLayoutSurvivesARestartAndADamagedOneCostsNothingElse) {
  {
    Persistence p(loop, dir.path());
    SettingsStore store(secrets);
    p.bind(store, {SettingsStore::kPersistName, Backing::storeFile, SettingsStore::kStoreFile, {}});
    store.addApiConfig(comfy("本地"));
    store.setLayout({{"timelineHeight", 260}, {"detailCollapsed", true}});
    flush(p);
  }
  // The ranges stay out of the saved file.
  EXPECT_EQ(fileText().find("layoutLimits"), std::string::npos);
  {
    Persistence p(loop, dir.path());
    SettingsStore restored(secrets);
    p.bind(restored,
           {SettingsStore::kPersistName, Backing::storeFile, SettingsStore::kStoreFile, {}});
    EXPECT_EQ(restored.layout().timelineHeight, 260);
    EXPECT_TRUE(restored.layout().detailCollapsed);
    // Members not set by the first run come back with their defaults.
    EXPECT_EQ(restored.layout().leftRailWidth, 320);
  }

  // A file from before the layout existed, and files whose layout was damaged by hand: the
  // endpoints are kept, a bad member falls back to its default, a size out of range is clamped.
  struct Case {
    const char* what;
    std::optional<json> layout;
    WorkspaceLayout expected;
  };
  // Expected for "out of range": 1e9 clamps to 640, 3 clamps to 120, the collapse flag is kept and
  // the unknown "future" member is dropped from the layout.
  WorkspaceLayout clamped;
  clamped.detailWidth = 640;
  clamped.timelineHeight = 120;
  clamped.leftRailCollapsed = true;
  const std::vector<Case> cases = {
      {"no layout member", std::nullopt, WorkspaceLayout{}},
      {"not an object", json("wide"), WorkspaceLayout{}},
      {"bad members",
       json{{"detailWidth", "x"}, {"timelineCollapsed", 0}, {"leftRailWidth", nullptr}},
       WorkspaceLayout{}},
      {"out of range",
       json{
           {"detailWidth", 1e9}, {"timelineHeight", 3}, {"leftRailCollapsed", true}, {"future", 1}},
       clamped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json state = {{"apiConfigs", json::array({{{"id", "c1"},
                                               {"name", "旧"},
                                               {"provider", "openai"},
                                               {"baseUrl", "https://x"},
                                               {"apiKey", ""}}})}};
    // Without a layout member the file stands for one written before the layout existed.
    if (c.layout) state["layout"] = *c.layout;
    writeFileAtomic(
        dir / "settings.json",
        json{{"settings-storage", json{{"state", state}, {"version", 0}}.dump()}}.dump());
    Persistence p(loop, dir.path());
    SettingsStore restored(secrets);
    p.bind(restored,
           {SettingsStore::kPersistName, Backing::storeFile, SettingsStore::kStoreFile, {}});
    // The endpoint record survives however the layout member is damaged.
    EXPECT_NE(restored.findApiConfig("c1"), nullptr);
    EXPECT_EQ(restored.layout(), c.expected);
  }
}

}  // namespace
}  // namespace tavrin
