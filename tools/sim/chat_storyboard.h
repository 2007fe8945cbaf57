#pragma once
// A plausible storyboard answer for the demo: every non-blank line of the chapter after the
// "剧本内容：" line becomes one shot; "名字：台词" lines give the speaker as a character and the
// line as the dialogue. Deterministic, so a demo shows the same cut each time.
#include <string>

namespace tavrin::sim {

// `requestBody` is a chat-completion request; the answer is the JSON text the model would send.
std::string storyboardAnswerFor(const std::string& requestBody);

}  // namespace tavrin::sim
