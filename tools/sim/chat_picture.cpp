/*
 * Produces fixed answers for two kinds of chat request read from a chat-completion body.
 * lastUserMessage pulls the text and image address out of the newest user message.
 * pictureAnswerFor then checks that text for "Stable Diffusion": if it is there, section extracts
 * the user's change request into an English prompt. Otherwise a message with an image gets a
 * Chinese description, which includes the pixel size from sizeWords when the image is inline
 * base64 data. Any other request, or a body that is not JSON, yields nothing.
 */
#include "tools/sim/chat_picture.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/base/base64.h"
#include "core/media/picture_decoder.h"

namespace tavrin::sim {

namespace {

using json = nlohmann::json;

struct LastMessage {
  std::string text;
  std::optional<std::string> image;  // the image_url part's address
};

// Messages are read from the end, so only the newest user-role message counts, even when it has no
// image. Parsing without exceptions turns bad JSON into a discarded value, which fails the object
// check.
std::optional<LastMessage> lastUserMessage(const std::string& requestBody) {
  const json body = json::parse(requestBody, nullptr, false);
  if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) return std::nullopt;
  for (auto it = body["messages"].rbegin(); it != body["messages"].rend(); ++it) {
    if (!it->is_object() || it->value("role", "") != "user") continue;
    const json& content = it->value("content", json());
    LastMessage m;
    if (content.is_string()) {
      m.text = content.get<std::string>();
      return m;
    }
    // Content that is neither a string nor a list ends the search with nothing; an earlier message
    // is not tried.
    if (!content.is_array()) return std::nullopt;
    for (const auto& part : content) {
      if (!part.is_object()) continue;
      // Text parts are joined with no separator. Each image_url part overwrites the address, so
      // the last image in the message wins.
      if (part.value("type", "") == "text" && part.value("text", json()).is_string()) m.text += part["text"].get<std::string>();
      if (part.value("type", "") == "image_url" && part.contains("image_url")) {
        const json& image = part["image_url"];
        if (image.is_object() && image.value("url", json()).is_string()) m.image = image["url"].get<std::string>();
        else if (image.is_string()) m.image = image.get<std::string>();
      }
    }
    return m;
  }
  return std::nullopt;
}

// The text between `marker` and the next empty line.
std::string section(const std::string& text, const std::string& marker) {
  const auto at = text.find(marker);
  if (at == std::string::npos) return {};
  const auto start = at + marker.size();
  const auto end = text.find("\n\n", start);
  // With no blank line after the marker, the rest of the text is taken. For example,
  // "用户的修改需求是：\n改成夜晚\n\n请…" gives "改成夜晚".
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// "宽 W、高 H 像素的" for a picture sent as a data: address; empty otherwise.
std::string sizeWords(const std::string& address) {
  if (!address.starts_with("data:")) return {};
  // Any decoding failure gives empty text, so the description is sent without a size.
  try {
    const auto comma = address.find(',');
    const Picture picture = decodePicture(base64Decode(std::string_view(address).substr(comma + 1)));
    return fmt::format("（宽 {}、高 {} 像素）", picture.width(), picture.height());
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

std::optional<std::string> pictureAnswerFor(const std::string& requestBody) {
  const auto message = lastUserMessage(requestBody);
  if (!message) return std::nullopt;
  // This is checked before the image, so a refinement request that also carries an image still
  // gets a prompt.
  if (message->text.find("Stable Diffusion") != std::string::npos) {
    std::string request = section(message->text, "用户的修改需求是：\n");
    // Falls back to the second marker; if neither yields text, the prompt uses "the scene as
    // described".
    if (request.empty()) request = section(message->text, "需求如下：\n");
    return fmt::format(
        "cinematic film still, {}, same characters and composition as the original frame, soft rim light, "
        "volumetric atmosphere, rich color grading, highly detailed, sharp focus, masterpiece, best quality",
        request.empty() ? "the scene as described" : request);
  }
  if (!message->image) return std::nullopt;
  return "画面" + sizeWords(*message->image) +
         "主体是一位站在画面中央的人物，神情专注，身体微微前倾。环境为夜晚的街道，"
         "远处有模糊的灯光，地面潮湿反光。光线以冷色调的侧光为主，人物轮廓有一圈柔和的边缘光。"
         "整体风格写实，带有电影感的景深与色彩分级。";
}

}  // namespace tavrin::sim
