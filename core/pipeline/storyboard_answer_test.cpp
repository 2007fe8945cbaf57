// Reading the model's answer: cleaning, repair, array extraction, proposed shots, the offline
// splitter and the fixed request.
#include "core/pipeline/storyboard_answer.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/net/charset.h"

namespace tavrin {
namespace {

std::string failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
    out.push_back(text.substr(from, end - from));
  out.push_back(text.substr(from));
  return out;
}

TEST(StoryboardRequest, FollowsTheLineTable) {
  struct Line {
    int indent;
    std::string text;
  };
  const std::vector<Line> table = {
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
  const std::vector<std::string> lines = splitLines(storyboardRequest("他推开了门。"));
  ASSERT_EQ(lines.size(), table.size() + 1);
  for (size_t i = 0; i < table.size(); ++i)
    EXPECT_EQ(lines[i], std::string(table[i].indent, ' ') + table[i].text) << "line " << i + 1;
  EXPECT_EQ(lines.back(), "他推开了门。");
}

TEST(StoryboardAnswer, CleaningDropsFencesReasoningAndChatter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"```json\n{\"a\":1}\n```", R"({"a":1})"},
      {"```\n{\"a\":1}\n```", R"({"a":1})"},
      {"<think>\n先想一想 {x}\n第二行\n</think>\n\n```json\n{\"a\":1}\n```", R"({"a":1})"},
      // Any letter case; each block ends at its own closing tag, never at the last one.
      {"<THINK>a</Think>{\"k\":1}<think>b</think>", R"({"k":1})"},
      {"好的，结果如下：{\"a\":{\"b\":2}} 希望有帮助", R"({"a":{"b":2}})"},
      {"\u3000 {\"a\":1}\n\u3000", R"({"a":1})"},
      // A bare list keeps its brackets.
      {"[{\"sequence\":1},{\"sequence\":2}]", R"([{"sequence":1},{"sequence":2}])"},
      {"```json\n[{\"a\":1}]\n```", R"([{"a":1}])"},
      // An unclosed reasoning block is not a block.
      {"<think>仍在思考 {\"a\":1}", R"({"a":1})"},
      {"没有 JSON", "没有 JSON"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanAnswer(in), out) << in;
}

TEST(StoryboardAnswer, RepairClosesWhatWasLeftOpen) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "{}"},
      {"  \n ", "{}"},
      {R"({"a":"b)", R"({"a":"b"})"},
      {R"({"a":[1,2)", R"({"a":[1,2]})"},
      {R"([{"a":"b\"c)", R"([{"a":"b\"c"}])"},
      {R"({"a":"x\)", R"({"a":"x"})"},
      {R"({"a":"[{")", R"({"a":"[{"})"},
      {R"({"a":1])", R"({"a":1]})"},
      {R"({"a":{"b":[{"c":"中文)", R"({"a":{"b":[{"c":"中文"}]}})"},
      {R"({"a":1})", R"({"a":1})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(repairJson(in), out) << in;
}

TEST(StoryboardAnswer, ArrayExtractionMatchesBracketsOutsideStrings) {
  struct Case {
    std::string text;
    std::string key;
    std::optional<json> expected;
  };
  const std::vector<Case> cases = {
      // The first shot's own list does not end the array.
      {R"({"shots":[{"sequence":1,"characters":["甲","乙"]},{"sequence":2}], "note": 不是JSON})", "shots",
       json::parse(R"([{"sequence":1,"characters":["甲","乙"]},{"sequence":2}])")},
      {R"({"shots" : [{"d":"a]b[c"}] x)", "shots", json::parse(R"([{"d":"a]b[c"}])")},
      // Cut off: taken to the end and repaired.
      {R"({"shots":[{"sequence":1},{"sequence":2,"description":"半)", "shots",
       json::parse(R"([{"sequence":1},{"sequence":2,"description":"半"}])")},
      // Cut off before another key: taken up to it, without the comma.
      {R"({"shots":[{"a":1},{"b":"x"}, "scenes":[{"name":"s")", "shots", json::parse(R"([{"a":1},{"b":"x"}])")},
      {R"({"shots":[{"a":1}], "scenes":[{"name":"街道"}] oops)", "scenes", json::parse(R"([{"name":"街道"}])")},
      {R"({"characters": "none"})", "characters", std::nullopt},
      {R"({"shots":[1, oops]})", "shots", std::nullopt},
      {R"({"other":[1]})", "shots", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extractArray(c.text, c.key), c.expected) << c.text;
}

TEST(StoryboardAnswer, ParsingFallsBackStepByStep) {
  const json full = json::parse(R"({"characters":[{"name":"甲","image_prompt":"p"}],"scenes":[],"shots":[{"sequence":1}]})");
  EXPECT_EQ(parseStoryboardAnswer("```json\n" + full.dump() + "\n```"), full);
  // Cut inside a string of the last shot: the repair closes the string, the object and both lists.
  EXPECT_EQ(parseStoryboardAnswer(R"({"shots":[{"sequence":1,"description":"开)"),
            json::parse(R"({"shots":[{"sequence":1,"description":"开"}]})"));
  // Neither parse nor repair helps; the shots are dug out.
  EXPECT_EQ(parseStoryboardAnswer(R"({"characters":[{"name":"甲"}],"shots":[{"sequence":1,"characters":["甲"]}] 多余})"),
            json::parse(R"({"characters":[{"name":"甲"}],"scenes":[],"shots":[{"sequence":1,"characters":["甲"]}]})"));

  // Nothing usable: the first parse error's message, for prose and for a cut that no repair mends.
  for (const std::string text : {"抱歉，我无法完成这个任务。", R"({"shots": [{"sequence": tru)"}) {
    std::string expected;
    try {
      const json unused = json::parse(text);
    } catch (const json::exception& e) {
      expected = toValidUtf8(e.what());
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(failure([&] { parseStoryboardAnswer(text); }), expected);
  }
}

TEST(StoryboardAnswer, ProposedShotsTakeTheModelsFieldsWithDefaults) {
  const json answer = json::parse(R"({
    "characters": [{"name": "林月", "image_prompt": "全身照", "age": 20}],
    "scenes": [{"name": "客厅", "image_prompt": "室内", "description": "家"}],
    "shots": [
      {"sequence": 1, "description": "d1", "dialogue": "林月：你好", "startFramePrompt": "s", "endFramePrompt": "e",
       "duration": 5, "scene": "客厅", "end_scene": "走廊", "characters": ["林月"], "end_characters": [],
       "videoPrompt": "pan left", "extra": true},
      {"sequence": 2, "duration": 0, "characters": "林月"},
      {"sequence": 3}
    ]})");
  const StoryboardProposal p = proposalFromAnswer(answer);
  ASSERT_EQ(p.shots.size(), 3u);
  EXPECT_EQ(p.shots[0], json::parse(R"({"sequence": 1, "description": "d1", "dialogue": "林月：你好",
    "startFramePrompt": "s", "endFramePrompt": "e", "duration": 5, "videoStatus": "pending", "characterIds": [],
    "sceneName": "客厅", "endSceneName": "走廊", "characterNames": ["林月"], "endCharacterNames": [],
    "videoPrompt": "pan left"})"));
  EXPECT_EQ(p.shots[1], json::parse(R"({"sequence": 2, "duration": 3, "videoStatus": "pending", "characterIds": [],
    "sceneName": "", "characterNames": [], "videoPrompt": ""})"));
  EXPECT_EQ(p.shots[2]["duration"], 3);
  EXPECT_FALSE(p.shots[2].contains("endCharacterNames"));
  EXPECT_FALSE(p.shots[2].contains("endSceneName"));
  EXPECT_EQ(p.suggestions, json::parse(R"([
    {"name": "林月", "image_prompt": "全身照", "age": 20, "type": "character"},
    {"name": "客厅", "image_prompt": "室内", "description": "家", "type": "scene"}])"));

  const StoryboardProposal bare = proposalFromAnswer(json::parse(R"([{"sequence": 1}, {"sequence": 2}])"));
  EXPECT_EQ(bare.shots.size(), 2u);
  EXPECT_TRUE(bare.suggestions.empty());

  for (const char* refusal : {"42", R"("不行")", "null", "[]", R"({"error": "quota"})", R"({"shots": "none"})",
                              R"({"characters": [{"name": "甲"}], "shots": []})"})
    EXPECT_EQ(failure([&] { proposalFromAnswer(json::parse(refusal)); }), "AI 返回的数据格式不正确") << refusal;
}

TEST(StoryboardAnswer, OfflineSplitterCountsCharacters) {
  const StoryboardProposal one = offlineStoryboard("第一幕：开场");
  ASSERT_EQ(one.shots.size(), 1u);
  EXPECT_EQ(one.shots[0], json::parse(R"({"sequence": 1, "description": "第一幕：开场", "dialogue": "开场",
    "startFramePrompt": "Cinematic shot of 第一幕：开场, high quality, 4k",
    "endFramePrompt": "Cinematic shot of 第一幕：开场, end pose, high quality, 4k",
    "duration": 3, "videoStatus": "pending", "characterIds": []})"));
  EXPECT_TRUE(one.suggestions.empty());

  auto repeat = [](const std::string& unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
  };
  const StoryboardProposal many = offlineStoryboard(
      "\n  \n" + repeat("夜", 60) + "\n林月：快走：别回头\n" + repeat("雨", 19) + "\n" + repeat("风", 20) + "\n");
  ASSERT_EQ(many.shots.size(), 4u);
  EXPECT_EQ(many.shots[0]["sequence"], 1);
  EXPECT_EQ(many.shots[0]["description"], repeat("夜", 50) + "...");
  EXPECT_EQ(many.shots[0]["dialogue"], "");
  EXPECT_EQ(many.shots[0]["startFramePrompt"], "Cinematic shot of " + repeat("夜", 20) + ", high quality, 4k");
  EXPECT_EQ(many.shots[1]["dialogue"], "快走");
  EXPECT_EQ(many.shots[2]["dialogue"], repeat("雨", 19));
  EXPECT_EQ(many.shots[3]["dialogue"], "");
  EXPECT_EQ(many.shots[3]["sequence"], 4);
}

}  // namespace
}  // namespace tavrin
