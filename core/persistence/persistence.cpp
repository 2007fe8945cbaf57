#include "core/persistence/persistence.h"

#include <fmt/format.h>

#include <future>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/persistence/file_writer.h"
#include "core/base/log.h"

namespace tavrin {

struct Persistence::Binding {
  Store& store;
  PersistOptions options;
  FileStorage::Adapter* adapter = nullptr;  // store files only
  // A stored value that could not be restored: it is copied aside before the first write.
  std::optional<std::string> unrestorable;
  bool localWritePending = false;
};

Persistence::Persistence(Scheduler& loop, const std::filesystem::path& dataDir)
    : loop_(loop),
      dataDir_(dataDir),
      files_(loop, dataDir),
      db_(dataDir / "tavrin.db"),
      localStorage_(db_, "local_storage"),
      apiWorkflows_(db_, "api_workflows") {}

// The writer may still hold rows for the tables, which go before it.
Persistence::~Persistence() { flushWrites(); }

void Persistence::flushWrites() { files_.writer().flush(); }

void Persistence::writePendingLocal() {
  for (auto& b : bindings_)
    if (b->localWritePending) writeLocal(*b);
}

void Persistence::bind(Store& store, PersistOptions options) {
  auto binding = std::make_unique<Binding>(Binding{store, std::move(options), nullptr, std::nullopt, false});
  Binding& b = *binding;
  bindings_.push_back(std::move(binding));
  if (b.options.backing == Backing::storeFile)
    b.adapter = &files_.createFileStorage(b.options.storeFile);
  restore(b);
  store.listen([this, &b](const StorePatch&) { onChange(b); });
}

void Persistence::restore(Binding& b) {
  const auto& key = b.options.persistName;
  std::optional<std::string> text =
      b.adapter ? b.adapter->getItem(key) : localStorage_.get(key);
  if (!text) return;  // nothing stored (or the file could not be loaded: already logged)

  json envelope = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (envelope.is_discarded() || !envelope.is_object()) {
    log::warn(fmt::format("[Persistence] stored state of {} cannot be read; defaults kept", key));
    b.unrestorable = *text;
    return;
  }
  if (auto v = envelope.find("version"); v != envelope.end() && v->is_number() && *v != 0) {
    log::error("State loaded from storage couldn't be migrated since no migrate function was provided");
    b.unrestorable = *text;
    return;
  }
  json merged = b.store.snapshot();
  if (auto s = envelope.find("state"); s != envelope.end() && s->is_object())
    for (auto& [member, value] : s->items()) merged[member] = value;
  try {
    b.store.applyRestored(merged);
  } catch (const std::exception& e) {
    log::error(fmt::format("[Persistence] stored state of {} does not fit: {}; defaults kept", key,
                           e.what()));
    b.unrestorable = *text;
    return;
  }
  b.store.publishReplaced();
}

void Persistence::backupUnrestorable(Binding& b, const std::string& text) {
  const auto stamp = fileTimeStamp(loop_.clock().nowMs());
  if (b.adapter) {
    // Keep the whole store file as it is on disk: it holds the value that could not be read.
    const auto file = files_.fileOf(b.options.storeFile);
    auto backup = file;
    backup += ".bak-" + stamp;
    try {
      writeFileAtomic(backup, readFile(file));
      log::warn(fmt::format("[Persistence] kept the unreadable state of {} as {}",
                            b.options.persistName, backup.string()));
    } catch (const std::exception& e) {
      log::error(fmt::format("[Persistence] cannot keep the unreadable state of {}: {}",
                             b.options.persistName, e.what()));
    }
  } else {
    localStorage_.put(b.options.persistName + ".bak-" + stamp, text);
  }
}

FileStorage::Adapter::Maker Persistence::envelopeMaker(const Binding& b) const {
  return [state = b.store.persistedStateMaker(b.options.fields)] {
    return "{\"state\":" + state().dump() + ",\"version\":0}";
  };
}

void Persistence::writeLocal(Binding& b) {
  b.localWritePending = false;
  // The row is made and written on the writer thread; the database never runs on the loop.
  files_.writer().writeEntry("local_storage:" + b.options.persistName,
                             [table = &localStorage_, key = b.options.persistName, make = envelopeMaker(b)] {
                               table->put(key, make());  // failures are logged by the table
                             });
}

void Persistence::onChange(Binding& b) {
  if (b.unrestorable) {
    backupUnrestorable(b, *b.unrestorable);
    b.unrestorable.reset();
  }
  if (b.adapter) {
    b.adapter->setItemLazy(b.options.persistName, [this, &b] { return envelopeMaker(b); });
    return;
  }
  // Local storage is written on every change; changes made in one turn of the loop share a write.
  if (b.localWritePending) return;
  b.localWritePending = true;
  loop_.post([this, &b] {
    if (b.localWritePending) writeLocal(b);  // else a flush wrote it already
  });
}

void Persistence::saveAllImmediately(std::function<void(bool, std::string)> done) {
  for (const auto& flush : beforeSaveAll_) flush();
  writePendingLocal();
  files_.saveAllImmediately(std::move(done));
}

bool Persistence::saveAllBlocking() {
  auto promise = std::make_shared<std::promise<bool>>();
  auto result = promise->get_future();
  loop_.post([this, promise] {
    saveAllImmediately([promise](bool ok, const std::string&) { promise->set_value(ok); });
  });
  return result.get();
}

}  // namespace tavrin
