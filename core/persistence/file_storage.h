#pragma once
// Store files: `<name>.json` in the application data folder, a JSON object of
// {persist name: envelope text}. One handle per file for the whole run; writes are debounced
// per store (1000 ms after the last change) and every loaded file can be flushed at once.
// Nothing here ever throws to its caller: failures are logged.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/scheduler.h"

namespace tavrin {

class FileWriter;

class FileStorage {
 public:
  static constexpr std::chrono::milliseconds kSaveDelay{1000};

  FileStorage(Scheduler& loop, std::filesystem::path dataDir);
  ~FileStorage();

  // The adapter for one store file (`createFileStorage`).
  class Adapter {
   public:
    // The stored text; nullopt when absent or when the file could not be loaded.
    std::optional<std::string> getItem(const std::string& key);
    void setItem(const std::string& key, std::string value);
    // Like setItem, but the text is made only when the file is written: a burst of changes
    // costs no serialisation. `capture` runs on the loop when the file is saved and takes what
    // the text needs; the maker it returns runs on the writer thread.
    using Maker = std::function<std::string()>;
    using Capture = std::function<Maker()>;
    void setItemLazy(const std::string& key, Capture capture);
    void removeItem(const std::string& key);
    const std::string& name() const { return name_; }

   private:
    friend class FileStorage;
    Adapter(FileStorage& owner, std::string name) : owner_(owner), name_(std::move(name)) {}
    FileStorage& owner_;
    std::string name_;
  };
  Adapter& createFileStorage(const std::string& name);

  // Writes every loaded store file now (files still loading, or that failed to load, are not
  // written). `done` runs on the loop once all writes ended; it gets true when all succeeded.
  void saveAllImmediately(std::function<void(bool ok, std::string firstError)> done = {});

  // The writer thread of the store files, for other writes that belong in order with them.
  FileWriter& writer() { return *writer_; }

  std::filesystem::path fileOf(const std::string& name) const;

  // How many store files were read and how many writes were started, for diagnostics.
  struct Stats {
    size_t loads = 0;
    size_t writes = 0;
  };
  Stats stats() const { return {loads_.load(), writes_.load()}; }

 private:
  struct Handle;
  Handle* load(const std::string& name, std::string* error);
  void scheduleSave(const std::string& name, Handle& h);
  void saveNow(const std::string& name, Handle& h, std::function<void(std::string error)> done);

  Scheduler& loop_;
  std::filesystem::path dataDir_;
  std::mutex mutex_;  // guards the tables: handles may be asked for from several threads
  std::map<std::string, std::unique_ptr<Handle>> handles_;
  std::map<std::string, std::unique_ptr<Adapter>> adapters_;
  std::atomic<size_t> loads_{0};
  std::atomic<size_t> writes_{0};
  std::unique_ptr<FileWriter> writer_;
};

// The text of a store file holding these keys (the second map wins nothing: keys are unique).
std::string storeFileText(const std::map<std::string, std::string>& values,
                          const std::map<std::string, std::string>& more = {});

}  // namespace tavrin
