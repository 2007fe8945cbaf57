#pragma once
// Which system functions API workflows take over (store "api-mappings"): one mapping record per
// function id, kept together as one object under "global_api_mappings" in the `api_workflows`
// table. Actions run on the app loop and publish the exact patch of what they changed.
#include <map>
#include <optional>
#include <string>

#include "core/persistence/store.h"

namespace tavrin {

class KeyValueTable;

struct ApiMapping {
  std::string functionId;
  std::string apiId;  // the workflow; empty when none is chosen
  // System parameter → workflow input variable; "ignore" passes nothing.
  std::map<std::string, std::string> variableMap;
  bool enabled = false;
  json extra = json::object();

  static constexpr const char* kIgnore = "ignore";
  // A workflow takes the function over exactly when it is enabled and names a workflow.
  bool takesOver() const { return enabled && !apiId.empty(); }
};

void to_json(json& j, const ApiMapping& m);
// Throws json::exception for members of the wrong type.
void from_json(const json& j, ApiMapping& m);

class ApiMappingStore : public Store {
 public:
  static constexpr const char* kStoreName = "api-mappings";

  explicit ApiMappingStore(KeyValueTable& table);

  // {mappings: {functionId: record}, isLoading}
  json snapshot() const override;
  void applyRestored(const json&) override {}

  // A read failure is logged ("Failed to load mappings") and leaves the mappings empty.
  void loadMappings();
  // Lays the members of `record` over the function's record and writes the whole object.
  // Returns false when the write failed (nothing changed). Throws json::exception when a
  // member has the wrong type.
  bool saveMapping(const std::string& functionId, const json& record);
  // The function's record, or nothing.
  std::optional<ApiMapping> getMapping(const std::string& functionId) const;

  const std::map<std::string, ApiMapping>& mappings() const { return mappings_; }

 private:
  KeyValueTable& table_;
  std::map<std::string, ApiMapping> mappings_;
  bool isLoading_ = false;
};

}  // namespace tavrin
