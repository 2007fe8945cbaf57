#pragma once
// Pretty-printed JSON text with holes: a record shape is printed once, by the JSON library,
// and then filled for every entry. Large drafts hold tens of thousands of entries of a few
// fixed shapes; printing each through a JSON tree would cost ten times as much.
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

class JsonStencil {
 public:
  // `shape` printed with four-space indentation as a value nested `depth` levels deep. Each
  // occurrence of a marker in the printed text becomes a hole; a marker that is a whole string
  // value is written with its quotes ("\"@@RANGE@@\"") to take any JSON text.
  JsonStencil(const nlohmann::ordered_json& shape, int depth, const std::vector<std::string>& markers);

  // Appends the text with every hole of marker i replaced by fills[i], as given.
  void render(std::string& out, std::initializer_list<std::string_view> fills) const;
  // The same, with fill(out, i) appending the text of marker i at each hole.
  template <class F>
  void renderWith(std::string& out, F&& fill) const {
    for (size_t i = 0; i < holes_.size(); ++i) {
      out += pieces_[i];
      fill(out, holes_[i]);
    }
    out += pieces_.back();
  }

 private:
  std::vector<std::string> pieces_;  // one more than holes_
  std::vector<size_t> holes_;        // marker index of each hole
  size_t markerCount_ = 0;
};

// Text as the JSON library writes it inside a string with non-ASCII characters kept.
void appendJsonEscaped(std::string& out, std::string_view text);
std::string jsonQuoted(std::string_view text);

// A list of `count` elements printed as a value `depth` levels deep; `element(out, i)` appends
// element i (printed `depth + 1` levels deep).
template <class F>
void appendJsonList(std::string& out, int depth, size_t count, F&& element) {
  if (count == 0) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ",\n";
    out.append(static_cast<size_t>(depth + 1) * 4, ' ');
    element(out, i);
  }
  out += '\n';
  out.append(static_cast<size_t>(depth) * 4, ' ');
  out += ']';
}

}  // namespace tavrin
