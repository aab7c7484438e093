// The table lists every function that began at least once, and the top level when steps were
// spent outside any function. A function's steps are its self steps (watch.h); "with callees"
// counts each step once however deep a recursion goes.
#include "tools/debug/profile.h"

#include <algorithm>
#include <cstring>

#include "core/io.h"
#include "lib/objview/text_format.h"
#include "tools/debug/functions.h"
#include "tools/debug/watch.h"
#include "vm/machine.h"

namespace {

constexpr int COUNT_WIDTH = 12;

int order[ROW_LIMIT];

bool comes_first(int a, int b) {
  const FunctionRow& x = function_rows[a];
  const FunctionRow& y = function_rows[b];
  if (x.self_steps != y.self_steps) return x.self_steps > y.self_steps;
  char left[LABEL_SIZE];
  char right[LABEL_SIZE];
  row_label(a, left, sizeof left);
  row_label(b, right, sizeof right);
  return std::strcmp(left, right) < 0;
}

}  // namespace

void print_profile() {
  if (!run_watch.began) {
    out_text("profile: no step was evaluated\n");
    return;
  }
  int rows = 0;
  for (int row = 0; row < function_row_count; ++row) {
    if (row != TOP_LEVEL || function_rows[row].self_steps > 0) order[rows++] = row;
  }
  // The top level holds everything; its calls are the driver's one evaluation of the root.
  function_rows[TOP_LEVEL].total_steps = step_count;
  function_rows[TOP_LEVEL].calls = 1;
  std::sort(order, order + rows, comes_first);

  out_text("profile: ");
  out_int(step_count);
  out_text(" steps\n");
  out_text("       steps  with callees       calls  function\n");
  for (int i = 0; i < rows; ++i) {
    const FunctionRow& r = function_rows[order[i]];
    out_padded(r.self_steps, COUNT_WIDTH);
    out_padded(r.total_steps, COUNT_WIDTH + 2);
    out_padded(r.calls, COUNT_WIDTH);
    out_text("  ");
    char label[LABEL_SIZE];
    row_label(order[i], label, sizeof label);
    out_text(label);
    out_char('\n');
  }
  out_text("deepest stack: ");
  out_count(run_watch.highest_sp - STACK_BASE, "Word");
  out_text(" above the stack base (sp ");
  out_int(run_watch.highest_sp);
  out_text("), ");
  out_count(run_watch.deepest_functions, "function");
  out_text(" in progress\n");
  out_text("heap used: ");
  out_count(wrap_sub(heap_top, run_watch.heap_at_start), "Word");
  out_text(" (heap_top ");
  out_int(run_watch.heap_at_start);
  out_text(" when evaluation began, ");
  out_int(heap_top);
  out_text(" at the end)\n");
}
