// In-process runs of the checker for tests and fuzz targets: its findings as text, and the
// comparison that holds its walk to the compiler.
#pragma once

#include <string>

#include "lib/analysis/check.h"

// Checks source as check does a file named "prog.src"; returns the printed findings.
std::string check_text(const std::string& source, CheckResult* result = nullptr);

// The compiler's error line for source, split: message and line; empty message when none.
struct CompilerError {
  std::string message;
  long line = 0;
};
CompilerError compiler_error_of(const std::string& listing);

// For a source that compiles: what differs between the compiler's symbol table, node_top and
// data_top and the walk's; empty when nothing does (or the source does not compile).
std::string walk_difference(const std::string& source);
