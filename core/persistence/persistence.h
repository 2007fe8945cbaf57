#pragma once
// Binds state stores to their backing: a store file (debounced, flushed by saveAllImmediately)
// or the `local_storage` table (written on every change). Both are written on the store files'
// writer thread, in the order asked for; the loop only takes what the text needs. Restores each store when it is
// bound, before its first change can be written.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/persistence/file_storage.h"
#include "core/persistence/local_database.h"
#include "core/persistence/store.h"

namespace tavrin {

enum class Backing { storeFile, localStorage };

struct PersistOptions {
  std::string persistName;           // "story-storage"
  Backing backing = Backing::storeFile;
  std::string storeFile;             // "stories" (store files only)
  std::vector<std::string> fields;   // empty: every data field
};

// Outlives every store bound to it; stores are destroyed first.
class Persistence {
 public:
  Persistence(Scheduler& loop, const std::filesystem::path& dataDir);
  ~Persistence();

  // Restores the store from its backing (on the loop), then writes it after every change.
  void bind(Store& store, PersistOptions options);

  // Work a store holds back (a project file written coalesced) that every save-all queues
  // first; runs on the loop.
  void beforeSaveAll(std::function<void()> flush) { beforeSaveAll_.push_back(std::move(flush)); }

  // Flushes every loaded store file (and any local-storage write still queued), with the log
  // lines of the flush. Runs on the loop.
  void saveAllImmediately(std::function<void(bool ok, std::string firstError)> done = {});
  // The same from another thread, waiting for the end; true when every write succeeded. The
  // shell's shutdown needs it: the window has closed and nothing may be lost before exit.
  bool saveAllBlocking();

  // Returns once every write queued so far (store files, local-storage rows) is done; not on
  // the loop (tests, shutdown).
  void flushWrites();

  FileStorage& files() { return files_; }
  LocalDatabase& database() { return db_; }
  KeyValueTable& localStorage() { return localStorage_; }
  KeyValueTable& apiWorkflows() { return apiWorkflows_; }

 private:
  struct Binding;
  void restore(Binding& b);
  void onChange(Binding& b);
  // The stored envelope of the store's state, taken now and made into text on any thread.
  FileStorage::Adapter::Maker envelopeMaker(const Binding& b) const;
  void writeLocal(Binding& b);
  void backupUnrestorable(Binding& b, const std::string& text);
  void writePendingLocal();

  Scheduler& loop_;
  std::filesystem::path dataDir_;
  FileStorage files_;
  LocalDatabase db_;
  KeyValueTable localStorage_;
  KeyValueTable apiWorkflows_;
  std::vector<std::unique_ptr<Binding>> bindings_;
  std::vector<std::function<void()>> beforeSaveAll_;
};

}  // namespace tavrin
