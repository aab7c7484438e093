// What vm-debug follows of a run through the evaluator's hooks (vm/hooks.h): every step, the
// functions in progress, the stack's high-water mark, and where the run stopped.
//
// Steps are counted to the innermost function in progress when they begin; the step of a
// function's own fun counts to that function, and so does its call. A step the step limit
// refuses never begins an evaluation; it counts to the function that was innermost when the
// run stopped. So the rows' steps add up to step_count.
#pragma once

#include "core/limits.h"

struct FunctionFrame {
  int row;    // functions.h
  int depth;  // the depth of its fun's evaluation in the evaluator's chain
  Word fp;    // its frame's, once built; 0 before
  int path;   // its call path (folded.h), when paths are followed
};

// A fun in progress per nested evaluation at most.
extern FunctionFrame function_stack[MAX_NESTED_EVALUATIONS];
extern int function_depth;

struct RunWatch {
  Word steps_seen;        // evaluations begun
  Word trace_limit;       // steps to trace
  bool began;             // evaluation started: loading went through
  Word heap_at_start;     // heap_top when the first evaluation began
  Word highest_sp;        // at function entries, returns and the stop
  int deepest_functions;  // most functions in progress at once
  bool stopped;           // inside the evaluation, by fatal or system call 13
  const Word* chain;      // at the stop: the evaluations in progress, outermost first
  int chain_depth;
  bool follow_paths;  // call paths for --folded
};

extern RunWatch run_watch;

// Installs the hooks; the first trace_limit steps are traced (trace.h), call paths are kept
// with follow_paths (folded.h), and with a source map (source_view.h) every step's place and
// the steps per line (annotate.h).
void watch_run(Word trace_limit, bool follow_paths);

// After the run: closes the activations still in progress and counts the refused step. The
// function stack keeps what was in progress, for the backtrace.
void finish_watch();
