#pragma once
// Pictures handed to a generation in any of the forms records and screens carry them.
#include <nlohmann/json.hpp>

#include <string>

#include "core/base/cancel_token.h"

namespace tavrin {

class FileScope;

// The bytes of an image source: a local asset address (any text containing "asset.localhost")
// is read from disk, an http(s) address fetched, a data: address decoded, raw bytes (a JSON
// binary value) taken as they are, and any other text read as base64. With a scope, a local
// file outside it is refused.
std::string base64ToBlob(const nlohmann::json& source, const FileScope* scope = nullptr,
                         const CancelToken& cancel = {});

}  // namespace tavrin
