// The checker's entry points for the page, linked into the compiler module: check the source in
// the input buffer, then read each finding of that check (errors, warnings and the notes that
// belong to them) with the span of the token it points at, as byte offsets into the source, and
// its line and column as every tool names them.
#include <emscripten/emscripten.h>

#include "lib/analysis/check.h"
#include "lib/analysis/findings.h"
#include "lib/analysis/source.h"
#include "tools/web/memory_run.h"

namespace {

CheckResult last_check{};

bool is_finding(int i) { return i >= 0 && i < finding_count; }

const Finding& finding(int i) { return findings[is_finding(i) ? i : 0]; }

}  // namespace

extern "C" {

// Checks the first bytes bytes of the input buffer; length is the size of the whole
// source, which may be more than the buffer holds. Returns the number of findings.
EMSCRIPTEN_KEEPALIVE int web_check(std::size_t bytes, long length) {
  set_source(web_input_buffer(), bytes, length);
  last_check = check_source();
  return finding_count;
}

// The finding of the compiler's error and the one that explains it, or -1.
EMSCRIPTEN_KEEPALIVE int web_check_first_error() { return last_check.first_error; }
EMSCRIPTEN_KEEPALIVE int web_check_cause() { return last_check.cause; }

// The finding's ID; "" for a note, which has no kind of its own.
EMSCRIPTEN_KEEPALIVE const char* web_finding_id(int i) {
  const int kind = finding(i).kind;
  return kind == NOTE_KIND ? "" : finding_kinds[kind].id;
}

EMSCRIPTEN_KEEPALIVE int web_finding_severity(int i) { return finding(i).severity; }
EMSCRIPTEN_KEEPALIVE int web_finding_parent(int i) { return finding(i).parent; }
EMSCRIPTEN_KEEPALIVE const char* web_finding_text(int i) { return finding(i).text; }
EMSCRIPTEN_KEEPALIVE const char* web_finding_hint(int i) { return finding(i).hint; }

// The token the finding points at, its first and last byte; -1 for a finding about the whole
// file.
EMSCRIPTEN_KEEPALIVE int web_finding_first(int i) { return finding_span(finding(i)).first; }
EMSCRIPTEN_KEEPALIVE int web_finding_last(int i) { return finding_span(finding(i)).last; }

// The line and the column (in bytes, from 1) of the finding's first byte; 0 for the whole file.
EMSCRIPTEN_KEEPALIVE int web_finding_line(int i) {
  const int at = finding(i).position;
  return at == NO_POSITION ? 0 : place_of(at).line;
}
EMSCRIPTEN_KEEPALIVE int web_finding_column(int i) {
  const int at = finding(i).position;
  return at == NO_POSITION ? 0 : place_of(at).column;
}

}  // extern "C"
