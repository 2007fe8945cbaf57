#pragma once
// Base64 (RFC 4648, standard alphabet), as pictures and credentials travel in text.
#include <string>
#include <string_view>

namespace tavrin {

std::string base64Encode(std::string_view bytes);
// Padding is optional, but when present it closes the text. Throws Error("Not base64 text") on
// anything else, white space included.
std::string base64Decode(std::string_view text);

}  // namespace tavrin
