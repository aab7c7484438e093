// The findings of one check: errors, warnings and the notes that belong to them, each at a
// position of the source, with a hint where one helps. They are printed as
//
//   FILE:LINE:COL: error: TEXT [ID]
//       LINE | the source line
//            |     ^
//     hint: ...
//
// the compiler's first error first, then every other finding in source order.
#pragma once

#include "core/limits.h"
#include "core/source_place.h"
#include "lib/analysis/finding_table.h"

inline constexpr int FINDING_LIMIT = 100;  // warnings kept per source; more are only counted
inline constexpr int ERROR_ROOM = 200;     // more room for errors and notes: every error shows
inline constexpr int FINDING_TEXT = 400;
inline constexpr int NO_POSITION = -1;  // a finding about the whole file: no line is shown

inline constexpr int NOTE_KIND = -1;  // a note has no kind of its own

struct Finding {
  int kind;  // a FindingId, or NOTE_KIND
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

// What --disable=ID and --werror=ID ask for, per kind; they hold until changed.
extern bool finding_disabled[FINDING_KIND_COUNT];  // never added, never counted
extern bool finding_promoted[FINDING_KIND_COUNT];  // a warning that counts as an error

void findings_reset();

// The finding of that kind, its message formatted from the table's with the arguments, its
// hint the table's. Returns the new finding's index, or -1 when it is disabled or the table is
// full (the finding is counted then).
int add_finding(FindingId kind, int position, ...);
int add_note(int parent, int position, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void add_hint(int finding, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Drops the warnings added since index first whose position lies outside [from, to).
void keep_warnings_within(int first, int from, int to);

// What a finding points at, for an editor: the token of the source as written that starts at
// its position, from its first byte to its last (line and column through place_of);
// {NO_POSITION, NO_POSITION} for a finding about the whole file.
SourceSpan finding_span(const Finding& f);

// Writes every finding through core/io's output: first the cause (or -1) of first_error, then
// first_error (or -1), then the others in source order.
void print_findings(const char* file_name, int first_error, int cause = -1);

// A token for a message: at most 40 bytes, control bytes escaped, "the end of the input" for
// END_MARK and the empty tokens behind it.
const char* shown_token(const char* text);
// "L:C" of a position, in a buffer of its own for each of the last few calls.
const char* at_text(int position);
