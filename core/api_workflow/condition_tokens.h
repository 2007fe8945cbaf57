#pragma once
// The tokens of the condition language (see condition.h), for its parser.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_workflow/condition.h"

namespace tavrin::conditions {

enum class Tok { end, name, number, string, punct };

struct Token {
  Tok kind = Tok::end;
  std::string text;  // name, string content or punctuation
  double number = 0;
  size_t pos = 0;    // 1-based character offset, for messages
};

[[noreturn]] inline void fail(const std::string& message) { throw ConditionError(message); }

inline std::string at(size_t pos) { return "位置 " + std::to_string(pos); }

inline bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The tokens of the text, ending with one Tok::end. Throws ConditionError on text that is
// no token (an unknown sign, an unterminated string, a malformed number).
std::vector<Token> tokenize(std::string_view text);

}  // namespace tavrin::conditions
