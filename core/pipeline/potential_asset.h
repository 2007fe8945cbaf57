#pragma once
// Suggestions of a storyboard generation (characters and scenes the model found in the text)
// and the asset records they become when the user adds them to the library.
#include <nlohmann/json.hpp>

#include <string>

namespace tavrin {

using json = nlohmann::json;

// True for a "character" or "scene" suggestion.
bool isCharacterSuggestion(const json& suggestion);

// The name of a suggestion, "" when it has none.
std::string suggestionName(const json& suggestion);

// Already added: the project has an asset of the same kind with exactly the same name.
bool suggestionAlreadyAdded(const json& suggestion, const json& characters, const json& scenes);

// The character or scene record of a suggestion, in project `projectId`, waiting for its
// pictures to be generated from `prompt`.
json assetFromSuggestion(const json& suggestion, const std::string& projectId);

}  // namespace tavrin
