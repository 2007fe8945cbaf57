/*
 * Turns response bytes into valid UTF-8 text. decodeCharset first looks for a byte-order mark,
 * then lower-cases and trims the label, which usually comes from charsetOf. A UTF-8 label, an
 * empty label, or a label that iconv does not know goes through toValidUtf8. Any other label is
 * mapped by iconvName and converted by iconvToUtf8. Both routes write U+FFFD for bytes they cannot
 * decode, so every result is valid UTF-8.
 */
#include "core/net/charset.h"
#include "core/base/ascii.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "core/base/utf8.h"

namespace tavrin {
namespace {

// The UTF-8 encoding of U+FFFD, written in place of each undecodable sequence by both the iconv
// route and toValidUtf8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Expects a label that is already lower-cased and trimmed, as decodeCharset passes it. An empty
// label counts as UTF-8, so a Content-Type without a charset decodes as UTF-8.
bool isUtf8Label(std::string_view label) {
  return label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8";
}

// Labels whose web meaning differs from iconv's: pages labelled Latin-1 or GB2312 are in fact
// written in the wider Windows-1252 and GBK sets.
std::string iconvName(const std::string& label) {
  if (label == "gb2312" || label == "x-gbk" || label == "csgb2312" || label == "chinese")
    return "GBK";
  if (label == "iso-8859-1" || label == "latin1" || label == "l1" || label == "us-ascii" ||
      label == "ascii" || label == "iso8859-1")
    return "WINDOWS-1252";
  // Any other label goes to iconv_open unchanged. When iconv does not know it, decodeCharset falls
  // back to UTF-8.
  return label;
}

// Deleter for the unique_ptr<void> below. The descriptor is closed on every way out of
// iconvToUtf8, including an exception thrown while `out` grows.
struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// Returns false when iconv does not know the charset.
bool iconvToUtf8(std::string_view bytes, const std::string& charset, std::string& out) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  // When iconv_open fails, `out` is not touched and the caller picks another decoder.
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::unique_ptr<void, IconvCloser> guard(cd);

  out.clear();
  out.reserve(bytes.size() + bytes.size() / 2);
  // iconv's signature takes char**, but it only advances this pointer through the input.
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buffer[16384];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    // Each call runs until the 16 KB buffer fills, a bad byte, or the end of the input. Whatever
    // it wrote is appended before the result is checked, so no output is lost on an error.
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, outPtr - buffer);
    if (rc != static_cast<size_t>(-1)) continue;
    // E2BIG only means the buffer filled. The loop goes round again with an empty buffer and the
    // input pointer where iconv left it.
    if (errno == E2BIG) continue;
    // EILSEQ: skip the bad byte; EINVAL: the text ends inside a character.
    out.append(kReplacement);
    // A character cut off at the end gets one U+FFFD and ends the loop. Other errors skip a single
    // byte and resume, so each rejected byte gives one U+FFFD.
    if (errno == EINVAL) break;
    ++in;
    --inLeft;
  }
  char* outPtr = buffer;
  size_t outLeft = sizeof buffer;
  // A call with no input flushes whatever final output the converter state still holds.
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer, outPtr - buffer);
  return true;
}

}  // namespace

// Visits each parameter after a ';' in turn, and the first one named charset wins. Example:
// "application/json; foo=bar; Charset = ISO-8859-1 " skips "foo=bar", then trims "Charset" to the
// name "charset" and returns "iso-8859-1".
std::string charsetOf(std::string_view contentType) {
  size_t pos = contentType.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = contentType.substr(pos + 1);
    const size_t next = rest.find(';');
    std::string_view param = asciiTrim(rest.substr(0, next));
    const size_t eq = param.find('=');
    if (eq != std::string_view::npos && asciiLower(asciiTrim(param.substr(0, eq))) == "charset") {
      std::string_view value = asciiTrim(param.substr(eq + 1));
      // Quotes are removed only when the value both starts and ends with one, so a lone quote
      // stays.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return asciiLower(asciiTrim(value));
    }
    // `next` counts from `rest`, so pos + 1 + next turns it back into an index into contentType.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return {};
}

std::string toValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // Copy the whole ASCII run at once.
      size_t j = i + 1;
      while (j < n && static_cast<unsigned char>(s[j]) < 0x80) ++j;
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    // A broken sequence becomes one U+FFFD; the byte that broke it starts the next one.
    const Utf8Sequence seq = utf8SequenceAt(s, i);
    if (seq.valid)
      out.append(s.substr(i, seq.length));
    else
      out.append(kReplacement);
    i += seq.length;
  }
  return out;
}

std::string decodeCharset(std::string_view bytes, std::string_view charset) {
  // A UTF-8 mark is stripped and the rest is validated; the label is ignored.
  if (bytes.starts_with("\xEF\xBB\xBF")) return toValidUtf8(bytes.substr(3));
  std::string out;
  // If iconv cannot open the UTF-16 converter, the code falls through to the label, with the mark
  // still in the bytes.
  if (bytes.starts_with("\xFF\xFE") && iconvToUtf8(bytes.substr(2), "UTF-16LE", out)) return out;
  if (bytes.starts_with("\xFE\xFF") && iconvToUtf8(bytes.substr(2), "UTF-16BE", out)) return out;

  const std::string label = asciiLower(asciiTrim(charset));
  if (isUtf8Label(label)) return toValidUtf8(bytes);
  if (iconvToUtf8(bytes, iconvName(label), out)) return out;
  // Unknown to iconv: read as UTF-8.
  return toValidUtf8(bytes);
}

}  // namespace tavrin
