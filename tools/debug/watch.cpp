/*
 * Counts a run's steps by function, call path and source line through hooks the evaluator calls.
 * on_begin pushes a FunctionFrame for a call, on_enter fills in its fp, and on_end pops it when
 * the evaluation at the same depth ends; run_watch and function_stack carry the state between
 * hooks. watch_run has to come before the run, and finish_watch after it, to settle the frames
 * that a stopped run left open.
 */
#include "tools/debug/watch.h"

#include "tools/debug/annotate.h"
#include "tools/debug/folded.h"
#include "tools/debug/functions.h"
#include "tools/debug/source_view.h"
#include "tools/debug/trace.h"
#include "vm/hooks.h"
#include "vm/machine.h"

FunctionFrame function_stack[MAX_NESTED_EVALUATIONS];
int function_depth = 0;
RunWatch run_watch;

namespace {

void note_sp(Word sp_now) {
  if (sp_now > run_watch.highest_sp) run_watch.highest_sp = sp_now;
}

// Ends the innermost activation at the given step count.
void close_innermost(Word now) {
  FunctionRow& r = function_rows[function_stack[--function_depth].row];
  // Only the outermost activation adds to the total, so recursion is not counted twice: entered at
  // 10, calling itself at 14 and ending at 30, a function gains 20 once.
  if (--r.active == 0) r.total_steps += now - r.entered_at;
}

void on_begin(Word w, int depth) {
  RunWatch& watch = run_watch;
  if (!watch.began) {
    watch.began = true;
    watch.heap_at_start = heap_top;
  }
  // The count without this step. As entered_at it makes the function's total include the step of
  // its own fun.
  const Word before = watch.steps_seen++;
  const bool call = runs_fun(w);
  int row = function_depth == 0 ? TOP_LEVEL : function_stack[function_depth - 1].row;
  int path = function_depth == 0 ? TOP_PATH : function_stack[function_depth - 1].path;
  if (call) {
    row = function_row(w);
    FunctionRow& r = function_rows[row];
    ++r.calls;
    if (r.active++ == 0) r.entered_at = before;
    if (watch.follow_paths) path = path_of_call(path, row);
    function_stack[function_depth++] = {row, depth, 0, path};
    if (function_depth > watch.deepest_functions) watch.deepest_functions = function_depth;
  }
  ++function_rows[row].self_steps;
  if (watch.follow_paths) count_path_step(path, 1);
  SourceSpan span = NO_SPAN;
  if (source_mapped()) {
    span = follow_begin(w, depth);
    count_line_step(span, call, depth > 0 ? source_span_at(depth - 1) : NO_SPAN);
  }
  if (watch.steps_seen <= watch.trace_limit) trace_step(watch.steps_seen, depth, w, row, span);
}

void on_end(Word, int depth, Word) {
  // Operands evaluated inside the function end at greater depths and must leave its frame in
  // place; only the fun's own depth closes it.
  if (function_depth > 0 && function_stack[function_depth - 1].depth == depth) {
    close_innermost(run_watch.steps_seen);
  }
}

void on_enter(Word, Word sp_now, Word fp_now) {
  note_sp(sp_now);
  if (function_depth > 0) function_stack[function_depth - 1].fp = fp_now;
}

void on_leave(Word, Word sp_now, Word, Word) { note_sp(sp_now); }

void on_stopped(const char*, const Word* chain, int depth) {
  run_watch.stopped = true;
  run_watch.chain = chain;
  run_watch.chain_depth = depth;
  note_sp(sp);
}

void on_refused(Word w, int depth) {
  if (source_mapped()) count_line_step(refused_span(w, depth), false, NO_SPAN);
}

const EvalHooks hooks = {on_begin,   on_end,     on_enter, on_leave,
                         on_stopped, on_refused, nullptr,  nullptr};

}  // namespace

void watch_run(Word trace_limit, bool follow_paths) {
  functions_reset();
  if (follow_paths) paths_reset();
  if (source_mapped()) lines_reset();
  function_depth = 0;
  run_watch = {};
  run_watch.trace_limit = trace_limit;
  run_watch.follow_paths = follow_paths;
  run_watch.highest_sp = STACK_BASE;
  set_eval_hooks(&hooks);
}

void finish_watch() {
  set_eval_hooks(nullptr);
  if (!run_watch.began) return;
  const int innermost = function_depth == 0 ? TOP_LEVEL : function_stack[function_depth - 1].row;
  // Steps counted by the evaluator that never reached on_begin: with step_count 101 and 100
  // evaluations begun, 1.
  const Word refused = step_count - run_watch.steps_seen;
  function_rows[innermost].self_steps += refused;
  if (run_watch.follow_paths) {
    count_path_step(function_depth == 0 ? TOP_PATH : function_stack[function_depth - 1].path,
                    refused);
  }
  const int in_progress = function_depth;
  while (function_depth > 0) close_innermost(step_count);
  // close_innermost lowers the depth but leaves the entries as they were, so restoring the depth
  // brings the frames back for the backtrace.
  function_depth = in_progress;
}
