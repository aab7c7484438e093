// The checker's reading of the source. It follows the compiler's grammar token for token, on
// the same tokenizer and the same symbol table with the same kinds, but keeps what the
// compiler does not: where each form, list and name stands. From that it warns about what
// compiles but misbehaves, and it tells what an error interrupted. It builds no Cells; it only
// counts them, so that tests can hold it to the compiler.
#pragma once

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
extern Word walked_node_top;  // node_top as the compiler would have left it
extern Word walked_data_top;

// Walks the working copy from its start up to the token that starts at stop, or to the end.
// Warnings go to the findings as the walk meets them.
void walk_source(int stop);

// After a walk to the end: the warnings that need the whole source (uses of names declared
// later or never, argument counts, a missing main).
void report_whole_source_warnings();
