/*
 * Splits a dialogue at its first ASCII or full-width colon into speaker and spoken text. Matches
 * emotion weight vectors to the named presets at the console's step, clamps weights and reads them
 * back from a shot's audioEmotion. Picks a shot's speaker from the project's characters. In
 * presetOf, the table's order decides which name wins, and rounding through stepsOf decides what
 * counts as equal.
 */
#include "core/pipeline/audio_line.h"

#include <algorithm>
#include <cmath>

#include "core/base/json_fields.h"
#include "core/base/utf8.h"

namespace tavrin {

namespace {

// The first ":" or "：" of the text: its offset and length in bytes.
std::optional<std::pair<size_t, size_t>> firstColon(std::string_view text) {
  static constexpr std::string_view kWide = "\xEF\xBC\x9A";  // "："
  const size_t ascii = text.find(':');
  const size_t wide = text.find(kWide);
  if (ascii == std::string_view::npos && wide == std::string_view::npos) return std::nullopt;
  if (wide == std::string_view::npos || (ascii != std::string_view::npos && ascii < wide))
    return std::pair{ascii, size_t{1}};
  return std::pair{wide, kWide.size()};
}

// Weights compare at the console's step.
long stepsOf(double value) { return std::lround(value / kEmotionStep); }

}  // namespace

std::string speakableLine(std::string_view dialogue) {
  // The cut starts after the separator, so a speaker with nothing following gives an empty line.
  if (auto colon = firstColon(dialogue)) return std::string(utf8Trim(dialogue.substr(colon->first + colon->second)));
  return std::string(utf8Trim(dialogue));
}

std::string speakerName(std::string_view dialogue) {
  auto colon = firstColon(dialogue);
  return colon ? std::string(utf8Trim(dialogue.substr(0, colon->first))) : std::string();
}

EmotionValues defaultEmotionVector() { return {0, 0, 0, 0, 0, 0, 0, 1.22}; }

const std::vector<EmotionPreset>& emotionPresets() {
  static const std::vector<EmotionPreset> presets = {
      {"默认", {0, 0, 0, 0, 0, 0, 0, 0}},   {"开心", {1, 0, 0, 0, 0, 0, 0, 0}},
      {"悲伤", {0, 0, 1, 0, 0, 0, 0, 0}},   {"愤怒", {0, 1, 0, 0, 0, 0, 0, 0}},
      {"恐惧", {0, 0, 0, 1, 0, 0, 0, 0}},   {"厌恶", {0, 0, 0, 0, 1, 0, 0, 0}},
      {"惊讶", {0, 0, 0, 0, 0, 0, 1, 0}},   {"平静", {0, 0, 0, 0, 0, 0, 0, 1}},
      // The default vector as the console's sliders can show it.
      {"自然", {0, 0, 0, 0, 0, 0, 0, 1.2}},
  };
  return presets;
}

// Presets are tried in table order and the first equal one names the vector, so all zeros reads as
// 默认.
std::string presetOf(const EmotionValues& values) {
  for (const auto& preset : emotionPresets()) {
    bool same = true;
    for (size_t i = 0; i < values.size(); ++i) same = same && stepsOf(values[i]) == stepsOf(preset.values[i]);
    if (same) return preset.name;
  }
  return kCustomPreset;
}

EmotionValues clampEmotion(const EmotionValues& values) {
  EmotionValues out{};
  for (size_t i = 0; i < values.size(); ++i)
    out[i] = std::isfinite(values[i]) ? std::clamp(values[i], 0.0, kEmotionMax) : 0.0;
  return out;
}

// All or nothing: nullopt if audioEmotion is missing or not an object, if values is not exactly
// eight long, or if any entry is not a number.
std::optional<EmotionValues> storedEmotion(const json& shot) {
  auto emotion = shot.find("audioEmotion");
  if (emotion == shot.end() || !emotion->is_object()) return std::nullopt;
  auto values = emotion->find("values");
  if (values == emotion->end() || !values->is_array() || values->size() != 8) return std::nullopt;
  EmotionValues out{};
  for (size_t i = 0; i < 8; ++i) {
    if (!(*values)[i].is_number()) return std::nullopt;
    out[i] = (*values)[i].get<double>();
  }
  return out;
}

json emotionJson(const EmotionValues& values) {
  json list = json::array();
  for (double v : values) list.push_back(v);
  return list;
}

std::string shortLabel(std::string_view text, size_t count) {
  const std::string_view head = utf8Head(text, count);
  // The head's byte length is compared with the text's, so "..." is added only when characters
  // were cut.
  return std::string(head) + (head.size() < text.size() ? "..." : "");
}

// The pointer returned points into `characters` and is valid only while that array lives. Ids in
// characterIds that are not strings never match. Characters are scanned in library order, so when
// several are listed the library's first wins.
const json* defaultSpeaker(const json& shot, const json& characters, bool byName) {
  if (!characters.is_array()) return nullptr;
  if (auto ids = shot.find("characterIds"); ids != shot.end() && ids->is_array()) {
    for (const json& c : characters) {
      if (!c.is_object()) continue;
      const std::string id = textMember(c, "id");
      if (std::any_of(ids->begin(), ids->end(), [&](const json& v) { return v.is_string() && v == id; })) return &c;
    }
  }
  if (!byName) return nullptr;
  const std::string name = speakerName(textMember(shot, "dialogue"));
  if (name.empty()) return nullptr;
  for (const json& c : characters)
    if (c.is_object() && textMember(c, "name") == name) return &c;
  return nullptr;
}

}  // namespace tavrin
