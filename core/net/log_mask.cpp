/*
 * Masks credentials before logging. isSensitiveName lower-cases a name and looks for fixed
 * substrings. maskHeaderValue and maskUrl both rely on that rule: maskUrl first drops any user
 * information from the authority, then masks the values of sensitive query parameters while
 * keeping names, order and the fragment.
 */
#include "core/net/log_mask.h"

#include "core/base/ascii.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tavrin {
namespace {

constexpr std::string_view kMask = "***";

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

bool isSensitiveName(std::string_view name) {
  const std::string n = asciiLower(name);
  static constexpr std::array<std::string_view, 5> kWords = {"secret", "token", "password",
                                                             "auth", "cookie"};
  for (auto word : kWords) {
    if (contains(n, word)) return true;
  }
  // "key" alone is enough unless one of the excluded words is present, e.g. "x-api-key" is
  // sensitive and "keyframe_count" is not.
  return contains(n, "key") && !contains(n, "keyword") && !contains(n, "keyframe") &&
         !contains(n, "hotkey");
}

std::string maskHeaderValue(std::string_view name, std::string_view value) {
  if (value.empty() || !isSensitiveName(name)) return std::string(value);
  return std::string(kMask);
}

std::string maskUrl(std::string_view url) {
  std::string out;
  out.reserve(url.size());

  // Drop "user:password@" from the authority.
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    const size_t authorityStart = scheme + 3;
    const size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    const std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
    // rfind takes the last '@', so "user:p@ss@h" leaves only "h".
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      out.append(url.substr(0, authorityStart));
      // The scheme and "://" are already in `out`; everything up to and including the '@' is
      // dropped.
      url.remove_prefix(authorityStart + at + 1);
    }
  }

  const size_t query = url.find('?');
  if (query == std::string_view::npos) {
    out.append(url);
    return out;
  }
  const size_t fragment = url.find('#', query);
  out.append(url.substr(0, query + 1));
  // The parameters run up to the '#' or to the end.
  std::string_view params = url.substr(query + 1, fragment == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : fragment - query - 1);
  bool first = true;
  while (true) {
    const size_t amp = params.find('&');
    const std::string_view param = params.substr(0, amp);
    if (!first) out.push_back('&');
    first = false;
    const size_t eq = param.find('=');
    // A value is masked only when it is non-empty, so "empty_token=" stays as it is; a parameter
    // without '=' is copied whole.
    if (eq != std::string_view::npos && isSensitiveName(param.substr(0, eq)) &&
        eq + 1 < param.size()) {
      out.append(param.substr(0, eq + 1));
      out.append(kMask);
    } else {
      out.append(param);
    }
    // A '?' with nothing after it yields one empty parameter, so "p?" stays "p?".
    if (amp == std::string_view::npos) break;
    params.remove_prefix(amp + 1);
  }
  if (fragment != std::string_view::npos) out.append(url.substr(fragment));
  return out;
}

}  // namespace tavrin
