/*
 * Turns an image source given as JSON into its raw bytes by trying the forms in a fixed order:
 * JSON binary, then any text containing the local asset host, then http(s) addresses, then data:
 * addresses, and last plain base64. Local files pass the optional scope check before they are
 * read. Remote ones are fetched with the caller's cancel token, and a status outside 200..299
 * becomes an Error.
 */
#include "core/media/image_source.h"

#include "core/base/atomic_file.h"
#include "core/base/base64.h"
#include "core/base/error.h"
#include "core/base/file_scope.h"
#include "core/base/local_media_url.h"
#include "core/net/http_client.h"
#include "core/net/status_text.h"

namespace tavrin {

namespace {

// Any of the three accepted prefixes is stripped and the address rebuilt with the http form, so
// all three reach pathFromLocalMediaUrl alike; text with none of them, such as
// "x/asset.localhost/a.png", gets the prefix put before it whole.
std::string localAssetPath(const std::string& text) {
  static const char* prefixes[] = {"http://asset.localhost/", "https://asset.localhost/",
                                   "asset.localhost/"};
  for (const char* prefix : prefixes) {
    const std::string p(prefix);
    if (text.rfind(p, 0) == 0) return pathFromLocalMediaUrl("http://asset.localhost/" + text.substr(p.size()));
  }
  return pathFromLocalMediaUrl("http://asset.localhost/" + text);
}

std::string readAllowedFile(const std::string& path, const FileScope* scope) {
  // A null scope skips the check entirely.
  if (scope && !scope->allows(path)) throw Error("Access denied: " + path + " is outside the allowed folders");
  return readFile(path);
}

}  // namespace

std::string base64ToBlob(const nlohmann::json& source, const FileScope* scope, const CancelToken& cancel) {
  if (source.is_binary()) {
    const auto& bytes = source.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  if (!source.is_string()) throw Error("Unsupported image source");
  const std::string& text = source.get_ref<const std::string&>();
  if (text.find("asset.localhost") != std::string::npos) return readAllowedFile(localAssetPath(text), scope);
  if (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) {
    HttpRequest request;
    request.url = text;
    const HttpResponse answer = HttpClient::send(request, cancel);
    if (answer.status < 200 || answer.status > 299)
      throw Error("Request failed with status: " + statusText(answer.status));
    return answer.body;
  }
  if (text.rfind("data:", 0) == 0) {
    const auto comma = text.find(',');
    if (comma == std::string::npos) throw Error("Invalid data URL");
    // Only the part after the first comma is decoded; the media type before it is not looked at.
    return base64Decode(std::string_view(text).substr(comma + 1));
  }
  return base64Decode(text);
}

}  // namespace tavrin
