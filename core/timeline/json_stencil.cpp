/*
 * Escapes text for JSON and fills templates. JsonStencil prints a JSON shape once, indented to a
 * given depth, and cuts it into fixed pieces around marker strings. render then joins the pieces
 * with the caller's fills.
 */
#include "core/timeline/json_stencil.h"

#include <map>
#include <stdexcept>

#include "core/base/json_string.h"
#include "core/base/utf8.h"

namespace tavrin {

void appendJsonEscaped(std::string& out, std::string_view text) {
  if (!isValidUtf8(text)) {
    // Not UTF-8: the library's own replacement rules.
    const std::string quoted =
        nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The dumped value is a quoted string, so its first and last characters are dropped to keep
    // just the content.
    out.append(quoted, 1, quoted.size() - 2);
    return;
  }
  appendJsonStringContent(out, text);
}

std::string jsonQuoted(std::string_view text) {
  std::string out = "\"";
  appendJsonEscaped(out, text);
  out += '"';
  return out;
}

JsonStencil::JsonStencil(const nlohmann::ordered_json& shape, int depth, const std::vector<std::string>& markers) {
  std::string text = shape.dump(4, ' ', false);
  const std::string indent(static_cast<size_t>(depth) * 4, ' ');
  std::string nested;
  for (char c : text) {
    nested += c;
    // Each line after the first gets depth×4 more spaces, so the printed text sits at that nesting
    // level.
    if (c == '\n') nested += indent;
  }
  markerCount_ = markers.size();
  // The map is ordered by position, so holes follow text order. A marker found several times makes
  // several holes with the same fill. If two markers start at the same position, only the first
  // marker's hole is kept.
  std::map<size_t, size_t> found;  // position → marker index
  for (size_t m = 0; m < markers.size(); ++m)
    for (size_t at = nested.find(markers[m]); at != std::string::npos; at = nested.find(markers[m], at + 1))
      found.emplace(at, m);
  size_t from = 0;
  for (const auto& [at, m] : found) {
    pieces_.push_back(nested.substr(from, at - from));
    holes_.push_back(m);
    from = at + markers[m].size();
  }
  pieces_.push_back(nested.substr(from));
}

void JsonStencil::render(std::string& out, std::initializer_list<std::string_view> fills) const {
  const std::string_view* values = fills.begin();
  // Fills are matched by marker index, not hole order, and are inserted unescaped. Too few fills
  // throw; extra fills are ignored.
  if (fills.size() < markerCount_) throw std::logic_error("a stencil hole has no fill");
  for (size_t i = 0; i < holes_.size(); ++i) {
    out += pieces_[i];
    out += values[holes_[i]];
  }
  out += pieces_.back();
}

}  // namespace tavrin
