#pragma once
// Bridge methods of the resource store: resources.<action> with the store's own action names,
// and resources.importUpload, which moves a file sent by POST /upload into the project.
#include <filesystem>

namespace tavrin {

class MediaRegistry;
class ResourceStore;
class RpcRegistry;

// `uploadDir` is the folder the bridge's upload route writes to; importUpload takes files from
// there only.
void registerResourceMethods(RpcRegistry& rpc, ResourceStore& resources, const MediaRegistry& media,
                             std::filesystem::path uploadDir);

}  // namespace tavrin
