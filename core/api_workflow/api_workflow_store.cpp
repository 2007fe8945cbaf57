/*
 * Keeps the in-memory list of workflows and folders in step with a key-value table, and publishes
 * each change as JSON patch operations. Loading reads every row except the mappings key and rows
 * with no usable id, reveals protected secret values and sorts newest first. Each action builds
 * the changed item and writes it through storedForm, which protects secret values. Only after the
 * write succeeds does the action change items_ and publish. unreadableSecrets_ is filled at load,
 * used at every write and pruned on delete.
 */
#include "core/api_workflow/api_workflow_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/base/clock.h"
#include "core/base/json_fields.h"
#include "core/base/log.h"
#include "core/base/secrets.h"
#include "core/base/uuid.h"
#include "core/persistence/local_database.h"

namespace tavrin {

namespace {

// JSON pointer to one entry of the published "items" array.
std::string itemPointer(size_t index) { return fmt::format("/items/{}", index); }


// Key of unreadableSecrets_; a node without an id gives "itemId/".
std::string secretKey(const std::string& itemId, const json& node) {
  return itemId + "/" + node.value("id", "");
}

// Only nodes of type "secret" whose data.value is a string are protected or revealed; all other
// nodes are stored as they are.
bool isSecretNode(const json& node) {
  return node.is_object() && node.value("type", "") == "secret" && node.contains("data") &&
         node["data"].is_object() && node["data"].contains("value") &&
         node["data"]["value"].is_string();
}

}  // namespace

ApiWorkflowStore::ApiWorkflowStore(KeyValueTable& table, SecretBox& secrets, Clock& clock)
    : Store(kStoreName), table_(table), secrets_(secrets), clock_(clock) {}

json ApiWorkflowStore::snapshot() const {
  return {{"items", items_},
          {"isLoading", isLoading_},
          {"currentWorkflowId", textOrNull(currentWorkflowId_)}};
}

// A value that cannot be revealed becomes empty in memory. Its protected text is remembered under
// secretKey so that storedForm can write it back.
void ApiWorkflowStore::revealSecrets(ApiWorkflowItem& item) {
  if (!item.nodes.is_array()) return;
  for (auto& node : item.nodes) {
    if (!isSecretNode(node)) continue;
    auto& value = node["data"]["value"];
    const std::string stored = value.get<std::string>();
    if (!SecretBox::isProtected(stored)) continue;  // clear text: protected on the next write
    try {
      value = secrets_.reveal(stored);
    } catch (const std::exception&) {
      log::warn(fmt::format("[ApiWorkflowStore] A secret of \"{}\" cannot be read; it stays empty "
                            "until a new value is entered",
                            item.name));
      unreadableSecrets_[secretKey(item.id, node)] = stored;
      value = "";
    }
  }
}

// An empty value with a remembered unreadable text writes that text back unchanged. Any other
// value is protected, including a new value entered in place of the empty one.
json ApiWorkflowStore::storedForm(const ApiWorkflowItem& item) const {
  json j = item;
  if (!j.contains("nodes") || !j["nodes"].is_array()) return j;
  for (auto& node : j["nodes"]) {
    if (!isSecretNode(node)) continue;
    auto& value = node["data"]["value"];
    const std::string plain = value.get<std::string>();
    auto unreadable = unreadableSecrets_.find(secretKey(item.id, node));
    // protect() throws when the key file cannot be made: the write fails rather than a
    // credential reaching the table in clear.
    value = plain.empty() && unreadable != unreadableSecrets_.end() ? unreadable->second
                                                                     : secrets_.protect(plain);
  }
  return j;
}

// Both a false return from put and a thrown exception give false with a log line; every caller
// then leaves items_ and the published state untouched.
bool ApiWorkflowStore::write(const ApiWorkflowItem& item) {
  try {
    if (table_.put(item.id, storedForm(item).dump())) return true;
  } catch (const std::exception& e) {
    log::error(fmt::format("[ApiWorkflowStore] Failed to save item {}: {}", item.id, e.what()));
    return false;
  }
  log::error(fmt::format("[ApiWorkflowStore] Failed to save item {}", item.id));
  return false;
}

// An exception from table_.all() returns early with items_ and isLoading_ unchanged. An exception
// while reading one row skips only that row.
void ApiWorkflowStore::loadWorkflows() {
  std::vector<ApiWorkflowItem> loaded;
  try {
    const int64_t now = clock_.nowMs();
    for (const auto& [key, text] : table_.all()) {
      if (key == kMappingsKey) {
        log::info("[ApiWorkflowStore] Skipping global_api_mappings");
        continue;
      }
      try {
        const json j = json::parse(text);
        // Rows are rejected when the id is absent, null or an empty string; ids of other types go
        // on to apiWorkflowItemFromJson.
        if (!j.is_object() || !j.contains("id") || j["id"].is_null() ||
            (j["id"].is_string() && j["id"].get_ref<const std::string&>().empty())) {
          log::warn(fmt::format("[ApiWorkflowStore] Skipping potentially invalid entry: {}", key));
          continue;
        }
        // now is handed over for timestamps the row lacks.
        ApiWorkflowItem item = apiWorkflowItemFromJson(j, now);
        revealSecrets(item);
        loaded.push_back(std::move(item));
      } catch (const std::exception& e) {
        log::error(fmt::format("[ApiWorkflowStore] Error loading item {}: {}", key, e.what()));
      }
    }
  } catch (const std::exception& e) {
    log::error(fmt::format("[ApiWorkflowStore] Failed to load workflows: {}", e.what()));
    return;
  }
  // stable_sort keeps the table's order among items with equal updatedAt.
  std::stable_sort(loaded.begin(), loaded.end(), [](const auto& a, const auto& b) {
    return a.updatedAt > b.updatedAt;
  });
  items_ = std::move(loaded);
  isLoading_ = false;
  log::info(fmt::format("[ApiWorkflowStore] Loaded {} items.", items_.size()));
  // Loading publishes a replacement of the whole list rather than per-item operations.
  publish(json::array({patchOp("replace", "/items", items_), patchOp("replace", "/isLoading", false)}));
}

int ApiWorkflowStore::indexOf(const std::string& id) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].id == id) return static_cast<int>(i);
  return -1;
}

// Example: updatedAt values [300, 200, 100], and the item at index 2 gets 400. It is erased, then
// inserted at 0, and "remove /items/2" then "add /items/0" are emitted. The add index refers to
// the list after the remove, as a sequential patch expects. When the new place equals the old one,
// a single replace is sent.
void ApiWorkflowStore::place(ApiWorkflowItem item, int oldIndex, json& ops) {
  if (oldIndex >= 0) items_.erase(items_.begin() + oldIndex);
  size_t at = 0;
  while (at < items_.size() && items_[at].updatedAt > item.updatedAt) ++at;
  items_.insert(items_.begin() + at, std::move(item));
  if (oldIndex == static_cast<int>(at)) {
    ops.push_back(patchOp("replace", itemPointer(at), items_[at]));
    return;
  }
  if (oldIndex >= 0) ops.push_back(patchOp("remove", itemPointer(oldIndex)));
  ops.push_back(patchOp("add", itemPointer(at), items_[at]));
}

bool ApiWorkflowStore::saveWorkflow(ApiWorkflowItem item) {
  const int i = indexOf(item.id);
  item.type = "workflow";
  const int64_t now = clock_.nowMs();
  // An existing item keeps its stored parentId and createdAt whatever the caller passed; a new
  // item keeps its own createdAt when positive.
  if (i >= 0) {
    item.parentId = items_[i].parentId;
    item.createdAt = items_[i].createdAt;
  } else if (item.createdAt <= 0) {
    item.createdAt = now;
  }
  item.updatedAt = now;
  // The write comes first, so a failure leaves items_ and subscribers unchanged.
  if (!write(item)) return false;
  json ops = json::array();
  place(std::move(item), i, ops);
  publish(std::move(ops));
  return true;
}

std::string ApiWorkflowStore::createFolder(const std::string& name,
                                          const std::optional<std::string>& parentId) {
  ApiWorkflowItem folder;
  folder.id = newUuid();
  folder.name = name;
  folder.type = "folder";
  folder.parentId = parentId;
  folder.createdAt = folder.updatedAt = clock_.nowMs();
  if (!write(folder)) return "";
  // The new folder goes straight to index 0 and is published as a single add.
  items_.insert(items_.begin(), std::move(folder));
  publish(json::array({patchOp("add", itemPointer(0), items_[0])}));
  return items_[0].id;
}

// Iterative post-order walk. Each id is pushed again with expanded true under its children, so it
// is output only after them. Example: top > sub > w2 gives w2, sub, top.
void ApiWorkflowStore::collectSubtree(const std::string& id, std::vector<std::string>& out) const {
  // Children first, so a failure part way never leaves an item whose folder is gone.
  std::set<std::string> seen;
  std::vector<std::pair<std::string, bool>> stack{{id, false}};
  while (!stack.empty()) {
    auto [current, expanded] = stack.back();
    stack.pop_back();
    if (expanded) {
      out.push_back(current);
      continue;
    }
    // The seen set stops a parent loop from repeating ids forever.
    if (!seen.insert(current).second) continue;  // damaged data with a parent loop
    stack.push_back({current, true});
    // Pushing in reverse list order makes the children pop in list order.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
      if (it->parentId == current && !seen.count(it->id)) stack.push_back({it->id, false});
  }
}

void ApiWorkflowStore::deleteItem(const std::string& itemId) {
  if (indexOf(itemId) < 0) return;
  std::vector<std::string> ids;
  collectSubtree(itemId, ids);
  json ops = json::array();
  for (const auto& id : ids) {
    // The first table failure stops the loop. Items already removed stay removed, and their
    // operations are still published.
    if (!table_.remove(id)) {
      log::error(fmt::format("[ApiWorkflowStore] Failed to delete item {}", id));
      break;
    }
    // The index is looked up again for each id because every erase shifts the later items; each
    // remove pointer matches the list as it stands at that step.
    const int i = indexOf(id);
    items_.erase(items_.begin() + i);
    ops.push_back(patchOp("remove", itemPointer(i)));
    // Remembered unreadable secrets of the deleted item are dropped by their "id/" prefix.
    for (auto it = unreadableSecrets_.begin(); it != unreadableSecrets_.end();)
      it = it->first.starts_with(id + "/") ? unreadableSecrets_.erase(it) : std::next(it);
    if (currentWorkflowId_ == id) {
      currentWorkflowId_.reset();
      ops.push_back(patchOp("replace", "/currentWorkflowId", nullptr));
    }
  }
  if (!ops.empty()) publish(std::move(ops));
}

void ApiWorkflowStore::renameItem(const std::string& itemId, const std::string& name) {
  const int i = indexOf(itemId);
  if (i < 0) return;
  ApiWorkflowItem item = items_[i];
  item.name = name;
  item.updatedAt = clock_.nowMs();
  if (!write(item)) return;
  json ops = json::array();
  place(std::move(item), i, ops);
  publish(std::move(ops));
}

// Follows parent links from id. An id equal to ancestorId counts as below, which is what refuses a
// move into the item itself. At most items_.size() + 1 steps are taken, so a parent loop ends.
bool ApiWorkflowStore::isBelow(const std::string& id, const std::string& ancestorId) const {
  std::optional<std::string> current = id;
  for (size_t steps = 0; current && steps <= items_.size(); ++steps) {
    if (*current == ancestorId) return true;
    const int i = indexOf(*current);
    if (i < 0) return false;
    current = items_[i].parentId;
  }
  return false;
}

void ApiWorkflowStore::moveItem(const std::string& itemId, const std::optional<std::string>& parentId) {
  const int i = indexOf(itemId);
  if (i < 0) return;
  if (parentId && isBelow(*parentId, itemId)) return;
  ApiWorkflowItem item = items_[i];
  item.parentId = parentId;
  item.updatedAt = clock_.nowMs();
  if (!write(item)) return;
  json ops = json::array();
  place(std::move(item), i, ops);
  publish(std::move(ops));
}

void ApiWorkflowStore::importItem(const json& j) {
  const int64_t now = clock_.nowMs();
  ApiWorkflowItem item = apiWorkflowItemFromJson(j, now);
  item.updatedAt = now;
  if (!write(item)) return;
  json ops = json::array();
  // The index of an item with the same id lets place replace it; -1 makes a plain insert.
  place(std::move(item), indexOf(j.at("id").get<std::string>()), ops);
  publish(std::move(ops));
}

// The current id is only held in memory and published; it is not written to the table and is not
// checked against items_.
void ApiWorkflowStore::setCurrentWorkflowId(const std::optional<std::string>& workflowId) {
  currentWorkflowId_ = workflowId;
  publish(json::array({patchOp("replace", "/currentWorkflowId", textOrNull(workflowId))}));
}

// The pointers point into items_ and become invalid when a later action inserts or erases items.
std::vector<const ApiWorkflowItem*> ApiWorkflowStore::getWorkflows() const {
  std::vector<const ApiWorkflowItem*> out;
  for (const auto& item : items_)
    if (!item.isFolder()) out.push_back(&item);
  return out;
}

const ApiWorkflowItem* ApiWorkflowStore::getWorkflowById(const std::string& id) const {
  const int i = indexOf(id);
  return i >= 0 && !items_[i].isFolder() ? &items_[i] : nullptr;
}

// Names are collected from the item upward and joined root first. The walk stops after 10 links or
// at an unknown parent, so deeper ancestors are left out.
std::string ApiWorkflowStore::getItemPath(const std::string& itemId) const {
  const int i = indexOf(itemId);
  if (i < 0) return "";
  std::vector<std::string> names{items_[i].name};
  std::optional<std::string> parent = items_[i].parentId;
  for (int links = 0; parent && links < 10; ++links) {
    const int p = indexOf(*parent);
    if (p < 0) break;
    names.push_back(items_[p].name);
    parent = items_[p].parentId;
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty()) path += " / ";
    path += *it;
  }
  return path;
}

}  // namespace tavrin
