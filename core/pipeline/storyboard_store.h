#pragma once
// The storyboard store ("storyboard-storage"): the shots and suggested assets of every
// chapter, the running storyboard generation with its progress, the selected shot and the
// chosen video workflow. Actions run on the app loop and publish the exact patch of what they
// changed; most also rewrite the storyboard.json of the project that owns the chapter, open or
// not, so nothing done to a project is lost when the user has gone elsewhere meanwhile. A change
// that comes many times a second (a camera drag) is written coalesced: at once, then at most
// once per kCoalescedWrites while changes keep coming, the last state always; what is held back
// is written by flushWrites (every save-all), before the file is read again, by any other write
// of that project (a frame job's start) and when the store goes away.
//
// One storyboard generation runs at a time for the whole program: starting one aborts the one
// before, whose end then changes nothing. A generation belongs to the project its chapter is in
// when it starts: its result goes to that project's file and is matched against that project's
// assets. A generation that fails or is cancelled never touches the chapter's shots.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/cancel_token.h"
#include "core/base/scheduler.h"
#include "core/persistence/store.h"
#include "core/persistence/write_throttle.h"
#include "core/project/project_folders.h"
#include "core/pipeline/storyboard_answer.h"
#include "core/pipeline/storyboard_script_status.h"
#include "core/llm/script_generator.h"

namespace tavrin {

class EventBus;
class JobPool;
class ProjectFolders;

// How the store reaches the projects, the asset library and the settings. Called on the app
// loop only; a member left empty counts as "nothing there". Nothing here names the open
// project: every change goes to the project that owns its chapter.
struct StoryboardContext {
  // The project holding the chapter at any depth; nothing for a chapter no project has.
  std::function<std::optional<std::string>(const std::string& chapterId)> projectOfChapter;
  // Every chapter id of a project, its top-level chapters and, recursively, their children;
  // nothing when the project does not exist.
  std::function<std::optional<std::vector<std::string>>(const std::string& projectId)> chapterIds;
  // The id of the project's first top-level chapter; nothing when it has none.
  std::function<std::optional<std::string>(const std::string& projectId)> firstChapterId;
  // The project's cover (`coverUrl`); nothing or "" when it has none.
  std::function<std::optional<std::string>(const std::string& projectId)> coverUrl;
  std::function<void(const std::string& projectId, const std::string& url)> setCoverUrl;
  // A project's characters and scenes: JSON lists of asset records ({id, name, ...}).
  std::function<json(const std::string& projectId)> characters;
  std::function<json(const std::string& projectId)> scenes;
  // Adds an asset record to the library; returns its id.
  std::function<std::string(json record)> addCharacter;
  std::function<std::string(json record)> addScene;
  // The generator of the function "storyboard_text"; null when no endpoint is chosen.
  std::function<std::shared_ptr<const ScriptGenerator>()> scriptGenerator;
  // Clears the timeline's selected clip and the selected asset: the detail area then shows the
  // shot just selected.
  std::function<void()> clearOtherSelections;
  // Switches the main window to the storyboard screen.
  std::function<void()> showStoryboardScreen;
};

// How a storyboard generation ended, or why it did not start.
struct GenerationOutcome {
  std::string status;      // "completed", "cancelled", "failed" or "needsConfirmation"
  std::string error;       // "failed": the text of the notice shown
  int shotsWithMedia = 0;  // "needsConfirmation": the chapter's shots holding frames, clips or voices
};

// What "AI 生成分镜" in the chapter editor did.
struct EditorGenerationStart {
  bool started = false;
  // Not started because this many shots of the chapter hold media: ask, then start again
  // confirmed. 0 when it was refused for another reason (a notice says why) or started.
  int shotsWithMedia = 0;
};

class StoryboardStore : public Store {
 public:
  static constexpr const char* kPersistName = "storyboard-storage";
  static constexpr const char* kStoreFile = "storyboard";
  static constexpr const char* kProjectFile = "storyboard.json";
  static constexpr std::chrono::milliseconds kProgressTick{500};
  static constexpr std::chrono::milliseconds kCoalescedWrites{500};

  // How soon an action's change reaches the project's storyboard.json.
  enum class FileWrite { now, coalesced };

  // `folders` may be null (tests of the rules alone): then no storyboard.json is read or
  // written. `offlinePause` is how long the offline splitter takes.
  StoryboardStore(Scheduler& loop, JobPool& jobs, EventBus& events, const ProjectFolders* folders,
                  StoryboardContext context,
                  std::chrono::milliseconds offlinePause = std::chrono::milliseconds(2000));
  ~StoryboardStore() override;  // aborts a running generation, writes what is held back

  json snapshot() const override;
  // Everything but `scriptStatus`, which is derived from other stores.
  json persistedState(const std::vector<std::string>& fields) const override;
  // A restart never finds a generation running: isGenerating false and progress 0.
  void applyRestored(const json& state) override;

  // The chapter's shots (an empty list when it has none).
  const json& chapterShots(const std::string& chapterId) const;
  const json& chapterSuggestions(const std::string& chapterId) const;
  bool isGenerating() const { return isGenerating_; }
  int generationProgress() const { return generationProgress_; }
  const std::optional<std::string>& selectedShotId() const { return selectedShotId_; }
  const std::string& videoWorkflowId() const { return videoWorkflowId_; }
  const StoryboardScriptStatus& scriptStatus() const { return scriptStatus_; }

  using GenerationDone = std::function<void(const GenerationOutcome&)>;
  // Replaces the chapter's shots and suggestions with a new storyboard of `text`. The request
  // runs on the job pool; `done` is called on the loop when this generation ends. Without a
  // storyboard endpoint the chapter's lines become placeholder shots, and a notice says so.
  // Replacing shots that hold media needs the user's word: unless `confirmed`, a chapter with
  // such shots is left alone and `done` hears "needsConfirmation" with their number at once.
  void generateStoryboard(const std::string& chapterId, const std::string& text, GenerationDone done = {},
                          bool confirmed = false);
  // "AI 生成分镜" in the chapter editor: refused with the notice "配置缺失" without a storyboard
  // endpoint and "内容为空" for blank text, silently while a generation runs, and (unless
  // `confirmed`) with the number of shots holding media; otherwise the main window shows the
  // storyboard screen and the generation starts. The generation's end is told by its own
  // notices.
  EditorGenerationStart generateFromEditor(const std::string& chapterId, const std::string& text,
                                           bool confirmed = false);
  // How many of the chapter's shots hold a frame, a clip or a voice.
  int shotsWithMedia(const std::string& chapterId) const;
  void cancelGeneration();
  void setGenerationProgress(int progress);

  // Merges the project's storyboard.json into the store (the file's chapters replace the
  // store's) and gives a project without a cover the first shot's picture. The file is read
  // off the loop after the writes asked for before (what the last write left) and merged when
  // the loop runs the answer.
  void loadProjectShots(const std::string& projectId);
  void updateShot(const std::string& chapterId, const std::string& shotId, const json& changes,
                  FileWrite write = FileWrite::now);
  // Queues every storyboard.json write held back by coalescing now.
  void flushWrites();
  // Indices outside the list change nothing.
  void reorderShots(const std::string& chapterId, size_t from, size_t to);
  void deleteShot(const std::string& chapterId, const std::string& shotId);
  // `index` past the end appends. Returns the new shot's id.
  std::string insertShot(const std::string& chapterId, size_t index, const json& fields = json::object());
  std::string addShot(const std::string& chapterId, const json& shot);
  // "手动添加": an empty shot after the chapter's last one (next sequence, duration 3, no
  // characters, "pending"). Returns its id.
  std::string addManualShot(const std::string& chapterId);
  // Selecting a shot also clears the selected clip and asset (see the context); null clears
  // only the shot.
  void selectShot(const std::optional<std::string>& shotId);
  void setShots(const std::string& chapterId, json shots);
  void setSuggestions(const std::string& chapterId, json suggestions);
  void removeSuggestion(const std::string& chapterId, size_t index);
  void setVideoWorkflowId(const std::string& workflowId);
  // Kept current by the application whenever the settings, the mappings or the workflows change.
  void setScriptStatus(StoryboardScriptStatus status);

  // Adds one suggestion to the asset library, with the notice "已添加到素材库".
  void addSuggestion(const std::string& chapterId, size_t index);
  // Adds every suggestion not yet in the library (a name once), with one notice.
  void addAllSuggestions(const std::string& chapterId);

 private:
  // The running generation: its request's cancel switch and its progress ticker.
  struct Generation {
    uint64_t id = 0;
    CancelSource cancel;
    Scheduler::TimerId ticker = 0;
    std::string chapterId;
    std::optional<std::string> projectId;  // the chapter's project when the generation started
    bool offline = false;                  // no endpoint: the chapter's lines are the shots
  };
  struct GenerationResult {
    std::optional<StoryboardProposal> proposal;
    bool cancelled = false;
    std::string error;  // a failure's message (may be empty)
  };

  // The list of a chapter in `map`, or null.
  static json* chapterList(json& map, const std::string& chapterId);
  // Sets `map[chapterId]` and adds the operation that says so.
  static void putChapterList(json& map, const char* mapName, const std::string& chapterId, json list, json& ops);
  // Sets every sequence to its place (1..n) and adds an operation for each that changed.
  void renumber(const std::string& chapterId, json& ops);
  void setGenerationState(bool generating, int progress, json& ops);
  void scheduleTick(uint64_t generationId);
  // Aborts the running generation's request and stops its ticker; its end changes nothing.
  void dropGeneration();
  void finishGeneration(uint64_t generationId, GenerationResult result, const GenerationDone& done);
  std::optional<std::string> projectOfChapter(const std::string& chapterId) const;
  void applyCoverAfterLoad(const std::string& projectId);
  void showLoaded(const std::string& projectId, ProjectFolders::DataFile file);
  void applyCoverAfterUpdate(const std::string& chapterId, const json& shot);
  // Writes the chapters of the project that owns `chapterId` to its storyboard.json.
  void persistChapter(const std::string& chapterId, FileWrite write = FileWrite::now);
  // Writes the project's chapters to its storyboard.json (in the background): the store's
  // lists for the chapters it holds, the file's for the others.
  void persistProject(const std::string& projectId);
  void writeProjectFile(const std::string& projectId) const;
  void addSuggestionAsset(const json& suggestion, const std::string& projectId);

  Scheduler& loop_;
  JobPool& jobs_;
  EventBus& events_;
  const ProjectFolders* folders_;
  StoryboardContext context_;
  std::chrono::milliseconds offlinePause_;

  json shots_ = json::object();
  json suggestions_ = json::object();
  bool isGenerating_ = false;
  int generationProgress_ = 0;
  std::optional<std::string> selectedShotId_;
  std::string videoWorkflowId_ = "ltx2_first_frame";
  StoryboardScriptStatus scriptStatus_;

  WriteThrottle coalescedWrites_;  // by project id
  std::optional<Generation> generation_;
  uint64_t nextGenerationId_ = 1;
  // Jobs hold a weak reference: a result that arrives after the store has gone is dropped.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tavrin
