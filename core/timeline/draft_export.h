#pragma once
// The export action of the timeline toolbar: the current tracks as a new draft in the
// configured draft directory.
#include <cstdint>
#include <optional>
#include <string>

#include "core/base/error.h"
#include "core/timeline/draft_media.h"
#include "core/timeline/track.h"

namespace tavrin {

class Clock;
class DraftWriter;

// No draft directory is configured; the notice explains where to set it.
class ExportPathMissing : public Error {
 public:
  ExportPathMissing() : Error("未配置导出路径") {}
  static constexpr const char* kHint = "请先在系统设置中配置剪映草稿目录";
};

// "Draft_" + the time in ISO 8601 UTC with ":" and "." as "-": Draft_2025-01-31T08-30-00-000Z.
std::string draftNameAt(int64_t ms);

// Writes the draft on the project's canvas and returns its folder. Throws ExportPathMissing
// when `draftsPath` is empty, or Error with the writer's reason (logged as "Export exception:").
std::string exportDraft(const TrackList& tracks, const std::optional<std::string>& draftsPath,
                        Clock& clock, const DraftWriter& writer, const DraftProject& project = {});

}  // namespace tavrin
