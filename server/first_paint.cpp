/*
 * Keeps one saved HTML drawing together with the fingerprint of the state it was drawn from. It
 * lives in memory under a mutex and on disk as a JSON object with "fingerprint" and "html". The
 * constructor loads it, and htmlFor answers it only for a matching fingerprint. save updates
 * memory and hands the file write to a FileWriter, and fingerprintOf hashes a JSON state with
 * SHA-256.
 */
#include "server/first_paint.h"

#include <openssl/evp.h>

#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/base/uuid.h"
#include "core/persistence/file_writer.h"

namespace tavrin {

using json = nlohmann::json;

FirstPaintCache::FirstPaintCache(std::filesystem::path file)
    : file_(std::move(file)), writer_(std::make_unique<FileWriter>()) {
  std::error_code ec;
  // A missing file, or one whose existence cannot be checked, leaves the cache empty.
  if (!std::filesystem::exists(file_, ec)) return;
  try {
    const json saved = json::parse(readFile(file_));
    fingerprint_ = saved.at("fingerprint").get<std::string>();
    html_ = saved.at("html").get<std::string>();
  } catch (const std::exception& e) {
    // Only a faster first frame is lost; the next drawing replaces the file.
    log::warn(std::string("[FirstPaint] Ignoring an unreadable saved home page: ") + e.what());
    // Both fields are cleared so that no partly read value survives a parse failure.
    fingerprint_.clear();
    html_.clear();
  }
}

FirstPaintCache::~FirstPaintCache() = default;

std::optional<std::string> FirstPaintCache::htmlFor(const std::string& fingerprint) const {
  std::lock_guard lock(mutex_);
  // An empty drawing never matches, so a cache with nothing saved answers nullopt.
  if (html_.empty() || fingerprint != fingerprint_) return std::nullopt;
  return html_;
}

void FirstPaintCache::save(const std::string& fingerprint, std::string html) {
  // The file text is built before taking the lock, so serialising stays out of the critical
  // section.
  std::string text = json{{"fingerprint", fingerprint}, {"html", html}}.dump();
  {
    std::lock_guard lock(mutex_);
    // An unchanged drawing writes nothing.
    if (fingerprint == fingerprint_ && html == html_) return;
    fingerprint_ = fingerprint;
    html_ = std::move(html);
  }
  // The write runs in the background and its callback only logs, so a failed write leaves memory
  // updated while the file keeps its older content.
  writer_->write(file_, std::move(text), [path = file_](const std::string& error) {
    if (!error.empty()) log::warn("[FirstPaint] Cannot save " + path.string() + ": " + error);
  });
}

std::string FirstPaintCache::fingerprintOf(const json& state) {
  // Compact text with non-ASCII kept as is; invalid UTF-8 is replaced instead of throwing, so
  // every state yields a fingerprint.
  const std::string text = state.dump(-1, ' ', false, json::error_handler_t::replace);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  // The 32 SHA-256 bytes become 64 hex characters, the length the test checks.
  return toHex(std::string(reinterpret_cast<char*>(digest), len));
}

std::string firstPaintElement(const std::string& html) {
  return "<div data-first-paint inert aria-hidden=\"true\" style=\"display:contents\">" + html + "</div>";
}

}  // namespace tavrin
