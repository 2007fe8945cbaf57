/*
 * Reads picture sources and decodes them, keeping one shared result per string source. load checks
 * for cancellation and then looks up or registers the source under the mutex, so only the first
 * caller for a source calls read; later and concurrent callers wait on the same shared future.
 * read turns any source into bytes through base64ToBlob. Local media sources are also logged and
 * warned about. loadAll runs load for every source in parallel and turns each failure into a
 * per-source message.
 */
#include "core/media/picture_loader.h"

#include <exception>

#include "core/base/error.h"
#include "core/base/job_pool.h"
#include "core/base/local_media_url.h"
#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/media/image_source.h"
#include "core/media/picture_decoder.h"

namespace tavrin {

PictureLoader::PictureLoader(const FileScope* scope, CancelToken cancel)
    : scope_(scope), cancel_(std::move(cancel)) {}

Picture PictureLoader::read(const nlohmann::json& source) {
  if (!source.is_string()) return decodePicture(base64ToBlob(source, scope_, cancel_));
  const std::string& text = source.get_ref<const std::string&>();
  // rfind at position 0 is a prefix test: data: addresses go straight to decoding.
  if (text.rfind("data:", 0) == 0) return decodePicture(base64ToBlob(source, scope_, cancel_));
  log::info("[loadImage] 正在加载: " + std::string(utf8Head(text, 100)));
  // Only sources containing the local asset marker get the extra logging and the warning on
  // failure below.
  if (text.find("asset.localhost") == std::string::npos) return decodePicture(base64ToBlob(source, scope_, cancel_));
  log::info("[loadImage] 使用本地 Blob: " + std::string(utf8Head(text, 50)));
  log::info("[getBlobUrlFromLocalAsset] 正在读取文件: " + pathFromLocalMediaUrl(text));
  std::string bytes;
  try {
    bytes = base64ToBlob(source, scope_, cancel_);
  } catch (const std::exception& e) {
    log::warn("无法加载本地资源: " + text + " (" + e.what() + ")");
    // The error is logged and then rethrown unchanged, so callers still see the original message.
    throw;
  }
  return decodePicture(bytes);
}

Picture PictureLoader::load(const nlohmann::json& source) {
  cancel_.throwIfCancelled();
  // Raw bytes are decoded each time: they have no name to remember them by.
  if (!source.is_string()) return read(source);
  const std::string& key = source.get_ref<const std::string&>();
  // The future is registered in loaded_ before reading, and the reading is done outside the lock.
  // Concurrent callers for the same key therefore wait instead of reading again.
  std::promise<Picture> promise;
  std::shared_future<Picture> future;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    auto found = loaded_.find(key);
    if (found == loaded_.end()) {
      future = promise.get_future().share();
      loaded_.emplace(key, future);
      first = true;
    } else {
      future = found->second;
    }
  }
  if (first) {
    try {
      promise.set_value(read(source));
    } catch (const CancelledError&) {
      // A cancelled read is not this source's failure; a later job may read it.
      {
        std::lock_guard lock(mutex_);
        loaded_.erase(key);
      }
      promise.set_exception(std::current_exception());
    } catch (...) {
      // Failures other than cancellation stay in loaded_, so asking for the same source again
      // rethrows the stored error without reading it.
      promise.set_exception(std::current_exception());
    }
  }
  // get() rethrows a stored exception, including a cancellation for callers that already held the
  // future.
  return future.get();
}

std::vector<PictureLoader::Loaded> PictureLoader::loadAll(const std::vector<nlohmann::json>& sources,
                                                          JobPool* pool) {
  std::vector<Loaded> loaded(sources.size());
  std::vector<std::function<void()>> tasks;
  for (size_t i = 0; i < sources.size(); ++i) {
    // The tasks hold references to sources and loaded, which is sound only because runSideBySide
    // returns after every task has finished.
    tasks.push_back([this, &sources, &loaded, i] {
      try {
        loaded[i].picture = load(sources[i]);
      } catch (const CancelledError&) {
        throw;
      } catch (const std::exception& e) {
        loaded[i].error = e.what();
      }
    });
  }
  runSideBySide(pool, std::move(tasks));
  return loaded;
}

}  // namespace tavrin
