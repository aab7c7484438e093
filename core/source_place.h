// Where a byte of a source stands, as every tool names it: a line counts every line feed of
// the file before the byte, those inside strings too; a column counts bytes from the start of
// its line, from 1. A carriage return is a byte like any other. (The compiler's own
// line_number, which its error messages print, skips the line feeds inside strings.)
#pragma once

#include "core/limits.h"

struct SourceSpan {
  int first;  // offset of the first byte
  int last;   // offset of the last byte, included
};

struct SourcePlace {
  int line;    // from 1
  int column;  // from 1, in bytes
};

// The start of every line of one text, so that a place is found in either direction.
struct LineTable {
  const unsigned char* text;
  int size;
  int count;                      // lines: 1 + the line feeds of the text
  int starts[INPUT_BUFFER_SIZE];  // the first byte of each line, in order
};

void build_line_table(LineTable& table, const unsigned char* text, int size);

// A position is clamped to [0, size]: size is the place just past the last byte.
SourcePlace place_at(const LineTable& table, int position);
int line_start(const LineTable& table, int line);  // line clamped to [1, count]
int line_end(const LineTable& table, int line);    // the line feed ending it, or size
