// The formatter's indentation: the column of a line's first token from the lists open before
// it. The formatter lays out every line by it, and the playground's editor indents a line by it
// as one types (lib/analysis/line_indent.h), so a source typed there is laid out as fmt lays it
// out. Tokens are told one by one, in order, each with its column and line (both from 0).
// The rule is the one format.h describes with the rest of the layout.
#pragma once

struct IndentWord {
  const unsigned char* bytes;
  int size;  // 0: no token (the end of the text, or a line still to be typed)
};

inline constexpr IndentWord NO_WORD = {nullptr, 0};

// The token is text.
bool word_is(IndentWord word, const char* text);

// No list open: the start of a text.
void indent_start();
// Token word stands at column at of line at_line: the lists open and close with it.
void indent_note(IndentWord word, int at, int at_line);
// The column of a line whose first token is first and whose second is second.
int indent_column(IndentWord first, IndentWord second);
