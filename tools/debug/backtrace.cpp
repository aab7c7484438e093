// Frames are numbered from the innermost (#0) out. Consecutive frames of the same function at
// the same expression (a recursion) are shown as one line; of a very deep run the innermost
// and the outermost lines are shown and the rest is counted. With a source map, a frame is
// named by its place and its function's parameters and locals with their values, and the line
// of its expression follows with the expression underlined.
#include "tools/debug/backtrace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/atom.h"
#include "core/io.h"
#include "core/object_file.h"
#include "lib/objview/object_reader.h"
#include "lib/objview/text_format.h"
#include "lib/sourcemap/source_map.h"
#include "tools/debug/functions.h"
#include "tools/debug/report_text.h"
#include "tools/debug/source_view.h"
#include "tools/debug/watch.h"
#include "vm/machine.h"
#include "vm/messages.h"

namespace {

constexpr int INNERMOST_LINES = 12;
constexpr int OUTERMOST_LINES = 4;

// The message without the line feed that two messages carry.
void out_message(const char* message) {
  const std::size_t n = std::strlen(message);
  out_bytes(message, n > 0 && message[n - 1] == '\n' ? n - 1 : n);
}

bool has_top_level_frame() { return function_depth == 0 || function_stack[0].depth > 0; }

int frame_count() { return function_depth + (has_top_level_frame() ? 1 : 0); }

struct Frame {
  int row;
  Word expression;  // the innermost evaluation in progress in that function
  int depth;        // the expression's in the chain; -1 for none
  Word fp;          // the function's frame; 0 when not built, or for the top level
};

Frame frame(int f) {
  const int s = function_depth - 1 - f;  // function_stack index; -1 for the top level
  const int end = s + 1 < function_depth ? function_stack[s + 1].depth : run_watch.chain_depth;
  const Word expression = end >= 1 ? run_watch.chain[end - 1] : NIL;
  return {s >= 0 ? function_stack[s].row : TOP_LEVEL, expression, end - 1,
          s >= 0 ? function_stack[s].fp : 0};
}

SourceSpan frame_span(const Frame& shown) {
  return shown.depth >= 0 ? source_span_at(shown.depth) : NO_SPAN;
}

// "average(total=10, count=0)", with the locals after "with"; a function the map does not
// know by its label alone.
void out_function(const Frame& shown) {
  char label[LABEL_SIZE];
  row_label(shown.row, label, sizeof label);
  out_text(label);
  const FunctionSource* function =
      shown.row == TOP_LEVEL ? nullptr : function_at_node(function_rows[shown.row].fun_word);
  if (function != nullptr) out_frame_values(*function, shown.fp, memory);
}

// With a source map: where the step limit stopped the run, the innermost while in progress,
// or else the function with the most activations in progress.
void print_limit_place() {
  const Word limit = MAX_STEPS;
  for (int d = run_watch.chain_depth - 1; d >= 0; --d) {
    const Word w = run_watch.chain[d];
    if (!is_cell(w) || split_atom(memory[w]).opcode != OP_WHILE || source_span_at(d).first < 0) {
      continue;
    }
    int s = function_depth - 1;
    while (s >= 0 && function_stack[s].depth > d) --s;
    char label[LABEL_SIZE];
    row_label(s >= 0 ? function_stack[s].row : TOP_LEVEL, label, sizeof label);
    out_text("vm-debug: the run reached the limit of ");
    out_int(limit);
    out_text(" steps in this loop of ");
    out_text(label);
    out_text(", at ");
    out_place(source_span_at(d));
    out_text(":\n");
    print_span_line(source_span_at(d));
    return;
  }
  int most = -1;
  int most_count = 0;
  for (int s = function_depth - 1; s >= 0; --s) {
    int count = 0;
    for (int t = 0; t < function_depth; ++t)
      count += function_stack[t].row == function_stack[s].row;
    if (count > most_count) {
      most = s;
      most_count = count;
    }
  }
  const FunctionSource* function =
      most < 0 ? nullptr : function_at_node(function_rows[function_stack[most].row].fun_word);
  if (function == nullptr) return;
  out_text("vm-debug: the run reached the limit of ");
  out_int(limit);
  out_text(" steps with ");
  out_count(most_count, "activation");
  out_text(" of ");
  out_text(function->name);
  out_text(" in progress, defined at ");
  out_place(function->name_span);
  out_text(":\n");
  print_span_line(function->name_span);
}

// The frames from f on that show as one line with it; returns the one after them.
int group_end(int f) {
  const Frame first = frame(f);
  int g = f + 1;
  while (g < frame_count()) {
    const Frame next = frame(g);
    if (next.row != first.row || next.expression != first.expression) break;
    ++g;
  }
  return g;
}

void frame_numbers(int f, int g, char* into, std::size_t size) {
  if (g - f == 1) {
    std::snprintf(into, size, "#%d", f);
  } else {
    std::snprintf(into, size, "#%d-#%d", f, g - 1);
  }
}

}  // namespace

void print_load_problem() {
  out_text("vm-debug: ");
  out_text(OBJECT_FILE_NAME);
  out_text(" did not load: ");
  const ObjectProblem& p = object_info.problem;
  // Messages are compared as text: the same literal may lie at two addresses.
  if (object_info.has_problem && p.vm_message != nullptr &&
      std::strcmp(p.vm_message, fatal_message) == 0) {
    char text[PROBLEM_TEXT_SIZE + 128];
    format_problem(OBJECT_FILE_NAME, text, sizeof text);
    out_text(text);
  } else {
    out_text("the loader stopped with \"error: ");
    out_message(fatal_message);
    out_text("\"\n");
  }
}

void print_backtrace() {
  int lines = 0;
  int numbers_width = 0;
  int name_width = 0;
  char text[LABEL_SIZE];
  for (int f = 0; f < frame_count(); f = group_end(f)) {
    ++lines;
    frame_numbers(f, group_end(f), text, sizeof text);
    numbers_width = std::max(numbers_width, static_cast<int>(std::strlen(text)));
    row_label(frame(f).row, text, sizeof text);
    name_width = std::max(name_width, static_cast<int>(std::strlen(text)));
  }

  out_text("vm-debug: stopped with \"error: ");
  out_message(fatal_message);
  out_text("\" at step ");
  out_int(step_count);
  out_text(", innermost first:\n");
  int line = 0;
  for (int f = 0; f < frame_count(); ++line) {
    const int g = group_end(f);
    if (line == INNERMOST_LINES && lines > INNERMOST_LINES + OUTERMOST_LINES) {
      // Skip to the outermost lines.
      int skipped = 0;
      while (lines - line > OUTERMOST_LINES) {
        skipped += group_end(f) - f;
        f = group_end(f);
        ++line;
      }
      out_text("  ... ");
      out_int(skipped);
      out_text(" frames more ...\n");
      continue;
    }
    const Frame shown = frame(f);
    const SourceSpan span = source_mapped() ? frame_span(shown) : NO_SPAN;
    out_text("  ");
    frame_numbers(f, g, text, sizeof text);
    out_left(text, numbers_width);
    out_text("  ");
    if (span.first >= 0) {
      out_place(span);
      out_text(" in ");
      out_function(shown);
    } else {
      row_label(shown.row, text, sizeof text);
      out_left(text, name_width);
      out_text("  ");
      report_tree(shown.expression, shown.row);
    }
    if (g - f > 1) {
      out_text("  (");
      out_int(g - f);
      out_text(" frames)");
    }
    out_char('\n');
    if (span.first >= 0) print_span_line(span);
    f = g;
  }
  out_text("  step_count ");
  out_int(step_count);
  out_text(", sp ");
  out_int(sp);
  out_text(", fp ");
  out_int(fp);
  out_text(", heap_top ");
  out_int(heap_top);
  out_char('\n');
  if (source_mapped() && std::strcmp(fatal_message, MSG_INFINITE_LOOP) == 0) print_limit_place();
}
