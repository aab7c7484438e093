// The whole check of one source: the compiler's verdict first, then, after each error, the
// compiler again on the rest of the source, and the walk for the warnings.
#pragma once

#include "lib/analysis/compiler_run.h"

inline constexpr int ERROR_LIMIT = 20;  // compiler errors per source before the checker gives up

struct CheckResult {
  CompilerVerdict first;  // the compiler's verdict on the source as it is
  int first_error;        // its finding, or -1
  int cause;              // the finding that explains that error, shown first, or -1
  int errors;
  int warnings;
};

// Checks the source set with set_source or read_source; the findings stay in the table.
CheckResult check_source();
