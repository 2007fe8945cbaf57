#include "core/base/base64.h"

#include <openssl/evp.h>

#include <climits>

#include "core/base/error.h"

namespace tavrin {

namespace {

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// OpenSSL's block functions take int lengths; pictures are far below that, but a caller's
// mistake must not wrap around.
void checkLength(size_t n) {
  if (n > static_cast<size_t>(INT_MAX) / 4 * 3) throw Error("Text too long for base64");
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  checkLength(bytes.size());
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string base64Decode(std::string_view text) {
  checkLength(text.size());
  size_t end = text.size();
  size_t padding = 0;
  while (end > 0 && text[end - 1] == '=' && padding < 2) {
    --end;
    ++padding;
  }
  if ((padding > 0 && text.size() % 4 != 0) || end % 4 == 1) throw Error("Not base64 text");
  for (size_t i = 0; i < end; ++i)
    if (!isBase64Char(text[i])) throw Error("Not base64 text");
  // EVP_DecodeBlock wants whole quanta: pad what the text left out.
  std::string padded(text.substr(0, end));
  const size_t missing = (4 - end % 4) % 4;
  padded.append(missing, '=');
  std::string out(padded.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size()));
  if (n < 0) throw Error("Not base64 text");
  // Every four characters carry three bytes; the last, short quantum carries what its bits hold.
  out.resize(end * 3 / 4);
  return out;
}

}  // namespace tavrin
