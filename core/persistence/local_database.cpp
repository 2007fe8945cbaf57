/*
 * Opens the SQLite database, falling back to an in-memory one when opening the file, switching to
 * WAL or creating the schema fails, and serves key/value tables through statements prepared once
 * per table. Each KeyValueTable method locks its Statements mutex, binds, steps, and lets a Reset
 * guard rewind the statement and clear its bindings on every return path, so the next call starts
 * clean. A statement that failed to prepare stays null, and the methods then return nullopt, false
 * or an empty list.
 */
#include "core/persistence/local_database.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cctype>
#include <mutex>

#include "core/base/log.h"

namespace tavrin {

namespace {

bool exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // err may be null, so the message falls back to fixed text; sqlite3_free accepts null.
    log::error(fmt::format("[Database] {} failed: {}", sql, err ? err : "unknown error"));
    sqlite3_free(err);
    return false;
  }
  return true;
}

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS local_storage(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS api_workflows(key TEXT PRIMARY KEY, value TEXT NOT NULL);";

}  // namespace

LocalDatabase::LocalDatabase(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  // Any of the three steps failing takes the fallback. sqlite3_open_v2 can leave a handle even
  // when it fails, which is why errmsg is read before that handle is closed.
  if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK ||
      !exec(db_, "PRAGMA journal_mode=WAL;") || !exec(db_, kSchema)) {
    log::error(fmt::format("[Database] cannot open {}: {}; keeping data in memory for this run",
                           file.string(), db_ ? sqlite3_errmsg(db_) : "out of memory"));
    sqlite3_close(db_);
    db_ = nullptr;
    sqlite3_open_v2(":memory:", &db_, flags, nullptr);
    exec(db_, kSchema);
    inMemory_ = true;
    return;
  }
  // Only the file-backed path reaches these settings. The busy timeout makes a locked database
  // retry for up to 2000 ms before a statement fails.
  exec(db_, "PRAGMA synchronous=NORMAL;");
  sqlite3_busy_timeout(db_, 2000);
}

LocalDatabase::~LocalDatabase() { sqlite3_close(db_); }

struct KeyValueTable::Statements {
  std::mutex mutex;
  sqlite3_stmt* get = nullptr;
  sqlite3_stmt* put = nullptr;
  sqlite3_stmt* remove = nullptr;
  sqlite3_stmt* all = nullptr;
  ~Statements() {
    sqlite3_finalize(get);
    sqlite3_finalize(put);
    sqlite3_finalize(remove);
    sqlite3_finalize(all);
  }
};

// The name is checked before it is formatted into SQL: "local_storage" passes, while "api2" or
// "Table" throws.
KeyValueTable::KeyValueTable(LocalDatabase& db, std::string table)
    : db_(db), table_(std::move(table)), st_(std::make_unique<Statements>()) {
  // Table names are ours, never the user's; refuse anything but plain identifiers anyway.
  for (char c : table_)
    if (!(std::islower(static_cast<unsigned char>(c)) || c == '_'))
      throw std::invalid_argument("bad table name");
  auto prepare = [&](const std::string& sql, sqlite3_stmt** out) {
    if (sqlite3_prepare_v3(db_.handle(), sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, out,
                           nullptr) != SQLITE_OK)
      log::error(fmt::format("[Database] cannot prepare {}: {}", sql, sqlite3_errmsg(db_.handle())));
  };
  prepare(fmt::format("SELECT value FROM {} WHERE key = ?1", table_), &st_->get);
  // Upsert: an existing key keeps its row and gets the new value, so put serves both insert and
  // update.
  prepare(fmt::format("INSERT INTO {} (key, value) VALUES (?1, ?2) "
                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                      table_),
          &st_->put);
  prepare(fmt::format("DELETE FROM {} WHERE key = ?1", table_), &st_->remove);
  prepare(fmt::format("SELECT key, value FROM {} ORDER BY key", table_), &st_->all);
}

KeyValueTable::~KeyValueTable() = default;

namespace {

// A NULL column gives an empty string; using the byte count keeps any embedded zero bytes.
std::string columnText(sqlite3_stmt* s, int i) {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p ? std::string(p, sqlite3_column_bytes(s, i)) : std::string();
}

struct Reset {
  sqlite3_stmt* s;
  ~Reset() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

}  // namespace

std::optional<std::string> KeyValueTable::get(const std::string& key) {
  std::lock_guard lock(st_->mutex);
  if (!st_->get) return std::nullopt;
  Reset reset{st_->get};
  sqlite3_bind_text(st_->get, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(st_->get);
  // The text is copied out before Reset's destructor rewinds the statement.
  if (rc == SQLITE_ROW) return columnText(st_->get, 0);
  if (rc != SQLITE_DONE)
    log::error(fmt::format("[Database] read of {} in {} failed: {}", key, table_,
                           sqlite3_errmsg(db_.handle())));
  return std::nullopt;
}

bool KeyValueTable::put(const std::string& key, const std::string& value) {
  std::lock_guard lock(st_->mutex);
  if (!st_->put) return false;
  Reset reset{st_->put};
  sqlite3_bind_text(st_->put, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  // SQLITE_STATIC is enough here, because value lives until the step finishes and Reset clears the
  // binding before put returns.
  sqlite3_bind_text(st_->put, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  if (sqlite3_step(st_->put) != SQLITE_DONE) {
    log::error(fmt::format("[Database] write of {} in {} failed: {}", key, table_,
                           sqlite3_errmsg(db_.handle())));
    return false;
  }
  return true;
}

bool KeyValueTable::remove(const std::string& key) {
  std::lock_guard lock(st_->mutex);
  if (!st_->remove) return false;
  Reset reset{st_->remove};
  sqlite3_bind_text(st_->remove, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(st_->remove) != SQLITE_DONE) {
    log::error(fmt::format("[Database] removal of {} in {} failed: {}", key, table_,
                           sqlite3_errmsg(db_.handle())));
    return false;
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> KeyValueTable::all() {
  std::lock_guard lock(st_->mutex);
  std::vector<std::pair<std::string, std::string>> out;
  if (!st_->all) return out;
  Reset reset{st_->all};
  // Any result other than a row, whether done or an error, ends the loop.
  while (sqlite3_step(st_->all) == SQLITE_ROW)
    out.emplace_back(columnText(st_->all, 0), columnText(st_->all, 1));
  return out;
}

}  // namespace tavrin
