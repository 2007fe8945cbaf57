#include "core/persistence/store.h"

#include <deque>

#include "core/base/log.h"

namespace tavrin {

json patchOp(const char* kind, std::string path, json value) {
  json o = {{"op", kind}, {"path", std::move(path)}};
  if (std::string_view(kind) != "remove") o["value"] = std::move(value);
  return o;
}

std::string memberPath(std::string_view base, std::string_view key) {
  std::string path(base);
  path += '/';
  path += pointerSegment(std::string(key));
  return path;
}

std::string memberPath(std::string_view base, size_t index) {
  std::string path(base);
  path += '/';
  path += std::to_string(index);
  return path;
}

void setMember(json& ops, std::string path, json value, bool existed) {
  ops.push_back(patchOp(existed ? "replace" : "add", std::move(path), std::move(value)));
}

// The patches published on this thread (the app loop's, or a test's) that listeners have not
// been told yet. The first publish tells its listeners and then every patch published while they
// were told, in order; so each listener gets each store's patches in rev order, and a listener
// that changes stores never sees the change before the patch it is being told.
class PatchQueue {
 public:
  static PatchQueue& current() {
    thread_local PatchQueue queue;
    return queue;
  }

  void publish(Store& store, uint64_t rev, json ops) {
    pending_.push_back({&store, rev, std::move(ops)});
    if (telling_) return;
    telling_ = true;
    struct Done {
      bool& telling;
      ~Done() { telling = false; }
    } done{telling_};
    while (!pending_.empty()) {
      Pending next = std::move(pending_.front());
      pending_.pop_front();
      if (!next.store) continue;  // the store went while its patch waited
      next.store->tell(StorePatch{next.store->name(), next.rev, next.ops});
    }
  }

  void forget(const Store& store) {
    for (auto& p : pending_)
      if (p.store == &store) p.store = nullptr;
  }

 private:
  struct Pending {
    Store* store;
    uint64_t rev;
    json ops;
  };
  std::deque<Pending> pending_;
  bool telling_ = false;
};

Store::~Store() { PatchQueue::current().forget(*this); }

json Store::persistedState(const std::vector<std::string>& fields) const {
  json all = snapshot();
  if (fields.empty()) return all;
  json selected = json::object();
  for (const auto& f : fields) {
    auto it = all.find(f);
    if (it != all.end()) selected[f] = *it;
  }
  return selected;
}

Store::StateMaker Store::persistedStateMaker(const std::vector<std::string>& fields) const {
  return [state = persistedState(fields)] { return state; };
}

Store::ListenerId Store::listen(Listener fn) {
  auto id = nextListener_++;
  listeners_.emplace(id, Listening{std::move(fn), rev_});
  return id;
}

void Store::unlisten(ListenerId id) { listeners_.erase(id); }

void Store::publish(json ops) {
  ++rev_;
  PatchQueue::current().publish(*this, rev_, std::move(ops));
}

void Store::tell(const StorePatch& patch) {
  // A listener may unlisten itself (or another) while being told; iterate over a copy of the ids.
  std::vector<ListenerId> ids;
  ids.reserve(listeners_.size());
  for (const auto& [id, _] : listeners_) ids.push_back(id);
  for (auto id : ids) {
    auto it = listeners_.find(id);
    if (it == listeners_.end() || patch.rev <= it->second.afterRev) continue;
    // The change has happened; one listener's failure must not keep it from the others.
    try {
      it->second.fn(patch);
    } catch (const std::exception& e) {
      log::error("[Store] a listener of " + name_ + " failed: " + e.what());
    }
  }
}

JsonStore::JsonStore(std::string name, json defaults)
    : Store(std::move(name)), state_(std::move(defaults)) {}

void JsonStore::applyRestored(const json& state) {
  if (!state.is_object()) throw std::runtime_error("state is not an object");
  state_ = state;
}

void JsonStore::set(const std::string& field, json value) {
  json ops = json::array();
  setMember(ops, memberPath("", field), value, state_.contains(field));
  state_[field] = std::move(value);
  publish(std::move(ops));
}

void StoreRegistry::add(Store& store) { stores_[store.name()] = &store; }

Store* StoreRegistry::find(const std::string& name) const {
  auto it = stores_.find(name);
  return it == stores_.end() ? nullptr : it->second;
}

std::vector<std::string> StoreRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : stores_) out.push_back(name);
  return out;
}

std::string pointerSegment(const std::string& key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

}  // namespace tavrin
