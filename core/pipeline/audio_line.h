#pragma once
// The rules of a spoken line, shared by the voice console, the single-line job and the chapter
// batch: what of a dialogue is spoken, the emotion presets and weights, who speaks by default,
// and the labels the task list, the batch panel and the timeline show.
#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

using json = nlohmann::json;

// E1..E8 in the model's own (and the workflow pins') order: happy, angry, sad, fear, hate,
// low, surprise, neutral.
using EmotionValues = std::array<double, 8>;

inline constexpr double kEmotionMax = 1.4;
inline constexpr double kEmotionStep = 0.1;

// What is spoken of a dialogue: "张三：你好" → "你好" (the text after the first ":" or "：",
// trimmed; it may span lines); any other text only trimmed.
std::string speakableLine(std::string_view dialogue);
// The name before the first colon ("张三" of "张三：你好"), trimmed; empty when there is none.
std::string speakerName(std::string_view dialogue);

struct EmotionPreset {
  const char* name;
  EmotionValues values;
};
// 默认, 开心, 悲伤, 愤怒, 恐惧, 厌恶, 惊讶, 平静, 自然, in the console's order. Each preset raises
// the weight it is named after; 自然 is the default vector at the console's step.
const std::vector<EmotionPreset>& emotionPresets();
inline constexpr const char* kCustomPreset = "自定义";
inline constexpr const char* kDefaultPreset = "默认";
// The preset whose vector equals the weights (to the console's step), else "自定义".
std::string presetOf(const EmotionValues& values);

// Sent when a request carries no weights (or not eight): 0, …, 0, 1.22.
EmotionValues defaultEmotionVector();
// Each weight within 0..1.4 (anything not a number counts 0).
EmotionValues clampEmotion(const EmotionValues& values);
// A shot's `audioEmotion.values` when it holds eight numbers.
std::optional<EmotionValues> storedEmotion(const json& shot);
json emotionJson(const EmotionValues& values);

// The first `count` characters, followed by "..." when the text is longer.
std::string shortLabel(std::string_view text, size_t count);

// The speaker of a shot: the first character of the project (library order) whose id is in
// the shot's characterIds; with `byName`, else the character named exactly as the dialogue's
// speaker. Nullptr when none.
const json* defaultSpeaker(const json& shot, const json& characters, bool byName);

}  // namespace tavrin
