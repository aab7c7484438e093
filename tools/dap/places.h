// Where the evaluations of the recording's current position (lib/replay) stand in the source,
// from the source map (lib/sourcemap): the span of each evaluation in progress, and the steps
// that begin a line, at which line breakpoints stop and line stepping ends.
//
// A Cell of the program stands for the span the map gives it. A leaf (an Atom, nil) has no
// Cell of its own: it stands for the first operand of the evaluation around it that holds it
// (so in (+ x x) both evaluations of x show the first); what the map does not place (a Cell
// the program built) stands where the evaluation around it does.
#pragma once

#include "core/source_place.h"
#include "tools/stepper/where.h"

inline constexpr SourceSpan NOWHERE = {-1, -1};

// The span of the evaluation in progress at chain index depth; NOWHERE when none is placed.
SourceSpan span_at(int depth);
// span_line, the line of a span's first byte, is the debugger's (tools/stepper/where.h).

// Whether the step at the current position begins a line: its evaluation starts on a line the
// evaluation around it does not, is the first of a function's body, or is a loop's test or body
// (each pass begins it anew). A fun's own step is never one: its frame is not built yet.
bool begins_line();
// Whether the current step is a loop's test or body.
bool loops_back();
// The line of the current step; 0 before the first.
int current_line();
// The count of functions in progress at the current position, a fun just begun included.
int function_depth();

// Whether some evaluation of the mapped program can begin the line: a line breakpoint there
// can be hit.
bool line_has_code(int line);
