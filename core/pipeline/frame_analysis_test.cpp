// "反推提示词" end to end against the chat simulator and the vendor simulator's image host: what
// the model is asked and shown, what the end writes into the shot, the task and the notices, and
// the cases where it must write nothing.
#include "core/pipeline/frame_analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include <thread>
#include "core/pipeline/frame_analysis_fixture.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using test::Rgb;

constexpr Rgb kStartRed{220, 30, 30};
constexpr Rgb kEndBlue{30, 30, 220};

constexpr const char* kRequestTail =
    "\n\n请只返回提示词内容，不要包含其他解释性文字。\n请用英文描述，因为大多数视频生成模型对英文支持更好。";

class FrameAnalysisTest : public ::testing::Test, public test::FrameAnalysisFixture {
 protected:
  json baseShot(json fields = json::object()) {
    json shot = {{"id", "shot1"}, {"chapterId", kChapter}, {"sequence", 3}, {"description", "雨夜街头"},
                 {"reverseVideoPrompt", "old prompt"}};
    shot.update(fields);
    return shot;
  }
  // The message analyze() refused with; "" when it started a task.
  std::string refusal(const std::string& shotId) {
    try {
      analyze(shotId);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }
  static sim::ChatAnswer slowAnswer(std::string text) {
    sim::ChatAnswer a = sim::ChatAnswer::text(std::move(text));
    a.delay = 1500ms;
    return a;
  }
};

// The frames go to the image host as reverse_prompt_start.png / reverse_prompt_end.png, the model
// gets the first frame's address and the request text (with the editor's prompt when there is
// one), and its answer becomes the shot's reverse prompt.
TEST_F(FrameAnalysisTest, TheModelIsAskedAboutTheUploadedFrames) {
  const std::string start = picture("start", 32, 18, kStartRed);
  const std::string end = picture("end", 32, 18, kEndBlue);
  struct Case {
    const char* name;
    json frames;
    std::string videoPrompt;
    std::string request;
    std::vector<std::string> uploads;
    std::vector<Rgb> colours;
  };
  const Case cases[] = {
      {"the picture as its only frame, no prompt",
       {{"imageUrl", start}},
       "",
       std::string("请分析上传的图片（首帧），并生成一段详细的视频生成提示词（Prompt）。\n") + kRequestTail,
       {"reverse_prompt_start.png"},
       {kStartRed}},
      {"first and end frame with the editor's prompt",
       {{"imageUrl", "unused"}, {"startFrameImageUrl", start}, {"endFrameImageUrl", end}},
       "她在雨中奔跑",
       std::string("请分析上传的图片（首帧和尾帧），并生成一段详细的视频生成提示词（Prompt）。\n\n"
                   "用户提供的原始简略提示词（仅供参考剧情内容，请将其扩写为详细的视频画面描述）：\n她在雨中奔跑\n") +
           kRequestTail,
       {"reverse_prompt_start.png", "reverse_prompt_end.png"},
       {kStartRed, kEndBlue}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setShots(kChapter, json::array({baseShot(c.frames)}));
    const size_t uploadsBefore = vendor.uploads().size();
    const size_t noticesBefore = noticesSoFar().size();
    chat.pushAnswer(sim::ChatAnswer::text("  A woman runs through the neon rain, slow push-in.\n"));

    const json t = finished(analyze("shot1", c.videoPrompt));
    ASSERT_EQ(t["status"], "completed") << t.dump();
    EXPECT_EQ(t["progress"], 100);
    EXPECT_EQ(t["currentStep"], "反推完成");
    EXPECT_EQ(t["kind"], "reversePrompt");
    EXPECT_EQ(t["type"], "storyboard");
    EXPECT_EQ(t["assetId"], "shot1");
    EXPECT_EQ(t["assetName"], "分镜 #3 反推提示词");
    EXPECT_EQ(shot("shot1")["reverseVideoPrompt"], "A woman runs through the neon rain, slow push-in.");

    const auto uploads = vendor.uploads();
    ASSERT_EQ(uploads.size(), uploadsBefore + c.uploads.size());
    for (size_t i = 0; i < c.uploads.size(); ++i) {
      const auto& u = uploads[uploadsBefore + i];
      EXPECT_EQ(u.filename, c.uploads[i]);
      EXPECT_EQ(u.contentType, "image/png");
      EXPECT_EQ(centre(decodePicture(u.bytes)), c.colours[i]);
    }
    const json content = lastChatContent();
    EXPECT_EQ(content[0]["image_url"]["url"], uploads[uploadsBefore].url);
    EXPECT_EQ(content[1]["text"], c.request);
    EXPECT_EQ(json::parse(chat.requests().back().body)["model"], "sim-model");

    std::vector<std::string> expected = {"正在反推提示词...: 使用 视觉模型 接口", "正在上传图片...: 正在上传首帧图片..."};
    if (c.uploads.size() == 2) expected.push_back("正在上传图片...: 正在上传尾帧图片...");
    expected.push_back("提示词反推成功: 已更新反推提示词。");
    const auto notices = noticesSoFar();
    EXPECT_THAT(std::vector<std::string>(notices.begin() + noticesBefore, notices.end()), ElementsAreArray(expected));
  }
}

// An answer with nothing in it, or a refusing model, fails the task with its message and leaves
// the shot's reverse prompt as it was.
TEST_F(FrameAnalysisTest, AnEmptyAnswerOrAFailingModelWritesNothing) {
  setShots(kChapter, json::array({baseShot({{"imageUrl", picture("start", 32, 18, kStartRed)}})}));
  const std::pair<sim::ChatAnswer, std::string> cases[] = {
      {sim::ChatAnswer::text(" \n "), "反推结果为空，请检查 LLM 返回"},
      {sim::ChatAnswer::withReasoning("looking at the frame", ""), "反推结果为空，请检查 LLM 返回"},
      {sim::ChatAnswer::error(500, "model overloaded"), ""},
  };
  for (const auto& [answer, message] : cases) {
    chat.pushAnswer(answer);
    const json t = finished(analyze("shot1"));
    EXPECT_EQ(t["status"], "error");
    const std::string error = t["error"];
    if (!message.empty()) {
      EXPECT_EQ(error, message);
    } else {
      EXPECT_THAT(error, ::testing::HasSubstr("model overloaded"));
    }
    EXPECT_EQ(noticesSoFar().back(), "反推失败: " + error);
    EXPECT_EQ(shot("shot1")["reverseVideoPrompt"], "old prompt");
  }
}

// A second press while the analysis runs answers the running task; a cancelled analysis ends as
// "已取消" and writes nothing, and a new one can start at once.
TEST_F(FrameAnalysisTest, ACancelledAnalysisWritesNothing) {
  setShots(kChapter, json::array({baseShot({{"imageUrl", picture("start", 32, 18, kStartRed)}})}));
  chat.pushAnswer(slowAnswer("late answer"));
  const std::string first = analyze("shot1");
  EXPECT_EQ(analyze("shot1"), first);
  // Cancelled while the model is thinking.
  while (chat.requests().empty()) std::this_thread::sleep_for(5ms);
  loop.invoke([&] { assets->cancelTask(first); });
  chat.pushAnswer(sim::ChatAnswer::text("fresh answer"));
  const std::string second = analyze("shot1");
  EXPECT_NE(second, first);

  const json cancelled = finished(first);
  EXPECT_EQ(cancelled["status"], "error");
  EXPECT_EQ(cancelled["error"], "已取消");
  EXPECT_THAT(noticesSoFar(), ::testing::Contains("任务已取消: 反推提示词任务已取消"));
  EXPECT_EQ(finished(second)["status"], "completed");
  EXPECT_EQ(shot("shot1")["reverseVideoPrompt"], "fresh answer");
}

// Without a first frame, a model or the shot nothing starts; the caller hears why.
TEST_F(FrameAnalysisTest, NothingStartsWithoutAFirstFrameOrAModel) {
  setShots(kChapter, json::array({baseShot({{"endFrameImageUrl", picture("end", 32, 18, kEndBlue)}}),
                                  baseShot({{"id", "shot2"}, {"imageUrl", picture("start", 32, 18, kStartRed)}})}));
  EXPECT_EQ(refusal("shot1"), "请先生成首帧图片");
  EXPECT_EQ(refusal("gone"), "找不到分镜: gone");
  loop.invoke([&] { noModel = true; });
  EXPECT_EQ(refusal("shot2"), kNoAnalysisEndpoint);
  EXPECT_TRUE(loop.invoke([&] { return assets->tasks().empty(); }));
  EXPECT_TRUE(chat.requests().empty());
  EXPECT_TRUE(vendor.uploads().empty());
}

// The answer goes into the shot's own project even when another project was opened meanwhile.
TEST_F(FrameAnalysisTest, AnAnswerAfterAProjectSwitchLandsInItsOwnProject) {
  setShots(kChapter, json::array({baseShot({{"imageUrl", picture("start", 32, 18, kStartRed)}})}));
  setShots(kOtherChapter, json::array({baseShot({{"id", "other"}, {"chapterId", kOtherChapter}})}));
  chat.pushAnswer(slowAnswer("own project prompt"));
  const std::string taskId = analyze("shot1");
  loop.invoke([&] { storyboard->loadProjectShots(kOtherProject); });
  ASSERT_EQ(finished(taskId)["status"], "completed");
  folders.flushWrites();
  const auto own = folders.readProjectDataFile(kProject, StoryboardStore::kProjectFile);
  ASSERT_TRUE(own);
  EXPECT_EQ((*own)["shots"][kChapter][0]["reverseVideoPrompt"], "own project prompt");
  EXPECT_EQ(shot("other", kOtherChapter)["reverseVideoPrompt"], "old prompt");
}

TEST(AnalysisEndpointTest, TheReversePromptEndpointElseTheScriptOneElseTheMappedWorkflow) {
  auto config = [](const std::string& id) {
    ApiConfig c;
    c.id = id;
    c.name = id + " 接口";
    c.provider = "openai";
    return c;
  };
  const std::vector<ApiConfig> configs = {config("reverse"), config("script")};
  struct Case {
    std::optional<std::string> reverse;
    std::optional<std::string> script;
    bool mapped;
    std::optional<std::string> expected;  // the endpoint's id
  };
  const Case cases[] = {
      {"reverse", "script", false, "reverse"},
      {"gone", "script", true, "script"},
      {std::nullopt, "script", false, "script"},
      {"gone", "gone too", true, "managed"},
      {std::nullopt, std::nullopt, false, std::nullopt},
      {"gone", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto endpoint = analysisEndpoint(configs, c.reverse, c.script, c.mapped);
    ASSERT_EQ(endpoint.has_value(), c.expected.has_value()) << c.reverse.value_or("-") << " " << c.script.value_or("-");
    if (!endpoint) continue;
    EXPECT_EQ(endpoint->id, *c.expected);
    if (endpoint->id == "managed") {
      EXPECT_EQ(endpoint->name, "API Designer Managed");
      EXPECT_EQ(endpoint->provider, "openai");
      EXPECT_TRUE(endpoint->baseUrl.empty());
      EXPECT_TRUE(endpoint->apiKey.empty());
    }
  }
}

}  // namespace
}  // namespace tavrin
