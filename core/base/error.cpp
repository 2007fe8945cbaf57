/*
 * Recognises the fixed cancellation texts by exact, case-sensitive comparison, and turns an errno
 * value into the message of the standard library's generic error category.
 */
#include "core/base/error.h"

#include <array>
#include <string_view>
#include <system_error>

namespace tavrin {

bool isCancellationMessage(const std::string& message) {
  static constexpr std::array<std::string_view, 4> kTexts = {"Cancelled", "Cancelled by user",
                                                             "用户取消了操作", "轮询已取消"};
  for (auto text : kTexts) {
    if (message == text) return true;
  }
  return false;
}

std::string errnoText(int err) { return std::generic_category().message(err); }

}  // namespace tavrin
