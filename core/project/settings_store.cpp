/*
 * Implements the settings store around one table, choiceNames, which ties each endpoint choice's
 * JSON name to its Choices member and to the provider kinds that may serve it. snapshot,
 * applyRestored, addApiConfig, deleteApiConfig and setChoices all walk that table. Each action
 * changes members and then publishes patch operations for exactly those paths. API keys are
 * revealed on restore and protected again in persistedState. Keys that fail to reveal are kept in
 * unreadableKeys_ so the same text is written back.
 */
#include "core/project/settings_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/base/error.h"
#include "core/base/json_fields.h"
#include "core/base/log.h"
#include "core/base/secrets.h"
#include "core/base/uuid.h"

namespace tavrin {

namespace {


// A member that is text or null; anything else does not fit.
std::optional<std::string> readOptionalText(const json& state, const char* key) {
  // at() throws when the member is absent, so a missing choice fails the restore just as a wrong
  // type does.
  const json& v = state.at(key);
  if (v.is_null()) return std::nullopt;
  // Raised as a json type_error, the same kind nlohmann's get<> throws for a wrong type.
  if (!v.is_string()) throw json::type_error::create(302, fmt::format("{} is not text", key), &v);
  return v.get<std::string>();
}

}  // namespace

int64_t SettingsStore::autoSaveIntervalFor(int64_t seconds) {
  // 0 means no choice; other values are clamped: 3 gives 5, 600 gives 300, -7 gives 5.
  if (seconds == 0) return kDefaultAutoSaveInterval;
  return std::clamp(seconds, kMinAutoSaveInterval, kMaxAutoSaveInterval);
}

int64_t SettingsStore::autoSaveIntervalFromText(std::string_view text) {
  // Reads leading whitespace, an optional sign, then digits up to the first non-digit: "  45s"
  // gives 45, "-20" gives -20 and then 5, "+" gives the default 10.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const size_t digits = i;
  int64_t n = 0;
  // Saturates: any number past the range stores the maximum (or the minimum) all the same.
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    n = std::min<int64_t>(n * 10 + (text[i] - '0'), 1'000'000'000);
  // No digits read ("", "abc", "-") gives the default; an explicit "0" reaches autoSaveIntervalFor
  // and gives the default too.
  if (i == digits) return kDefaultAutoSaveInterval;
  return autoSaveIntervalFor(negative ? -n : n);
}

// Built once on first call; the kinds pointers into the local lists stay valid because those lists
// are statics as well.
const std::vector<SettingsStore::ChoiceName>& SettingsStore::choiceNames() {
  // Pictures go to ComfyUI or to a webhook (frames, asset images and views all post to one when
  // the endpoint is not ComfyUI); the default image endpoint is ComfyUI by name and by use.
  static const std::vector<std::string> comfyUi = {"comfyui"};
  static const std::vector<std::string> pictures = {"comfyui", "n8n", "custom"};
  static const std::vector<std::string> videos = {"comfyui", "yunwu"};
  static const std::vector<ChoiceName> names = {
      {"scriptConfigId", &Choices::script, &chatProviders()},
      {"reversePromptConfigId", &Choices::reversePrompt, &chatProviders()},
      {"defaultComfyUiImageConfigId", &Choices::defaultComfyUiImage, &comfyUi},
      {"imageConfigId", &Choices::image, &pictures},
      {"storyboardConfigId", &Choices::storyboard, &pictures},
      {"sideViewConfigId", &Choices::sideView, &pictures},
      {"backViewConfigId", &Choices::backView, &pictures},
      {"videoConfigId", &Choices::video, &videos},
  };
  return names;
}

std::vector<SettingsStore::ChoiceKinds> SettingsStore::choiceKinds() {
  std::vector<ChoiceKinds> out;
  // Copies each kinds list, so callers hold values apart from the static table.
  for (const auto& c : choiceNames()) out.push_back({c.name, *c.kinds});
  return out;
}

// An unknown field name, or a provider not listed for that field, gives false.
bool SettingsStore::canServe(const std::string& field, const std::string& provider) {
  for (const auto& c : choiceNames())
    if (field == c.name) return std::ranges::find(*c.kinds, provider) != c.kinds->end();
  return false;
}

SettingsStore::SettingsStore(SecretBox& secrets) : Store(kPersistName), secrets_(secrets) {}

json SettingsStore::snapshot() const {
  json s = {{"apiConfigs", apiConfigs_},
            {"autoSaveInterval", autoSaveInterval_},
            {"lastAutoSaveTime", textOrNull(lastAutoSaveTime_)},
            {"activeTab", activeTab_},
            {"jianyingDraftsPath", textOrNull(jianyingDraftsPath_)},
            {"developerMode", developerMode_},
            {"layout", layout_},
            {"layoutLimits", layoutLimits()}};
  // Each choice is a top-level member named by the table, null when unset.
  for (const auto& c : choiceNames()) s[c.name] = textOrNull(choices_.*c.field);
  return s;
}

json SettingsStore::persistedState(const std::vector<std::string>& fields) const {
  json state = Store::persistedState(fields);
  state.erase("layoutLimits");  // fixed by the program, not the user's
  auto list = state.find("apiConfigs");
  // With apiConfigs not among the persisted fields there is no key to protect.
  if (list == state.end()) return state;
  for (size_t i = 0; i < apiConfigs_.size(); ++i) {
    const ApiConfig& c = apiConfigs_[i];
    // An empty key with kept unreadable text means no new key was entered, so the old protected
    // text goes back; once a key is typed, it is protected instead.
    auto unreadable = unreadableKeys_.find(c.id);
    // Throws when the key cannot be protected: the save then fails and the old file stays,
    // rather than a key reaching the disk in clear.
    (*list)[i]["apiKey"] = c.apiKey.empty() && unreadable != unreadableKeys_.end()
                               ? unreadable->second
                               : secrets_.protect(c.apiKey);
  }
  return state;
}

void SettingsStore::applyRestored(const json& state) {
  // Every member is read into a local, and members are assigned only after all reads and reveals,
  // so a state that throws partway leaves the store as it was.
  auto configs = state.at("apiConfigs").get<std::vector<ApiConfig>>();
  Choices choices;
  for (const auto& c : choiceNames()) choices.*c.field = readOptionalText(state, c.name);
  const json& interval = state.at("autoSaveInterval");
  // Any JSON number passes, fractions included; they are rounded below.
  if (!interval.is_number() || !std::isfinite(interval.get<double>()))
    throw json::type_error::create(302, "autoSaveInterval is not a number", &interval);
  auto lastAutoSave = readOptionalText(state, "lastAutoSaveTime");
  auto activeTab = state.at("activeTab").get<std::string>();
  auto draftsPath = readOptionalText(state, "jianyingDraftsPath");
  auto developerMode = state.at("developerMode").get<bool>();
  auto it = state.find("layout");
  // A missing layout member is handed over as null instead of failing the restore.
  const WorkspaceLayout layout = readStoredLayout(it == state.end() ? json() : *it);

  std::map<std::string, std::string> unreadable;
  for (auto& c : configs) {
    if (!SecretBox::isProtected(c.apiKey)) continue;  // clear text: protected on the next save
    try {
      c.apiKey = secrets_.reveal(c.apiKey);
    } catch (const std::exception&) {
      log::warn(fmt::format("[Settings] the API key of configuration \"{}\" cannot be read; it is "
                            "left empty until a new key is entered",
                            c.name));
      // Kept by record id, so persistedState can write the same protected text back.
      unreadable[c.id] = c.apiKey;
      c.apiKey.clear();
    }
  }

  apiConfigs_ = std::move(configs);
  choices_ = std::move(choices);
  // A value from an older file may lie outside today's range.
  autoSaveInterval_ = autoSaveIntervalFor(std::llround(std::clamp(interval.get<double>(), -1e9, 1e9)));
  lastAutoSaveTime_ = std::move(lastAutoSave);
  activeTab_ = std::move(activeTab);
  jianyingDraftsPath_ = std::move(draftsPath);
  developerMode_ = developerMode;
  layout_ = layout;
  unreadableKeys_ = std::move(unreadable);
}

const ApiConfig* SettingsStore::findApiConfig(const std::string& id) const {
  const int i = configIndex(id);
  return i < 0 ? nullptr : &apiConfigs_[i];
}

// -1 when no record has the id; with duplicates the first match wins.
int SettingsStore::configIndex(const std::string& id) const {
  for (size_t i = 0; i < apiConfigs_.size(); ++i)
    if (apiConfigs_[i].id == id) return static_cast<int>(i);
  return -1;
}

std::string SettingsStore::addApiConfig(ApiConfig config) {
  // Validated before anything changes, so a rejected record leaves the store untouched.
  if (auto problem = apiConfigProblem(config)) throw Error(*problem);
  // A choice some earlier endpoint could serve was left as the user wanted it (even empty);
  // one that nothing could serve until now is what this endpoint was added for.
  std::vector<const ChoiceName*> firstServed;
  for (const auto& c : choiceNames()) {
    if (!canServe(c.name, config.provider)) continue;
    // Example: adding a second comfyui endpoint fills no choice, since the first one could already
    // serve every choice that lists comfyui.
    const bool servedBefore = std::ranges::any_of(
        apiConfigs_, [&](const ApiConfig& earlier) { return canServe(c.name, earlier.provider); });
    if (!servedBefore) firstServed.push_back(&c);
  }
  // A new id is given here, replacing any id the record came with.
  config.id = newUuid();
  apiConfigs_.push_back(std::move(config));
  const ApiConfig& added = apiConfigs_.back();
  // One publish appends the record and then replaces each choice it newly fills.
  json ops = json::array({patchOp("add", "/apiConfigs/-", added)});
  for (const ChoiceName* c : firstServed) {
    choices_.*(c->field) = added.id;
    ops.push_back(patchOp("replace", std::string("/") + c->name, added.id));
  }
  publish(std::move(ops));
  return added.id;
}

void SettingsStore::updateApiConfig(const std::string& id, const json& changes) {
  const int i = configIndex(id);
  // An unknown id is ignored and nothing is published.
  if (i < 0) return;
  ApiConfig updated = apiConfigs_[i];
  mergeApiConfig(updated, changes);  // throws on a member of the wrong type: nothing changes
  if (auto problem = apiConfigProblem(updated)) throw Error(*problem);
  // A changed key, including a typed one replacing an empty one, drops the kept unreadable text,
  // so the new key is protected on the next save.
  if (updated.apiKey != apiConfigs_[i].apiKey) unreadableKeys_.erase(id);
  apiConfigs_[i] = std::move(updated);
  publish(json::array({patchOp("replace", fmt::format("/apiConfigs/{}", i), apiConfigs_[i])}));
}

void SettingsStore::deleteApiConfig(const std::string& id) {
  json ops = json::array();
  // Removal and the clearing of choices go out as one patch; a choice naming an id with no record
  // is still cleared.
  if (const int i = configIndex(id); i >= 0) {
    apiConfigs_.erase(apiConfigs_.begin() + i);
    unreadableKeys_.erase(id);
    ops.push_back(patchOp("remove", fmt::format("/apiConfigs/{}", i)));
  }
  for (const auto& c : choiceNames()) {
    auto& choice = choices_.*c.field;
    if (choice != id) continue;
    choice.reset();
    ops.push_back(patchOp("replace", std::string("/") + c.name, nullptr));
  }
  if (!ops.empty()) publish(std::move(ops));
}

void SettingsStore::setChoices(const std::vector<ChoiceField>& fields,
                               const std::optional<std::string>& id) {
  json ops = json::array();
  for (const auto& c : choiceNames()) {
    // The table's order fixes the patch order whatever the order of fields; a field not in the
    // table is skipped.
    for (auto field : fields) {
      if (c.field != field) continue;
      choices_.*field = id;
      ops.push_back(patchOp("replace", std::string("/") + c.name, textOrNull(id)));
    }
  }
  // Publishes whenever a field matched, even if its value did not change.
  publish(std::move(ops));
}

void SettingsStore::setScriptConfigId(const std::optional<std::string>& id) {
  setChoices({&Choices::script}, id);
}
void SettingsStore::setReversePromptConfigId(const std::optional<std::string>& id) {
  setChoices({&Choices::reversePrompt}, id);
}
void SettingsStore::setImageConfigId(const std::optional<std::string>& id) {
  setChoices({&Choices::image}, id);
}
void SettingsStore::setStoryboardConfigId(const std::optional<std::string>& id) {
  setChoices({&Choices::storyboard}, id);
}
void SettingsStore::setSideViewConfigId(const std::optional<std::string>& id) {
  setChoices({&Choices::sideView}, id);
}
void SettingsStore::setBackViewConfigId(const std::optional<std::string>& id) {
  setChoices({&Choices::backView}, id);
}
void SettingsStore::setVideoConfigId(const std::optional<std::string>& id) {
  setChoices({&Choices::video}, id);
}
void SettingsStore::setDefaultComfyUiImageConfigId(const std::optional<std::string>& id) {
  // Example: choosing endpoint X here sets five choices to X in one patch; the video choice stays
  // as it was.
  setChoices({&Choices::defaultComfyUiImage, &Choices::image, &Choices::storyboard,
              &Choices::sideView, &Choices::backView},
             id);
}

void SettingsStore::setAutoSaveInterval(int64_t seconds) {
  // The stored, clamped value goes into the patch, not the argument.
  autoSaveInterval_ = autoSaveIntervalFor(seconds);
  publish(json::array({patchOp("replace", "/autoSaveInterval", autoSaveInterval_)}));
}

void SettingsStore::setLastAutoSaveTime(const std::optional<std::string>& time) {
  lastAutoSaveTime_ = time;
  publish(json::array({patchOp("replace", "/lastAutoSaveTime", textOrNull(time))}));
}

void SettingsStore::setActiveTab(const std::string& tab) {
  activeTab_ = tab;
  publish(json::array({patchOp("replace", "/activeTab", tab)}));
}

void SettingsStore::setJianyingDraftsPath(const std::optional<std::string>& path) {
  jianyingDraftsPath_ = path;
  publish(json::array({patchOp("replace", "/jianyingDraftsPath", textOrNull(path))}));
}

void SettingsStore::setDeveloperMode(bool on) {
  developerMode_ = on;
  publish(json::array({patchOp("replace", "/developerMode", on)}));
}

void SettingsStore::setLayout(const json& changes) {
  const WorkspaceLayout updated = mergeLayout(layout_, changes);
  json ops = json::array();
  // Both layouts become JSON so members compare by key; keys come from the merged layout and are
  // looked up in the old one.
  const json before = layout_, after = updated;
  for (const auto& [key, value] : after.items())
    if (before.at(key) != value) ops.push_back(patchOp("replace", "/layout/" + key, value));
  // Assigned only after merging and comparing, so a throw from mergeLayout leaves layout_
  // unchanged.
  layout_ = updated;
  if (!ops.empty()) publish(std::move(ops));
}

}  // namespace tavrin
