#include "tools/debug/watch.h"

#include "tools/debug/functions.h"
#include "tools/debug/trace.h"
#include "vm/hooks.h"
#include "vm/machine.h"

FunctionFrame function_stack[FUNCTION_FRAME_LIMIT];
int function_depth = 0;
RunWatch run_watch;

namespace {

void note_sp(Word sp_now) {
  if (sp_now > run_watch.highest_sp) run_watch.highest_sp = sp_now;
}

// Ends the innermost activation at the given step count.
void close_innermost(Word now) {
  FunctionRow& r = function_rows[function_stack[--function_depth].row];
  if (--r.active == 0) r.total_steps += now - r.entered_at;
}

void on_begin(Word w, int depth) {
  RunWatch& watch = run_watch;
  if (!watch.began) {
    watch.began = true;
    watch.heap_at_start = heap_top;
  }
  const Word before = watch.steps_seen++;
  int row = function_depth == 0 ? TOP_LEVEL : function_stack[function_depth - 1].row;
  if (runs_fun(w)) {
    row = function_row(w);
    FunctionRow& r = function_rows[row];
    ++r.calls;
    if (r.active++ == 0) r.entered_at = before;
    function_stack[function_depth++] = {row, depth};
    if (function_depth > watch.deepest_functions) watch.deepest_functions = function_depth;
  }
  ++function_rows[row].self_steps;
  if (watch.steps_seen <= watch.trace_limit) trace_step(watch.steps_seen, depth, w, row);
}

void on_end(Word, int depth, Word) {
  if (function_depth > 0 && function_stack[function_depth - 1].depth == depth) {
    close_innermost(run_watch.steps_seen);
  }
}

void on_enter(Word, Word sp_now, Word) { note_sp(sp_now); }

void on_leave(Word, Word sp_now, Word, Word) { note_sp(sp_now); }

void on_stopped(const char*, const Word* chain, int depth) {
  run_watch.stopped = true;
  run_watch.chain = chain;
  run_watch.chain_depth = depth;
  note_sp(sp);
}

const EvalHooks hooks = {on_begin, on_end, on_enter, on_leave, on_stopped, nullptr, nullptr};

}  // namespace

void watch_run(Word trace_limit) {
  functions_reset();
  function_depth = 0;
  run_watch = {};
  run_watch.trace_limit = trace_limit;
  run_watch.highest_sp = STACK_BASE;
  set_eval_hooks(&hooks);
}

void finish_watch() {
  set_eval_hooks(nullptr);
  if (!run_watch.began) return;
  const int innermost = function_depth == 0 ? TOP_LEVEL : function_stack[function_depth - 1].row;
  function_rows[innermost].self_steps += step_count - run_watch.steps_seen;
  const int in_progress = function_depth;
  while (function_depth > 0) close_innermost(step_count);
  function_depth = in_progress;
}
