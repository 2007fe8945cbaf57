/*
 * Compares the hand-written JSON printing with the JSON library's own output. It checks escaping
 * of strings of every kind, and checks a filled stencil against the same record printed by the
 * library inside a document.
 */
#include "core/timeline/json_stencil.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using ordered_json = nlohmann::ordered_json;

TEST(JsonStencil, EscapesTextAsTheJsonLibraryDoes) {
  const std::vector<std::string> texts = {
      "", "plain", "D:\\proj\\a.mp4", "say \"hi\"", "line\nbreak\ttab\r\b\f", std::string("\x01\x1f\x7f", 3),
      std::string("nul\0in", 6), "你好，世界", "emoji 😀", "/slash/", "\xff bad", "cut \xe4\xbd",
      "overlong \xc0\xaf", "surrogate \xed\xa0\x80", "\xf4\x90\x80\x80 too high", "mixed \"\xe4\xbd\xa0\" \xfe"};
  for (const auto& text : texts)
    EXPECT_EQ(jsonQuoted(text), ordered_json(text).dump(-1, ' ', false, ordered_json::error_handler_t::replace))
        << ordered_json(text).dump(-1, ' ', true, ordered_json::error_handler_t::replace);
}

TEST(JsonStencil, FilledShapeEqualsThePrintedRecord) {
  const auto record = [](const ordered_json& id, const ordered_json& refs, const ordered_json& n) {
    return ordered_json{{"id", id}, {"nested", {{"same", id}, {"refs", refs}}}, {"n", n}, {"end", nullptr}};
  };
  // The ID marker stands bare, so its fill lands inside the printed quotes and must come already
  // escaped, as "A\\\"B" does. REFS and N are whole string values, so their markers include the
  // quotes and take raw JSON text such as [] and 42.
  const JsonStencil stencil(record("@@ID@@", "@@REFS@@", "@@N@@"), 2, {"@@ID@@", "\"@@REFS@@\"", "\"@@N@@\""});
  std::string out;
  stencil.render(out, {"A\\\"B", "[]", "42"});

  // The record nested two levels deep in a document, as the library prints it.
  const ordered_json doc = {{"list", ordered_json::array({record("A\"B", ordered_json::array(), 42)})}};
  const std::string printed = doc.dump(4);
  // Cuts the record out of the printed document, from the first brace after the opening one to the
  // last brace before the list's closing bracket.
  const std::string element = printed.substr(printed.find('{', 1), printed.rfind('}', printed.rfind(']')) - printed.find('{', 1) + 1);
  EXPECT_EQ(out, element);

  std::string list;
  appendJsonList(list, 1, 1, [&](std::string& o, size_t) { stencil.render(o, {"A\\\"B", "[]", "42"}); });
  EXPECT_EQ("{\n    \"list\": " + list + "\n}", printed);
}

}  // namespace
}  // namespace tavrin
