#pragma once
// The shot record (one storyboard item) as a JSON object: later steps (frames, video, voice)
// add their own members, and every member is kept as it is. These are the rules that make and
// read shots; the storyboard store owns the lists.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tavrin {

using json = nlohmann::json;

// A generated shot of `chapterId` from a proposed one: scene and character names are matched
// exactly against the project's `scenes` and `characters` (lists of {id, name, ...}); the
// first asset of a name wins and names without an asset give no id. `position` (0-based) is
// the sequence when the model gave none.
json shotFromProposal(const json& proposed, const std::string& chapterId, size_t position,
                      const json& characters, const json& scenes);

// A shot inserted by hand: fresh id, empty texts, 3 seconds, nobody, pending video; the
// members of `fields` override all of these.
json insertedShot(const std::string& chapterId, const json& fields);

// The picture that stands for a shot: its first frame, else its main image; nothing when
// neither is a non-empty text.
std::optional<std::string> shotImage(const json& shot);

// Whether the shot holds made work: a frame, a clip or a voice, now or in its history.
// Replacing the shot loses it from the storyboard (the files stay in the resource library).
bool shotHasMedia(const json& shot);

}  // namespace tavrin
