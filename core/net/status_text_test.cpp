/*
 * Checks that statusText joins a code with its standard reason phrase, and that codes without one,
 * such as 299 and 599, get "<unknown status code>".
 */
#include "core/net/status_text.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(StatusText, CodeAndStandardPhrase) {
  const std::pair<int, const char*> cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {302, "302 Found"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(statusText(status), text) << status;
}

}  // namespace
}  // namespace tavrin
