// Where vm-debug writes: the program's output goes to standard output exactly as vm writes it,
// and vm-debug's own reports to standard error. Both pass through core/io, whose sink is
// switched between them, so a trace line written during the run never enters the program's
// output.
#pragma once

#include "core/io.h"
#include "core/limits.h"

// A tree in a report is cut after this many bytes, and "..." marks the cut.
inline constexpr int TREE_TEXT_LIMIT = 100;

void report_to_stderr();  // what follows goes to standard error
void report_to_stdout();  // back to the program's output, wherever it went before

// Where reports go instead of standard error (tests and fuzz targets); nullptr: standard error.
void set_report_sink(OutputSink sink);

// Writes w in the tree view (lib/objview/tree_view.h) for the row's function, at most
// TREE_TEXT_LIMIT bytes of it; nil as "nil". Only while reporting to standard error.
void report_tree(Word w, int row);
