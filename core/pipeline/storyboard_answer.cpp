/*
 * Turns a chapter into a model request, and turns the model's reply into proposed shots.
 * parseStoryboardAnswer first runs cleanAnswer, which drops fences, then reasoning blocks, then
 * cuts the text to its outermost object. It then tries three parses in turn: the text as it is,
 * the text after repairJson, and finally extractArray per key, which uses arrayStart,
 * matchingBracket and, for an array that never closes, extractTruncatedArray. proposalFromAnswer
 * maps the entries through proposedShot and gathers character and scene suggestions.
 * offlineStoryboard instead builds shots from the chapter's text lines.
 */
#include "core/pipeline/storyboard_answer.h"
#include "core/base/ascii.h"

#include <fmt/format.h>

#include <vector>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/net/charset.h"

namespace tavrin {

namespace {

constexpr const char* kBadFormat = "AI 返回的数据格式不正确";

// A parser's message quotes the bytes it stopped at, which may end inside a character; the
// message goes to the user and over the bridge, so it must be whole UTF-8.
std::string messageOf(const std::exception& e) { return toValidUtf8(e.what()); }

// Only JSON's four whitespace bytes are accepted between a key, its colon and the bracket.
bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Position of a tag (`needle` in lower case, starting with "<") in `text`, in any letter case.
size_t findTag(std::string_view text, std::string_view needle, size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  // Only '<' positions are tried, and the loop bound keeps every compared byte inside text. Only
  // the text is case-folded, so the needle must already be lower case; "<THINK>" then matches
  // "<think>".
  for (size_t i = text.find('<', from); i != std::string_view::npos && i + needle.size() <= text.size();
       i = text.find('<', i + 1)) {
    size_t k = 0;
    while (k < needle.size() && asciiLower(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// ---- Cleaning

std::string withoutFences(std::string_view text) {
  // There are two passes. The first removes every "```json" opener together with one line feed
  // after it. The second removes every remaining "```" together with one line feed before it. For
  // example, "```json\n{}\n```" becomes "{}\n```" after the first pass and "{}" after the second.
  constexpr std::string_view opening = "```json", fence = "```";
  std::string opened;
  opened.reserve(text.size());
  size_t from = 0;
  for (size_t at; (at = text.find(opening, from)) != std::string_view::npos;) {
    opened.append(text.substr(from, at - from));
    from = at + opening.size();
    if (from < text.size() && text[from] == '\n') ++from;
  }
  opened.append(text.substr(from));

  std::string out;
  out.reserve(opened.size());
  from = 0;
  for (size_t at; (at = opened.find(fence, from)) != std::string::npos;) {
    // A line feed right before the fence goes with it.
    const size_t end = at > from && opened[at - 1] == '\n' ? at - 1 : at;
    out.append(opened, from, end - from);
    from = at + fence.size();
  }
  out.append(opened, from);
  return out;
}

// Reasoning blocks, shortest match: every block ends at the first closing tag after it opens.
std::string withoutThinkBlocks(std::string_view text) {
  constexpr std::string_view open = "<think>", close = "</think>";
  std::string out;
  size_t from = 0;
  while (true) {
    const size_t start = findTag(text, open, from);
    if (start == std::string_view::npos) break;
    const size_t end = findTag(text, close, start + open.size());
    // An opening tag with no closing tag ends the scan, and the rest is kept as it is;
    // cleanAnswer's brace cut then isolates the object that follows it.
    if (end == std::string_view::npos) break;
    out.append(text.substr(from, start - from));
    from = end + close.size();
  }
  out.append(text.substr(from));
  return out;
}

// ---- Array extraction

// Index of the "]" that closes the "[" at `open`, skipping strings; npos when it never closes.
size_t matchingBracket(std::string_view text, size_t open) {
  // Depth counts square brackets only and starts at the '[' itself; braces are not counted.
  int depth = 0;
  bool inString = false;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    // Skipping the byte after a backslash keeps an escaped quote from ending a string, so a
    // description like "a]b[c" is not mistaken for brackets.
    if (c == '\\') {
      ++i;
    } else if (c == '"') {
      inString = !inString;
    } else if (!inString) {
      if (c == '[') {
        ++depth;
      } else if (c == ']' && --depth == 0) {
        return i;
      }
    }
  }
  return std::string_view::npos;
}

// Position of the "[" of `"key" : [`, or npos.
size_t arrayStart(std::string_view text, const std::string& key) {
  const std::string quoted = "\"" + key + "\"";
  // Every occurrence of the quoted key is tried, including ones inside values. Only an occurrence
  // followed by a colon and then '[' qualifies, so "characters": "none" is passed over.
  for (size_t at = text.find(quoted); at != std::string_view::npos; at = text.find(quoted, at + 1)) {
    size_t i = at + quoted.size();
    while (i < text.size() && isJsonSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    while (i < text.size() && isJsonSpace(text[i])) ++i;
    if (i < text.size() && text[i] == '[') return i;
  }
  return std::string_view::npos;
}

std::optional<json> extractTruncatedArray(std::string_view text, size_t open, const std::string& key) {
  std::string_view tail = text.substr(open);
  // The body runs to the end of the text, or up to the earliest quoted name of another key. A
  // trailing comma is then dropped and repairJson closes the rest. For example,
  // [{"a":1},{"b":"x"}, "scenes":[ is cut before "scenes", trimmed to [{"a":1},{"b":"x"}, and
  // repaired to [{"a":1},{"b":"x"}].
  size_t cut = tail.size();
  for (const char* other : {"shots", "characters", "scenes"}) {
    if (key == other) continue;
    const size_t at = tail.find(fmt::format("\"{}\"", other));
    if (at != std::string_view::npos) cut = std::min(cut, at);
  }
  std::string_view body = utf8Trim(tail.substr(0, cut));
  if (!body.empty() && body.back() == ',') body = utf8Trim(body.substr(0, body.size() - 1));
  try {
    return json::parse(repairJson(body));
  } catch (const std::exception& e) {
    // The failure is logged and yields nothing, so the caller's later steps still run.
    log::warn(fmt::format("Repaired array parse failed for {}: {}", key, messageOf(e)));
    return std::nullopt;
  }
}

// ---- Proposed shots

json proposedShot(const json& entry) {
  // Builds the shape shotFromProposal expects. The model's keys are renamed: scene to sceneName,
  // end_scene to endSceneName, characters to characterNames, and end_characters to
  // endCharacterNames. characterIds stays empty until the names are matched.
  json shot = json::object();
  for (const char* key : {"sequence", "description", "dialogue", "startFramePrompt", "endFramePrompt"})
    if (auto it = entry.find(key); it != entry.end()) shot[key] = *it;
  const auto duration = entry.find("duration");
  // A missing, non-numeric or zero duration becomes 3; a duration of 5 stays 5.
  const bool hasDuration = duration != entry.end() && duration->is_number() && duration->get<double>() != 0;
  shot["duration"] = hasDuration ? *duration : json(3);
  shot["videoStatus"] = "pending";
  shot["characterIds"] = json::array();
  const auto scene = entry.find("scene");
  // A non-string scene becomes "", so sceneName is always present; endSceneName is added only for
  // a string.
  shot["sceneName"] = scene != entry.end() && scene->is_string() ? *scene : json("");
  if (auto end = entry.find("end_scene"); end != entry.end() && end->is_string()) shot["endSceneName"] = *end;
  const auto names = entry.find("characters");
  // A single string given instead of a list becomes an empty list.
  shot["characterNames"] = names != entry.end() && names->is_array() ? *names : json::array();
  // A list, even an empty one, says who is in the end frame; no list means the same people.
  if (auto end = entry.find("end_characters"); end != entry.end() && end->is_array())
    shot["endCharacterNames"] = *end;
  const auto prompt = entry.find("videoPrompt");
  // Any non-null videoPrompt is kept whatever its type; a null or missing one becomes "".
  shot["videoPrompt"] = prompt != entry.end() && !prompt->is_null() ? *prompt : json("");
  return shot;
}

void appendSuggestions(const json& answer, const char* key, const char* type, json& out) {
  const auto list = answer.find(key);
  if (list == answer.end() || !list->is_array()) return;
  // Each object entry is copied whole, with every key the model gave, before type is added;
  // entries that are not objects are skipped.
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    json suggestion = entry;
    suggestion["type"] = type;
    out.push_back(std::move(suggestion));
  }
}

}  // namespace

std::string storyboardRequest(const std::string& chapterText) {
  struct Line {
    int indent;
    const char* text;
  };
  // An indent of 3 marks the field items listed under each numbered section.
  static constexpr Line kLines[] = {
      {0, "你是一个专业的短剧分镜师。请根据以下剧本内容，将其拆解为分镜脚本。"},
      {0, "请直接返回一个 JSON 对象，包含以下三个字段："},
      {0, "1. \"characters\": 角色列表，提取剧本中出现的所有角色，每个对象包含："},
      {3, "- name (字符串，角色名称)"},
      {3, "- image_prompt (字符串，中文，用于生成该角色立绘的提示词，包含角色的外貌、性格、服装等特征及风格描述，格式示例：\"全身照，[角色名]，[国籍]，[朝代]，[性别]，[年龄]，[身高]，[体型]，[发型]，[着装]，[面部特征]，[风格]，白背景，立正姿势\")"},
      {0, ""},
      {0, "2. \"scenes\": 场景列表，提取剧本中出现的所有场景，每个对象包含："},
      {3, "- name (字符串，场景名)"},
      {3, "- image_prompt (字符串，中文，用于生成该场景概念图的提示词，包含场景的视觉描述、时代背景、环境细节、天气光照及风格描述，如\"[描述]，[风格]，无人\")"},
      {0, ""},
      {0, "3. \"shots\": 分镜数组，每个对象包含："},
      {3, "- sequence (数字，序号)"},
      {3, "- description (字符串，画面描述，包含运镜、动作、环境等。请根据美术风格生成详细的画面描述，适合作为AI绘画的提示词。)"},
      {3, "- dialogue (字符串，角色的台词，格式为\"角色名：台词内容\"，如果没有则为空字符串)"},
      {3, "- startFramePrompt (字符串，中文，该镜头【首帧】的详细画面提示词。重点描述动作的起始状态、人物位置、表情和环境。)"},
      {3, "- endFramePrompt (字符串，中文，该镜头【尾帧】的详细画面提示词。重点描述动作的结束状态、人物位置的变化、表情和环境。)"},
      {3, "- duration (数字，预估时长，单位秒，默认3-5秒)"},
      {3, "- scene (字符串，当前分镜所在的场景名称，如\"客厅\"、\"办公室\")"},
      {3, "- end_scene (字符串，可选，如果分镜结束时场景发生了变化，请在此填写新的场景名称。如果场景未变化，则省略此字段)"},
      {3, "- characters (字符串数组，当前分镜【首帧】中出现的角色列表，如[\"张三\", \"李四\"])"},
      {3, "- end_characters (字符串数组，可选，如果分镜【尾帧】中出现的角色发生了变化，请在此填写新的角色列表。如果角色未变化，则省略此字段)"},
      {3, "- videoPrompt (字符串，英文，视频生成提示词。请基于画面描述和首尾帧变化，用英文编写专门用于视频生成的提示词，重点描述主体的动作、镜头的运动（如pan, zoom, tilt）以及光影的变化。)"},
      {0, ""},
      {0, "请确保返回的格式是合法的 JSON，不要包含 Markdown 代码块标记（如 ```json）。只返回 JSON 数据。"},
      {0, ""},
      {0, "剧本内容："},
  };
  std::string out;
  // Each fixed line gets its indent in spaces and a line feed.
  for (const auto& line : kLines) {
    out.append(static_cast<size_t>(line.indent), ' ');
    out += line.text;
    out += '\n';
  }
  // The chapter text follows the last line feed unchanged, so it forms the request's final line.
  out += chapterText;
  return out;
}

std::string cleanAnswer(std::string_view content) {
  // Fences are removed before reasoning blocks, and the text is trimmed after each step.
  std::string text(utf8Trim(withoutFences(content)));
  text = std::string(utf8Trim(withoutThinkBlocks(text)));
  // A bare list of shots keeps its brackets; anything else is cut to its outermost object.
  if (!text.starts_with('[')) {
    // Keeps the span from the first '{' to the last '}': Sure: {"a":{"b":2}} hope becomes
    // {"a":{"b":2}}. Text without both braces stays as it is and fails later.
    const size_t first = text.find('{');
    const size_t last = text.rfind('}');
    if (first != std::string::npos && last != std::string::npos && last > first)
      text = text.substr(first, last - first + 1);
  }
  return text;
}

std::string repairJson(std::string_view input) {
  std::string_view text = utf8Trim(input);
  if (text.empty()) return "{}";
  // closers is a stack of the characters still owed. A closer pops only when it matches the top,
  // so the stray ']' in {"a":1] stays in place and '}' is still appended.
  std::vector<char> closers;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;
    } else if (c == '"') {
      inString = !inString;
    } else if (!inString) {
      if (c == '{') {
        closers.push_back('}');
      } else if (c == '[') {
        closers.push_back(']');
      } else if ((c == '}' || c == ']') && !closers.empty() && closers.back() == c) {
        closers.pop_back();
      }
    }
  }
  std::string out(text);
  if (inString) {
    if (out.ends_with('\\')) out.pop_back();
    out += '"';
  }
  // The stack is appended in reverse so the innermost container closes first: {"a":[1,2 becomes
  // {"a":[1,2]}.
  out.append(closers.rbegin(), closers.rend());
  return out;
}

std::optional<json> extractArray(std::string_view text, const std::string& key) {
  try {
    const size_t open = arrayStart(text, key);
    if (open == std::string_view::npos) return std::nullopt;
    const size_t close = matchingBracket(text, open);
    // An array that never closes goes to the cut-off path. A closed but invalid array throws in
    // parse, and the error is logged and yields nothing.
    if (close == std::string_view::npos) return extractTruncatedArray(text, open, key);
    return json::parse(text.substr(open, close - open + 1));
  } catch (const std::exception& e) {
    log::warn(fmt::format("Failed to extract {}: {}", key, messageOf(e)));
    return std::nullopt;
  }
}

json parseStoryboardAnswer(std::string_view content) {
  const std::string text = cleanAnswer(content);
  // The repair walk is cheap; a text it has to close cannot parse as it is, so a long cut-off
  // answer is parsed once, not twice. The first error is then worked out only if it is shown.
  const std::string repaired = repairJson(text);
  std::optional<std::string> firstError;
  auto firstParseError = [&] {
    if (!firstError) {
      try {
        const json ignored = json::parse(text);
        firstError = "";
      } catch (const json::exception& e) {
        firstError = messageOf(e);
      }
    }
    return *firstError;
  };
  // When repair changed nothing, the plain parse is tried. When it did change the text, the plain
  // parse is skipped, and firstError stays empty, so the log reports a cut-off answer.
  if (repaired == text) {
    try {
      json parsed = json::parse(text);
      log::info("[StoryboardService] Standard JSON parse successful");
      return parsed;
    } catch (const json::exception& e) {
      firstError = messageOf(e);
    }
  }
  log::warn(fmt::format("JSON Parse failed, attempting repair... {}", firstError.value_or("(the answer was cut off)")));
  // Otherwise repaired equals text, which has already failed, so its error is logged again instead
  // of parsing a second time.
  if (repaired != text) {
    try {
      json parsed = json::parse(repaired);
      log::info("[StoryboardService] Repaired JSON parse successful");
      return parsed;
    } catch (const json::exception& e) {
      log::warn(fmt::format("Repaired JSON Parse failed: {}", messageOf(e)));
    }
  } else {
    log::warn(fmt::format("Repaired JSON Parse failed: {}", *firstError));
  }
  log::info("[StoryboardService] Attempting manual regex extraction...");
  // Extraction works on the cleaned text, not on the repaired one.
  std::optional<json> shots = extractArray(text, "shots");
  // Only a non-empty shots array counts. Missing characters or scenes become empty lists, so the
  // result always has all three keys.
  if (shots && shots->is_array() && !shots->empty()) {
    json characters = extractArray(text, "characters").value_or(json::array());
    json scenes = extractArray(text, "scenes").value_or(json::array());
    if (characters.empty() && scenes.empty())
      log::warn(
          "[StoryboardService] ⚠️ Detected 'shots' but missing 'characters'/'scenes'. This usually "
          "means the response was truncated inside 'shots'. Suggest moving 'characters' and "
          "'scenes' to the BEGINNING of your prompt.");
    log::info("[StoryboardService] Regex extraction successful");
    return json{{"characters", std::move(characters)}, {"scenes", std::move(scenes)}, {"shots", std::move(*shots)}};
  }
  log::error("[StoryboardService] All parsing attempts failed");
  log::error(fmt::format("Content start: {}", utf8Head(text, 500)));
  log::error(fmt::format("Content end: {}", utf8Tail(text, 500)));
  // The message is the plain parse's error, computed here if the cut-off path skipped that parse.
  throw Error(firstParseError());
}

StoryboardProposal proposalFromAnswer(const json& parsed) {
  StoryboardProposal out;
  // entries points into parsed; the list is not copied.
  const json* entries = nullptr;
  if (parsed.is_array()) {
    entries = &parsed;
  } else if (parsed.is_object()) {
    if (auto it = parsed.find("shots"); it != parsed.end() && it->is_array()) entries = &*it;
    // Suggestions are gathered even without shots, but the empty-shots check below still throws.
    appendSuggestions(parsed, "characters", "character", out.suggestions);
    appendSuggestions(parsed, "scenes", "scene", out.suggestions);
  } else {
    throw Error(kBadFormat);
  }
  if (entries)
    for (const auto& entry : *entries)
      if (entry.is_object()) out.shots.push_back(proposedShot(entry));
  // An empty list, or one with no object entries, throws: [] and {"shots":[]} both fail here.
  if (out.shots.empty()) throw Error(kBadFormat);
  return out;
}

StoryboardProposal offlineStoryboard(const std::string& chapterText) {
  static constexpr std::string_view kColon = "：";
  StoryboardProposal out;
  size_t from = 0;
  int sequence = 0;
  // The <= lets a last line without a line feed be read. At from equal to the size, an empty line
  // is read and skipped, and from moves past the end, which ends the loop.
  while (from <= chapterText.size()) {
    size_t end = chapterText.find('\n', from);
    if (end == std::string::npos) end = chapterText.size();
    const std::string_view line = std::string_view(chapterText).substr(from, end - from);
    from = end + 1;
    // Blank or whitespace-only lines are skipped and take no sequence number.
    if (utf8Trim(line).empty()) continue;

    // Length is counted in characters, not bytes: 60 CJK characters become the first 50 plus
    // "...".
    const size_t length = utf8Length(line);
    std::string description(line);
    if (length > 50) description = std::string(utf8Head(line, 50)) + "...";
    std::string dialogue;
    // Dialogue is the text between the first full-width colon and the next one, or the line end:
    // "A：B：C" gives "B". A line without a colon becomes its own dialogue when it is under 20
    // characters long, and gets none at 20 or more.
    if (const size_t colon = line.find(kColon); colon != std::string_view::npos) {
      const std::string_view rest = line.substr(colon + kColon.size());
      dialogue = std::string(rest.substr(0, rest.find(kColon)));
    } else if (length < 20) {
      dialogue = std::string(line);
    }
    // Both frame prompts quote only the line's first 20 characters.
    const std::string_view head = utf8Head(line, 20);
    out.shots.push_back({{"sequence", ++sequence},
                         {"description", description},
                         {"dialogue", dialogue},
                         {"startFramePrompt", fmt::format("Cinematic shot of {}, high quality, 4k", head)},
                         {"endFramePrompt", fmt::format("Cinematic shot of {}, end pose, high quality, 4k", head)},
                         {"duration", 3},
                         {"videoStatus", "pending"},
                         {"characterIds", json::array()}});
  }
  return out;
}

}  // namespace tavrin
