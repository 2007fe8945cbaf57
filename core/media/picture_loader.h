#pragma once
// Decoded pictures for one job. A job names the same picture several times (a character's
// picture goes into the character layer and is also sent alone); the loader reads and decodes
// each source once and hands out the same pixels afterwards. Sources are the image forms
// records carry: a local media URL (read within the file scope), an http(s) address, a data:
// address, bare base64 text, or raw bytes (see base64ToBlob).
#include <nlohmann/json.hpp>

#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/cancel_token.h"
#include "core/media/picture.h"

namespace tavrin {

class FileScope;
class JobPool;

class PictureLoader {
 public:
  explicit PictureLoader(const FileScope* scope, CancelToken cancel = {});

  // Fails with an Error saying why: unreadable, outside the allowed folders, or not a picture.
  // A source that failed fails again without being read again. Safe to call from several
  // threads; a source asked for twice at once is still read once.
  Picture load(const nlohmann::json& source);

  // Each source's picture, read side by side on the pool (and on this thread). Failures are
  // kept per source, so one unreadable picture does not hide the others.
  struct Loaded {
    Picture picture;
    std::string error;  // empty when loaded
  };
  std::vector<Loaded> loadAll(const std::vector<nlohmann::json>& sources, JobPool* pool);

 private:
  Picture read(const nlohmann::json& source);

  const FileScope* scope_;
  CancelToken cancel_;
  std::mutex mutex_;
  std::map<std::string, std::shared_future<Picture>> loaded_;
};

}  // namespace tavrin
