// --trace N: one line on standard error as each of the first N evaluations begins, with its
// step number, its depth (0 for the root), the function it runs in, and the Word evaluated in
// the tree view of lib/objview/tree_view.h. With a source map, the place of the Word
// evaluated (FILE:LINE:COL, source_view.h) comes before the function.
#pragma once

#include "core/limits.h"
#include "core/source_place.h"

void trace_step(Word step, int depth, Word w, int row, SourceSpan span);
