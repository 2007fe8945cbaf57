/*
 * Turns the chapter text in a chat request into a storyboard in JSON. lastUserText finds the text;
 * storyboardAnswerFor drops everything before the "剧本内容：\n" marker and makes one shot from each
 * non-blank trimmed line. Lines that look like "name：speech" become dialogue and add the name as a
 * character, once per name. Every shot uses the single fixed scene that is returned with them.
 */
#include "tools/sim/chat_storyboard.h"

#include "core/base/ascii.h"

#include <nlohmann/json.hpp>

#include <set>
#include <sstream>
#include <vector>

namespace tavrin::sim {

namespace {

using json = nlohmann::json;

// Returns the newest message whose content is a string, whatever its role. Messages with list
// content are skipped, and bad JSON gives empty text.
std::string lastUserText(const std::string& requestBody) {
  const json body = json::parse(requestBody, nullptr, false);
  if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) return {};
  for (auto it = body["messages"].rbegin(); it != body["messages"].rend(); ++it) {
    const json& content = it->value("content", json());
    if (content.is_string()) return content.get<std::string>();
  }
  return {};
}

}  // namespace

std::string storyboardAnswerFor(const std::string& requestBody) {
  const std::string text = lastUserText(requestBody);
  const std::string marker = "剧本内容：\n";
  const auto at = text.find(marker);
  // Without the marker, the whole text is treated as the chapter.
  std::istringstream chapter(at == std::string::npos ? text : text.substr(at + marker.size()));

  const std::string colon = "：";
  const std::string scene = "主场景";
  json shots = json::array();
  json characters = json::array();
  std::set<std::string> seen;
  std::string line;
  while (std::getline(chapter, line)) {
    line = std::string(asciiTrim(line));
    if (line.empty()) continue;
    json shot = {{"sequence", shots.size() + 1},
                 {"description", line},
                 {"dialogue", ""},
                 {"startFramePrompt", "首帧：" + line},
                 {"endFramePrompt", "尾帧：" + line},
                 {"duration", 4},
                 {"scene", scene},
                 {"characters", json::array()},
                 {"videoPrompt", "Cinematic shot, slow push in"}};
    const auto c = line.find(colon);
    // c counts bytes, and the full-width colon is three bytes in UTF-8. In "林舟：你好", c is 6, so the
    // name is "林舟". A line starting with the colon, or with one more than 30 bytes in, stays
    // narration.
    if (c != std::string::npos && c > 0 && c <= 30) {
      const std::string name = line.substr(0, c);
      shot["dialogue"] = line;
      shot["characters"].push_back(name);
      // The set ensures each name is listed once among the characters, while every one of its
      // shots still names it.
      if (seen.insert(name).second)
        characters.push_back({{"name", name},
                              {"description", name + "，故事中的角色"},
                              {"image_prompt", "全身照，" + name + "，白背景，立正姿势"}});
    }
    shots.push_back(std::move(shot));
  }
  const json scenes = json::array({{{"name", scene},
                                    {"description", "故事发生的地方"},
                                    {"image_prompt", "室内，自然光，电影感，无人"}}});
  return json{{"characters", characters}, {"scenes", scenes}, {"shots", shots}}.dump(2);
}

}  // namespace tavrin::sim
