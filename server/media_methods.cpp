/*
 * Registers media.peaks and media.thumbnail as jobs that run with a cancel token; each first turns
 * the url into a canonical file inside the scope, then asks a waveform cache or thumbnail maker
 * that is created once at registration and shared by every call.
 */
#include "server/media_methods.h"

#include <cmath>
#include <memory>

#include "core/base/error.h"
#include "core/base/file_scope.h"
#include "core/base/local_media_url.h"
#include "core/media/video_thumbnail.h"
#include "core/media/waveform.h"
#include "server/rpc.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// The file a url names, refused unless it (after symlinks) lies in the allowed folders.
fs::path allowedMediaFile(const FileScope& scope, const std::string& url) {
  const fs::path path(pathFromLocalMediaUrl(url));
  if (!scope.allows(path)) throw Error("Access denied: " + path.string() + " is outside the allowed folders");
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  // A missing file, or one that is not regular such as a directory, fails as not found.
  if (ec || !fs::is_regular_file(resolved, ec)) throw Error("Media file not found: " + path.string());
  // The scope is checked on the named path and again after canonical, so a link inside the allowed
  // folders that points outside is refused.
  if (!scope.allows(resolved)) throw Error("Access denied: " + path.string() + " is outside the allowed folders");
  return resolved;
}

double numberParam(const json& params, const char* name) {
  const json& v = requireMember(params, name);
  // NaN and infinities are refused as well as non-numbers.
  if (!v.is_number() || !std::isfinite(v.get<double>()))
    throw InvalidParams(std::string("Parameter ") + name + " must be a number");
  return v.get<double>();
}

}  // namespace

void registerMediaMethods(RpcRegistry& rpc, const FileScope& scope, const fs::path& thumbnailFolder) {
  auto waveforms = std::make_shared<WaveformCache>();
  auto thumbnails = std::make_shared<VideoThumbnails>(thumbnailFolder);

  rpc.addJob("media.peaks", [&scope, waveforms](const json& p, const CancelToken& cancel) {
    const fs::path file = allowedMediaFile(scope, requireString(p, "url"));
    const auto bars = static_cast<int>(requireInt(p, "bars"));
    std::optional<double> seconds;
    // seconds is optional: when it is absent or null, none is passed.
    if (p.contains("seconds") && !p["seconds"].is_null()) seconds = numberParam(p, "seconds");
    const WaveformPeaks answer = waveforms->peaks(file, bars, seconds, cancel);
    // Three decimals are finer than any bar is drawn, and keep the answer small.
    json peaks = json::array();
    // For example, 0.12345 becomes 0.123.
    for (float v : answer.peaks) peaks.push_back(std::round(v * 1000.0) / 1000.0);
    return json{{"peaks", std::move(peaks)}, {"duration", answer.durationSeconds}};
  });

  rpc.addJob("media.thumbnail", [&scope, thumbnails](const json& p, const CancelToken& cancel) {
    const fs::path file = allowedMediaFile(scope, requireString(p, "url"));
    const double at = numberParam(p, "atSeconds");
    const auto width = static_cast<int>(requireInt(p, "width"));
    return json{{"url", localMediaUrl(thumbnails->thumbnail(file, at, width, cancel))}};
  });
}

}  // namespace tavrin
