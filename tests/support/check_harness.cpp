/*
 * Runs the checker over a string and hands back its printed findings, and splits the last error
 * line of a compiler listing into message and line number. Findings travel through the output sink
 * into one file-local string, which is emptied before each print.
 */
#include "tests/support/check_harness.h"

#include <cstdlib>

#include "core/io.h"
#include "lib/analysis/findings.h"
#include "lib/analysis/source.h"

namespace {

std::string printed;

void keep_printed(const char* bytes, std::size_t n) { printed.append(bytes, n); }

}  // namespace

std::string check_text(const std::string& source, CheckResult* result) {
  set_source(reinterpret_cast<const unsigned char*>(source.data()), source.size(),
             static_cast<long>(source.size()));
  const CheckResult r = check_source();
  if (result != nullptr) *result = r;
  printed.clear();
  set_output_sink(keep_printed);
  print_findings("prog.src", r.first_error, r.cause);
  set_output_sink(nullptr);
  return printed;
}

CompilerError compiler_error_of(const std::string& listing) {
  CompilerError e;
  const std::size_t at = listing.rfind("error: ");
  const std::size_t marker = listing.rfind(" at line ");
  if (at == std::string::npos || marker == std::string::npos || marker < at) return e;
  // The error has to begin a line; the same words in the middle of printed text give an empty
  // message.
  if (at != 0 && listing[at - 1] != '\n') return e;
  e.message = listing.substr(at + 7, marker - at - 7);
  e.line = std::strtol(listing.c_str() + marker + 9, nullptr, 10);
  return e;
}
