/*
 * Each string helper applies the single-character helpers from the header byte by byte, so only
 * A–Z and a–z change and every other byte passes through as it is.
 */
#include "core/base/ascii.h"

namespace tavrin {

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

std::string asciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiUpper(c);
  return out;
}

std::string_view asciiTrim(std::string_view text) {
  while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Different lengths can never match, because case folding never changes a length.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

}  // namespace tavrin
