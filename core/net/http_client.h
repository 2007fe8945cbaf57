#pragma once
// The one HTTP client of the program (libcurl). Every call uses a fresh connection and keeps
// no state: proxies come from the environment, redirects are followed (at most 10), TLS
// certificates and host names are always verified.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/cancel_token.h"
#include "core/base/error.h"
#include "core/net/http_response.h"
#include "core/net/multipart.h"

namespace tavrin {

struct HttpRequest {
  std::string method = "GET";  // sent as given: upper-casing is the caller's job
  std::string url;             // http or https
  HttpHeaders headers;         // sent as given; no content type is added for a body
  std::optional<std::string> body;  // sent unchanged
  std::optional<Multipart> multipart;
  std::chrono::milliseconds timeout{0};  // for the whole transfer; 0 = no limit
  // Fails the transfer once no byte has moved either way for this long (connecting included);
  // 0 = no limit. Unlike `timeout`, it never cuts a large transfer that keeps moving.
  std::chrono::milliseconds stallLimit{0};
  bool followRedirects = true;
};

// Streamed reading. A callback that throws ends the transfer; send() then throws that error.
struct HttpHandlers {
  // The final response's status and headers, once, before its first body chunk.
  std::function<void(int status, const HttpHeaders& headers)> onHead;
  // When set, body chunks go here and HttpResponse::body stays empty.
  std::function<void(std::string_view chunk)> onChunk;
  // Body bytes received so far and the announced length (0 when unknown).
  std::function<void(uint64_t done, uint64_t total)> onProgress;
};

// Why a transfer got no answer, for callers that explain it to the user in their own words.
enum class TransferFailure { other, badAddress, hostNotFound, refused, timedOut, stalled, tls, interrupted };

// A transfer that ended without an answer; the message is the transfer's own text.
class TransferError : public Error {
 public:
  TransferError(TransferFailure failure, const std::string& message)
      : Error(message), failure_(failure) {}
  TransferFailure failure() const { return failure_; }

 private:
  TransferFailure failure_;
};

class HttpClient {
 public:
  // Sends the request and returns the answer for any status.
  // Throws TransferError with the transfer's error text (refused connection, unknown host, TLS
  // failure, broken body), "Request timed out after N ms" or "Request stalled: nothing moved
  // for N ms" (TransferFailure::stalled), Error for an invalid header, and
  // CancelledError("Cancelled") within 100 ms of a cancel of `cancel`.
  static HttpResponse send(const HttpRequest& request, const CancelToken& cancel = {},
                           const HttpHandlers& handlers = {});
};

}  // namespace tavrin
