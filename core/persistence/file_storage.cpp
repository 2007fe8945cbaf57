/*
 * Keeps each store file in memory as a Handle, loaded on first use under one mutex, and turns each
 * change into a debounced save. A change arms a timer on the scheduler loop; when it fires,
 * saveNow copies the texts, writes the file on FileWriter's thread and posts the result back to
 * the loop. Adapters are the per-store interface and reach their Handle only through load(), which
 * returns null for a file that failed to load, so no change or save ever touches that file.
 * saveAllImmediately runs saveNow for every loaded store and gathers the answers into one
 * callback.
 */
#include "core/persistence/file_storage.h"

#include <fmt/format.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "core/base/atomic_file.h"
#include "core/base/error.h"
#include "core/base/json_string.h"
#include "core/base/log.h"
#include "core/persistence/file_writer.h"

namespace tavrin {

struct FileStorage::Handle {
  // Set only while loading and never cleared; a failed handle refuses every read, change and save
  // for the rest of the run.
  bool failed = false;
  std::string error;  // why the load failed
  // A key sits in at most one of values and lazy: setItem and setItemLazy each erase the key from
  // the other map.
  std::map<std::string, std::string> values;
  std::map<std::string, Adapter::Capture> lazy;
  // The pending debounced save, if any; cancelled and replaced on every change.
  std::optional<Scheduler::TimerId> timer;
};

namespace {

// Appends text as a JSON string. Envelopes are large and mostly need no escaping.
void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  appendJsonStringContent(out, text);
  out += '"';
}

}  // namespace

// The store file: a JSON object of texts, keys in order, indented by two spaces.
std::string storeFileText(const std::map<std::string, std::string>& values,
                          const std::map<std::string, std::string>& more) {
  // Views into both maps; emplace keeps the first entry, so a key present in both keeps the text
  // from values.
  std::map<std::string_view, std::string_view> all;
  for (const auto& [k, v] : values) all.emplace(k, v);
  for (const auto& [k, v] : more) all.emplace(k, v);
  // An empty store is written as "{}" with no line breaks.
  if (all.empty()) return "{}";
  // A reservation estimate: key and value length, an eighth of the value for escapes, and 16 for
  // quotes, colon, comma and indent; a 3-byte key with an 80-byte value reserves 3 + 80 + 10 + 16
  // = 109.
  size_t size = 8;
  for (const auto& [k, v] : all) size += k.size() + v.size() + v.size() / 8 + 16;
  std::string out;
  out.reserve(size);
  // One entry {"a": "1"} comes out as "{\n  \"a\": \"1\"\n}".
  out += "{\n";
  bool first = true;
  for (const auto& [k, v] : all) {
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    appendJsonString(out, k);
    out += ": ";
    appendJsonString(out, v);
  }
  out += "\n}";
  return out;
}

FileStorage::FileStorage(Scheduler& loop, std::filesystem::path dataDir)
    : loop_(loop), dataDir_(std::move(dataDir)), writer_(std::make_unique<FileWriter>()) {}

FileStorage::~FileStorage() {
  // Pending timers are cancelled so that no save callback runs against a destroyed FileStorage.
  std::lock_guard lock(mutex_);
  for (auto& [_, h] : handles_)
    if (h->timer) loop_.cancel(*h->timer);
  // writer_ goes last: it writes whatever is still queued before it stops.
}

std::filesystem::path FileStorage::fileOf(const std::string& name) const {
  return dataDir_ / (name + ".json");
}

FileStorage::Adapter& FileStorage::createFileStorage(const std::string& name) {
  std::lock_guard lock(mutex_);
  // The Adapter is created on first request and then reused; it is held by unique_ptr, so the
  // returned reference stays valid as the map grows.
  auto& slot = adapters_[name];
  if (!slot) slot.reset(new Adapter(*this, name));
  return *slot;
}

// Loads a store file once per run. A missing file is an empty store; a file that cannot be read
// or is not an object of texts stays failed for the whole run, so it is never written over.
// Callers hold mutex_, which also makes a second caller wait for the first one's load.
FileStorage::Handle* FileStorage::load(const std::string& name, std::string* error) {
  auto it = handles_.find(name);
  if (it == handles_.end()) {
    auto h = std::make_unique<Handle>();
    // Counted for every first load, also when the file is missing or damaged.
    ++loads_;
    const auto path = fileOf(name);
    std::error_code ec;
    // exists() reporting false with an error code means the file's presence could not be
    // determined, which fails the store; false without an error is an empty store.
    if (std::filesystem::exists(path, ec)) {
      try {
        auto parsed = nlohmann::json::parse(readFile(path));
        if (!parsed.is_object()) throw Error("store file is not a JSON object");
        for (auto& [key, value] : parsed.items()) {
          if (!value.is_string()) throw Error(fmt::format("value of {} is not text", key));
          h->values.emplace(key, value.get<std::string>());
        }
      } catch (const std::exception& e) {
        h->failed = true;
        h->error = fmt::format("cannot load {}: {}", path.string(), e.what());
        h->values.clear();
      }
    } else if (ec) {
      h->failed = true;
      h->error = fmt::format("cannot load {}: {}", path.string(), ec.message());
    }
    // The handle is kept even when it failed, so the file is not tried again this run.
    it = handles_.emplace(name, std::move(h)).first;
  }
  if (it->second->failed) {
    if (error) *error = it->second->error;
    return nullptr;
  }
  return it->second.get();
}

std::optional<std::string> FileStorage::Adapter::getItem(const std::string& key) {
  std::lock_guard lock(owner_.mutex_);
  std::string error;
  Handle* h = owner_.load(name_, &error);
  if (!h) {
    log::error(fmt::format("Failed to get item {} from store {}: {}", key, name_, error));
    return std::nullopt;
  }
  // A lazy value is produced right here: the capture and then its maker run on the caller's thread
  // while the mutex is held.
  if (auto lz = h->lazy.find(key); lz != h->lazy.end()) return lz->second()();
  auto it = h->values.find(key);
  if (it == h->values.end()) return std::nullopt;
  return it->second;
}

void FileStorage::Adapter::setItem(const std::string& key, std::string value) {
  std::lock_guard lock(owner_.mutex_);
  std::string error;
  Handle* h = owner_.load(name_, &error);
  if (!h) {
    log::error(fmt::format("Failed to set item {} in store {}: {}", key, name_, error));
    return;
  }
  h->lazy.erase(key);
  h->values.insert_or_assign(key, std::move(value));
  // Every successful change restarts the store's debounce timer.
  owner_.scheduleSave(name_, *h);
}

void FileStorage::Adapter::setItemLazy(const std::string& key, Capture capture) {
  std::lock_guard lock(owner_.mutex_);
  std::string error;
  Handle* h = owner_.load(name_, &error);
  if (!h) {
    log::error(fmt::format("Failed to set item {} in store {}: {}", key, name_, error));
    return;
  }
  h->values.erase(key);
  h->lazy.insert_or_assign(key, std::move(capture));
  owner_.scheduleSave(name_, *h);
}

void FileStorage::Adapter::removeItem(const std::string& key) {
  std::lock_guard lock(owner_.mutex_);
  std::string error;
  Handle* h = owner_.load(name_, &error);
  if (!h) {
    log::error(fmt::format("Failed to remove item {} from store {}: {}", key, name_, error));
    return;
  }
  h->values.erase(key);
  h->lazy.erase(key);
  owner_.scheduleSave(name_, *h);
}

void FileStorage::scheduleSave(const std::string& name, Handle& h) {
  // Cancelling the previous timer is the debounce: each change pushes the write to kSaveDelay
  // after itself.
  if (h.timer) loop_.cancel(*h.timer);
  // The callback captures the name rather than the Handle and looks it up again under the mutex,
  // skipping a store that has failed.
  h.timer = loop_.postAfter(kSaveDelay, [this, name] {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(name);
    if (it == handles_.end() || it->second->failed) return;
    // The timer is cleared before saveNow so that saveNow does not try to cancel the very timer
    // that is running.
    it->second->timer.reset();
    saveNow(name, *it->second, [name](const std::string& error) {
      if (!error.empty()) log::error(fmt::format("Failed to save store {}: {}", name, error));
    });
  });
}

// Takes what the lazy values need on the loop (they read store state), makes the file text and
// writes it on the writer thread, and reports back on the loop. Callers hold mutex_.
void FileStorage::saveNow(const std::string& name, Handle& h,
                          std::function<void(std::string error)> done) {
  // A direct save makes any pending debounced save unnecessary.
  if (h.timer) {
    loop_.cancel(*h.timer);
    h.timer.reset();
  }
  std::map<std::string, Adapter::Maker> makers;
  try {
    // Captures run here with the mutex held; one that throws aborts this save, reports through
    // done on the loop, and leaves writes_ unchanged.
    for (const auto& [key, capture] : h.lazy) makers.emplace(key, capture());
  } catch (const std::exception& e) {
    std::string error = e.what();
    loop_.post([done = std::move(done), error] { done(error); });
    return;
  }
  ++writes_;
  // values is copied into the lambda, so changes made after this point wait for the next save.
  FileWriter::Produce produce = [values = h.values, makers = std::move(makers)]() -> std::optional<std::string> {
    std::map<std::string, std::string> made;
    for (const auto& [key, make] : makers) made.emplace(key, make());
    return storeFileText(values, made);
  };
  // The writer's answer comes on its own thread; posting it keeps every done call on the loop.
  writer_->write(fileOf(name), std::move(produce),
                 [&loop = loop_, done = std::move(done)](const std::string& error) {
                   loop.post([done, error] { done(error); });
                 });
}

void FileStorage::saveAllImmediately(std::function<void(bool, std::string)> done) {
  // Shared by every per-store callback: left counts saves still outstanding, and only the first
  // error is kept.
  struct Pending {
    size_t left = 0;
    std::string firstError;
    std::function<void(bool, std::string)> done;
  };
  auto pending = std::make_shared<Pending>();
  pending->done = std::move(done);
  auto finish = [pending] {
    const bool ok = pending->firstError.empty();
    if (ok) log::info("All stores saved successfully");
    else log::error(fmt::format("Failed to save some stores: {}", pending->firstError));
    if (pending->done) pending->done(ok, pending->firstError);
  };

  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  // Failed stores are left out, so they are neither written nor counted.
  for (auto& [name, h] : handles_)
    if (!h->failed) names.push_back(name);
  if (names.empty()) {
    // Other writes queued on the writer (local-storage rows) still end before the answer.
    writer_->after([&loop = loop_, finish] { loop.post(finish); });
    return;
  }
  // Set before any save starts; every answer is posted to the loop, so no decrement can run while
  // this loop is still starting saves.
  pending->left = names.size();
  for (const auto& name : names) {
    saveNow(name, *handles_[name], [pending, finish, name](const std::string& error) {
      if (!error.empty() && pending->firstError.empty())
        pending->firstError = fmt::format("{}: {}", name, error);
      // The last answer, success or failure, triggers the single report.
      if (--pending->left == 0) finish();
    });
  }
}

}  // namespace tavrin
