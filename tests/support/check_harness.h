// In-process runs of the checker for tests and fuzz targets: its findings as text, and the
// compiler's error line split up.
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
