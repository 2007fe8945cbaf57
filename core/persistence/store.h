#pragma once
// A state store: a named in-memory container of fields, changed only by its actions on the app
// loop. Every change is published as RFC 6902 operations produced by the action itself, so
// listeners (persistence, the bridge) never diff whole states.
//
// Patches reach listeners in rev order, store by store: a change made while listeners are being
// told of another one (a listener that opens a project changes other stores, and perhaps the
// store that told it) is published once the current patch has reached every listener.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

using json = nlohmann::json;

// One RFC 6902 operation ("add", "replace", "remove"; a remove carries no value).
json patchOp(const char* kind, std::string path, json value = nullptr);
// The path of a member under `base` ("" is the root): "/shots" + "c/1" → "/shots/c~11".
std::string memberPath(std::string_view base, std::string_view key);
// The path of a list element: "/tasks" + 3 → "/tasks/3".
std::string memberPath(std::string_view base, size_t index);
// Adds the operation that sets the member at `path`: "replace" when it existed, else "add".
void setMember(json& ops, std::string path, json value, bool existed);

struct StorePatch {
  const std::string& store;
  uint64_t rev;
  const json& ops;  // array of RFC 6902 operations
};

class Store {
 public:
  explicit Store(std::string name) : name_(std::move(name)) {}
  virtual ~Store();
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
  // The same, taken now on the loop and made into JSON later on any thread: the background
  // writer turns it into text while the loop goes on. A copy of persistedState() unless the
  // store can hand over something cheaper (immutable parts).
  using StateMaker = std::function<json()>;
  virtual StateMaker persistedStateMaker(const std::vector<std::string>& fields) const;
  // Takes a restored state (the defaults with the stored members laid over them). Throws when
  // a member has the wrong shape; the store then keeps its state.
  virtual void applyRestored(const json& state) = 0;

  using Listener = std::function<void(const StorePatch&)>;
  using ListenerId = uint64_t;
  // The listener gets every patch published after this call (rev() + 1 on), in rev order. While
  // it is told, the store may already be ahead: changes made meanwhile come as later patches.
  ListenerId listen(Listener fn);
  void unlisten(ListenerId id);

  // Called once a restore replaced the state: publishes it whole.
  void publishReplaced() { publish(json::array({patchOp("replace", "", snapshot())})); }

 protected:
  // Bumps the revision and tells every listener, now or, when listeners of some store are
  // being told already, right after them.
  void publish(json ops);

 private:
  struct Listening {
    Listener fn;
    uint64_t afterRev;  // the rev when it started listening
  };
  friend class PatchQueue;
  void tell(const StorePatch& patch);

  std::string name_;
  uint64_t rev_ = 0;
  std::map<ListenerId, Listening> listeners_;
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
