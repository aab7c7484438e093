// A compiler error as the checker shows it: the compiler's message and line, the token at fault
// and its column, notes on what the error interrupted (an unbalanced form above all) and a hint
// on what the message usually means in practice. Also where the checker reads on after it.
#pragma once

#include "lib/analysis/compiler_run.h"

// The part of the working copy that the error spoils: [from, to) is blanked before the
// compiler runs again; resume is where reading goes on (to), or -1 when nothing follows.
struct Resync {
  int from;
  int to;
  int resume;
};

// From the walk that stopped at the error.
Resync resync_after(const CompilerVerdict& v);

// The finding, among those of the source's bytes and of the form the error interrupted, that
// explains why the compiler stopped (a CRLF line end, a list where a name belongs, ...), with
// notes that tie it to the error; -1 when none does.
int cause_of(const CompilerVerdict& v, const Resync& r, int error);

// Adds the error with its notes and hint; returns its finding.
int explain_error(const CompilerVerdict& v, const Resync& r, bool first);
