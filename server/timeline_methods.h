#pragma once
// Bridge methods of the timeline store: timeline.<action> with the store's own action names,
// and the exports (timeline.exportDraft, timeline.exportOtio), which write on the job pool.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavrin {

class JobPool;
class ResourceStore;
class RpcRegistry;
class SettingsStore;
class TimelineStore;

// What the exports need of the project whose timeline is shown: its folder and picture ratio.
class FileScope;

struct ExportProject {
  std::filesystem::path folder;
  std::string aspectRatio;
  // Where the draft may read its media's sizes (the clips' sources come from the UI).
  const FileScope* mediaScope = nullptr;
};
// Called on the loop; nothing for a project that does not exist.
using FindExportProject = std::function<std::optional<ExportProject>(const std::string& projectId)>;

// `resources` is where timeline.addResource finds the resource it places. Without
// `findProject` drafts use the default canvas and timeline.exportOtio has nowhere to write.
void registerTimelineMethods(RpcRegistry& rpc, TimelineStore& timeline, const SettingsStore& settings,
                             const ResourceStore& resources, JobPool& pool, FindExportProject findProject = {});

}  // namespace tavrin
