// The steps per source line of a run under vm-debug --source: each step counts to the line
// where the expression it begins stands (source_view.h), a call also to the line of the call
// that made it; steps that stand on no line (the root, when it is not a function) count to the
// top level. The step the step limit refuses counts to the line of the expression it would
// have begun, so the lines add up to step_count.
#pragma once

#include "core/source_place.h"

void lines_reset();
// A step that begins the evaluation at span; call_site is the call's span when it runs a fun.
void count_line_step(SourceSpan span, bool runs_fun, SourceSpan call_site);

// --annotate: the source with each line's steps and calls in the margin (blank for none), a
// "(top level)" line when steps stood on no line, and the totals.
void print_annotation();
// For --profile: the lines that took the most steps.
void print_hottest_lines();
