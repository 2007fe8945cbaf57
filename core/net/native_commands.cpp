/*
 * Implements the bridge commands as independent functions over HttpClient::send. Plain GETs throw
 * on a refused status, while http_request returns any status as an answer. download_file_to_path
 * streams into an AtomicFile, and read_local_file_to_base64 turns a scoped local file into a
 * base64 data address. Every path is checked against the FileScope before a file is opened or a
 * request is sent.
 */
#include "core/net/native_commands.h"
#include "core/base/ascii.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "core/base/atomic_file.h"
#include "core/base/base64.h"
#include "core/base/error.h"
#include "core/base/file_scope.h"
#include "core/base/local_media_url.h"
#include "core/base/utf8.h"
#include "core/net/http_client.h"
#include "core/net/status_text.h"

namespace tavrin::native {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {


HttpResponse get(const std::string& url, const CancelToken& cancel) {
  HttpRequest request;
  request.url = url;
  return HttpClient::send(request, cancel);
}

// Where the text is not valid UTF-8, a description of the first bad byte.
std::optional<std::string> utf8Problem(std::string_view text) {
  // firstInvalidUtf8 gives npos for valid text, otherwise the offset of the first bad byte; for
  // "/tmp/\xFF.png" that is byte 5.
  const size_t bad = firstInvalidUtf8(text);
  if (bad == std::string_view::npos) return std::nullopt;
  return fmt::format("invalid UTF-8 sequence at byte {} of the decoded path", bad);
}

[[noreturn]] void refuseOutsideScope(const std::string& path) {
  throw Error("Access denied: " + path + " is outside the allowed folders");
}

}  // namespace

void to_json(json& j, const HttpAnswer& answer) {
  j = json{{"status", answer.status}, {"body", answer.body}, {"headers", answer.headers}};
}

std::string download_image(const std::string& url, const CancelToken& cancel) {
  HttpResponse response = get(url, cancel);
  if (!response.ok()) throw Error("Request failed with status: " + statusText(response.status));
  // The body's bytes come back untouched, unlike http_get, which returns them through text().
  return std::move(response.body);
}

std::string http_get(const std::string& url, const CancelToken& cancel) {
  const HttpResponse response = get(url, cancel);
  if (!response.ok()) throw Error("Request failed with status: " + statusText(response.status));
  return response.text();
}

HttpAnswer http_request(const std::string& method, const std::string& url,
                        const HttpHeaders& headers, const std::optional<std::string>& body,
                        const CancelToken& cancel) {
  static constexpr std::array<std::string_view, 6> kMethods = {"GET",   "POST", "PUT",
                                                               "DELETE", "PATCH", "HEAD"};
  // The method is upper-cased both for the check and for sending, so "patch" goes out as "PATCH";
  // the error still quotes the method as given.
  const std::string upper = asciiUpper(method);
  if (std::find(kMethods.begin(), kMethods.end(), upper) == kMethods.end())
    throw Error("Unsupported method: " + method);

  HttpRequest request;
  request.method = upper;
  request.url = url;
  request.headers = headers;
  request.body = body;
  const HttpResponse response = HttpClient::send(request, cancel);
  // A 4xx or 5xx status becomes an answer here rather than an exception.
  return HttpAnswer{response.status, response.text(), response.headerMap()};
}

std::string mimeTypeOfPath(const std::string& path) {
  // Lower-casing first lets "pic.PNG" and "b.Jpeg" match; any other ending, or none, falls back to
  // application/octet-stream.
  const std::string lower = asciiLower(path);
  if (lower.ends_with(".png")) return "image/png";
  if (lower.ends_with(".jpg") || lower.ends_with(".jpeg")) return "image/jpeg";
  if (lower.ends_with(".webp")) return "image/webp";
  return "application/octet-stream";
}

std::string read_local_file_to_base64(const std::string& path, const FileScope& scope,
                                      const CancelToken& cancel) {
  const std::string decoded = pathFromLocalMediaUrl(path);
  // Only a path that decoding changed is checked for UTF-8; a plain path goes to the scope as
  // given.
  if (decoded != path) {
    if (auto problem = utf8Problem(decoded)) throw Error(*problem);
  }
  // The scope judges the decoded path, the one that is actually opened.
  if (!scope.allows(decoded)) refuseOutsideScope(decoded);
  cancel.throwIfCancelled();

  const int fd = ::open(decoded.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(fmt::format("Failed to open file {}: {}", decoded, errnoText(errno)));
  std::string bytes;
  struct stat st;
  // Reserving only for a regular file avoids regrowth; for anything else nothing is reserved, and
  // the loop still reads to end of file.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      throw Error("Failed to read file: " + errnoText(err));
    }
  }
  ::close(fd);
  return "data:" + mimeTypeOfPath(decoded) + ";base64," + base64Encode(bytes);
}

std::string download_file_to_path(const std::string& url, const std::string& savePath,
                                  const FileScope& scope, const CancelToken& cancel) {
  // The check comes before the AtomicFile and the request, so a refused path never reaches the
  // server.
  if (!scope.allows(savePath)) refuseOutsideScope(savePath);
  // Appears under its name only once complete; a failed or cancelled download leaves nothing.
  AtomicFile file{fs::path(savePath)};
  HttpHandlers handlers;
  // The status is known before the first byte: a refused download creates no file at all.
  handlers.onHead = [&file](int status, const HttpHeaders&) {
    // Throwing here, before file.open(), ends the transfer with no temporary file created.
    if (status < 200 || status > 299)
      throw Error("Request failed with status: " + statusText(status));
    file.open();
  };
  handlers.onChunk = [&file](std::string_view chunk) { file.write(chunk); };
  HttpRequest request;
  request.url = url;
  HttpClient::send(request, cancel, handlers);
  // A cancel seen only after send returns still stops the commit, so nothing appears under
  // savePath.
  cancel.throwIfCancelled();
  file.commit();
  return savePath;
}

}  // namespace tavrin::native
