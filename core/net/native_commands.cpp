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
  const size_t bad = firstInvalidUtf8(text);
  if (bad == std::string_view::npos) return std::nullopt;
  return fmt::format("invalid UTF-8 sequence at byte {} of the decoded path", bad);
}

[[noreturn]] void refuseOutsideScope(const std::string& path) {
  throw Error("Access denied: " + path + " is outside the allowed folders");
}

// A download in progress: a temporary file beside the target, renamed over it by commit().
// Dropped before commit, it removes what was written.
class PartialFile {
 public:
  explicit PartialFile(fs::path target) : target_(std::move(target)) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  void open() {
    std::string temp = target_.string() + ".part-XXXXXX";
    fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ < 0) fail(errno);
    temp_ = std::move(temp);
    if (::fchmod(fd_, 0644) != 0) fail(errno);
  }

  // The transfer hands over small pieces; they are gathered so the disk sees large writes.
  void write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() <= kBufferSize) {
      buffer_.append(bytes);
      return;
    }
    flushBuffer();
    if (bytes.size() >= kBufferSize) writeOut(bytes);
    else buffer_.append(bytes);
  }

  void commit() {
    if (fd_ < 0 && temp_.empty()) open();
    flushBuffer();
    // A crash after the rename must not leave a short file under the final name.
    if (::fsync(fd_) != 0) fail(errno);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail(errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
    temp_.clear();
  }

 private:
  void flushBuffer() {
    if (buffer_.empty()) return;
    writeOut(buffer_);
    buffer_.clear();
  }

  void writeOut(std::string_view bytes) {
    if (!writeAll(fd_, bytes)) fail(errno);
    written_ += bytes.size();
    // Start the disk writing while the rest still arrives, so the flush at the end has little
    // left to wait for. Only a hint: a system that cannot do it just flushes it all at the end.
    if (written_ - flushedFrom_ >= kWritebackStep) {
      ::sync_file_range(fd_, static_cast<off_t>(flushedFrom_),
                        static_cast<off_t>(written_ - flushedFrom_), SYNC_FILE_RANGE_WRITE);
      flushedFrom_ = written_;
    }
  }

  [[noreturn]] void fail(int err) const {
    throw Error("Cannot write " + target_.string() + ": " + errnoText(err));
  }

  static constexpr uint64_t kWritebackStep = 4u << 20;
  static constexpr size_t kBufferSize = 1u << 20;

  fs::path target_;
  std::string temp_;
  int fd_ = -1;
  std::string buffer_;
  uint64_t written_ = 0;
  uint64_t flushedFrom_ = 0;
};

}  // namespace

void to_json(json& j, const HttpAnswer& answer) {
  j = json{{"status", answer.status}, {"body", answer.body}, {"headers", answer.headers}};
}

std::string download_image(const std::string& url, const CancelToken& cancel) {
  HttpResponse response = get(url, cancel);
  if (!response.ok()) throw Error("Request failed with status: " + statusText(response.status));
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
  const std::string upper = asciiUpper(method);
  if (std::find(kMethods.begin(), kMethods.end(), upper) == kMethods.end())
    throw Error("Unsupported method: " + method);

  HttpRequest request;
  request.method = upper;
  request.url = url;
  request.headers = headers;
  request.body = body;
  const HttpResponse response = HttpClient::send(request, cancel);
  return HttpAnswer{response.status, response.text(), response.headerMap()};
}

std::string mimeTypeOfPath(const std::string& path) {
  const std::string lower = asciiLower(path);
  if (lower.ends_with(".png")) return "image/png";
  if (lower.ends_with(".jpg") || lower.ends_with(".jpeg")) return "image/jpeg";
  if (lower.ends_with(".webp")) return "image/webp";
  return "application/octet-stream";
}

std::string read_local_file_to_base64(const std::string& path, const FileScope& scope,
                                      const CancelToken& cancel) {
  const std::string decoded = pathFromLocalMediaUrl(path);
  if (decoded != path) {
    if (auto problem = utf8Problem(decoded)) throw Error(*problem);
  }
  if (!scope.allows(decoded)) refuseOutsideScope(decoded);
  cancel.throwIfCancelled();

  const int fd = ::open(decoded.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(fmt::format("Failed to open file {}: {}", decoded, errnoText(errno)));
  std::string bytes;
  struct stat st;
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
  if (!scope.allows(savePath)) refuseOutsideScope(savePath);
  PartialFile file{fs::path(savePath)};
  HttpHandlers handlers;
  // The status is known before the first byte: a refused download creates no file at all.
  handlers.onHead = [&file](int status, const HttpHeaders&) {
    if (status < 200 || status > 299)
      throw Error("Request failed with status: " + statusText(status));
    file.open();
  };
  handlers.onChunk = [&file](std::string_view chunk) { file.write(chunk); };
  HttpRequest request;
  request.url = url;
  HttpClient::send(request, cancel, handlers);
  cancel.throwIfCancelled();
  file.commit();
  return savePath;
}

}  // namespace tavrin::native
