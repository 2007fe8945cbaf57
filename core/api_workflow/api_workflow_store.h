#pragma once
// The API workflow collection (store "api-workflows"): every workflow and folder of the API
// designer, kept in the `api_workflows` table one row per item id, newest first. Actions run
// on the app loop, write the one item they change and publish the exact patch of the change;
// a failed write is logged and leaves the list as it was.
//
// Secret-node values are credentials: clear in memory and in the UI's mirror (the user's own
// window), protected ("enc:v1:…") in the table.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/persistence/store.h"
#include "core/api_workflow/api_workflow.h"

namespace tavrin {

class Clock;
class KeyValueTable;
class SecretBox;

class ApiWorkflowStore : public Store {
 public:
  static constexpr const char* kStoreName = "api-workflows";
  // The function mappings share the table under this key; the item loader skips it.
  static constexpr const char* kMappingsKey = "global_api_mappings";

  ApiWorkflowStore(KeyValueTable& table, SecretBox& secrets, Clock& clock);

  // {items, isLoading, currentWorkflowId}; the workflows are the items of type "workflow".
  json snapshot() const override;
  // The table is this store's backing, not a store file: nothing to restore.
  void applyRestored(const json&) override {}

  void loadWorkflows();
  // Writes the item as a workflow; an existing item keeps its parentId and createdAt.
  // Returns false when the write failed (nothing changed).
  bool saveWorkflow(ApiWorkflowItem item);
  // Returns the new folder's id, or empty when it could not be written.
  std::string createFolder(const std::string& name, const std::optional<std::string>& parentId);
  // Removes the item and, for a folder, everything below it.
  void deleteItem(const std::string& itemId);
  void renameItem(const std::string& itemId, const std::string& name);
  // A move into the item itself or below it is refused silently.
  void moveItem(const std::string& itemId, const std::optional<std::string>& parentId);
  // Writes an item as given (defaults for absent members), replacing one with the same id.
  // Throws json::exception when it has no id or a member of the wrong type.
  void importItem(const json& item);
  void setCurrentWorkflowId(const std::optional<std::string>& workflowId);

  const std::vector<ApiWorkflowItem>& items() const { return items_; }
  bool isLoading() const { return isLoading_; }
  const std::optional<std::string>& currentWorkflowId() const { return currentWorkflowId_; }
  std::vector<const ApiWorkflowItem*> getWorkflows() const;
  const ApiWorkflowItem* getWorkflowById(const std::string& id) const;
  // "Folder / Sub folder / Item", following at most 10 parent links; empty for an unknown id.
  std::string getItemPath(const std::string& itemId) const;

 private:
  int indexOf(const std::string& id) const;
  bool isBelow(const std::string& id, const std::string& ancestorId) const;
  void collectSubtree(const std::string& id, std::vector<std::string>& out) const;
  json storedForm(const ApiWorkflowItem& item) const;
  void revealSecrets(ApiWorkflowItem& item);
  bool write(const ApiWorkflowItem& item);
  // Puts the item at its place (newest first) and adds the operations that say so.
  void place(ApiWorkflowItem item, int oldIndex, json& ops);

  KeyValueTable& table_;
  SecretBox& secrets_;
  Clock& clock_;
  std::vector<ApiWorkflowItem> items_;
  bool isLoading_ = false;
  std::optional<std::string> currentWorkflowId_;
  // Protected secrets this installation cannot open ("itemId/nodeId"): written back unchanged
  // while the node's value stays empty, so another key can still open them.
  std::map<std::string, std::string> unreadableSecrets_;
};

}  // namespace tavrin
