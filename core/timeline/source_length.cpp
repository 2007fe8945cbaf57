/*
 * Measures a local media file's playable length by probing it, and opens no path outside the
 * allowed folders.
 */
#include "core/timeline/source_length.h"

#include <fmt/format.h>

#include "core/base/file_scope.h"
#include "core/base/local_media_url.h"
#include "core/base/log.h"
#include "core/media/media_probe.h"

namespace tavrin {

std::optional<double> measureSourceLength(const std::string& src, const FileScope& scope) {
  const std::filesystem::path path(pathFromLocalMediaUrl(src));
  // The scope is checked before probing, so nothing outside it is opened.
  if (!scope.allows(path)) return std::nullopt;
  const MediaProbe probe = probeMedia(path);
  // !(x > 0) also rejects NaN, zero and negative lengths.
  if (!probe.playable() || !(probe.durationSeconds > 0)) {
    log::warn(fmt::format("[Timeline] the length of {} is not known ({}); the clip keeps the fixed length",
                          path.string(), probe.error));
    return std::nullopt;
  }
  return probe.durationSeconds;
}

}  // namespace tavrin
