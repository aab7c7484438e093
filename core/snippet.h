// A source line as the tools show it under a message: its number, the line, and a mark under
// the spot, the way a compiler diagnostic shows it:
//
//       12 | (def average (total count) () (divide total count))
//          |                               ^~~~~~~~~~~~~~~~~~~~
//
// A line longer than SNIPPET_WIDTH bytes is shown around the mark's start, "..." marking what
// is left out. Control bytes and DEL are shown as '?'; the mark copies the line's tabs and
// gives UTF-8 continuation bytes no room, so that it stands under its bytes.
#pragma once

inline constexpr int SNIPPET_WIDTH = 100;

// text holds the whole source; the line is [start, end), its number line. The mark is "^" at
// from, and "~" after it up to to (excluded), cut at the end of what is shown of the line.
void print_snippet(const unsigned char* text, int start, int end, int line, int from, int to);

// Bytes [from, to) of text as a snippet shows them.
void out_shown_bytes(const unsigned char* text, int from, int to);
