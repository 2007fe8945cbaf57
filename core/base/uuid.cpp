/*
 * Builds random identifiers and hex text on top of OpenSSL's RAND_bytes. randomBytes fills a
 * buffer in int-sized chunks and throws Error if the source fails. newUuid sets the version and
 * variant bits on 16 random bytes and lays out their hex as 8-4-4-4-12.
 */
#include "core/base/uuid.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "core/base/error.h"

namespace tavrin {

std::string randomBytes(size_t n) {
  std::string bytes(n, '\0');
  size_t done = 0;
  while (done < n) {
    // RAND_bytes takes an int count, so larger requests go in pieces of at most INT_MAX.
    const int chunk = static_cast<int>(std::min<size_t>(n - done, INT_MAX));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data() + done), chunk) != 1) {
      throw Error("The system's random source failed");
    }
    done += static_cast<size_t>(chunk);
  }
  return bytes;
}

std::string toHex(const std::string& bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 0x0f];
  }
  return text;
}

std::string newUuid() {
  std::string b = randomBytes(16);
  // The high nibble of byte 6 becomes 4, so the 13th hex digit is always '4'.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);  // version 4
  // The top two bits of byte 8 become 10, so the 17th hex digit is 8, 9, a or b.
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  const std::string hex = toHex(b);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
         hex.substr(16, 4) + '-' + hex.substr(20);
}

}  // namespace tavrin
