#pragma once
// The embedded SQLite database: one file in the application data folder, WAL mode, prepared
// statements only. Holds the tables `local_storage` and `api_workflows`, both (key, value).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace tavrin {

class LocalDatabase {
 public:
  // Opens (creating when missing) the database file. When it cannot be opened the failure is
  // logged and the database lives in memory for this run.
  explicit LocalDatabase(const std::filesystem::path& file);
  ~LocalDatabase();
  LocalDatabase(const LocalDatabase&) = delete;
  LocalDatabase& operator=(const LocalDatabase&) = delete;

  bool inMemory() const { return inMemory_; }
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  bool inMemory_ = false;
};

// One (key TEXT PRIMARY KEY, value TEXT NOT NULL) table. Failures are logged, never thrown;
// a failed put returns false.
class KeyValueTable {
 public:
  KeyValueTable(LocalDatabase& db, std::string table);
  ~KeyValueTable();

  std::optional<std::string> get(const std::string& key);
  bool put(const std::string& key, const std::string& value);
  bool remove(const std::string& key);
  std::vector<std::pair<std::string, std::string>> all();

 private:
  struct Statements;
  LocalDatabase& db_;
  std::string table_;
  std::unique_ptr<Statements> st_;
};

}  // namespace tavrin
