// The source map and the symbol section behind the debugger's names and places; text that
// core/io's printers write is collected into strings, the program's own output left as it is.
#include "tools/stepper/where.h"

#include <cstdio>
#include <vector>

#include "compiler/driver.h"
#include "core/atom.h"
#include "core/io.h"
#include "core/snippet.h"
#include "lib/objview/object_reader.h"
#include "lib/objview/tree_view.h"
#include "lib/sourcemap/source_map.h"
#include "tools/debug/source_view.h"

namespace {

// Operands looked at to find a leaf's Cell, as vm-debug looks.
constexpr int OPERAND_SEARCH_LIMIT = 1024;

// Shared by each captured call and by mark_reached, which measures it in the middle of a print. A
// captured call made inside another's print would clear the outer text.
std::string collected;
void collect(const char* bytes, std::size_t n) { collected.append(bytes, n); }

// What print writes through core/io, as a string; the output before it is flushed first.
template <typename Print>
std::string captured(Print print) {
  out_flush();
  const OutputSink before = current_output_sink();
  collected.clear();
  set_output_sink(collect);
  print();
  // The buffered tail has to reach collect before the earlier sink comes back, or it would end up
  // in the program's output.
  out_flush();
  set_output_sink(before);
  return collected;
}

// Index is the step number. where_begin grows it, and steps never begun hold NO_SPAN.
std::vector<SourceSpan> spans;  // by step, as each began

// An offset into collected, meaningful only while mark_seen is true.
std::size_t mark_at = 0;  // where the marked Cell's text begins
bool mark_seen = false;
void mark_reached() {
  // Only the first arrival counts, so a Cell printed more than once keeps its first position.
  if (mark_seen) return;
  // Without the flush, bytes still buffered in core/io would be missing from the size and the mark
  // would land too early.
  out_flush();
  mark_at = collected.size();
  mark_seen = true;
}

// The compiler's output is its listing and, at the end, its error line.
std::string compiler_output;
void keep_compiler_output(const char* bytes, std::size_t n) { compiler_output.append(bytes, n); }

}  // namespace

// Returns an empty string on success, otherwise the error text. Success or failure of the compile
// is read from its output, so a ProgramExit is simply absorbed.
std::string where_prepare(const std::string& source, const char* shown) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(source.data());
  compiler_output.clear();
  set_input_bytes(bytes, source.size());
  set_output_sink(keep_compiler_output);
  try {
    compile_main();  // resets the tables: a front end may prepare more than one session
  } catch (const ProgramExit&) {
  }
  // Flushed while keep_compiler_output is still the sink, so that the end of the output is there
  // for the search below.
  out_flush();
  set_output_sink(nullptr);
  set_input_source(nullptr);
  const std::size_t last = compiler_output.rfind("error: ");
  if (last != std::string::npos) return compiler_output.substr(last);
  if (!read_object("a.obj") && object_info.problem.vm_message != nullptr) {
    return "error: a.obj does not read";
  }
  if (!build_source_map(bytes, source.size())) return "error: the source map was not built";
  use_source_map(shown);
  // Places recorded for the previous program's steps must not answer for the new one.
  spans.clear();
  return "";
}

const char* where_source_name() { return source_name(); }

std::string function_label(Word node) {
  const char* name = function_name(node);
  return name != nullptr ? name : "function at Node " + std::to_string(node);
}

Word function_node(const std::string& name) {
  for (int k = 0; k < object_info.symbol_count; ++k) {
    const SymbolEntry& e = object_info.symbols[k].entry;
    if (e.kind == SYM_FUNCTION && name == e.name) return e.value;
  }
  return NIL;
}

// A global's symbol value is an offset: with data_base 500 and value 3 the address is 503. When
// the name is not found, address is left untouched.
bool global_address(const std::string& name, Word& address) {
  for (int k = 0; k < object_info.symbol_count; ++k) {
    const SymbolEntry& e = object_info.symbols[k].entry;
    if (e.kind == SYM_GLOBAL && name == e.name) {
      address = object_info.data_base + e.value;
      return true;
    }
  }
  return false;
}

void each_global(void (*visit)(const char* name, Word address)) {
  for (int k = 0; k < object_info.symbol_count; ++k) {
    const SymbolEntry& e = object_info.symbols[k].entry;
    if (e.kind == SYM_GLOBAL) visit(e.name, object_info.data_base + e.value);
  }
}

std::string slot_name(Word node, Word slot) {
  const FunctionSource* function = function_at_node(node);
  const VariableSource* v = function == nullptr ? nullptr : slot_variable(*function, slot);
  return v == nullptr ? "" : v->name;
}

// Slots count from 1, which leaves 0 free to mean not found. If two slots share a name, the lowest
// wins.
Word slot_named(Word node, const std::string& name) {
  const FunctionSource* function = function_at_node(node);
  for (Word slot = 1; function != nullptr && slot <= function->slots; ++slot) {
    const VariableSource* v = slot_variable(*function, slot);
    if (v != nullptr && name == v->name) return slot;
  }
  return 0;
}

std::string frame_values(Word node, Word fp, const Word* words) {
  const FunctionSource* function = function_at_node(node);
  if (function == nullptr) return "";
  return captured([&] { out_frame_values(*function, fp, words); });
}

// step must not be negative, as it becomes an index. A step begun again overwrites its earlier
// place. If 3 spans are held and step 5 begins, the vector grows to 6 and steps 3 and 4 get
// NO_SPAN.
void where_begin(Word w, int depth, Word step) {
  const auto at = static_cast<std::size_t>(step);
  if (spans.size() <= at) spans.resize(at + 1, NO_SPAN);
  spans[at] = follow_begin(w, depth);
}

SourceSpan step_span(Word step) {
  const auto at = static_cast<std::size_t>(step);
  return step >= 0 && at < spans.size() ? spans[at] : NO_SPAN;
}

SourceSpan cell_span(Word w) {
  const CellSource* c = is_cell(w) ? cell_source(w) : nullptr;
  return c != nullptr ? c->span : NO_SPAN;
}

// Walks the operand list in around's cdr. The value alone is not enough: with operands 7 and 7
// both cars equal w, and only the start of the span tells which one is meant. The search limit
// also ends the walk on a circular list.
Word leaf_holder(Word around, Word w, SourceSpan span, const Word* words) {
  if (!is_cell(around) || span.first < 0) return NIL;
  int seen = 0;
  for (Word c = words[around + 1]; is_cell(c) && seen < OPERAND_SEARCH_LIMIT;
       c = words[c + 1], ++seen) {
    const CellSource* holder = cell_source(c);
    if (words[c] == w && holder != nullptr && holder->car_span.first == span.first) return c;
  }
  return NIL;
}

// The chain's last entry is the innermost evaluation. A leaf is looked up among the operands of
// the entry before it, using the place where_begin recorded for this step.
Word step_cell(const Word* words, const Word* chain, int depth, Word step) {
  if (depth < 1) return NIL;
  const Word w = chain[depth - 1];
  if (is_cell(w)) return w;
  return depth < 2 ? NIL : leaf_holder(chain[depth - 2], w, step_span(step), words);
}

int span_line(SourceSpan span) { return line_of(span); }

int line_with_expression(int line) {
  int best = 0;
  for (Word c = FIRST_CELL; c < NODE_LIMIT; c += 2) {
    const CellSource* s = cell_source(c);
    if (s == nullptr) continue;
    for (const SourceSpan span : {s->span, s->car_span}) {
      const int at = line_of(span);
      if (at >= line && (best == 0 || at < best)) best = at;
    }
  }
  return best;
}

int line_count() { return source_line_count(); }

std::string place_text(SourceSpan span) {
  if (span.first < 0) return "";
  return captured([&] { out_place(span); });
}

std::string span_text(SourceSpan span) {
  if (span.first < 0) return "";
  return captured([&] { print_span_line(span); });
}

std::string lines_around(SourceSpan span, int radius) {
  const int line = line_of(span);
  if (line == 0) return "";
  return captured([&] {
    const int first = line - radius < 1 ? 1 : line - radius;
    const int last = line + radius > source_line_count() ? source_line_count() : line + radius;
    for (int k = first; k <= last; ++k) {
      if (k == line) {
        print_span_line(span);
        continue;
      }
      const SourceLine text = source_line(k);
      char number[16];
      std::snprintf(number, sizeof number, "%6d | ", k);
      out_text(number);
      out_shown_bytes(text.text, 0, text.length < SNIPPET_WIDTH ? text.length : SNIPPET_WIDTH);
      if (text.length > SNIPPET_WIDTH) out_text("...");
      out_char('\n');
    }
  });
}

std::string tree_text(const Word* words, Word w, Word node, std::size_t limit, Word mark,
                      Word holder) {
  if (w == NIL) return "nil";
  // The marked element's own text, to know where it ends.
  const Word marked = holder != NIL ? words[holder] : mark;
  // Done before the view is set up, because this inner call uses the same view settings, mark_seen
  // and collected. It passes no mark, so it goes no deeper.
  const std::string element = marked == NIL ? "" : tree_text(words, marked, node, limit);
  view_source(VM_MEMORY, object_info.data_base);
  view_words(words);
  view_function(node);
  mark_seen = false;
  // The callback depends on mark, so a holder given without a mark yields no brackets.
  view_mark(holder != NIL ? holder : mark, mark == NIL ? nullptr : mark_reached);
  std::string text = captured([&] {
    print_view_tree(w, {limit, PRINT_CELL_LIMIT});  // stops just past limit: cut below
  });
  view_mark(NIL, nullptr);
  if (mark_seen) {
    // In "(add (mul 2 3) 4)" with the inner list marked, mark_at is 6, just past its parenthesis,
    // so from is 5. The element has 9 characters, to is 14, and the result is "(add [(mul 2 3)]
    // 4)".
    const std::size_t from = holder != NIL ? mark_at : mark_at - 1;  // a list's "(" came first
    std::size_t to = from + element.size();
    while (to > from && to <= text.size() && text[to - 1] == ' ') --to;
    // If printing stopped at the limit inside the element, its end lies beyond the text and no
    // brackets are added.
    if (to <= text.size()) {
      // The closing bracket goes in first, since inserting at from would shift to by one.
      text.insert(to, "]");
      text.insert(from, "[");
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // The brackets count towards limit, while the dots come on top of it.
  if (text.size() > limit) text = text.substr(0, limit) + "...";
  return text;
}
