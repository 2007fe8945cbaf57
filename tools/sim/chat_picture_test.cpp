// The demo model's answers to the picture requests of "AI 智能重绘".
#include "tools/sim/chat_picture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/base64.h"
#include "tools/sim/solid_png.h"

namespace tavrin::sim {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

// Wraps content in a single user message, with model "sim-model", so it becomes the newest user
// message the answer code reads.
std::string requestWith(json content) {
  return json{{"model", "sim-model"}, {"messages", json::array({{{"role", "user"}, {"content", std::move(content)}}})}}.dump();
}

json visionContent(const std::string& text, const std::string& url) {
  return json::array({{{"type", "text"}, {"text", text}}, {{"type", "image_url"}, {"image_url", {{"url", url}}}}});
}

TEST(ChatPictureAnswers, VisionAndRefinementRequestsGetTextsOfTheirKind) {
  // An inline base64 PNG of 48 by 27, so the description must state those pixel sizes.
  const std::string png = "data:image/png;base64," + base64Encode(solidPng(48, 27, 10, 20, 30));
  const auto description = pictureAnswerFor(requestWith(visionContent("请详细分析这张图片的内容", png)));
  ASSERT_TRUE(description);
  EXPECT_THAT(*description, HasSubstr("宽 48、高 27 像素"));
  EXPECT_THAT(*description, HasSubstr("主体"));

  // A non-data address is never decoded, so the description carries no size words.
  const auto remote = pictureAnswerFor(requestWith(visionContent("分析", "http://127.0.0.1:1/uploads/1.png")));
  ASSERT_TRUE(remote);
  EXPECT_THAT(*remote, ::testing::Not(HasSubstr("像素")));

  // The blank line after "改成夜晚" ends the change request, so exactly that text goes into the
  // prompt.
  const std::string refinement =
      "基于以下图片描述：\n描述\n\n用户的修改需求是：\n改成夜晚\n\n请生成一段高质量的 Stable Diffusion 英文提示词 (Prompt)。";
  // Plain-string content and content with an image must both give a prompt, because the refinement
  // check runs before the image check.
  for (const json& content : {json(refinement), visionContent(refinement, png)}) {
    const auto prompt = pictureAnswerFor(requestWith(content));
    ASSERT_TRUE(prompt);
    EXPECT_THAT(*prompt, ::testing::StartsWith("cinematic film still, 改成夜晚, "));
  }
  // A chapter with no refinement marker and no image gets no picture answer.
  EXPECT_FALSE(pictureAnswerFor(requestWith("剧本内容：\n林舟：你好")));
  // A body that is not JSON gets nothing rather than an exception.
  EXPECT_FALSE(pictureAnswerFor("not json"));
}

}  // namespace
}  // namespace tavrin::sim
