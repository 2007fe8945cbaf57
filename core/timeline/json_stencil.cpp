#include "core/timeline/json_stencil.h"

#include <map>
#include <stdexcept>

namespace tavrin {

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0.
size_t utf8Length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) len = 2;
  else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return len;
}

}  // namespace

void appendJsonEscaped(std::string& out, std::string_view text) {
  const size_t startSize = out.size();
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t len = utf8Length(text, i);
      if (len == 0) {
        // Not UTF-8: the library's own replacement rules, for the whole text.
        out.resize(startSize);
        const std::string quoted = nlohmann::json(std::string(text)).dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
        out.append(quoted, 1, quoted.size() - 2);
        return;
      }
      i += len;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static const char* hex = "0123456789abcdef";
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    run = ++i;
  }
  out.append(text.data() + run, text.size() - run);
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
    if (c == '\n') nested += indent;
  }
  markerCount_ = markers.size();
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
  if (fills.size() < markerCount_) throw std::logic_error("a stencil hole has no fill");
  for (size_t i = 0; i < holes_.size(); ++i) {
    out += pieces_[i];
    out += values[holes_[i]];
  }
  out += pieces_.back();
}

}  // namespace tavrin
