// The functions a run evaluates, one row each, found by their fun Word (the function Node).
// Row 0 is the top level: what is evaluated outside any function, which happens only when the
// root is not a function Node. The rows keep the profile's counters.
#pragma once

#include "core/limits.h"

inline constexpr int TOP_LEVEL = 0;
// One row per Cell index that can hold a fun, one for bare fun Atoms, and the top level.
inline constexpr int ROW_LIMIT = STACK_BASE + 1;
inline constexpr int LABEL_SIZE = 96;

struct FunctionRow {
  Word fun_word;     // the Word evaluated; NIL for the top level
  Word self_steps;   // steps while it was the innermost function in progress
  Word total_steps;  // steps while it was in progress at all, its callees' included
  Word calls;        // evaluations of its fun
  Word active;       // its activations in progress
  Word entered_at;   // the step count before its outermost activation in progress began
};

extern FunctionRow function_rows[ROW_LIMIT];
extern int function_row_count;

void functions_reset();

// Whether evaluating w runs a fun: its head, read as the evaluator reads it, has opcode fun.
bool runs_fun(Word w);

// The row of the function whose fun Word is w, added when new.
int function_row(Word w);

// "fib", "function at Node 34", "(top level)": the name from the symbol section of "a.obj".
void row_label(int row, char* into, int size);

// Sets the tree view (lib/objview/tree_view.h) to the vm's memory and the row's frame.
void view_row(int row);
