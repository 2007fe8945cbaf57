#pragma once
// Credentials never reach a log line in clear: values under sensitive names are masked.
#include <string>
#include <string_view>

namespace tavrin {

// Sensitive when, lower-cased, the name contains "secret", "token", "password", "auth" or
// "cookie", or contains "key" but none of "keyword", "keyframe", "hotkey".
bool isSensitiveName(std::string_view name);

// The value as it may be logged: "***" for a non-empty value under a sensitive name.
std::string maskHeaderValue(std::string_view name, std::string_view value);

// The URL with the values of sensitive query parameters replaced by "***" and any user
// information ("user:password@") removed.
std::string maskUrl(std::string_view url);

}  // namespace tavrin
