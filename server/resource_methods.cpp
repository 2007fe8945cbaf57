/*
 * Registers the resources.* methods. The four store actions run on the app loop against the
 * ResourceStore. importUpload runs as a job and hands the file to the MediaRegistry, along with
 * the upload folder fixed at registration. addResource vets the record with resourceRecordProblem
 * and answers the new id; the other store actions answer null.
 */
#include "server/resource_methods.h"

#include "core/assets/media_registry.h"
#include "core/assets/resource_store.h"
#include "server/rpc.h"

namespace tavrin {

namespace {

// The list must be an array of strings. A lone string or an array of numbers is refused with the
// same message.
std::vector<std::string> requireIds(const json& params, const char* name) {
  const json& ids = requireMember(params, name);
  if (!ids.is_array()) throw InvalidParams(std::string("Parameter ") + name + " must be a list of ids");
  std::vector<std::string> out;
  for (const auto& id : ids) {
    if (!id.is_string()) throw InvalidParams(std::string("Parameter ") + name + " must be a list of ids");
    out.push_back(id.get<std::string>());
  }
  return out;
}

}  // namespace

void registerResourceMethods(RpcRegistry& rpc, ResourceStore& r, const MediaRegistry& media,
                             std::filesystem::path uploadDir) {
  rpc.addLoop("resources.addResource", [&r](const json& p) {
    const json& record = requireObject(p, "record");
    // A reported problem becomes InvalidParams, and nothing is added to the store.
    if (auto problem = resourceRecordProblem(record)) throw InvalidParams(*problem);
    return json{{"resourceId", r.addResource(record)}};
  });
  rpc.addLoop("resources.deleteResource", [&r](const json& p) {
    r.deleteResource(requireString(p, "resourceId"));
    return json(nullptr);
  });
  rpc.addLoop("resources.deleteResources", [&r](const json& p) {
    r.deleteResources(requireIds(p, "resourceIds"));
    return json(nullptr);
  });
  rpc.addLoop("resources.renameResource", [&r](const json& p) {
    r.renameResource(requireString(p, "resourceId"), requireString(p, "name"));
    return json(nullptr);
  });
  // The file work runs on the job pool; the record is added on the loop.
  rpc.addJob("resources.importUpload", [&media, uploadDir](const json& p, const CancelToken&) {
    const std::string storyId = requireString(p, "storyId");
    const std::string path = requireString(p, "path");
    const std::string name = requireString(p, "name");
    const std::string mimeType = optionalString(p, "mimeType");
    // The lambda holds its own copy of uploadDir. mimeType may be left out; the tests show
    // importUpload refusing any path outside that folder with a system error.
    return json{{"resource", media.importUpload(storyId, uploadDir, path, name, mimeType)}};
  });
}

}  // namespace tavrin
