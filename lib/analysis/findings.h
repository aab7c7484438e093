// The findings of one check: errors, warnings and the notes that belong to them, each at a
// position of the source, with a hint where one helps. They are printed as
//
//   FILE:LINE:COL: error: TEXT
//       LINE | the source line
//            |     ^
//     hint: ...
//
// the compiler's first error first, then every other finding in source order.
#pragma once

#include "core/limits.h"

enum Severity { SEVERITY_ERROR, SEVERITY_WARNING, SEVERITY_NOTE };

inline constexpr int FINDING_LIMIT = 100;  // warnings kept per source; more are only counted
inline constexpr int ERROR_ROOM = 200;     // more room for errors and notes: every error shows
inline constexpr int FINDING_TEXT = 400;
inline constexpr int NO_POSITION = -1;  // a finding about the whole file: no line is shown

struct Finding {
  Severity severity;
  int position;  // offset into the source, or NO_POSITION
  int parent;    // for a note, the finding it belongs to; -1 otherwise
  char text[FINDING_TEXT];
  char hint[FINDING_TEXT];
};

extern Finding findings[FINDING_LIMIT + ERROR_ROOM];
extern int finding_count;
extern int findings_dropped;  // past FINDING_LIMIT
extern int error_count;       // all errors and warnings, also those dropped
extern int warning_count;

void findings_reset();

// Each returns the new finding's index, or -1 when the table is full (the finding is counted).
int add_error(int position, const char* format, ...) __attribute__((format(printf, 2, 3)));
int add_warning(int position, const char* format, ...) __attribute__((format(printf, 2, 3)));
int add_note(int parent, int position, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void add_hint(int finding, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Drops the warnings added since index first whose position lies outside [from, to).
void keep_warnings_within(int first, int from, int to);

// Writes every finding through core/io's output; first_error (or -1) comes first.
void print_findings(const char* file_name, int first_error);

// A token for a message: at most 40 bytes, control bytes escaped, "the end of the input" for
// END_MARK and the empty tokens behind it.
const char* shown_token(const char* text);
// "L:C" of a position, in a buffer of its own for each of the last few calls.
const char* at_text(int position);
