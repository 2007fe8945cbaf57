/*
 * Persists and serves the mappings from system functions to API workflows. to_json and from_json
 * convert one record and keep unknown members in extra, so those members survive a round trip. The
 * store holds all records in memory, keyed by function id. loadMappings replaces memory with what
 * the table holds. saveMapping merges one record and writes the whole object before touching
 * memory. Both publish a patch describing what changed.
 */
#include "core/api_workflow/api_mapping_store.h"

#include <fmt/format.h>

#include "core/base/json_fields.h"
#include "core/base/log.h"
#include "core/persistence/local_database.h"
#include "core/api_workflow/api_workflow_store.h"

namespace tavrin {

// Starts from extra, so the known members always overwrite any copies that extra holds.
void to_json(json& j, const ApiMapping& m) {
  j = m.extra;
  j["functionId"] = m.functionId;
  j["apiId"] = m.apiId;
  j["variableMap"] = m.variableMap;
  j["enabled"] = m.enabled;
}

void from_json(const json& j, ApiMapping& m) {
  if (!j.is_object()) throw json::type_error::create(302, "a mapping is not an object", &j);
  readField(j, "functionId", m.functionId);
  readField(j, "apiId", m.apiId);
  readField(j, "enabled", m.enabled);
  auto map = j.find("variableMap");
  // A missing or null variableMap leaves the current one untouched; non-string values inside it
  // are dropped rather than rejected.
  if (map != j.end() && !map->is_null()) {
    if (!map->is_object()) throw json::type_error::create(302, "variableMap is not an object", &*map);
    m.variableMap.clear();
    for (auto& [k, v] : map->items())
      if (v.is_string()) m.variableMap[k] = v.get<std::string>();
  }
  m.extra = unknownMembers(j, {"functionId", "apiId", "variableMap", "enabled"});
}

ApiMappingStore::ApiMappingStore(KeyValueTable& table) : Store(kStoreName), table_(table) {}

json ApiMappingStore::snapshot() const {
  return {{"mappings", mappings_.empty() ? json::object() : json(mappings_)},
          {"isLoading", isLoading_}};
}

void ApiMappingStore::loadMappings() {
  std::map<std::string, ApiMapping> loaded;
  try {
    if (auto text = table_.get(ApiWorkflowStore::kMappingsKey)) {
      const json j = json::parse(*text);
      if (!j.is_object()) throw std::runtime_error("the stored mappings are not an object");
      for (auto& [functionId, record] : j.items()) {
        ApiMapping m = record.get<ApiMapping>();
        // A record without its own functionId takes the key it was stored under.
        if (m.functionId.empty()) m.functionId = functionId;
        loaded[functionId] = std::move(m);
      }
    }
  } catch (const std::exception& e) {
    log::error(fmt::format("Failed to load mappings: {}", e.what()));
    loaded.clear();
  }
  mappings_ = std::move(loaded);
  isLoading_ = false;
  publish(json::array({patchOp("replace", "/mappings", snapshot()["mappings"]),
                       patchOp("replace", "/isLoading", false)}));
}

bool ApiMappingStore::saveMapping(const std::string& functionId, const json& record) {
  if (!record.is_object()) throw json::type_error::create(302, "a mapping is not an object", &record);
  auto existing = mappings_.find(functionId);
  ApiMapping merged;
  if (existing != mappings_.end()) {
    merged = existing->second;
  } else {
    merged.functionId = functionId;
  }
  // The merge goes through JSON: the current record is serialised, the given members are laid over
  // it, and the result is read back, so a member of the wrong type throws before anything is
  // written. For example, saving {enabled: false} over {apiId: custom_1, enabled: true} keeps
  // apiId custom_1.
  json laid = merged;
  for (auto& [k, v] : record.items()) laid[k] = v;
  merged = laid.get<ApiMapping>();
  // functionId is set back to the key, whatever the record said.
  merged.functionId = functionId;

  auto all = mappings_;
  all[functionId] = merged;
  // The write is made from a copy, so a failed put leaves mappings_ as it was.
  if (!table_.put(ApiWorkflowStore::kMappingsKey, json(all).dump())) {
    log::error(fmt::format("Failed to save mapping {}", functionId));
    return false;
  }
  const bool added = existing == mappings_.end();
  mappings_ = std::move(all);
  json ops = json::array();
  // The last argument tells setMember whether the function already had a record.
  setMember(ops, memberPath("/mappings", functionId), merged, !added);
  publish(std::move(ops));
  return true;
}

std::optional<ApiMapping> ApiMappingStore::getMapping(const std::string& functionId) const {
  auto it = mappings_.find(functionId);
  if (it == mappings_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tavrin
