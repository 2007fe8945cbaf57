#pragma once
// Plausible answers for the demo to the picture requests of "AI 智能重绘": a vision request (a
// message with an image_url part) gets a Chinese description of the picture, a prompt
// refinement request ("Stable Diffusion 英文提示词") an English prompt carrying the user's
// change request. Deterministic, so a demo shows the same text each time.
#include <optional>
#include <string>

namespace tavrin::sim {

// Nothing when `requestBody` (a chat-completion request) is neither kind of request.
std::optional<std::string> pictureAnswerFor(const std::string& requestBody);

}  // namespace tavrin::sim
