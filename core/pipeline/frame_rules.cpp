/*
 * Keeps the rules of a shot's two frames as plain functions over the shot's JSON, with no state
 * beyond the two static field tables. frameFields maps a Frame to its four field names, and
 * framePicture, historyAfterGeneration and restoreChanges read those fields to work out the
 * picture and the capped history a caller writes back. framePrompt builds the generation text from
 * the prompt, the fixed composition words, the character positions and the scene words. frameSize
 * turns a "W:H" ratio into even pixel sizes. Every function returns new JSON or values and leaves
 * the shot it reads untouched.
 */
#include "core/pipeline/frame_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/base/ascii.h"
#include "core/base/error.h"
#include "core/base/json_fields.h"
#include "core/base/utf8.h"

namespace tavrin {

namespace {

constexpr const char* kCompositionWords =
    "(cinematic composition, correct relative scale, natural perspective:1.2), depth of field, spatial coherence";
constexpr const char* kCloseUpWords = " (depth of field:1.2), perfect blending, realistic lighting";
constexpr const char* kScaleWords =
    " (realistic relative scale:1.4), (character placed within environment:1.2), (natural spatial relationship), "
    "perfect lighting match";

// Matching is by substring on the ASCII-lowercased text, so "A Close-Up" and even "headlights"
// (through "head") count as close-up requests.
bool asksForCloseUp(const std::string& prompt) {
  const std::string lower = asciiLower(prompt);
  for (const char* word :
       {"close-up", "close up", "closeup", "portrait", "face", "head", "特写", "大头", "中景", "半身", "upper body"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// A missing or non-array field gives an empty array, and non-string or empty entries are dropped,
// so callers only ever see non-empty strings.
json historyList(const json& shot, Frame frame) {
  auto it = shot.find(frameFields(frame).history);
  json out = json::array();
  if (it == shot.end() || !it->is_array()) return out;
  for (const auto& entry : *it)
    if (entry.is_string() && !entry.get_ref<const std::string&>().empty()) out.push_back(entry);
  return out;
}

// Keeps the first kFrameHistoryLimit (20) entries; since the newest entries sit in front, the
// oldest ones at the tail are dropped.
json limited(json history) {
  if (history.size() > kFrameHistoryLimit) history.erase(history.begin() + kFrameHistoryLimit, history.end());
  return history;
}

// The whole text must parse: "16" gives 16, while "16x", "", "0" and "-3" give nothing, as does a
// number too large for int (from_chars reports an error).
std::optional<int> positiveInt(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// Halves, rounds, then doubles: 1008.0 gives 504 and so 1008, while 1001.0 gives lround(500.5) =
// 501 and so 1002.
int nearestEven(double value) { return static_cast<int>(std::lround(value / 2.0)) * 2; }

}  // namespace

std::optional<Frame> parseFrame(const std::string& text) {
  if (text == "start") return Frame::start;
  if (text == "end") return Frame::end;
  return std::nullopt;
}

const char* frameLabel(Frame frame) { return frame == Frame::start ? "首帧" : "尾帧"; }

const FrameFields& frameFields(Frame frame) {
  static const FrameFields start{"startFrameImageUrl", "startFrameImageHistory", "startFrameStatus",
                                 "startFrameCamera"};
  static const FrameFields end{"endFrameImageUrl", "endFrameImageHistory", "endFrameStatus", "endFrameCamera"};
  return frame == Frame::start ? start : end;
}

std::string framePicture(const json& shot, Frame frame) {
  std::string picture = textMember(shot, frameFields(frame).image);
  // Only the first frame falls back to the shot's main imageUrl; an end frame without its own
  // field is empty.
  if (picture.empty() && frame == Frame::start) picture = textMember(shot, "imageUrl");
  return picture;
}

json framePictureChanges(Frame frame, const std::string& url) {
  json changes = {{frameFields(frame).image, url}};
  // Writing imageUrl along with the first frame keeps the fallback in framePicture pointing at the
  // same picture.
  if (frame == Frame::start) changes["imageUrl"] = url;
  return changes;
}

json historyAfterGeneration(const json& shot, Frame frame) {
  json history = historyList(shot, frame);
  const std::string previous = framePicture(shot, frame);
  // The replaced picture is prepended unless it already heads the list: current "a" with history
  // [b, c] gives [a, b, c], and with [a, b] it stays [a, b]. Copies of it further back are left in
  // place.
  if (!previous.empty() && (history.empty() || history.front() != previous)) history.insert(history.begin(), previous);
  return limited(std::move(history));
}

json restoreChanges(const json& shot, Frame frame, const std::string& url) {
  const json history = historyList(shot, frame);
  // Checked before any change is built, so an unknown or empty url changes nothing.
  if (url.empty() || std::find(history.begin(), history.end(), json(url)) == history.end())
    throw Error("历史版本不存在: " + url);
  json restored = json::array();
  const std::string previous = framePicture(shot, frame);
  // When url is already the current picture, the current picture is not pushed back into the
  // history.
  if (!previous.empty() && previous != url) restored.push_back(previous);
  for (const auto& entry : history)
    if (entry != url) restored.push_back(entry);
  json changes = framePictureChanges(frame, url);
  changes[frameFields(frame).history] = limited(std::move(restored));
  return changes;
}

std::string framePrompt(const std::string& prompt, const std::string& description,
                        const std::vector<std::string>& characterNames, bool hasScene, bool apiMode) {
  std::string text(utf8Trim(prompt.empty() ? description : prompt));
  // With neither a prompt nor a description, the composition words stand alone, without a leading
  // ", ".
  text = text.empty() ? std::string(kCompositionWords) : text + ", " + kCompositionWords;
  if (!characterNames.empty() && !apiMode) {
    std::string positions;
    // The index is 1-based and the separators are fullwidth commas: names A and B give
    // "左1是A，左2是B", wrapped below as "。图2中…。".
    for (size_t i = 0; i < characterNames.size(); ++i)
      positions += (i ? "，" : "") + std::string("左") + std::to_string(i + 1) + "是" + characterNames[i];
    text += "。图2中" + positions + "。";
  }
  // The check runs on the assembled text, so character names added just above can also call for
  // the close-up words.
  if (hasScene) text += asksForCloseUp(text) ? kCloseUpWords : kScaleWords;
  return text;
}

FrameSize frameSize(const std::string& aspectRatio) {
  const auto colon = aspectRatio.find(':');
  // No colon, a non-numeric side or a side of zero gives the default 720 × 1280.
  if (colon == std::string::npos) return {};
  const auto w = positiveInt(std::string_view(aspectRatio).substr(0, colon));
  const auto h = positiveInt(std::string_view(aspectRatio).substr(colon + 1));
  if (!w || !h) return {};
  if (*w == *h) return {1024, 1024};
  // Landscape keeps a height of 720: 16:9 gives 720 × 16 / 9 = 1280, and 7:5 gives 1008.
  if (*w > *h) return {nearestEven(720.0 * *w / *h), 720};
  return {720, nearestEven(720.0 * *h / *w)};
}

}  // namespace tavrin
