/*
 * Matches storyboard suggestions against the project's existing assets by name and builds new
 * asset records from them. A suggestion whose type is "character" is checked against, and turned
 * into, a character; every other type counts as a scene.
 */
#include "core/pipeline/potential_asset.h"

#include "core/base/json_fields.h"

namespace tavrin {

namespace {


// A list that is not an array never matches. Names are compared as JSON values, so the match is
// exact, case-sensitive and type-sensitive.
bool hasAssetNamed(const json& assets, const json& name) {
  if (!assets.is_array()) return false;
  for (const auto& asset : assets)
    if (asset.is_object() && asset.contains("name") && asset["name"] == name) return true;
  return false;
}

}  // namespace

bool isCharacterSuggestion(const json& suggestion) { return textMember(suggestion, "type") == "character"; }

std::string suggestionName(const json& suggestion) { return textMember(suggestion, "name"); }

bool suggestionAlreadyAdded(const json& suggestion, const json& characters, const json& scenes) {
  auto name = suggestion.find("name");
  // A suggestion without a "name" key is never reported as already added.
  if (name == suggestion.end()) return false;
  return hasAssetNamed(isCharacterSuggestion(suggestion) ? characters : scenes, *name);
}

json assetFromSuggestion(const json& suggestion, const std::string& projectId) {
  const bool character = isCharacterSuggestion(suggestion);
  json record = {{"storyId", projectId},
                 {"name", suggestionName(suggestion)},
                 {"description", textMember(suggestion, "description")},
                 {"folderId", nullptr},
                 {"type", character ? "protagonist" : "indoor"},
                 {"imageUrl", ""},
                 {"prompt", textMember(suggestion, "image_prompt")},
                 {"generationParams", {{"seed", -1}, {"steps", 20}, {"denoise", 1}, {"width", 720}, {"height", 1280}}}};
  // Only characters get an images object, which holds an empty "front" slot.
  if (character) record["images"] = {{"front", ""}};
  return record;
}

}  // namespace tavrin
