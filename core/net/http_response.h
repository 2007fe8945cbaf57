#pragma once
// The answer to one HTTP request, whatever its status.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  int status = 0;
  std::string body;  // raw bytes; empty when the body was streamed to a callback
  // The final response's headers (after redirects), names lower-cased, in arrival order.
  HttpHeaders headers;

  bool ok() const { return status >= 200 && status <= 299; }
  // The last value of a header (name in any case), or empty.
  std::string header(std::string_view name) const;
  std::string contentType() const { return header("content-type"); }
  // The body as UTF-8 text: decoded by the content type's charset, else read as UTF-8;
  // undecodable bytes become U+FFFD.
  std::string text() const;
  // One entry per header name; values that are not visible ASCII are left out and the last
  // of repeated names wins.
  std::map<std::string, std::string> headerMap() const;
};

// Visible ASCII (space and tab included): what a header value must be to be passed on as text.
bool isVisibleAscii(std::string_view value);

}  // namespace tavrin
