#pragma once
// JSON string escaping for text written by hand (store files, request templates). Long runs of
// plain bytes are copied whole; only quotes, backslashes and control characters are escaped.
#include <string>
#include <string_view>

namespace tavrin {

// Appends text escaped as the content of a JSON string (no quotes added).
void appendJsonStringContent(std::string& out, std::string_view text);

}  // namespace tavrin
