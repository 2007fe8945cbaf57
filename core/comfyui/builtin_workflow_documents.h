#pragma once
// The built-in ComfyUI graphs as shipped, in API format. They are compiled in and parsed once;
// the builders in builtin_workflows.h copy them and fill the inputs of a run.
#include <nlohmann/json.hpp>

#include <cstddef>

namespace tavrin {

using json = nlohmann::json;

enum class StoredGraph {
  textToImage,
  imageToImage,
  standardQwen,
  ltxFirstFrame,
  wanFirstLastFrame,
  speech,
  memoryRelease,
};
inline constexpr size_t kStoredGraphCount = 7;

// The stored graph; never changed. Copy it before writing into it.
const json& storedGraph(StoredGraph which);

}  // namespace tavrin
