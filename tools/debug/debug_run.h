// The whole run of vm-debug: "a.obj" run as vm runs it, through the evaluator's hooks, then the
// reports. The program's output goes where core/io's output goes; the reports go to standard
// error (report_text.h).
#pragma once

#include "core/limits.h"
#include "lib/cli/exit_status.h"

inline constexpr int NO_FILE = -1;

struct DebugOptions {
  bool profile;
  Word trace_limit;  // steps traced
  bool annotate;     // with a source map (source_view.h)
  int folded_fd;     // where --folded writes, or NO_FILE
};

// Reads the names of "a.obj", runs it with the first trace_limit steps traced, then writes the
// backtrace of a vm error and the reports asked for. Returns the exit status: EXIT_OK for a run
// that ended normally or through system call 13, EXIT_NO_INPUT when "a.obj" cannot be opened,
// EXIT_VM_ERROR after every other vm error (those of the loader included).
int debug_run(const DebugOptions& options);
