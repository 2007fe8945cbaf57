#pragma once
// A state store: a named in-memory container of fields, changed only by its actions on the app
// loop. Every change is published as RFC 6902 operations produced by the action itself, so
// listeners (persistence, the bridge) never diff whole states.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavrin {

using json = nlohmann::json;

// One RFC 6902 operation ("add", "replace", "remove"; a remove carries no value).
json patchOp(const char* kind, std::string path, json value = nullptr);

struct StorePatch {
  const std::string& store;
  uint64_t rev;
  const json& ops;  // array of RFC 6902 operations
};

class Store {
 public:
  explicit Store(std::string name) : name_(std::move(name)) {}
  virtual ~Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The persist name for persisted stores ("story-storage"), else a plain name.
  const std::string& name() const { return name_; }
  uint64_t rev() const { return rev_; }

  // The whole state, as the UI mirrors it.
  virtual json snapshot() const = 0;
  // What a drawing of this store's screens can show: a saved drawing stays true while this is
  // unchanged. The whole state unless the store knows better.
  virtual json drawnState() const { return snapshot(); }
  // The fields that survive a restart; `fields` empty means every data field.
  virtual json persistedState(const std::vector<std::string>& fields) const;
  // Takes a restored state (the defaults with the stored members laid over them). Throws when
  // a member has the wrong shape; the store then keeps its state.
  virtual void applyRestored(const json& state) = 0;

  using Listener = std::function<void(const StorePatch&)>;
  using ListenerId = uint64_t;
  ListenerId listen(Listener fn);
  void unlisten(ListenerId id);

  // Called once a restore replaced the state: publishes it whole.
  void publishReplaced() { publish(json::array({{{"op", "replace"}, {"path", ""}, {"value", snapshot()}}})); }

 protected:
  // Bumps the revision and tells every listener.
  void publish(json ops);

 private:
  std::string name_;
  uint64_t rev_ = 0;
  std::map<ListenerId, Listener> listeners_;
  ListenerId nextListener_ = 1;
};

// A store whose state is a JSON object; simple stores use it directly, and it serves tests.
class JsonStore : public Store {
 public:
  JsonStore(std::string name, json defaults);
  json snapshot() const override { return state_; }
  void applyRestored(const json& state) override;
  const json& state() const { return state_; }
  // Sets one top-level member and publishes the change.
  void set(const std::string& field, json value);

 private:
  json state_;
};

// Every store the bridge can show, by name.
class StoreRegistry {
 public:
  void add(Store& store);
  Store* find(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Store*> stores_;
};

// JSON Pointer escaping of one path segment ("~" → "~0", "/" → "~1").
std::string pointerSegment(const std::string& key);

}  // namespace tavrin
