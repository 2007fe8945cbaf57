/*
 * Parses a condition string into a tree of nodes and evaluates that tree against a JSON object of
 * names. Text goes through tokenize into the recursive-descent Parser, which has one method per
 * precedence level from || down to literals and builds nodes with makeNode. eval then walks the
 * tree, turning JSON into Value and applying the truth, number-conversion and strict or loose
 * comparison rules of condition_values. Depth is bounded twice: the parser's nesting counter
 * limits recursion while parsing, and each node's depth field limits the height of the tree that
 * eval and the destructor later walk. A parsed Condition keeps only its tree, so one parse can be
 * evaluated against many name objects.
 */
#include "core/api_workflow/condition.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "core/api_workflow/condition_tokens.h"
#include "core/api_workflow/substitute.h"
#include "core/base/utf8.h"

namespace tavrin {

using nlohmann::json;

// Values are named, not anonymous: the parse tree below holds them.
namespace condition_values {

// Deep nesting would exhaust the stack while parsing, evaluating or freeing the tree.
constexpr int kMaxDepth = 200;
// Returned for undefined and for any text that is not a number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A default Value is undefined, which is what every missing name member or index yields. kind
// tells which of b, n, s or ref holds the value, and the other fields keep their defaults. ref
// points into the JSON passed to evaluate, so a Value must not outlive that JSON.
struct Value {
  enum class Kind { undefined, null, boolean, number, string, ref };
  Kind kind = Kind::undefined;
  bool b = false;
  double n = 0;
  std::string s;
  const json* ref = nullptr;  // an object or a list

  static Value number(double v) {
    Value x;
    x.kind = Kind::number;
    x.n = v;
    return x;
  }
  static Value text(std::string v) {
    Value x;
    x.kind = Kind::string;
    x.s = std::move(v);
    return x;
  }
  static Value boolean(bool v) {
    Value x;
    x.kind = Kind::boolean;
    x.b = v;
    return x;
  }
  static Value null() {
    Value x;
    x.kind = Kind::null;
    return x;
  }
};

// A null pointer gives undefined. Objects and arrays are referenced, not converted, so comparing
// them compares identity. Every JSON number becomes a double, so integers beyond 2^53 are rounded.
Value fromJson(const json* j) {
  if (!j) return {};
  switch (j->type()) {
    case json::value_t::null: return Value::null();
    case json::value_t::boolean: return Value::boolean(j->get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return Value::number(j->get<double>());
    case json::value_t::string: return Value::text(j->get<std::string>());
    case json::value_t::object:
    case json::value_t::array: {
      Value v;
      v.kind = Value::Kind::ref;
      v.ref = j;
      return v;
    }
    default: return {};
  }
}

// Declared ahead because refText and valueText call each other for nested lists.
std::string refText(const json& j);

// The primitive text of a value, used when it meets a string or is turned into a number. Strings
// come back unchanged.
std::string valueText(const Value& v) {
  switch (v.kind) {
    case Value::Kind::undefined: return "undefined";
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return v.b ? "true" : "false";
    case Value::Kind::number: return numberText(v.n);
    case Value::Kind::string: return v.s;
    case Value::Kind::ref: return refText(*v.ref);
  }
  return {};
}

// The text an object or list turns into when compared with a primitive.
std::string refText(const json& j) {
  // Every object gives the same text, so an object loosely equals the string '[object Object]'.
  if (j.is_object()) return "[object Object]";
  std::string out;
  bool first = true;
  for (const auto& e : j) {
    if (!first) out += ',';
    first = false;
    // A null element adds nothing between its commas, so [1,null,2] gives "1,,2". Nested lists
    // flatten through valueText, so [[1,2],3] gives "1,2,3".
    if (!e.is_null()) out += valueText(fromJson(&e));
  }
  return out;
}

// Lists go through their text: [] gives "" and so 0, [5] gives 5, and [1,2] gives NaN. Objects
// give NaN, because "[object Object]" does not start like a number.
double toNumber(const Value& v) {
  switch (v.kind) {
    case Value::Kind::undefined: return kNaN;
    case Value::Kind::null: return 0;
    case Value::Kind::boolean: return v.b ? 1 : 0;
    case Value::Kind::number: return v.n;
    case Value::Kind::string: return textToNumber(v.s);
    case Value::Kind::ref: return textToNumber(refText(*v.ref));
  }
  return kNaN;
}

// Every object or list is true, even an empty one. Numbers are false only for 0, -0 and NaN.
bool truthy(const Value& v) {
  switch (v.kind) {
    case Value::Kind::undefined:
    case Value::Kind::null: return false;
    case Value::Kind::boolean: return v.b;
    case Value::Kind::number: return v.n != 0 && !std::isnan(v.n);
    case Value::Kind::string: return !v.s.empty();
    case Value::Kind::ref: return true;
  }
  return false;
}

// NaN never equals NaN here, because a.n == b.n is false for it.
bool strictEquals(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Value::Kind::undefined:
    case Value::Kind::null: return true;
    case Value::Kind::boolean: return a.b == b.b;
    case Value::Kind::number: return a.n == b.n;
    case Value::Kind::string: return a.s == b.s;
    case Value::Kind::ref: return a.ref == b.ref;  // the same object, not an equal one
  }
  return false;
}

bool looseEquals(const Value& a, const Value& b) {
  using K = Value::Kind;
  // Values of the same kind always compare strictly, so two lists with equal contents are unequal
  // even under ==.
  if (a.kind == b.kind) return strictEquals(a, b);
  const bool aNullish = a.kind == K::undefined || a.kind == K::null;
  const bool bNullish = b.kind == K::undefined || b.kind == K::null;
  // Null and undefined equal only each other: missing == null is true, but 0 == null and '' ==
  // undefined are false.
  if (aNullish || bNullish) return aNullish && bNullish;
  // A list or object becomes its text and is compared again. For example, ids [1,2] == '1,2'
  // becomes '1,2' == '1,2', which is a string match.
  if (a.kind == K::ref) return looseEquals(Value::text(refText(*a.ref)), b);
  if (b.kind == K::ref) return looseEquals(a, Value::text(refText(*b.ref)));
  // For example, '3' == 3 compares 3 with 3, and true == 1 compares 1 with 1.
  return toNumber(a) == toNumber(b);  // number, text and boolean meet as numbers
}

// Both sides become primitives first. Only two strings compare byte by byte, so '10' < '9' is true
// while '10' < 9 compares 10 with 9. Any NaN side makes the result false, so missing > 0 and
// missing <= 0 are both false. eval gets > and >= by swapping the arguments.
bool lessThan(const Value& a, const Value& b, bool orEqual) {
  const Value pa = a.kind == Value::Kind::ref ? Value::text(refText(*a.ref)) : a;
  const Value pb = b.kind == Value::Kind::ref ? Value::text(refText(*b.ref)) : b;
  if (pa.kind == Value::Kind::string && pb.kind == Value::Kind::string)
    return orEqual ? pa.s <= pb.s : pa.s < pb.s;
  const double x = toNumber(pa), y = toNumber(pb);
  return orEqual ? x <= y : x < y;
}

// Length of text in UTF-16 units, as the UI counts it.
double textLength(const std::string& s) { return static_cast<double>(utf16Length(s)); }

// Only plain digits count, with no sign, no leading zero except "0" itself, and at most 18 digits.
// So '01' or '1.5' on a list gives undefined.
bool isIndex(std::string_view s) {
  if (s.empty() || s.size() > 18 || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// On objects the key is looked up exactly, including a key named "length". Lists answer only to
// length and indexes, and strings only to length. Every other value, null included, gives
// undefined, so a chain past a missing value stays undefined instead of failing.
Value member(const Value& obj, const std::string& key) {
  if (obj.kind == Value::Kind::ref) {
    const json& j = *obj.ref;
    if (j.is_object()) {
      auto it = j.find(key);
      return it == j.end() ? Value{} : fromJson(&*it);
    }
    if (key == "length") return Value::number(static_cast<double>(j.size()));
    if (isIndex(key)) {
      size_t i = 0;
      std::from_chars(key.data(), key.data() + key.size(), i);
      return i < j.size() ? fromJson(&j[i]) : Value{};
    }
    return {};
  }
  // The length is counted in UTF-16 units: '中' is 1 and 'succeeded' is 9.
  if (obj.kind == Value::Kind::string && key == "length") return Value::number(textLength(obj.s));
  return {};  // missing, null and other values have no members here
}

}  // namespace condition_values

using namespace condition_values;

// ---- Tree --------------------------------------------------------------------------------

struct Condition::Node {
  // literal holds a constant, and name and member use text. notOp, negate and plus use only a.
  // compare, andOp and orOp use both a and b, with compare's operator kept in text.
  enum class Kind { literal, name, member, notOp, negate, plus, compare, andOp, orOp };
  Kind kind;
  Value literal;
  std::string text;  // name, member key or comparison operator
  std::unique_ptr<Node> a, b;
  // The height of the subtree: a leaf is 1, and a parent is one more than its taller child.
  int depth = 1;
};

namespace {

using conditions::at;
using conditions::fail;
using conditions::isSpace;
using conditions::Tok;
using conditions::Token;
using conditions::tokenize;
using NodePtr = std::unique_ptr<Condition::Node>;
using Kind = Condition::Node::Kind;

// Depth is computed from the children before they are moved in. Parsing fails once the height
// passes kMaxDepth, which also bounds chains the parser's counter never sees, such as long runs of
// && or member accesses. Example: in a.b.c, the name node has depth 1, the first member 2 and the
// second 3.
NodePtr makeNode(Kind kind, NodePtr a = nullptr, NodePtr b = nullptr) {
  auto n = std::make_unique<Condition::Node>();
  n->kind = kind;
  int d = 0;
  if (a) d = a->depth;
  if (b && b->depth > d) d = b->depth;
  n->depth = d + 1;
  if (n->depth > kMaxDepth) fail("表达式过于复杂");
  n->a = std::move(a);
  n->b = std::move(b);
  return n;
}

// Recursive descent over a token vector that must end with an end token. Each binary loop builds a
// left-leaning tree, so a === b === c parses as (a === b) === c.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  NodePtr parseAll() {
    if (peek().kind == Tok::end) fail("条件为空");
    NodePtr n = parseOr();
    if (peek().kind != Tok::end) unexpected();
    return n;
  }

 private:
  const Token& peek() const { return t_[i_]; }
  bool isPunct(std::string_view p) const { return peek().kind == Tok::punct && peek().text == p; }
  // Returns the current token and advances, but never past the last token. This keeps peek in
  // range after the end has been reached.
  Token take() { return t_[i_ < t_.size() - 1 ? i_++ : i_]; }

  // At the end token the message is that the expression is incomplete. Otherwise it names the
  // position and the token, with strings quoted and numbers re-rendered through numberText.
  [[noreturn]] void unexpected() const {
    const Token& t = peek();
    if (t.kind == Tok::end) fail("表达式不完整");
    std::string shown = t.kind == Tok::string ? "'" + t.text + "'"
                        : t.kind == Tok::number ? numberText(t.number)
                                                : t.text;
    fail(at(t.pos) + ": 意外的 " + shown);
  }

  void expect(std::string_view p) {
    if (!isPunct(p)) unexpected();
    take();
  }

  // Counts recursion levels. The destructor undoes the increment even when parsing throws, so the
  // count stays balanced.
  struct Nest {
    explicit Nest(int& d) : d_(d) {
      if (++d_ > kMaxDepth) fail("表达式嵌套过深");
    }
    ~Nest() { --d_; }
    int& d_;
  };

  NodePtr parseOr() {
    NodePtr left = parseAnd();
    while (isPunct("||")) {
      take();
      left = makeNode(Kind::orOp, std::move(left), parseAnd());
    }
    return left;
  }

  NodePtr parseAnd() {
    NodePtr left = parseEquality();
    while (isPunct("&&")) {
      take();
      left = makeNode(Kind::andOp, std::move(left), parseEquality());
    }
    return left;
  }

  // Equality binds looser than relational operators, so a < b == true means (a < b) == true.
  NodePtr parseEquality() {
    NodePtr left = parseRelational();
    while (isPunct("===") || isPunct("!==") || isPunct("==") || isPunct("!=")) {
      std::string op = take().text;
      left = makeNode(Kind::compare, std::move(left), parseRelational());
      // The operator is set afterwards because makeNode takes only the kind and the children.
      left->text = std::move(op);
    }
    return left;
  }

  NodePtr parseRelational() {
    NodePtr left = parseUnary();
    while (isPunct("<") || isPunct("<=") || isPunct(">") || isPunct(">=")) {
      std::string op = take().text;
      left = makeNode(Kind::compare, std::move(left), parseUnary());
      left->text = std::move(op);
    }
    return left;
  }

  NodePtr parseUnary() {
    // Every unary level counts, and a parenthesised group counts once more in parsePrimary. So
    // each level of parentheses costs two against kMaxDepth.
    Nest nest(depth_);
    if (isPunct("!")) {
      take();
      return makeNode(Kind::notOp, parseUnary());
    }
    if (isPunct("-")) {
      take();
      return makeNode(Kind::negate, parseUnary());
    }
    if (isPunct("+")) {
      take();
      return makeNode(Kind::plus, parseUnary());
    }
    return parsePostfix();
  }

  NodePtr parsePostfix() {
    NodePtr n = parsePrimary();
    while (true) {
      if (isPunct(".")) {
        take();
        // Keywords are name tokens too, so a.true reads the key "true".
        if (peek().kind != Tok::name) unexpected();
        NodePtr m = makeNode(Kind::member, std::move(n));
        m->text = take().text;
        n = std::move(m);
      } else if (isPunct("[")) {
        take();
        const Token& key = peek();
        // A bracket key must be a literal, so response.data[status] is refused. A number key is
        // turned into text with numberText. On a list that text works as an index only if it
        // passes isIndex.
        if (key.kind != Tok::number && key.kind != Tok::string) unexpected();
        NodePtr m = makeNode(Kind::member, std::move(n));
        // The key is read before take, because key refers to the current token.
        m->text = key.kind == Tok::string ? key.text : numberText(key.number);
        take();
        expect("]");
        n = std::move(m);
      } else {
        return n;
      }
    }
  }

  // true, false, null and undefined become literals here. Any other name becomes a name node that
  // is resolved only when evaluated.
  NodePtr parsePrimary() {
    const Token& t = peek();
    if (t.kind == Tok::number) {
      NodePtr n = makeNode(Kind::literal);
      n->literal = Value::number(take().number);
      return n;
    }
    if (t.kind == Tok::string) {
      NodePtr n = makeNode(Kind::literal);
      n->literal = Value::text(take().text);
      return n;
    }
    if (t.kind == Tok::name) {
      NodePtr n = makeNode(Kind::literal);
      if (t.text == "true") {
        n->literal = Value::boolean(true);
      } else if (t.text == "false") {
        n->literal = Value::boolean(false);
      } else if (t.text == "null") {
        n->literal = Value::null();
      } else if (t.text == "undefined") {
        n->literal = Value{};
      } else {
        n->kind = Kind::name;
        n->text = t.text;
      }
      take();
      return n;
    }
    if (isPunct("(")) {
      take();
      Nest nest(depth_);
      NodePtr n = parseOr();
      expect(")");
      return n;
    }
    // unexpected never returns, so no value is needed after it.
    unexpected();
  }

  // Tokens from tokenize; the last one is always the end token.
  std::vector<Token> t_;
  // Index of the current token.
  size_t i_ = 0;
  // Recursion level tracked by Nest.
  int depth_ = 0;
};

// Recursion is bounded by the node depths that makeNode enforced.
Value eval(const Condition::Node& n, const json& names) {
  switch (n.kind) {
    case Kind::literal: return n.literal;
    case Kind::name: {
      // When names is not an object, every name is unknown. An unknown name fails only when it is
      // reached, so a short-circuited side may name anything.
      auto it = names.is_object() ? names.find(n.text) : names.end();
      if (it == names.end()) fail("未定义的名称: " + n.text);
      return fromJson(&*it);
    }
    case Kind::member: return member(eval(*n.a, names), n.text);
    case Kind::notOp: return Value::boolean(!truthy(eval(*n.a, names)));
    case Kind::negate: return Value::number(-toNumber(eval(*n.a, names)));
    case Kind::plus: return Value::number(toNumber(eval(*n.a, names)));
    case Kind::andOp: {
      Value left = eval(*n.a, names);
      // && and || return one of their operand values, not a boolean. Only evaluate reduces the
      // final value to truth.
      return truthy(left) ? eval(*n.b, names) : left;
    }
    case Kind::orOp: {
      Value left = eval(*n.a, names);
      return truthy(left) ? left : eval(*n.b, names);
    }
    case Kind::compare: {
      // Both sides are always evaluated, so an unknown name on either side fails.
      const Value l = eval(*n.a, names), r = eval(*n.b, names);
      const std::string& op = n.text;
      if (op == "===") return Value::boolean(strictEquals(l, r));
      if (op == "!==") return Value::boolean(!strictEquals(l, r));
      if (op == "==") return Value::boolean(looseEquals(l, r));
      if (op == "!=") return Value::boolean(!looseEquals(l, r));
      if (op == "<") return Value::boolean(lessThan(l, r, false));
      if (op == "<=") return Value::boolean(lessThan(l, r, true));
      // a > b is computed as b < a.
      if (op == ">") return Value::boolean(lessThan(r, l, false));
      // The only operator left here is >=.
      return Value::boolean(lessThan(r, l, true));
    }
  }
  return {};
}

}  // namespace

// Prefixed integers take no sign: in "-0x10" the sign is stripped, and decimal parsing of "0x10"
// stops at 'x', giving NaN. A bare "0x" is too short for the prefix path and also ends as NaN.
// Prefixed digits accumulate in a double, so very long ones round instead of overflowing.
double textToNumber(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  if (s.empty()) return 0;
  if (s.size() > 2 && s[0] == '0') {
    int base = 0;
    if (s[1] == 'x' || s[1] == 'X') base = 16;
    if (s[1] == 'o' || s[1] == 'O') base = 8;
    if (s[1] == 'b' || s[1] == 'B') base = 2;
    if (base) {
      double v = 0;
      for (char c : s.substr(2)) {
        int d = c >= '0' && c <= '9' ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : 99;
        if (d >= base) return kNaN;
        v = v * base + d;
      }
      return v;
    }
  }
  double sign = 1;
  // One sign is stripped here, and from_chars then sees an unsigned number. So "--5" leaves "-5"
  // and becomes NaN below.
  if (s[0] == '+' || s[0] == '-') {
    sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
  }
  if (s == "Infinity") return sign * std::numeric_limits<double>::infinity();
  // A leading '.' is allowed, so '.5' is 0.5. Words such as "inf" or "nan" are refused before
  // from_chars could read them; only the exact text "Infinity" is accepted.
  if (s.empty() || !((s[0] >= '0' && s[0] <= '9') || s[0] == '.')) return kNaN;
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: infinity or zero, as the UI would read it.
    const bool tiny = s.find_first_of("eE") != std::string_view::npos &&
                      s.find('-', s.find_first_of("eE")) != std::string_view::npos;
    // For example, "1e-400" has a '-' after its exponent mark and gives 0, while "1e400" gives
    // infinity.
    return sign * (tiny ? 0.0 : std::numeric_limits<double>::infinity());
  }
  // Trailing characters make the text NaN, so "12px" is not 12.
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return kNaN;
  return sign * v;
}

Condition::Condition(std::unique_ptr<Node> root) : root_(std::move(root)) {}
Condition::Condition(Condition&&) noexcept = default;
Condition& Condition::operator=(Condition&&) noexcept = default;
Condition::~Condition() = default;

// The whole text is tokenized before parsing begins, so lexical errors are reported first.
Condition Condition::parse(std::string_view text) {
  return Condition(Parser(tokenize(text)).parseAll());
}

// root_ is set by parse and is null only in a moved-from Condition, so a moved-from object must
// not be evaluated.
bool Condition::evaluate(const json& names) const { return truthy(eval(*root_, names)); }

bool evaluateCondition(std::string_view text, const json& names) {
  return Condition::parse(text).evaluate(names);
}

}  // namespace tavrin
