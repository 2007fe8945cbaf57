// Reading the model's answer: cleaning, repair, array extraction, proposed shots, the offline
// splitter and the fixed request.
#include "core/pipeline/storyboard_answer.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/net/charset.h"
#include "core/testsupport/golden.h"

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

// The request as the model receives it, for a one-line chapter. The golden file is the text to
// review when the wording changes; it is compared line by line so a difference names its line.
TEST(StoryboardRequest, MatchesTheGoldenFile) {
  const std::vector<std::string> expected = splitLines(test::readTestdata("core/pipeline", "storyboard_request.txt"));
  const std::vector<std::string> lines = splitLines(storyboardRequest("他推开了门。"));
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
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
