#pragma once
// Conditions of API workflow polling, such as
//   response.data.status === 'succeeded' && response.data.output[0] != null
// A small expression language of our own, read over JSON values: names, member access with
// "." and "[n]" (or a quoted key), string and number literals, true, false, null, undefined,
// === !== == != < <= > >=, && || !, unary minus and parentheses. Comparisons and truth follow
// the loose rules users know from the UI's script language. Member access on a missing value
// gives a missing value; an expression can read only the names it is given and run nothing.
// Depends on nlohmann/json only, so the fuzzing build compiles it on its own.
#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrin {

// A condition that does not parse, or names something that does not exist.
class ConditionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Condition {
 public:
  // Throws ConditionError for text that is not an expression of the language.
  static Condition parse(std::string_view text);

  Condition(Condition&&) noexcept;
  Condition& operator=(Condition&&) noexcept;
  ~Condition();

  // Whether the value is true in the loose sense (not false, 0, NaN, "", null or missing).
  // `names` is an object whose members are the names the expression may use; an unknown
  // name throws ConditionError.
  bool evaluate(const nlohmann::json& names) const;

  struct Node;

 private:
  explicit Condition(std::unique_ptr<Node> root);
  std::unique_ptr<Node> root_;
};

// Text to number the loose way: surrounding blanks ignored, "" is 0, decimal numbers, 0x/0o/0b
// integers and Infinity; anything else is NaN.
double textToNumber(std::string_view text);

// Parses and evaluates at once; throws ConditionError.
bool evaluateCondition(std::string_view text, const nlohmann::json& names);

}  // namespace tavrin
