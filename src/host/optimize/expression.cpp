// Objective and constraint expressions of block variables: a recursive-descent
// parser into a small tree, evaluated with forward derivatives.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "furnace_host/host.h"
#include "furnace_host/optimize.h"

namespace furnace_host {

// A leaf uses only number or variable, kNeg uses only left, and the four binary kinds use both
// children.
struct Expression::Node {
  enum Kind { kNumber, kVariable, kAdd, kSub, kMul, kDiv, kNeg } kind = kNumber;
  double number = 0.0;
  int64_t variable = 0;
  std::shared_ptr<const Node> left, right;
};

namespace {

using Node = Expression::Node;
using NodePtr = std::shared_ptr<const Node>;
using Grad = std::map<int64_t, double>;

NodePtr make(Node::Kind k, NodePtr l, NodePtr r = nullptr) {
  auto n = std::make_shared<Node>();
  n->kind = k;
  n->left = std::move(l);
  n->right = std::move(r);
  return n;
}

// Each rule starts at m_pos and leaves it just past what it read: expr takes + and -, term takes *
// and /, and factor takes signs, parentheses and leaves. So 2+3*4 groups as 2+(3*4). After a
// failure the rules may hand back null or a node with a null child, and parse_all must discard
// that tree.
class Parser {
 public:
  Parser(std::string_view text, const Expression::Resolver& resolve, std::set<int64_t>& used)
      : m_text(text), m_resolve(resolve), m_used(used) {}

  NodePtr parse_all(std::string* error) {
    NodePtr root = expr();
    skip();
    // Text left over after a complete expression is an error, so "2 3" fails on the '3' at column
    // 3 instead of yielding 2.
    if (m_error.empty() && m_pos < m_text.size())
      fail("unexpected '" + std::string(1, m_text[m_pos]) + "'");
    if (!m_error.empty()) {
      if (error) *error = m_error;
      return nullptr;
    }
    return root;
  }

 private:
  void skip() {
    while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
      ++m_pos;
  }
  void fail(const std::string& what) {
    // Only the first failure is kept, because callers further up may fail again while unwinding
    // and would hide the real cause. Columns are 1-based.
    if (m_error.empty()) m_error = what + " at column " + std::to_string(m_pos + 1);
  }
  bool name_char(char c) const { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

  NodePtr expr() {
    NodePtr l = term();
    for (;;) {
      skip();
      if (!m_error.empty() || m_pos >= m_text.size()) return l;
      const char c = m_text[m_pos];
      if (c != '+' && c != '-') return l;
      ++m_pos;
      // The tree so far becomes the left child, which makes the operators left-associative: 5-2-1
      // becomes (5-2)-1 = 2.
      l = make(c == '+' ? Node::kAdd : Node::kSub, l, term());
    }
  }
  NodePtr term() {
    NodePtr l = factor();
    for (;;) {
      skip();
      if (!m_error.empty() || m_pos >= m_text.size()) return l;
      const char c = m_text[m_pos];
      if (c != '*' && c != '/') return l;
      ++m_pos;
      l = make(c == '*' ? Node::kMul : Node::kDiv, l, factor());
    }
  }
  NodePtr factor() {
    skip();
    if (!m_error.empty()) return nullptr;
    if (m_pos >= m_text.size()) {
      fail("expression ends where a number, a name or '(' was expected");
      return nullptr;
    }
    const char c = m_text[m_pos];
    if (c == '+' || c == '-') {
      ++m_pos;
      // A sign binds to the next factor only, so -a*b is (-a)*b. Signs may repeat, as in 2*-3 or
      // --a.
      NodePtr f = factor();
      return c == '-' ? make(Node::kNeg, f) : f;
    }
    if (c == '(') {
      ++m_pos;
      // The limit bounds the recursion through expr, term and factor. The count drops again after
      // the inner expression, so it measures nesting and not the number of parentheses in the
      // text.
      if (++m_depth > 200) {
        fail("parentheses nested too deeply");
        return nullptr;
      }
      NodePtr e = expr();
      --m_depth;
      skip();
      if (m_pos >= m_text.size() || m_text[m_pos] != ')') {
        fail("')' expected");
        return nullptr;
      }
      ++m_pos;
      return e;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return number();
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') return name();
    fail("unexpected '" + std::string(1, c) + "'");
    return nullptr;
  }
  NodePtr number() {
    // strtod needs a terminated string, which a string_view does not promise, so the rest of the
    // text is copied. It also takes exponents, so 1e-3 is one number and not a subtraction.
    const std::string rest(m_text.substr(m_pos));
    char* end = nullptr;
    const double v = std::strtod(rest.c_str(), &end);
    if (end == rest.c_str() || !std::isfinite(v)) {
      fail("malformed number");
      return nullptr;
    }
    m_pos += static_cast<std::size_t>(end - rest.c_str());
    auto n = std::make_shared<Node>();
    n->kind = Node::kNumber;
    n->number = v;
    return n;
  }
  // Names may contain hyphens, which also mean minus, so the resolver decides. If both T and T-in
  // are variables, "T-in" reads as the one variable T-in, while "T - in" is a subtraction because
  // a space ends the run. If only T is known, "T-in" gives T and leaves "-in" to expr.
  NodePtr name() {
    const std::size_t start = m_pos;
    std::size_t end = start;
    while (end < m_text.size() && name_char(m_text[end])) ++end;
    // The longest run joined by hyphens that names a variable wins.
    std::optional<int64_t> found = m_resolve(m_text.substr(start, end - start));
    std::size_t found_end = end;
    std::size_t probe = end;
    while (probe < m_text.size() && m_text[probe] == '-' && probe + 1 < m_text.size() &&
           name_char(m_text[probe + 1])) {
      probe += 1;
      while (probe < m_text.size() && name_char(m_text[probe])) ++probe;
      // A candidate that fails to resolve does not stop the search: with a-b unknown but a-b-c
      // known, the longer name is still found.
      if (auto v = m_resolve(m_text.substr(start, probe - start))) {
        found = v;
        found_end = probe;
      }
    }
    if (!found) {
      fail("unknown variable '" + std::string(m_text.substr(start, end - start)) + "'");
      return nullptr;
    }
    // m_pos moves only now, so an unknown name is reported at the column where it starts, and
    // hyphenated parts that were probed but not matched are read again as operators and operands.
    m_pos = found_end;
    auto n = std::make_shared<Node>();
    n->kind = Node::kVariable;
    n->variable = *found;
    m_used.insert(*found);
    return n;
  }

  std::string_view m_text;
  const Expression::Resolver& m_resolve;
  std::set<int64_t>& m_used;
  std::size_t m_pos = 0;
  int m_depth = 0;
  std::string m_error;
};

// Returns the value and, when g is given, adds this node's partial derivatives to it, keyed by
// 1-based variable number. Passing null skips all derivative work.
double eval(const Node& n, const std::vector<double>& x, Grad* g) {
  switch (n.kind) {
    case Node::kNumber:
      return n.number;
    case Node::kVariable: {
      if (g) (*g)[n.variable] += 1.0;
      const auto i = static_cast<std::size_t>(n.variable - 1);
      // A variable beyond the end of x gives NaN, which then carries through the arithmetic
      // instead of reading out of range.
      return i < x.size() ? x[i] : std::nan("");
    }
    case Node::kNeg: {
      // The child fills a fresh map, so its derivatives can be negated without touching what g
      // already holds.
      Grad gl;
      const double v = eval(*n.left, x, g ? &gl : nullptr);
      if (g)
        for (auto& [k, d] : gl) (*g)[k] -= d;
      return -v;
    }
    // The binary kinds leave the switch here and share the evaluation of both children below.
    default:
      break;
  }
  Grad gl, gr;
  const double a = eval(*n.left, x, g ? &gl : nullptr);
  const double b = eval(*n.right, x, g ? &gr : nullptr);
  // da and db are the derivatives of the result by the left and right operand. For 6/2 they are
  // 1/2 = 0.5 and -6/4 = -1.5.
  double da = 1.0, db = 1.0, v = 0.0;
  switch (n.kind) {
    case Node::kAdd:
      v = a + b;
      break;
    case Node::kSub:
      v = a - b;
      db = -1.0;
      break;
    case Node::kMul:
      v = a * b;
      da = b;
      db = a;
      break;
    // Only kDiv can arrive here, since leaves and kNeg have already returned. A zero divisor is
    // not trapped and follows floating-point rules.
    default:
      v = a / b;
      da = 1.0 / b;
      db = -a / (b * b);
      break;
  }
  if (g) {
    // Chain rule, adding up variables that occur on both sides: for x*x at x = 3 each side
    // contributes 3*1, giving 6.
    for (auto& [k, d] : gl) (*g)[k] += da * d;
    for (auto& [k, d] : gr) (*g)[k] += db * d;
  }
  return v;
}

}  // namespace

std::optional<Expression> Expression::parse(std::string_view text, const Resolver& resolve,
                                            std::string* error) {
  std::set<int64_t> used;
  Parser p(text, resolve, used);
  NodePtr root = p.parse_all(error);
  if (!root) return std::nullopt;
  Expression e;
  e.m_root = root;
  // The set has removed duplicates and sorted the numbers, so m_vars is ascending with each
  // variable listed once.
  e.m_vars.assign(used.begin(), used.end());
  return e;
}

double Expression::value(const std::vector<double>& x) const {
  return m_root ? eval(*m_root, x, nullptr) : 0.0;
}

double Expression::gradient(const std::vector<double>& x,
                            std::vector<std::pair<int64_t, double>>& grad) const {
  grad.clear();
  if (!m_root) return 0.0;
  Grad g;
  const double v = eval(*m_root, x, &g);
  // The map's order makes the pairs ascending by variable, with one entry per variable even if its
  // derivative is zero.
  grad.assign(g.begin(), g.end());
  return v;
}

namespace {
Expression::Resolver resolver_of(const Block& block) {
  // The resolver refers to the block without owning it, so it must not outlive the block. Here it
  // is used only during a parse call.
  return [&block](std::string_view name) { return block.find_variable(name); };
}
}  // namespace

std::optional<Expression> parse_expression(std::string_view text, const Block& block,
                                           std::string* error) {
  return Expression::parse(text, resolver_of(block), error);
}

std::optional<Objective> parse_objective(std::string_view text, const Block& block,
                                         std::string* error) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  Objective o;
  std::size_t j = i;
  while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) ++j;
  std::string word(text.substr(i, j - i));
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The word counts as a direction only when a space or the end of the text follows. "max T"
  // maximises T, whereas "max(T)" is parsed whole, with max read as a variable name. Case is
  // ignored.
  const bool sense = (word == "max" || word == "min") &&
                     (j >= text.size() || std::isspace(static_cast<unsigned char>(text[j])));
  if (sense) o.maximise = word == "max";
  const std::size_t from = sense ? j : 0;
  std::string inner_error;
  auto e = Expression::parse(text.substr(from), resolver_of(block), &inner_error);
  if (!e) {
    if (error) {
      // Columns count from the start of the whole text.
      const auto at = inner_error.rfind("at column ");
      if (at != std::string::npos) {
        // The 10 skips the length of "at column ". For "max T*" the parser sees " T*" and reports
        // column 4; adding the 3 characters of "max" gives column 7, just past the end of the
        // whole text.
        const long col = std::strtol(inner_error.c_str() + at + 10, nullptr, 10);
        inner_error = inner_error.substr(0, at) + "at column " +
                      std::to_string(col + static_cast<long>(from));
      }
      *error = inner_error;
    }
    return std::nullopt;
  }
  o.expression = std::move(*e);
  return o;
}

}  // namespace furnace_host
