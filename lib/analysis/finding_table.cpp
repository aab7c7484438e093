/*
 * Builds the array of finding kinds from the shared row list, looks a kind up by its ID and writes
 * the list as Markdown.
 */
#include "lib/analysis/finding_table.h"

#include <cstring>

#include "core/io.h"

// Drops the constant and keeps the other six in the order of FindingKind's fields; four of them
// are plain strings, so a swap would compile unnoticed.
#define CHECKER_FINDING_ROW(constant, id, severity, section, title, message, hint) \
  {id, severity, section, title, message, hint},
const FindingKind finding_kinds[FINDING_KIND_COUNT] = {CHECKER_FINDINGS(CHECKER_FINDING_ROW)};
#undef CHECKER_FINDING_ROW

int finding_kind_of(const char* id) {
  for (int k = 0; k < FINDING_KIND_COUNT; ++k) {
    // The match is exact, including case.
    if (std::strcmp(finding_kinds[k].id, id) == 0) return k;
  }
  return -1;
}

void print_finding_table() {
  out_text("| ID | severity | what it finds | section |\n|---|---|---|---|\n");
  for (const FindingKind& k : finding_kinds) {
    out_text("| `");
    out_text(k.id);
    // Any severity but error is written as warning.
    out_text(k.severity == SEVERITY_ERROR ? "` | error | " : "` | warning | ");
    out_text(k.title);
    out_text(" | ");
    out_text(k.section);
    out_text(" |\n");
  }
}
