#pragma once
// The transfers the web view cannot do itself (cross-origin rules, no file access): generic
// HTTP requests, downloading straight to disk and reading a local file back as a data: address.
// The ComfyUI commands (upload_image, submit_prompt, ...) live with the ComfyUI client. The
// functions carry the names of the bridge methods (native.<name>) so a search finds both ends.
// Each call is independent: a fresh HTTP client, no shared state. Failures throw Error with the
// texts the UI shows; a cancel throws CancelledError.
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/cancel_token.h"
#include "core/net/http_response.h"

namespace tavrin {

class FileScope;

namespace native {

// The answer of http_request, whatever its status.
struct HttpAnswer {
  int status = 0;
  std::string body;                            // decoded as text
  std::map<std::string, std::string> headers;  // lower-case names, visible ASCII values, last wins
};
void to_json(nlohmann::json& j, const HttpAnswer& answer);

// The body's bytes of a successful GET.
std::string download_image(const std::string& url, const CancelToken& cancel = {});

// The body of a successful GET as text.
std::string http_get(const std::string& url, const CancelToken& cancel = {});

// Any status is an answer; only an unsupported method or a failed transfer throws.
HttpAnswer http_request(const std::string& method, const std::string& url,
                        const HttpHeaders& headers, const std::optional<std::string>& body,
                        const CancelToken& cancel = {});

// `path` is a plain path or a local media URL (http://asset.localhost/<percent-encoded path>).
// Only files the scope allows are read.
std::string read_local_file_to_base64(const std::string& path, const FileScope& scope,
                                      const CancelToken& cancel = {});

// Streams the body to a temporary file beside `savePath` and renames it into place, so a
// failed or cancelled download leaves nothing behind. Folders are not created; only paths the
// scope allows are written. Returns savePath.
std::string download_file_to_path(const std::string& url, const std::string& savePath,
                                  const FileScope& scope, const CancelToken& cancel = {});

// The MIME type read_local_file_to_base64 gives a file, by its lower-cased ending.
std::string mimeTypeOfPath(const std::string& path);

}  // namespace native
}  // namespace tavrin
