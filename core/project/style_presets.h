#pragma once
// The genres a project can have, each with a preset line of style words that image
// generation appends to every prompt of the project.
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

struct StylePreset {
  std::string id;
  std::string name;    // shown in dialogs and on project cards
  std::string prompt;  // becomes the project's stylePrompt when the genre is chosen
};

// In the order the create dialogs list them: anime, realistic, 3d, cyberpunk, ink.
const std::vector<StylePreset>& stylePresets();
// The preset text of a genre; empty for a genre that has none.
std::string presetStylePrompt(const std::string& id);

}  // namespace tavrin
