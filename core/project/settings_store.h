#pragma once
// The settings store ("settings-storage"): the configured endpoints, which endpoint serves each
// function, and the general settings. Actions run on the app loop and publish the exact patch
// of what they changed. API keys are clear text in memory and in the UI's mirror (the user's
// own window); in the store file they are always in protected form.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/persistence/store.h"
#include "core/project/api_config.h"
#include "core/project/workspace_layout.h"

namespace tavrin {

class SecretBox;

class SettingsStore : public Store {
 public:
  static constexpr const char* kPersistName = "settings-storage";
  static constexpr const char* kStoreFile = "settings";

  // The auto-save interval, in seconds: quicker saves would write while the user types, slower
  // ones put minutes of work at risk.
  static constexpr int64_t kDefaultAutoSaveInterval = 10;
  static constexpr int64_t kMinAutoSaveInterval = 5;
  static constexpr int64_t kMaxAutoSaveInterval = 300;
  // What is stored for a chosen interval: 0 (no choice) gives the default, anything else is
  // brought into range.
  static int64_t autoSaveIntervalFor(int64_t seconds);
  // What is stored for a typed text: its leading whole number as above, the default when the
  // text starts with none ("", "abc").
  static int64_t autoSaveIntervalFromText(std::string_view text);

  explicit SettingsStore(SecretBox& secrets);

  json snapshot() const override;
  // Every apiKey written in protected form ("enc:v1:…").
  json persistedState(const std::vector<std::string>& fields) const override;
  // Reveals stored keys; clear text is accepted and protected on the next save.
  void applyRestored(const json& state) override;

  const std::vector<ApiConfig>& apiConfigs() const { return apiConfigs_; }
  const ApiConfig* findApiConfig(const std::string& id) const;
  const std::optional<std::string>& scriptConfigId() const { return choices_.script; }
  const std::optional<std::string>& reversePromptConfigId() const { return choices_.reversePrompt; }
  const std::optional<std::string>& defaultComfyUiImageConfigId() const { return choices_.defaultComfyUiImage; }
  const std::optional<std::string>& imageConfigId() const { return choices_.image; }
  const std::optional<std::string>& storyboardConfigId() const { return choices_.storyboard; }
  const std::optional<std::string>& sideViewConfigId() const { return choices_.sideView; }
  const std::optional<std::string>& backViewConfigId() const { return choices_.backView; }
  const std::optional<std::string>& videoConfigId() const { return choices_.video; }
  int64_t autoSaveInterval() const { return autoSaveInterval_; }
  const std::optional<std::string>& lastAutoSaveTime() const { return lastAutoSaveTime_; }
  const std::string& activeTab() const { return activeTab_; }
  const std::optional<std::string>& jianyingDraftsPath() const { return jianyingDraftsPath_; }
  bool developerMode() const { return developerMode_; }
  const WorkspaceLayout& layout() const { return layout_; }

  // Which kinds of endpoint can serve each choice: language models the text functions, ComfyUI
  // servers and webhooks the pictures, ComfyUI servers and the "yunwu" relay the videos.
  struct ChoiceKinds {
    std::string field;  // "scriptConfigId", ...
    std::vector<std::string> kinds;
  };
  static std::vector<ChoiceKinds> choiceKinds();
  static bool canServe(const std::string& field, const std::string& provider);

  // Adds the record with a new id and returns the id. Every choice that no earlier endpoint
  // could serve goes to the new one when it can serve it. Throws Error with the reason
  // (apiConfigProblem) for a record that may not be saved, changing nothing.
  std::string addApiConfig(ApiConfig config);
  // Throws (changing nothing) when a member has the wrong type, or Error when the merged
  // record may not be saved.
  void updateApiConfig(const std::string& id, const json& changes);
  // Removes the record; the choices that named it become null.
  void deleteApiConfig(const std::string& id);

  void setScriptConfigId(const std::optional<std::string>& id);
  void setReversePromptConfigId(const std::optional<std::string>& id);
  void setImageConfigId(const std::optional<std::string>& id);
  void setStoryboardConfigId(const std::optional<std::string>& id);
  void setSideViewConfigId(const std::optional<std::string>& id);
  void setBackViewConfigId(const std::optional<std::string>& id);
  void setVideoConfigId(const std::optional<std::string>& id);
  // Also sets the image, storyboard, side-view and back-view choices to the same id.
  void setDefaultComfyUiImageConfigId(const std::optional<std::string>& id);

  // Stores autoSaveIntervalFor(seconds).
  void setAutoSaveInterval(int64_t seconds);
  void setLastAutoSaveTime(const std::optional<std::string>& time);
  void setActiveTab(const std::string& tab);
  void setJianyingDraftsPath(const std::optional<std::string>& path);
  void setDeveloperMode(bool on);
  // Lays `changes` over the panel layout (sizes clamped to their ranges) and publishes only the
  // members that changed. Throws std::invalid_argument, changing nothing, on a bad member.
  void setLayout(const json& changes);

 private:
  struct Choices {
    std::optional<std::string> script, reversePrompt, defaultComfyUiImage, image, storyboard,
        sideView, backView, video;
  };
  using ChoiceField = std::optional<std::string> Choices::*;
  struct ChoiceName {
    const char* name;
    ChoiceField field;
    const std::vector<std::string>* kinds;
  };
  static const std::vector<ChoiceName>& choiceNames();

  int configIndex(const std::string& id) const;
  void setChoices(const std::vector<ChoiceField>& fields, const std::optional<std::string>& id);

  SecretBox& secrets_;
  std::vector<ApiConfig> apiConfigs_;
  Choices choices_;
  int64_t autoSaveInterval_ = kDefaultAutoSaveInterval;
  std::optional<std::string> lastAutoSaveTime_;
  std::string activeTab_ = "story";
  std::optional<std::string> jianyingDraftsPath_;
  bool developerMode_ = false;
  WorkspaceLayout layout_;
  // Stored keys that could not be opened (another user's key file, damaged text), by record
  // id: written back unchanged until the user enters a new key, so nothing is lost.
  std::map<std::string, std::string> unreadableKeys_;
};

}  // namespace tavrin
