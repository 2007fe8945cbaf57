#include "core/net/http_client.h"
#include "core/base/ascii.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/net/http_syntax.h"
#include "core/net/log_mask.h"
#include "core/net/proxy_env.h"

namespace tavrin {
namespace {

constexpr long kMaxRedirects = 10;
// How long one wait may last when nothing happens; a cancel wakes the wait at once.
constexpr int kPollMs = 1000;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Header values may hold any byte but line breaks, NUL and other controls (tab is fine):
// anything else could smuggle extra headers into the request.
bool isValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
  });
}

bool hasHeader(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return asciiLower(h.first) == name; });
}

void validate(const HttpRequest& request) {
  if (!isHttpToken(request.method)) throw Error(fmt::format("Invalid HTTP method: {}", request.method));
  for (const auto& [name, value] : request.headers) {
    if (!isHttpToken(name)) throw Error(fmt::format("Invalid header name: {}", name));
    if (!isValidHeaderValue(value)) throw Error(fmt::format("Invalid value for header {}", name));
  }
  if (request.body && request.multipart)
    throw Error("A request has either a body or a multipart form, not both");
}

// Everything libcurl needs to stay alive for one transfer, released in the order it requires:
// the easy handle leaves the multi handle first, the form and header list go last.
struct CurlHandles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool added = false;
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;

  ~CurlHandles() {
    if (added) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (mime) curl_mime_free(mime);
    if (headers) curl_slist_free_all(headers);
  }
};

// State shared with libcurl's callbacks while the transfer runs.
struct Transfer {
  explicit Transfer(const HttpHandlers& h) : handlers(h) {}

  const HttpHandlers& handlers;
  CURL* easy = nullptr;
  HttpResponse response;
  bool headDelivered = false;
  uint64_t received = 0;
  std::exception_ptr callbackError;

  int currentStatus() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<int>(code);
  }

  void deliverHead() {
    headDelivered = true;
    response.status = currentStatus();
    if (handlers.onHead) handlers.onHead(response.status, response.headers);
  }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  try {
    std::string_view line(data, length);
    // Each response (redirects, proxy CONNECT, 100 Continue) starts with its status line;
    // only the final response's headers are kept.
    if (line.starts_with("HTTP/")) {
      t.response.headers.clear();
      return length;
    }
    if (asciiTrim(line).empty()) return length;
    if ((line.front() == ' ' || line.front() == '\t') && !t.response.headers.empty()) {
      // An obsolete folded continuation of the previous header.
      auto& value = t.response.headers.back().second;
      value += ' ';
      value += asciiTrim(line);
      return length;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    t.response.headers.emplace_back(asciiLower(asciiTrim(line.substr(0, colon))),
                                    std::string(asciiTrim(line.substr(colon + 1))));
    return length;
  } catch (...) {
    t.callbackError = std::current_exception();
    return 0;
  }
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (length == 0) return 0;
  try {
    if (!t.headDelivered) t.deliverHead();
    const std::string_view chunk(data, length);
    if (t.handlers.onChunk)
      t.handlers.onChunk(chunk);
    else
      t.response.body.append(chunk);
    t.received += length;
    if (t.handlers.onProgress) {
      curl_off_t total = -1;
      curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
      t.handlers.onProgress(t.received, total > 0 ? static_cast<uint64_t>(total) : 0);
    }
    return length;
  } catch (...) {
    t.callbackError = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

void setMethodAndBody(CURL* easy, const HttpRequest& request, CurlHandles& handles) {
  const std::string& method = request.method;
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else if (method == "GET" && !request.body && !request.multipart) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (method == "HEAD") return;

  if (request.multipart) {
    handles.mime = curl_mime_init(easy);
    for (const MultipartPart& p : request.multipart->parts()) {
      curl_mimepart* part = curl_mime_addpart(handles.mime);
      curl_mime_name(part, p.name.c_str());
      curl_mime_data(part, p.data.data(), p.data.size());
      if (p.filename) curl_mime_filename(part, p.filename->c_str());
      if (p.contentType) curl_mime_type(part, p.contentType->c_str());
    }
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, handles.mime);
  } else if (request.body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
  } else if (method == "POST") {
    // Without fields libcurl would read the body from standard input.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
  }
}

curl_slist* buildHeaderList(const HttpRequest& request) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) {
      curl_slist_free_all(list);
      throw Error("Out of memory while building the request headers");
    }
    list = next;
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would add a form content type to a plain body, and "Expect: 100-continue" (a
  // round trip of waiting) to large ones.
  if ((request.body || request.method == "POST") && !request.multipart &&
      !hasHeader(request.headers, "content-type"))
    add("Content-Type:");
  if (!hasHeader(request.headers, "expect")) add("Expect:");
  return list;
}

TransferFailure transferFailure(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return TransferFailure::badAddress;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransferFailure::hostNotFound;
    case CURLE_COULDNT_CONNECT:
      return TransferFailure::refused;
    case CURLE_OPERATION_TIMEDOUT:
      return TransferFailure::timedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return TransferFailure::tls;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return TransferFailure::interrupted;
    default:
      return TransferFailure::other;
  }
}

std::string transferErrorText(CURLcode code, const char* errorBuffer) {
  return errorBuffer[0] != '\0' ? std::string(asciiTrim(errorBuffer)) : curl_easy_strerror(code);
}

// Notices a transfer in which nothing has moved for the request's stall limit.
class StallWatch {
 public:
  StallWatch(CURL* easy, std::chrono::milliseconds limit)
      : easy_(easy), limit_(limit), lastMove_(std::chrono::steady_clock::now()) {}

  // Throws once the transfer has stalled; else how long the next wait may last.
  int check(const HttpRequest& request, int waitMs) {
    if (limit_.count() <= 0) return waitMs;
    curl_off_t up = 0, down = 0;
    curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &down);
    const auto now = std::chrono::steady_clock::now();
    if (up + down != moved_) {
      moved_ = up + down;
      lastMove_ = now;
    }
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastMove_);
    if (idle >= limit_) {
      const std::string text = fmt::format("Request stalled: nothing moved for {} ms", limit_.count());
      log::warn(fmt::format("[HttpClient] {} {} failed: {}", request.method, maskUrl(request.url), text));
      throw TransferError(TransferFailure::stalled, text);
    }
    return static_cast<int>(std::min<int64_t>(waitMs, (limit_ - idle).count() + 1));
  }

 private:
  CURL* easy_;
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point lastMove_;
  curl_off_t moved_ = 0;
};

}  // namespace

HttpResponse HttpClient::send(const HttpRequest& request, const CancelToken& cancel,
                              const HttpHandlers& handlers) {
  initCurlOnce();
  cancel.throwIfCancelled();
  validate(request);

  // Declared before the handles: libcurl may still write to them while it cleans up.
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  Transfer transfer(handlers);

  CurlHandles handles;
  handles.easy = curl_easy_init();
  handles.multi = curl_multi_init();
  if (!handles.easy || !handles.multi) throw Error("Could not create the HTTP client");
  CURL* easy = handles.easy;
  transfer.easy = easy;

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "Tavrin/" TAVRIN_VERSION);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (request.timeout.count() > 0)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));

  // Set even when empty, so that libcurl does not read the variables again its own way.
  const ProxySettings proxy = proxyFromEnvironment(request.url);
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy.noProxy.c_str());

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBodyData);
  // Large reads: a 50 MB video arrives in a few hundred pieces instead of thousands.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);

  setMethodAndBody(easy, request, handles);
  handles.headers = buildHeaderList(request);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handles.headers);

  if (curl_multi_add_handle(handles.multi, easy) != CURLM_OK)
    throw Error("Could not start the HTTP transfer");
  handles.added = true;

  // Declared after `handles`, so it is unregistered (and a running call finished) before the
  // multi handle it wakes is cleaned up.
  CURLM* multi = handles.multi;
  const auto wakeOnCancel = cancel.onCancel([multi] { curl_multi_wakeup(multi); });

  StallWatch stall(easy, request.stallLimit);
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) throw Error(curl_multi_strerror(mc));
    cancel.throwIfCancelled();
    if (running == 0) break;
    const int waitMs = stall.check(request, kPollMs);
    mc = curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    if (mc != CURLM_OK) throw Error(curl_multi_strerror(mc));
    cancel.throwIfCancelled();
  }

  CURLcode result = CURLE_OK;
  int pending = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  if (transfer.callbackError) std::rethrow_exception(transfer.callbackError);
  if (result != CURLE_OK) {
    const std::string text =
        result == CURLE_OPERATION_TIMEDOUT && request.timeout.count() > 0
            ? fmt::format("Request timed out after {} ms", request.timeout.count())
            : transferErrorText(result, errorBuffer);
    log::warn(fmt::format("[HttpClient] {} {} failed: {}", request.method, maskUrl(request.url),
                          text));
    throw TransferError(transferFailure(result), text);
  }

  if (!transfer.headDelivered) transfer.deliverHead();
  return std::move(transfer.response);
}

}  // namespace tavrin
