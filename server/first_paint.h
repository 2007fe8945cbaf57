#pragma once
// The home page as the interface last drew it, kept so the next opening of the page can show
// it while the interface starts: the core puts it into index.html when the projects are still
// exactly what that drawing showed (a fingerprint of the project store), and the interface
// replaces it with the live page on its first render.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavrin {

class FileWriter;

class FirstPaintCache {
 public:
  static constexpr size_t kMaxHtmlBytes = 512 * 1024;

  // Reads the saved drawing from `file`, if there is a readable one.
  explicit FirstPaintCache(std::filesystem::path file);
  ~FirstPaintCache();

  // The saved HTML when it was drawn from a store state with this fingerprint.
  std::optional<std::string> htmlFor(const std::string& fingerprint) const;
  // Keeps the drawing and writes it to the file in the background.
  void save(const std::string& fingerprint, std::string html);

  // SHA-256 (hex) of the state's JSON text.
  static std::string fingerprintOf(const nlohmann::json& state);

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::string fingerprint_;
  std::string html_;
  std::unique_ptr<FileWriter> writer_;
};

// The element index.html carries in its root: the saved drawing, inert and hidden from
// assistive technology, until the interface draws over it.
std::string firstPaintElement(const std::string& html);

}  // namespace tavrin
