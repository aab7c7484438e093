/*
 * Collects the errors, warnings and notes of a check in one fixed table and prints them with their
 * source lines. add_finding and add_note both go through add_entry, which counts first and stores
 * second, and an entry's index is the handle that notes and hints refer to. That index holds until
 * keep_warnings_within compacts the table. findings_reset starts a new source but leaves the
 * disabled and promoted switches as they are. Printing only reads the table, sorting indices
 * rather than entries.
 */
#include "lib/analysis/findings.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/io.h"
#include "core/snippet.h"
#include "core/tokenizer.h"
#include "lib/analysis/source.h"

Finding findings[FINDING_LIMIT + ERROR_ROOM];
int finding_count = 0;
int findings_dropped = 0;
int error_count = 0;
int warning_count = 0;
bool finding_disabled[FINDING_KIND_COUNT];
bool finding_promoted[FINDING_KIND_COUNT];

namespace {

// Returns the new entry's index, or -1 when there is no room. The counters rise before the room
// check, so the closing totals include findings that were not stored.
int add_entry(int kind, Severity severity, int parent, int position, const char* format,
              std::va_list args) {
  if (severity == SEVERITY_ERROR) ++error_count;
  if (severity == SEVERITY_WARNING) ++warning_count;
  // Room is measured against all entries, not per severity: a warning is refused once 100 entries
  // of any sort are stored, while errors and notes may go on to 300.
  const int room = severity == SEVERITY_WARNING ? FINDING_LIMIT : FINDING_LIMIT + ERROR_ROOM;
  if (finding_count >= room) {
    ++findings_dropped;
    return -1;
  }
  Finding& f = findings[finding_count];
  f.kind = kind;
  f.severity = severity;
  f.position = position;
  f.parent = parent;
  std::vsnprintf(f.text, sizeof f.text, format, args);
  f.hint[0] = '\0';
  return finding_count++;
}

void print_source_line(int position) {
  // A position past the end is pulled back to source_size, so that the marked range at, at + 1
  // starts no later than the end of the text.
  const int at = position > source_size ? source_size : position;
  print_snippet(source_original, line_start_of(position), line_end_of(position),
                place_of(position).line, at, at + 1);
}

const char* severity_name(Severity s) {
  switch (s) {
    case SEVERITY_ERROR:
      return "error";
    case SEVERITY_WARNING:
      return "warning";
    default:
      return "note";
  }
}

void print_one(const char* file_name, const Finding& f) {
  out_text(file_name);
  out_char(':');
  if (f.position != NO_POSITION) {
    const SourcePlace p = place_of(f.position);
    out_int(p.line);
    out_char(':');
    out_int(p.column);
    out_char(':');
  }
  out_char(' ');
  out_text(severity_name(f.severity));
  out_text(": ");
  out_text(f.text);
  // A note's kind is -1, which must not be used to index finding_kinds.
  if (f.kind != NOTE_KIND) {
    out_text(" [");
    out_text(finding_kinds[f.kind].id);
    out_char(']');
  }
  out_char('\n');
  if (f.position != NO_POSITION) print_source_line(f.position);
  if (f.hint[0] != '\0') {
    out_text("  hint: ");
    out_text(f.hint);
    out_char('\n');
  }
}

// Notes may lie anywhere in the table, so the whole of it is searched for entries whose parent is
// index.
void print_with_notes(const char* file_name, int index) {
  print_one(file_name, findings[index]);
  for (int i = 0; i < finding_count; ++i) {
    if (findings[i].parent == index) print_one(file_name, findings[i]);
  }
}

}  // namespace

void findings_reset() {
  finding_count = 0;
  findings_dropped = 0;
  error_count = 0;
  warning_count = 0;
}

int add_finding(FindingId kind, int position, ...) {
  if (finding_disabled[kind]) return -1;
  const FindingKind& k = finding_kinds[kind];
  // Promotion happens before the entry is stored, so a promoted warning counts as an error and may
  // use the errors' extra room.
  const Severity severity = finding_promoted[kind] ? SEVERITY_ERROR : k.severity;
  std::va_list args;
  va_start(args, position);
  const int i = add_entry(kind, severity, -1, position, k.message, args);
  va_end(args);
  // The table's hint is passed as an argument to "%s" so that a percent sign in it is printed and
  // not taken as a format.
  if (i >= 0 && k.hint[0] != '\0') add_hint(i, "%s", k.hint);
  return i;
}

int add_note(int parent, int position, const char* format, ...) {
  // A disabled or dropped finding has index -1, so callers can pass add_finding's result straight
  // on and the note disappears with its parent.
  if (parent < 0) return -1;
  std::va_list args;
  va_start(args, format);
  const int i = add_entry(NOTE_KIND, SEVERITY_NOTE, parent, position, format, args);
  va_end(args);
  return i;
}

void add_hint(int finding, const char* format, ...) {
  if (finding < 0) return;
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(findings[finding].hint, sizeof findings[finding].hint, format, args);
  va_end(args);
}

// Compacts the table in place from first on, keeping errors of the compiler and all notes. With
// first 3, a dropped warning at 3, an error at 4 and its note at 5, the error moves to 3, the
// note's parent becomes 3, the note moves to 4 and finding_count ends at 5.
void keep_warnings_within(int first, int from, int to) {
  // Warnings carry no notes, so dropping one leaves no note without its parent.
  int kept = first;
  for (int i = first; i < finding_count; ++i) {
    const Finding& f = findings[i];
    const bool warning = f.kind != NOTE_KIND && f.kind != F_COMPILE_ERROR;
    if (warning && (f.position < from || f.position >= to)) {
      // A promoted warning was counted as an error, so the counter to lower follows the severity,
      // not the kind.
      --(f.severity == SEVERITY_ERROR ? error_count : warning_count);
      continue;
    }
    if (kept != i) {
      findings[kept] = f;
      // Notes come after their parent, so only later entries need the new index. As kept is
      // smaller than i, a parent rewritten here cannot match a later i.
      for (int j = i + 1; j < finding_count; ++j) {
        if (findings[j].parent == i) findings[j].parent = kept;
      }
    }
    ++kept;
  }
  finding_count = kept;
}

// Both ends are inclusive: a token of 3 bytes at position 10 gives {10, 12}.
SourceSpan finding_span(const Finding& f) {
  if (f.position == NO_POSITION) return {NO_POSITION, NO_POSITION};
  return {f.position, f.position + token_length_at(f.position, true) - 1};
}

void print_findings(const char* file_name, int first_error, int cause) {
  static int order[FINDING_LIMIT + ERROR_ROOM];
  int n = 0;
  for (int i = 0; i < finding_count; ++i) {
    // Notes are left out because print_with_notes prints them under their parent; the cause and
    // the first error are printed ahead of the sorted rest.
    if (findings[i].parent < 0 && i != first_error && i != cause) order[n++] = i;
  }
  // Findings at the same position stay in the order they were added, and those with NO_POSITION
  // (-1) come before all that have a line.
  std::stable_sort(order, order + n,
                   [](int a, int b) { return findings[a].position < findings[b].position; });
  if (cause >= 0) print_with_notes(file_name, cause);
  if (first_error >= 0) print_with_notes(file_name, first_error);
  for (int k = 0; k < n; ++k) print_with_notes(file_name, order[k]);
  if (findings_dropped > 0) {
    out_text(file_name);
    out_text(": note: ");
    out_int(findings_dropped);
    out_text(" more findings not shown\n");
  }
  if (error_count + warning_count > 0) {
    out_text(file_name);
    out_text(": ");
    out_int(error_count);
    out_text(error_count == 1 ? " error, " : " errors, ");
    out_int(warning_count);
    out_text(warning_count == 1 ? " warning\n" : " warnings\n");
  }
}

// The result lives in one of four buffers used in turn, so it must be used or copied before four
// more calls.
const char* shown_token(const char* text) {
  static char shown[4][64];
  static int next = 0;
  char* s = shown[next];
  next = (next + 1) % 4;
  const auto first = static_cast<unsigned char>(text[0]);
  if (first == END_MARK || first == '\0') return "the end of the input";
  std::size_t n = 0;
  s[n++] = '`';
  int i = 0;
  // The bound of 48 leaves room in the 64 bytes: an escape begun at 47 ends at 51, and the dots,
  // the closing quote and the terminator bring it to 56.
  for (; text[i] != '\0' && n < 48; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7F) {
      s[n++] = static_cast<char>(c);
    } else {
      n += static_cast<std::size_t>(std::snprintf(s + n, sizeof shown[0] - n, "\\x%02X", c));
    }
  }
  if (text[i] != '\0') {
    std::memcpy(s + n, "...", 3);
    n += 3;
  }
  s[n++] = '`';
  s[n] = '\0';
  return s;
}

// Shares the rule of shown_token: a result is overwritten by the fourth call after it.
const char* at_text(int position) {
  static char texts[4][24];
  static int next = 0;
  char* s = texts[next];
  next = (next + 1) % 4;
  const SourcePlace p = place_of(position);
  std::snprintf(s, sizeof texts[0], "%d:%d", p.line, p.column);
  return s;
}
