#include "core/timeline/draft_export.h"

#include <fmt/format.h>

#include <ctime>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/timeline/draft_writer.h"

namespace tavrin {

std::string draftNameAt(int64_t ms) {
  const std::time_t secs = ms / 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("Draft_{:04}-{:02}-{:02}T{:02}-{:02}-{:02}-{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

std::string exportDraft(const TrackList& tracks, const std::optional<std::string>& draftsPath,
                        Clock& clock, const DraftWriter& writer, const DraftProject& project) {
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
