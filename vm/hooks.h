// The hook interface for tools that watch a run (a debugging runner, a tracer, a profiler).
// eval_hooked is the evaluator's plain walk with every event reported; the release vm never
// links it, so it pays nothing for it. A hooked run takes no fast path: every step is seen,
// and every evaluation in progress has a frame of its own, so depth is exact.
// The walk keeps sp, fp and step_count in locals and writes them back only when it returns or
// the run stops; a tool follows them through enter, leave and the pushed stores.
#pragma once

#include "core/limits.h"

struct EvalHooks {
  // An evaluation of w begins (its step is already counted); depth evaluations are in
  // progress around it, 0 for the root.
  void (*begin)(Word w, int depth);
  // The evaluation begun last and not yet ended ends with value.
  void (*end)(Word w, int depth, Word value);
  // A fun has built its frame (after the saved fp is stored) and is about to run its body.
  void (*enter)(Word fun_node, Word sp, Word fp);
  // A fun has restored the caller's sp and fp; value is its body's value.
  void (*leave)(Word fun_node, Word sp, Word fp, Word value);
  // The run ends inside the evaluation: fatal (message) or system call 13 (nullptr). chain
  // holds the Words of the evaluations in progress, outermost first, depth of them; the
  // registers have their values at the stop.
  void (*stopped)(const char* message, const Word* chain, int depth);
  // The step limit refuses the evaluation of w, which would have begun at depth; called just
  // before stopped.
  void (*refused)(Word w, int depth);
  // The walk is about to store value at index (which may lie outside memory: the store then
  // stops the run); memory still holds the old Word. pushed: a call's argument, pushed at
  // index, the new sp. The stores of system call 3 into the
  // token area are not reported one by one: system_called follows them.
  void (*store)(Word index, Word value, bool pushed);
  // System call number returned result (system call 13 and a failing call never return).
  void (*system_called)(Word number, Word result);
};

// Hooks for eval_hooked; every member may be null. nullptr removes them.
void set_eval_hooks(const EvalHooks* hooks);

// eval with the hooks called.
Word eval_hooked(Word w);
