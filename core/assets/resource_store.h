#pragma once
// The resource store ("resource-storage", kept in the local_storage table): the media files of
// every project, as records {id, storyId, name, type, url}. Screens show the records of the open
// project; the files themselves stay on disk whatever happens to a record. Actions run on the
// app loop and publish the exact patch of what they changed.
#include <optional>
#include <string>
#include <vector>

#include "core/persistence/store.h"

namespace tavrin {

// "image", "video", "audio", "subtitle" or "file".
bool isResourceType(const std::string& type);

// What is wrong with a record to be added (storyId, name, type and url must be texts, the type
// one of the resource types), or nullopt when it fits.
std::optional<std::string> resourceRecordProblem(const json& record);

class ResourceStore : public Store {
 public:
  static constexpr const char* kPersistName = "resource-storage";
  static std::vector<std::string> persistedFields() { return {"resources"}; }

  ResourceStore() : Store(kPersistName) {}

  json snapshot() const override { return {{"resources", resources_}}; }
  void applyRestored(const json& state) override;

  const json& resources() const { return resources_; }
  // The record with that id, or null.
  const json* findResource(const std::string& id) const;

  // Appends the record under a new id (any id it carries is replaced) and returns the id; other
  // members are kept as given. Throws Error for a record that does not fit; nothing changes.
  std::string addResource(json record);
  void deleteResource(const std::string& id);
  void deleteResources(const std::vector<std::string>& ids);
  void renameResource(const std::string& id, const std::string& name);

 private:
  int indexOf(const std::string& id) const;

  json resources_ = json::array();
};

}  // namespace tavrin
