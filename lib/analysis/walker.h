// The checker's reading of the source, from the hooked compiler's events while it compiles the
// working copy: it keeps what the compiler does not, where each form, list and name stands,
// warns about what compiles but misbehaves, and tells what an error interrupted.
#pragma once

#include "compiler/hooks.h"
#include "core/limits.h"

struct WalkContext {
  int form_start;         // the "(" of the form being read where the walk stopped; -1 between
  int last_form_start;    // the "(" of the last form read to its end, or -1
  int def_start;          // the last def whose end was read: its "(", or -1
  int def_symbol;         // its name
  int def_end;            // the token that ended it
  bool def_end_is_close;  // that token was ")"
  int def_body;           // the first token of its body
  bool def_body_is_list;  // that token was "("
  bool def_body_missing;  // that token was ")"
  int current_def;        // the function whose def was being read where the walk stopped, or -1
  Word current_slots;     // the slots that def declares
  int open_string;        // a string that runs into the end of the input, or -1
};

extern WalkContext walk_context;

// Starts a walk: the hooks to set while the compiler runs once on the working copy. Warnings go
// to the findings as the events come.
const CompilerHooks* walk_begin();

// After a walk to the end: the warnings that need the whole source (uses of names declared
// later or never, argument counts, a missing main).
void report_whole_source_warnings();
