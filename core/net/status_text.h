#pragma once
// Status texts in messages: the code followed by its standard reason phrase.
#include <string>
#include <string_view>

namespace tavrin {

// The standard reason phrase of a status code, or empty when the code has none.
std::string_view reasonPhrase(int status);

// "404 Not Found"; a code without a standard phrase gives "599 <unknown status code>".
std::string statusText(int status);

}  // namespace tavrin
