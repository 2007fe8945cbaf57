/*
 * Splits condition text into tokens in a single left-to-right pass. The returned vector always
 * ends with an end token, and every token records a 1-based byte position for error messages.
 * Numbers are converted with textToNumber and string escapes are resolved here, so the Parser sees
 * final values. Any character that starts no token makes the call fail at that position.
 */
#include "core/api_workflow/condition_tokens.h"

#include <cmath>
#include <cstdint>

#include "core/base/utf8.h"
#include "core/api_workflow/substitute.h"

namespace tavrin::conditions {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only ASCII letters, '_' and '$' start a name, so a key such as 名字 must be written as a quoted
// bracket key.
bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (true) {
    while (i < s.size() && isSpace(s[i])) ++i;
    Token t;
    t.pos = i + 1;
    if (i >= s.size()) {
      out.push_back(t);
      return out;
    }
    const char c = s[i];
    if (isNameStart(c)) {
      size_t j = i;
      while (j < s.size() && isNameChar(s[j])) ++j;
      t.kind = Tok::name;
      t.text.assign(s.substr(i, j - i));
      i = j;
    } else if (isDigit(c) || (c == '.' && i + 1 < s.size() && isDigit(s[i + 1]))) {
      size_t j = i;
      // Only the 0x prefix is scanned. In 0b101 the 'b' is a name character after "0", so the
      // number is refused below, even though textToNumber accepts 0b in strings.
      if (c == '0' && j + 1 < s.size() && (s[j + 1] == 'x' || s[j + 1] == 'X')) {
        j += 2;
        while (j < s.size() && hexDigit(s[j]) >= 0) ++j;
      } else {
        while (j < s.size() && isDigit(s[j])) ++j;
        if (j < s.size() && s[j] == '.') {
          ++j;
          while (j < s.size() && isDigit(s[j])) ++j;
        }
        // The exponent is taken only when digits follow. In "1e" the scan stops at 'e', which the
        // check below then refuses.
        if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
          size_t k = j + 1;
          if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
          if (k < s.size() && isDigit(s[k])) {
            j = k;
            while (j < s.size() && isDigit(s[j])) ++j;
          }
        }
      }
      // A number followed directly by a name character, as in 1abc, is refused.
      if (j < s.size() && isNameChar(s[j])) fail(at(t.pos) + ": 数字格式不正确");
      t.kind = Tok::number;
      t.number = textToNumber(s.substr(i, j - i));
      // Catches text that scans but does not convert, such as a bare "0x".
      if (std::isnan(t.number)) fail(at(t.pos) + ": 数字格式不正确");
      i = j;
    } else if (c == '\'' || c == '"') {
      t.kind = Tok::string;
      size_t j = i + 1;
      while (true) {
        // A string may not span lines.
        if (j >= s.size() || s[j] == '\n' || s[j] == '\r') fail(at(t.pos) + ": 字符串缺少结束引号");
        const char d = s[j];
        if (d == c) break;
        if (d != '\\') {
          t.text += d;
          ++j;
          continue;
        }
        if (j + 1 >= s.size()) fail(at(t.pos) + ": 字符串缺少结束引号");
        const char e = s[j + 1];
        j += 2;
        switch (e) {
          case 'n': t.text += '\n'; break;
          case 't': t.text += '\t'; break;
          case 'r': t.text += '\r'; break;
          case 'b': t.text += '\b'; break;
          case 'f': t.text += '\f'; break;
          case 'v': t.text += '\v'; break;
          case '0': t.text += '\0'; break;
          case 'x':
          case 'u': {
            const size_t len = e == 'x' ? 2 : 4;
            uint32_t cp = 0;
            for (size_t k = 0; k < len; ++k) {
              const int h = j + k < s.size() ? hexDigit(s[j + k]) : -1;
              if (h < 0) fail(at(t.pos) + ": 字符串中的转义序列不正确");
              cp = cp * 16 + static_cast<uint32_t>(h);
            }
            j += len;
            appendUtf8(t.text, cp);
            break;
          }
          // Any other escaped character stands for itself, which covers \', \" and \\.
          default: t.text += e;
        }
      }
      i = j + 1;
    } else {
      // Longer operators come before their prefixes, so '===' is never read as '==' followed by
      // '='. A lone '=' or '&' matches nothing and is refused.
      static constexpr std::string_view kPuncts[] = {"===", "!==", "==", "!=", "<=", ">=", "&&",
                                                     "||",  "<",   ">",  "!",  "(",  ")",  "[",
                                                     "]",   ".",   "-",  "+"};
      bool matched = false;
      for (auto p : kPuncts) {
        if (s.substr(i).starts_with(p)) {
          t.kind = Tok::punct;
          t.text.assign(p);
          i += p.size();
          matched = true;
          break;
        }
      }
      if (!matched) {
        // Show the whole character, not one byte of it.
        const size_t len = utf8SequenceAt(s, i).length;
        fail(at(t.pos) + ": 无法识别的符号 '" + std::string(s.substr(i, len)) + "'");
      }
    }
    out.push_back(std::move(t));
  }
}

}  // namespace tavrin::conditions
