/*
 * Turns a path into a local media URL by percent-encoding the whole path after a fixed prefix, and
 * turns it back by lenient decoding.
 */
#include "core/base/local_media_url.h"

#include "core/base/url_codec.h"

namespace tavrin {

namespace {
constexpr std::string_view kPrefix = "http://asset.localhost/";
}

std::string localMediaUrl(const std::filesystem::path& path) {
  return std::string(kPrefix) + percentEncodeComponent(path.string());
}

std::string pathFromLocalMediaUrl(const std::string& url) {
  // Text without the prefix is returned as it is.
  if (url.rfind(kPrefix, 0) != 0) return url;
  return percentDecodeLenient(std::string_view(url).substr(kPrefix.size()));
}

}  // namespace tavrin
