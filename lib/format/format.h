// The formatter: one canonical layout for a source, which keeps every token and every comment
// and changes only the blanks between them. The layout:
//
// - the author's line breaks between tokens stay, except after "(" and before ")": a line
//   never ends in "(" and never starts with ")" unless a comment stands in between;
// - on a line, one space between tokens, none after "(" or before ")";
// - a line's first token is indented by the innermost list open there: a def, while, let or
//   enum two columns in from its "("; any other list under its first argument when that
//   stands on the list's first line, else one column in (under the head); an if in the else
//   place of an if, on a line of its own, under that if, so that a chain of tests is a column;
//   a top-level form in column 1;
// - a comment on a line of its own is indented as the token after it; a comment after code
//   keeps its column when that leaves a space after the code, else stands one space after it;
//   trailing blanks of comments go;
// - at most one empty line in a row, none at the start or inside a list right after "(";
//   the text ends with one line feed (an empty source stays empty). There is no width limit.
//
// A formatted source compiles to the same listing and "a.obj" byte for byte: both are compiled
// in memory and compared. A source that does not compile, that is longer than the compiler
// reads (INPUT_LIMIT bytes) or would be after formatting, or whose bytes the compiler stops
// reading before their end (a word starting with the byte 0x7F ends a program) is refused.
#pragma once

#include <cstddef>

inline constexpr int FORMAT_REASON_SIZE = 160;

enum FormatRefusal {
  REFUSED_NONE,            // formatted
  REFUSED_TOO_LONG,        // longer than the compiler reads
  REFUSED_NOT_COMPILING,   // reason holds the compiler's error line
  REFUSED_UNREAD,          // the compiler stops reading before the end of the bytes
  REFUSED_GROWS_TOO_LONG,  // longer than the compiler reads once formatted
  REFUSED_NOT_SAME,        // formatted, it would compile differently: a fault of the layout
};

struct FormatResult {
  bool formatted;  // false: refused, and reason says why
  FormatRefusal refusal;
  bool changed;  // the text differs from the source
  // The formatted source; valid until the next format_source.
  const unsigned char* text;
  int size;
  char reason[FORMAT_REASON_SIZE];
};

FormatResult format_source(const unsigned char* source, std::size_t size);
