// The expression is read into a small tree of its own, checked whole for what it may not do,
// then evaluated with the vm's own arithmetic (vm/micro_ops.h), division by zero refused.
#include "tools/stepper/expression.h"

#include <cstdlib>
#include <vector>

#include "vm/micro_ops.h"

namespace {

// A list nested deeper than this is refused: the evaluation recurses.
constexpr int DEPTH_LIMIT = 200;

// A list has items and an empty atom, an atom the reverse; () leaves both empty and check refuses
// it, so evaluate can take a node without items as an atom.
struct Node {
  std::string atom;  // a number or a name; empty for a list
  std::vector<Node> items;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The item at text[at], moving at past it.
bool read_item(const std::string& text, std::size_t& at, int depth, Node& into,
               std::string& error) {
  while (at < text.size() && is_space(text[at])) ++at;
  if (at == text.size()) {
    // Also reached for a list left open: the loop below calls back in at the end of the text, so
    // (+ 1 fails here.
    error = "the expression ends early";
    return false;
  }
  if (text[at] == ')') {
    error = "unexpected )";
    return false;
  }
  if (text[at] != '(') {
    const std::size_t start = at;
    while (at < text.size() && !is_space(text[at]) && text[at] != '(' && text[at] != ')') ++at;
    into.atom = text.substr(start, at - start);
    return true;
  }
  // The outermost list is read at depth 0, so 200 nested lists pass and the 201st is refused.
  if (depth == DEPTH_LIMIT) {
    error = "the expression is nested too deeply";
    return false;
  }
  ++at;
  while (true) {
    while (at < text.size() && is_space(text[at])) ++at;
    if (at < text.size() && text[at] == ')') {
      ++at;
      return true;
    }
    // The reference to the new item stays valid through the call, which grows only that item's own
    // list.
    into.items.emplace_back();
    if (!read_item(text, at, depth + 1, into.items.back(), error)) return false;
  }
}

struct Operator {
  const char* name;
  Word opcode;
};
constexpr Operator BINARY_NAMES[] = {{"+", OP_ADD},  {"-", OP_SUB}, {"*", OP_MUL}, {"/", OP_DIV},
                                     {"=", OP_EQ},   {"<", OP_LT},  {">", OP_GT},  {"&", OP_AND},
                                     {">>", OP_SHR}, {"<<", OP_SHL}};
constexpr const char* REFUSED_FORMS[] = {"set", "setv", "sys", "new", "while"};

Word binary_opcode(const std::string& name) {
  for (const Operator& o : BINARY_NAMES) {
    if (name == o.name) return o.opcode;
  }
  // 0 marks a name that is no operator; check relies on it to tell calls apart.
  return 0;
}

// Digits only, so -5 counts as a name; a negative value is written (- 0 5).
bool is_number(const std::string& atom) {
  return !atom.empty() && atom.find_first_not_of("0123456789") == std::string::npos;
}

// Refuses what the expression may not do, naming the first such form; checks each list's shape.
bool check(const Node& n, std::string& error) {
  if (n.items.empty()) {
    if (n.atom.empty()) {
      error = "() is not an expression";
      return false;
    }
    return true;
  }
  const Node& head = n.items[0];
  if (!head.items.empty() || is_number(head.atom)) {
    error = "a list starts with an operator or a form";
    return false;
  }
  for (const char* refused : REFUSED_FORMS) {
    if (head.atom == refused) {
      error = head.atom + " is refused: print only reads";
      return false;
    }
  }
  const std::size_t operands = n.items.size() - 1;
  // evaluate indexes the operands without looking at their number, so the counts are fixed here:
  // do needs at least one to have a value, and vec's first must be an atom since the
  // outside-memory error quotes it.
  const bool shape_ok = head.atom == "if"    ? operands == 3
                        : head.atom == "do"  ? operands >= 1
                        : head.atom == "vec" ? operands == 2 && n.items[1].items.empty()
                                             : binary_opcode(head.atom) != 0 && operands == 2;
  if (!shape_ok) {
    error = binary_opcode(head.atom) != 0 || head.atom == "if" || head.atom == "do" ||
                    head.atom == "vec"
                ? "wrong number of operands for " + head.atom
                : "calls are refused: print only reads (" + head.atom + ")";
    return false;
  }
  // Every operand is checked, the branch an if would skip included: (if 1 2 (set x 3)) is refused.
  for (std::size_t k = 1; k < n.items.size(); ++k) {
    if (!check(n.items[k], error)) return false;
  }
  return true;
}

struct Reader {
  ReadName name;
  ReadWord word;
};

bool evaluate(const Node& n, const Reader& r, Word& value, std::string& error) {
  if (n.items.empty()) {
    if (!is_number(n.atom)) return r.name(n.atom, value, error);
    const unsigned long long number = std::strtoull(n.atom.c_str(), nullptr, 10);
    // Only the low 32 bits are kept, so 4294967296 reads as 0.
    value = static_cast<Word>(static_cast<std::uint32_t>(number));
    return true;
  }
  const std::string& head = n.items[0].atom;
  if (head == "if") {
    Word test = 0;
    if (!evaluate(n.items[1], r, test, error)) return false;
    // The other branch is not evaluated: (if 0 (/ 1 0) 7) gives 7 without an error.
    return evaluate(n.items[test != 0 ? 2 : 3], r, value, error);
  }
  if (head == "do") {
    for (std::size_t k = 1; k < n.items.size(); ++k) {
      if (!evaluate(n.items[k], r, value, error)) return false;
    }
    return true;
  }
  Word a = 0, b = 0;
  if (!evaluate(n.items[1], r, a, error) || !evaluate(n.items[2], r, b, error)) return false;
  if (head == "vec") {
    // The first operand's value is the base address: with v holding 100, (vec v 3) reads Word 103.
    if (!r.word(wrap_add(a, b), value)) {
      error = "(vec " + n.items[1].atom + " " + std::to_string(b) + ") is outside memory";
      return false;
    }
    return true;
  }
  const Word opcode = binary_opcode(head);
  // BINARY_CASE drops the table's fails argument, so a zero divisor must be stopped before the
  // switch.
  if (opcode == OP_DIV && b == 0) {
    error = "division by zero";
    return false;
  }
  // The vm's own meaning of each operator (vm/micro_ops.h).
  switch (opcode) {
#define BINARY_CASE(name, op, result, fails) \
  case op:                                   \
    value = value_of_##name(a, b);           \
    return true;
    BINARY_OPERATORS(BINARY_CASE)
#undef BINARY_CASE
    default:
      return false;
  }
}

}  // namespace

// value can change even when this returns false: (do 1 (/ 1 0)) leaves 1 in it.
bool evaluate_expression(const std::string& text, ReadName read_name, ReadWord read_word,
                         Word& value, std::string& error) {
  Node root;
  std::size_t at = 0;
  if (!read_item(text, at, 0, root, error)) return false;
  while (at < text.size() && is_space(text[at])) ++at;
  // One item is the whole expression: 1 2 stops here with 2 left over.
  if (at != text.size()) {
    error = "text after the expression: " + text.substr(at);
    return false;
  }
  if (!check(root, error)) return false;
  return evaluate(root, {read_name, read_word}, value, error);
}
