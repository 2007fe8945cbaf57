/*
 * Fills "{{name}}" placeholders in a template from a JSON context and walks dotted or indexed
 * paths into JSON values. substituteVariables finds each placeholder with nextPlaceholder,
 * resolves its name with lookUp, and writes the value. If an odd number of unescaped quotes comes
 * before the placeholder, the value is escaped as JSON string content; otherwise it is written as
 * plain text. Names that resolve to nothing are copied back unchanged. numberText, jsonText and
 * plainText fix how numbers and other values turn into text for both cases.
 */
#include "core/api_workflow/substitute.h"

#include "core/base/ascii.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tavrin {

namespace {

// At most 18 digits, so the value always fits in size_t without overflow. A leading zero is
// refused ("01") so that each element has only one spelling; "0" on its own is allowed.
bool isCanonicalIndex(std::string_view s) {
  if (s.empty() || s.size() > 18) return false;
  if (s.size() > 1 && s[0] == '0') return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

const json* selectMember(const json* current, std::string_view part) {
  // An object is searched by key even when the part is all digits, so "0" selects a key named "0".
  if (current->is_object()) {
    auto it = current->find(part);
    return it == current->end() ? nullptr : &*it;
  }
  if (current->is_array() && isCanonicalIndex(part)) {
    size_t index = 0;
    // The part is already known to be 1 to 18 plain digits, so the parse cannot fail or overflow.
    std::from_chars(part.data(), part.data() + part.size(), index);
    return index < current->size() ? &(*current)[index] : nullptr;
  }
  return nullptr;
}

}  // namespace

// Integers without a fraction, plain decimals between 1e-6 and 1e21, exponent form otherwise.
std::string numberText(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // Also catches -0.0, which would otherwise print as "-0".
  if (x == 0) return "0";
  // Whole numbers below 1e21 print with no fraction through %.0f, for example 42.0 → "42".
  if (std::trunc(x) == x && std::fabs(x) < 1e21) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", x);
    return buf;
  }
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back to x, for example 0.1 →
  // "1e-01".
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);  // "-d.ddde-XX"
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  // from_chars does not accept a leading '+', so the sign character is skipped when present.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
  const int k = static_cast<int>(digits.size());
  // n is how many digits stand before the decimal point. For 0.1 the exponent is -1 and n = 0,
  // which gives "0." followed by "1". For 123456789012.5 the digits are "1234567890125" and n =
  // 12, so the point goes after the twelfth digit.
  const int n = exp + 1;  // position of the decimal point
  // For 1e-7, n = -6, which falls outside the range and gives "1e-7". For 0.000001, n = -5, which
  // stays plain as "0.000001".
  if (n >= -5 && n <= 21) {
    if (n <= 0) {
      out += "0.";
      out.append(static_cast<size_t>(-n), '0');
      out += digits;
    } else if (n >= k) {
      out += digits;
      out.append(static_cast<size_t>(n - k), '0');
    } else {
      out += digits.substr(0, n);
      out += '.';
      out += digits.substr(n);
    }
    return out;
  }
  // Exponent form writes one digit, the remaining digits after a point, and a signed exponent with
  // no padding, for example 1.5e21 → "1.5e+21".
  out += digits[0];
  if (k > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += exp > 0 ? '+' : '-';
  out += std::to_string(std::abs(exp));
  return out;
}

namespace {

std::string scalarText(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      return v.get_ref<const std::string&>();
    case json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case json::value_t::number_float:
      return numberText(v.get<double>());
    // null gives "null". Objects and arrays also land here, but both callers send those to
    // jsonText first.
    default:
      return "null";
  }
}

// The value a placeholder name stands for in the context, or null.
const json* lookUp(const json& context, std::string_view name) {
  // A whole key is tried first, so "my label" or a key that itself contains dots matches before
  // any path is walked.
  if (!context.is_object()) return nullptr;
  auto it = context.find(name);
  if (it != context.end()) return &*it;
  if (name.find('.') == std::string_view::npos) return nullptr;
  if (const json* v = getValueByPath(context, name)) return v;
  constexpr std::string_view kResponse = "response.";
  // Lets "response.id" find "response.data.id". A name that already starts with "response.data."
  // is not retried, so the prefix never doubles.
  if (name.starts_with(kResponse) && !name.starts_with("response.data.")) {
    std::string retry = "response.data.";
    retry += name.substr(kResponse.size());
    return getValueByPath(context, retry);
  }
  return nullptr;
}

// Finds the next placeholder at or after `from`: two opening braces, a name of at least one
// character without line breaks, and the first two closing braces after it.
bool nextPlaceholder(std::string_view t, size_t from, size_t& start, size_t& end) {
  while (true) {
    const size_t open = t.find("{{", from);
    if (open == std::string_view::npos) return false;
    // Searching from open + 3 needs at least one character of name, so "{{}}" never matches.
    const size_t close = t.find("}}", open + 3);
    // With no "}}" after this "{{", no later "{{" can be closed either, so the search stops.
    if (close == std::string_view::npos) return false;  // no later start can close either
    const size_t brk = t.substr(open + 2, close - open - 2).find_first_of("\n\r");
    if (brk != std::string_view::npos) {
      // Every "{{" before the line break would meet the break before its "}}", so the scan
      // restarts just after the break.
      from = open + 2 + brk + 1;  // every start before the break meets it before closing
      continue;
    }
    start = open;
    end = close + 2;
    return true;
  }
}

}  // namespace

const json* getValueByPath(const json& value, std::string_view path) {
  // An empty path selects nothing, rather than the whole value.
  if (path.empty()) return nullptr;
  const json* current = &value;
  std::string part;
  // any stays false when every part is empty, as in "." or "..". The function then returns null
  // instead of the root.
  bool any = false;
  auto step = [&]() -> bool {
    // An empty part is skipped without moving, so a path may start with "[0]" on a top-level list.
    if (part.empty()) return true;  // "a..b" and a leading "[0]" select nothing extra
    any = true;
    current = selectMember(current, part);
    part.clear();
    return current != nullptr;
  };
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '[') {
      size_t j = i + 1;
      while (j < path.size() && path[j] >= '0' && path[j] <= '9') ++j;
      // Only "[digits]" is an index. A '[' without digits or a closing ']' falls through and
      // becomes part of the member name.
      if (j > i + 1 && j < path.size() && path[j] == ']') {
        if (!step()) return nullptr;
        part.assign(path.substr(i + 1, j - i - 1));
        i = j;
        continue;
      }
    }
    if (c == '.') {
      if (!step()) return nullptr;
      continue;
    }
    part += c;
  }
  // The last part is selected after the loop, because no separator follows it.
  if (!step()) return nullptr;
  return any ? current : nullptr;
}

std::string jsonText(const json& value) {
  if (value.is_number()) {
    // JSON has no NaN or infinity, so a non-finite float becomes "null".
    if (value.is_number_float() && !std::isfinite(value.get<double>())) return "null";
    return scalarText(value);
  }
  // Compact output with no spaces (["a","b"]). Invalid UTF-8 is replaced instead of making dump
  // throw.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string plainText(const json& value) {
  if (value.is_object() || value.is_array()) return jsonText(value);
  return scalarText(value);
}

std::string substituteVariables(std::string_view tmpl, const json& context) {
  if (tmpl.empty()) return {};
  std::string out;
  // Reserves one eighth extra for values that are longer than their placeholders.
  out.reserve(tmpl.size() + tmpl.size() / 8);
  // The three counters only move forward, so each character of the template is copied and
  // quote-checked at most once.
  size_t copied = 0;   // template text before this is in `out`
  size_t counted = 0;  // quotes are counted up to here
  size_t quotes = 0;   // unescaped double quotes before `counted`
  size_t start = 0, end = 0;
  while (nextPlaceholder(tmpl, copied, start, end)) {
    // Counts quotes only in the template text between placeholders. Substituted values never
    // change the count. A quote right after a backslash is not counted.
    for (const char* p = tmpl.data() + counted, *stop = tmpl.data() + start;;) {
      p = static_cast<const char*>(std::memchr(p, '"', stop - p));
      if (!p) break;
      if (p == tmpl.data() || p[-1] != '\\') ++quotes;
      ++p;
    }
    counted = start;
    out.append(tmpl.data() + copied, start - copied);
    copied = end;
    // Spaces inside the braces are trimmed, so "{{ prompt }}" finds "prompt". "{{ }}" trims to an
    // empty name, which finds nothing.
    const std::string_view name = asciiTrim(tmpl.substr(start + 2, end - start - 4));
    const json* value = lookUp(context, name);
    if (!value) {
      // An unknown placeholder is copied back whole. The scan then continues after its closing
      // braces.
      out.append(tmpl.data() + start, end - start);
      continue;
    }
    // An odd count means the placeholder sits inside a JSON string. Strings are escaped directly.
    // Other values are escaped as their JSON text, for example ["a","b"] → [\"a\",\"b\"].
    if (quotes % 2 == 1) {
      if (value->is_string())
        appendJsonStringContent(out, value->get_ref<const std::string&>());
      else
        appendJsonStringContent(out, jsonText(*value));
    } else {
      // Outside a string the value goes in as it is, so numbers stay bare JSON and text is not
      // escaped.
      out += plainText(*value);
    }
  }
  // Copies the text after the last placeholder, including any "{{" that was never closed.
  out.append(tmpl.data() + copied, tmpl.size() - copied);
  return out;
}

std::vector<std::string> findPlaceholders(std::string_view text) {
  std::vector<std::string> found;
  size_t from = 0, start = 0, end = 0;
  while (nextPlaceholder(text, from, start, end)) {
    // Each match is kept with its braces and any spaces, as it appears in the text.
    found.emplace_back(text.substr(start, end - start));
    from = end;
  }
  return found;
}

}  // namespace tavrin
