#include "lib/analysis/check.h"

#include "core/io.h"
#include "lib/analysis/byte_checks.h"
#include "lib/analysis/explain.h"
#include "lib/analysis/findings.h"
#include "lib/analysis/source.h"
#include "lib/analysis/walker.h"

namespace {

// The findings of the source's bytes that change how every word reads.
bool leads_when_alone(int kind) {
  return kind == F_UTF16 || kind == F_NUL_BYTE || kind == F_CRLF || kind == F_CARRIAGE_RETURN;
}

// The sink for everything the compiler's code prints while the checker runs it.
void discard(const char*, std::size_t) {}

}  // namespace

CheckResult check_source() {
  CheckResult result{};
  result.first_error = -1;
  result.cause = -1;
  findings_reset();
  check_bytes();
  set_output_sink(discard);

  bool failed = false;
  bool gave_up = true;
  bool walked_to_end = false;
  Resync first_resync{};
  for (int round = 0; round < ERROR_LIMIT; ++round) {
    // The walk listens to the compiler up to its error; of its warnings, those in the part that
    // is blanked next are kept: the later runs no longer see that part.
    const int before = finding_count;
    const CompilerVerdict v = run_compiler();
    set_output_sink(discard);
    if (round == 0) result.first = v;
    if (!v.failed) {
      gave_up = false;
      walked_to_end = true;
      break;
    }
    failed = true;
    const Resync r = resync_after(v);
    keep_warnings_within(before, r.from, r.to < v.position ? r.to : v.position);
    const int e = explain_error(v, r, round == 0);
    if (round == 0) {
      result.first_error = e;
      first_resync = r;
    }
    blank_source(r.from, r.to);
    if (r.resume < 0) {
      gave_up = false;
      break;
    }
  }
  if (gave_up) {
    add_note(result.first_error, NO_POSITION, "the checker stopped after %d errors", ERROR_LIMIT);
  } else {
    // The warnings of what the last error left; its verdict was reported already.
    if (!walked_to_end) run_compiler();
    set_output_sink(discard);
    // Once an error spoiled part of the source, what stands elsewhere is not known well enough
    // to say that a name is never declared or that main is missing.
    if (!failed) {
      try {
        report_whole_source_warnings();
      } catch (const ProgramExit&) {
      }
    }
  }
  // Once every run is done: the form before a stray token is walked again after the error.
  if (failed) result.cause = cause_of(result.first, first_resync, result.first_error);
  // Without an error to explain, what the bytes say still comes first: it changes every word.
  if (result.cause < 0 && finding_count > 0 && findings[0].parent < 0 &&
      leads_when_alone(findings[0].kind)) {
    result.cause = 0;
  }
  out_flush();
  set_output_sink(nullptr);
  result.errors = error_count;
  result.warnings = warning_count;
  return result;
}
