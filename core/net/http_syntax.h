#pragma once
// Pieces of HTTP's grammar the client checks before it sends what callers give it.
#include <algorithm>
#include <string_view>

namespace tavrin {

// RFC 9110 tchar: a header name, a method, a parameter name.
inline bool isHttpTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

inline bool isHttpToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), isHttpTokenChar);
}

}  // namespace tavrin
