/*
 * Names a new draft after the clock's current time and hands the tracks to the DraftWriter,
 * turning any std::exception it throws into a logged Error.
 */
#include "core/timeline/draft_export.h"

#include <fmt/format.h>


#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/timeline/draft_writer.h"

namespace tavrin {

std::string draftNameAt(int64_t ms) {
  return "Draft_" + fileTimeStamp(ms);
}

std::string exportDraft(const TrackList& tracks, const std::optional<std::string>& draftsPath,
                        Clock& clock, const DraftWriter& writer, const DraftProject& project) {
  // Checked before the clock is read, so a missing or empty path fails without naming a draft.
  if (!draftsPath || draftsPath->empty()) throw ExportPathMissing();
  const std::string name = draftNameAt(clock.nowMs());
  log::info(fmt::format("Exporting to Jianying: {} {}", *draftsPath, name));
  try {
    return writer.write(tracks, name, *draftsPath, project);
  } catch (const std::exception& e) {
    log::error(std::string("Export exception: ") + e.what());
    throw Error(e.what());
  }
}

}  // namespace tavrin
