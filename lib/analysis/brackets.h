// Parentheses as a reader of the source pairs them, each ")" with the last "(" still open,
// whatever the compiler makes of the tokens between them. An unbalanced form is explained with
// this pairing: the "(" left open, a ")" that closes nothing, and the first line whose
// indentation says that a list should have closed before it.
#pragma once

struct BracketScan {
  int innermost_open;  // the last "(" still open at the end of the region, or -1
  int open_count;      // how many are still open there
  int first_closes;    // where the region's first "(" is closed, or -1
  int stray_close;     // the first ")" with no "(" open, or -1
  int suspect_line;    // the first line starting at or left of a "(" still open, or -1
  int suspect_open;    // that "(" (the innermost such one)
};

// Scans the tokens of the working copy that start in [from, to); the tokenizer is loaded
// with it and is left wherever the scan ends.
BracketScan scan_brackets(int from, int to);

// The start of the first line after position whose first token is "(" at column 1, followed
// by def, let or enum; -1 when there is none.
int next_form_line(int position);
