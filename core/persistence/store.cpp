#include "core/persistence/store.h"

namespace tavrin {

json patchOp(const char* kind, std::string path, json value) {
  json o = {{"op", kind}, {"path", std::move(path)}};
  if (std::string_view(kind) != "remove") o["value"] = std::move(value);
  return o;
}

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

Store::ListenerId Store::listen(Listener fn) {
  auto id = nextListener_++;
  listeners_.emplace(id, std::move(fn));
  return id;
}

void Store::unlisten(ListenerId id) { listeners_.erase(id); }

void Store::publish(json ops) {
  ++rev_;
  const StorePatch patch{name_, rev_, ops};
  // A listener may unlisten itself while being told; iterate over a copy of the ids.
  std::vector<ListenerId> ids;
  ids.reserve(listeners_.size());
  for (const auto& [id, _] : listeners_) ids.push_back(id);
  for (auto id : ids) {
    auto it = listeners_.find(id);
    if (it != listeners_.end()) it->second(patch);
  }
}

JsonStore::JsonStore(std::string name, json defaults)
    : Store(std::move(name)), state_(std::move(defaults)) {}

void JsonStore::applyRestored(const json& state) {
  if (!state.is_object()) throw std::runtime_error("state is not an object");
  state_ = state;
}

void JsonStore::set(const std::string& field, json value) {
  const bool existed = state_.contains(field);
  state_[field] = value;
  std::string path = "/";
  path += pointerSegment(field);
  publish(json::array({{{"op", existed ? "replace" : "add"}, {"path", std::move(path)}, {"value", std::move(value)}}}));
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
