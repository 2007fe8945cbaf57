#pragma once
// The text of the Error a call throws, for tests that compare failure messages.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/base/error.h"

namespace tavrin::test {

// A cancellation or no error at all fails the test.
inline std::string errorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CancelledError& e) {
    ADD_FAILURE() << "cancelled: " << e.what();
    return e.what();
  } catch (const Error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no error";
  return {};
}

}  // namespace tavrin::test
