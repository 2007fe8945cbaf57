// Placeholder substitution and paths over any input: a template, optionally followed by a NUL
// byte and a JSON context. Besides not crashing, two properties must hold: unknown placeholders
// stay verbatim, and a text placed inside a JSON string keeps the document valid.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/api_workflow/substitute.h"

using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const json fallback = json::parse(R"({
    "name": "a \"b\"\n", "n": 4.5, "list": [1, "x", null], "obj": {"k": {"v": [true]}},
    "response": {"data": {"id": "r"}, "status": 200}, "with space": "s"
  })");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view tmpl = input.substr(0, nul);
  json context = fallback;
  if (nul != std::string_view::npos) {
    json parsed = json::parse(input.substr(nul + 1), nullptr, false);
    if (!parsed.is_discarded()) context = std::move(parsed);
  }

  const std::string out = tavrin::substituteVariables(tmpl, context);
  (void)tavrin::findPlaceholders(out);
  (void)tavrin::getValueByPath(context, tmpl);
  (void)tavrin::plainText(context);

  if (tavrin::substituteVariables(tmpl, json::object()) != tmpl) __builtin_trap();

  // Only valid UTF-8 can travel in a JSON document at all.
  const std::string text(tmpl);
  bool validUtf8 = true;
  try {
    (void)json(text).dump();
  } catch (const json::exception&) {
    validUtf8 = false;
  }
  if (validUtf8) {
    const std::string doc = tavrin::substituteVariables(R"({"v": "{{v}}"})", json{{"v", text}});
    const json back = json::parse(doc, nullptr, false);
    if (back.is_discarded() || back["v"] != text) __builtin_trap();
  }
  return 0;
}
