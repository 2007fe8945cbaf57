/*
 * Builds shot records as JSON objects and reads them back. shotFromProposal copies a proposed
 * shot's fields and resolves its scene and character names to asset ids through idOfName and
 * idsOfNames. insertedShot lays down defaults, which the caller's fields then override. shotImage
 * and shotHasMedia inspect URL and history members through nonEmptyText. Each new shot gets a
 * fresh id from newUuid.
 */
#include "core/pipeline/shot.h"

#include "core/base/uuid.h"

namespace tavrin {

namespace {

// A linear scan with exact JSON equality on the name. Entries that are not objects, or whose id is
// not a string, are skipped, so a later asset of the same name with a string id can still match.
std::optional<std::string> idOfName(const json& assets, const json& name) {
  if (!name.is_string() || !assets.is_array()) return std::nullopt;
  for (const auto& asset : assets) {
    if (!asset.is_object()) continue;
    auto n = asset.find("name");
    auto id = asset.find("id");
    if (n != asset.end() && *n == name && id != asset.end() && id->is_string()) return id->get<std::string>();
  }
  return std::nullopt;
}

// Names without a matching asset are dropped, not kept as gaps: ["A","X","B"] with only A and B
// known gives two ids.
json idsOfNames(const json& assets, const json& names) {
  json ids = json::array();
  for (const auto& name : names)
    if (auto id = idOfName(assets, name)) ids.push_back(*id);
  return ids;
}

std::optional<std::string> nonEmptyText(const json& shot, const char* key) {
  auto it = shot.find(key);
  // A missing key, a non-string value and "" are all treated as absent, so an empty URL does not
  // count as media.
  if (it == shot.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

json shotFromProposal(const json& proposed, const std::string& chapterId, size_t position,
                      const json& characters, const json& scenes) {
  json shot = {{"id", newUuid()}, {"chapterId", chapterId}};
  const auto sequence = proposed.find("sequence");
  // The model's sequence is kept only when numeric; otherwise position 0 becomes sequence 1 and
  // position 4 becomes 5.
  shot["sequence"] = sequence != proposed.end() && sequence->is_number() ? *sequence : json(position + 1);
  // These are copied with whatever type they have, so the names stay on the shot next to the
  // resolved ids.
  for (const char* key : {"description", "dialogue", "startFramePrompt", "endFramePrompt", "duration",
                          "videoPrompt", "sceneName", "endSceneName", "characterNames", "endCharacterNames"})
    if (auto it = proposed.find(key); it != proposed.end()) shot[key] = *it;
  shot["videoStatus"] = "pending";

  // sceneId and endSceneId are set only on a match; without one the key is absent rather than
  // empty.
  if (auto id = idOfName(scenes, proposed.value("sceneName", json()))) shot["sceneId"] = *id;
  if (auto end = proposed.find("endSceneName"); end != proposed.end())
    if (auto id = idOfName(scenes, *end)) shot["endSceneId"] = *id;
  const auto names = proposed.find("characterNames");
  // characterIds is always present, as an empty list when the names are missing or not a list.
  shot["characterIds"] = names != proposed.end() && names->is_array() ? idsOfNames(characters, *names) : json::array();
  // Absent end names mean the same people in both frames; an empty list means nobody.
  if (auto end = proposed.find("endCharacterNames"); end != proposed.end() && end->is_array())
    shot["endCharacterIds"] = idsOfNames(characters, *end);
  return shot;
}

json insertedShot(const std::string& chapterId, const json& fields) {
  json shot = {{"id", newUuid()},
               {"chapterId", chapterId},
               {"description", ""},
               {"dialogue", ""},
               {"startFramePrompt", ""},
               {"endFramePrompt", ""},
               {"duration", 3},
               {"characterIds", json::array()},
               {"videoStatus", "pending"}};
  // The overrides come after the defaults, so fields may replace even id or chapterId. A
  // non-object fields is ignored.
  if (fields.is_object())
    for (const auto& [key, value] : fields.items()) shot[key] = value;
  return shot;
}

std::optional<std::string> shotImage(const json& shot) {
  // startFrameImageUrl wins over imageUrl when both are set.
  if (auto start = nonEmptyText(shot, "startFrameImageUrl")) return start;
  return nonEmptyText(shot, "imageUrl");
}

bool shotHasMedia(const json& shot) {
  if (!shot.is_object()) return false;
  for (const char* key : {"imageUrl", "startFrameImageUrl", "endFrameImageUrl", "videoUrl", "audioUrl"})
    if (nonEmptyText(shot, key)) return true;
  // A non-empty history counts even when every current URL is empty, e.g. a cleared video whose
  // videoHistory still holds one entry.
  for (const char* key : {"startFrameImageHistory", "endFrameImageHistory", "videoHistory"}) {
    auto it = shot.find(key);
    if (it != shot.end() && it->is_array() && !it->empty()) return true;
  }
  return false;
}

}  // namespace tavrin
