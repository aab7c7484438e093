/*
 * Compiles a source plainly and again through build_source_map, and requires both to agree on
 * success, listing and object file. Checker then walks each def's tree in a copy of the plain
 * compile's node heap and holds the recorded spans against the source text and its tokens. The
 * walk needs the source map of the second compile in place, so the order of these stages matters.
 * Faults come back as text, the first one found, and "" means none.
 */
#include "tests/support/source_map_check.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "compiler/driver.h"
#include "compiler/expr_compiler.h"
#include "core/atom.h"
#include "core/io.h"
#include "core/tokenizer.h"
#include "lib/sourcemap/source_map.h"
#include "tests/support/harness.h"

namespace {

std::string listed;  // what the hooked compile printed

void keep_listing(const char* bytes, std::size_t n) { listed.append(bytes, n); }

std::string span_text(SourceSpan s) {
  return std::to_string(s.first) + "-" + std::to_string(s.last);
}

// An inverted inner span, with its last byte before its first, is refused as well.
bool within(SourceSpan inner, SourceSpan outer) {
  return inner.first >= outer.first && inner.last <= outer.last && inner.first <= inner.last;
}

bool same_span(SourceSpan a, SourceSpan b) { return a.first == b.first && a.last == b.last; }

// The source's tokens as the tokenizer delivers them: each one's first and last byte.
struct Tokens {
  // One entry longer than the input, so the position just past the last byte can be looked up too.
  std::vector<int> at_first;  // for each byte: the token starting there, or -1
  std::vector<int> last;
  std::vector<std::string> text;
};

// Runs the real tokenizer over the source, so that spans are judged by its token limits and not by
// a second scanner. It uses the global input and tokenizer state and resets both the source and
// the tokenizer when done.
Tokens tokens_of(const std::string& source) {
  Tokens t;
  set_input_bytes(reinterpret_cast<const unsigned char*>(source.data()), source.size());
  tokenizer_reset();
  tokenizer_setup(VM_TOKEN_SIZE, nullptr);
  load_input();
  const int size = input_size();
  t.at_first.assign(static_cast<std::size_t>(size) + 1, -1);
  for (next_token(); token_start < size; next_token()) {
    t.at_first[static_cast<std::size_t>(token_start)] = static_cast<int>(t.last.size());
    // The cursor stands just behind the token, so its last byte is one back.
    t.last.push_back(cursor - 1);
    t.text.emplace_back(token);
  }
  set_input_source(nullptr);
  tokenizer_reset();
  return t;
}

// Holds the source by reference and the heap by pointer, so both have to outlive it. After the
// first fault the loops stop and the later ones are not recorded.
class Checker {
 public:
  Checker(const std::string& source, const Word* heap, Word top)
      : source_(source), heap_(heap), top_(top), tokens_(tokens_of(source)) {}

  std::string run() {
    // Comes first because the walk dereferences cell_source without a null test.
    for (Word i = FIRST_CELL; i < top_; i += 2) {
      if (cell_source(i) == nullptr) return "Cell " + std::to_string(i) + " has no span";
    }
    seen_.assign(static_cast<std::size_t>(top_), false);
    for (int f = 0; f < function_count() && fault_.empty(); ++f) check_function(f);
    if (!fault_.empty()) return fault_;
    // Together with the test in visit this shows that each Cell belongs to exactly one def's tree.
    for (Word i = FIRST_CELL; i < top_; i += 2) {
      if (!seen_[static_cast<std::size_t>(i)]) {
        return "Cell " + std::to_string(i) + " is in no def's tree";
      }
    }
    return "";
  }

 private:
  const std::string& source_;
  const Word* heap_;
  Word top_;
  Tokens tokens_;
  std::vector<bool> seen_;
  std::string fault_;

  void fail(Word cell, const std::string& what) {
    if (fault_.empty()) fault_ = "Cell " + std::to_string(cell) + ": " + what;
  }

  // Marks the Cell as reached. A second visit records a fault, which also ends the loops in
  // check_list if Cells form a cycle.
  const CellSource& visit(Word cell) {
    if (seen_[static_cast<std::size_t>(cell)]) fail(cell, "reached twice");
    seen_[static_cast<std::size_t>(cell)] = true;
    return *cell_source(cell);
  }

  // Cells take two Words each from FIRST_CELL on, so a Node is an even index below top_; nil falls
  // outside.
  bool is_node(Word w) const { return w >= FIRST_CELL && w < top_ && w % 2 == 0; }

  // A leaf's span is one token, or two after an access form or sys; a number's token in an
  // element is the number the Atom holds (at the head it is a name).
  void check_leaf(Word cell, SourceSpan span, Word leaf, bool element) {
    // The index of the token that starts at the span's first byte, or -1 when the span starts
    // elsewhere or outside the source.
    const int k = span.first >= 0 && span.first < static_cast<int>(tokens_.at_first.size())
                      ? tokens_.at_first[static_cast<std::size_t>(span.first)]
                      : -1;
    if (k < 0) return fail(cell, "leaf span " + span_text(span) + " starts inside a token");
    const auto u = static_cast<std::size_t>(k);
    const std::string& text = tokens_.text[u];
    // These words may share a leaf with the token after them, so the span of "set x" may end at x.
    const bool two = text == "set" || text == "setv" || text == "vec" || text == "sys";
    if (tokens_.last[u] != span.last &&
        !(two && u + 1 < tokens_.last.size() && tokens_.last[u + 1] == span.last)) {
      return fail(cell, "leaf span " + span_text(span) + " is not the token " + text);
    }
    // The value is compared only when the span is a single number token, and make_atom rebuilds
    // the Atom that the number should have become.
    if (element && tokens_.last[u] == span.last && is_number(text.c_str()) &&
        leaf != make_atom(OP_LIT, number_value(text.c_str()))) {
      fail(cell, "the number " + text + " is not the leaf it spans");
    }
  }

  // The list whose Node is node, and every list below it.
  void check_list(Word node) {
    // A work list in place of recursion, so deeply nested sources do not use up the native stack.
    std::vector<Word> lists{node};
    while (!lists.empty() && fault_.empty()) {
      const Word n = lists.back();
      lists.pop_back();
      const CellSource& list = visit(n);
      const SourceSpan s = list.span;
      if (source_[static_cast<std::size_t>(s.first)] != '(' ||
          source_[static_cast<std::size_t>(s.last)] != ')') {
        return fail(n, "list span " + span_text(s) + " is not from ( to )");
      }
      // The head has to lie inside the list and behind its opening parenthesis.
      if (!within(list.car_span, s) || list.car_span.first == s.first) {
        return fail(n, "head " + span_text(list.car_span) + " outside " + span_text(s));
      }
      if (!is_node(heap_[n])) check_leaf(n, list.car_span, heap_[n], false);
      // The end of the part before. In "(add 1 2)" the list is 0-8, the head 1-3 and the elements
      // 5-5 and 7-7; each element must start after this value and end before the closing
      // parenthesis.
      int before = list.car_span.last;
      for (Word c = heap_[n + 1]; c != NIL && fault_.empty(); c = heap_[c + 1]) {
        const CellSource& element = visit(c);
        const SourceSpan e = element.span;
        if (!within(e, s) || e.first <= before || e.last == s.last) {
          return fail(c, "element " + span_text(e) + " out of place in " + span_text(s));
        }
        if (!same_span(e, element.car_span)) fail(c, "car span differs from the span");
        before = e.last;
        const Word car = heap_[c];
        if (is_node(car)) {
          // The spine Cell and the nested list it holds have to record the same stretch of source.
          if (!same_span(cell_source(car)->span, e)) fail(c, "not its list's span");
          lists.push_back(car);
        } else {
          check_leaf(c, e, car, true);
        }
      }
    }
  }

  // Follows the fixed top of a def's tree: the fun Cell, the body Cell in its cdr, and the body in
  // that Cell's car. The first two must carry the span of the whole def; then the body and the
  // variables are checked.
  void check_function(int f) {
    const FunctionSource& fn = function_source(f);
    const SourceSpan form = fn.form;
    const Word fun = fn.node;
    const CellSource& head = visit(fun);
    if (!same_span(head.span, form) || !same_span(head.car_span, form) || head.function != f) {
      return fail(fun, "the fun Node's span is not its def's");
    }
    if (source_[static_cast<std::size_t>(form.first)] != '(') return fail(fun, "def not at (");
    const Word b = heap_[fun + 1];
    const CellSource& body_cell = visit(b);
    if (!same_span(body_cell.span, form)) return fail(b, "the body Cell's span is not the def's");
    const Word body = heap_[b];
    if (!is_node(body)) return;  // nil: a name that means nothing
    const CellSource& inner = *cell_source(body);
    // A Cell with the def's own span wraps a single Atom; a body that is a list in the source has
    // its smaller span and goes through check_list.
    if (same_span(inner.span, form)) {  // the wrapper of an Atom body
      visit(body);
      check_leaf(body, inner.car_span, heap_[body], true);
      if (!within(inner.car_span, form)) fail(body, "the wrapped Atom lies outside its def");
    } else {
      if (!within(inner.span, form)) return fail(body, "the body lies outside its def");
      check_list(body);
    }
    for (int v = 0; v < fn.slots; ++v) {
      const VariableSource& var = variable_source(fn.first_variable + v);
      // Slots count up from 1 while frame offsets count down: with 3 slots and 2 parameters, the
      // variables have offsets 3, 2 and 1, and the first two are the parameters.
      if (var.slot != v + 1 || var.frame_offset != fn.slots - v ||
          var.parameter != (v < fn.params) || !within(var.span, form)) {
        return fail(fun, std::string("variable ") + var.name + " out of order");
      }
    }
  }
};

}  // namespace

std::string source_map_fault(const std::string& source) {
  ::unlink("a.obj");
  const std::string listing = compile_source(source);
  // The old object file was removed before compiling, so its presence now tells that this compile
  // succeeded.
  const bool compiled = file_exists("a.obj");
  const std::string object = read_file("a.obj");
  // Copied because the second compile builds its own Cells in the same global heap.
  const std::vector<Word> heap(node_heap, node_heap + node_top);
  const Word top = node_top;

  listed.clear();
  const auto* bytes = reinterpret_cast<const unsigned char*>(source.data());
  const bool mapped = build_source_map(bytes, source.size(), keep_listing);
  if (mapped != compiled) return mapped ? "mapped, but not compiled" : "compiled, but not mapped";
  // Compared before the early return below, so the error output of a source that does not compile
  // has to agree as well.
  if (listed != listing) return "the hooked compile prints otherwise:\n" + listed;
  if (!compiled) return "";
  const auto* obj = reinterpret_cast<const unsigned char*>(object.data());
  if (!object_matches(obj, object.size())) return "the hooked compile writes another a.obj";
  // The match has to cover the exact length: the object less its last byte, and with a newline
  // added, must both be rejected.
  if (object_matches(obj, object.size() - 1)) return "a cut a.obj matches";
  const std::string longer = object + "\n";
  if (object_matches(reinterpret_cast<const unsigned char*>(longer.data()), longer.size())) {
    return "a longer a.obj matches";
  }
  return Checker(source, heap.data(), top).run();
}
