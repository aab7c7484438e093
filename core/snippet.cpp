/*
 * Prints one source line and a mark line beneath it, both over the same window of bytes, so that
 * their columns agree.
 */
#include "core/snippet.h"

#include <algorithm>
#include <cstdio>

#include "core/io.h"

namespace {

void out_shown_byte(unsigned char c) {
  out_char(c == '\t' || (c >= 0x20 && c != 0x7F) ? static_cast<char>(c) : '?');
}

// The mark's character for each byte that takes room, the line's tabs copied.
void out_mark(const unsigned char* text, int from, int to, char mark) {
  for (int i = from; i < to; ++i) {
    const unsigned char c = text[i];
    if (c == '\t') {
      out_char(mark == ' ' ? '\t' : mark);
    } else if ((c & 0xC0) != 0x80) {
      out_char(mark);
    }
  }
}

}  // namespace

void out_shown_bytes(const unsigned char* text, int from, int to) {
  for (int i = from; i < to; ++i) out_shown_byte(text[i]);
}

void print_snippet(const unsigned char* text, int start, int end, int line, int from, int to) {
  // A from outside the line is pulled in; at end itself, the '^' stands just behind the last byte.
  const int at = std::clamp(from, start, end);
  int shown_from = start;
  int shown_to = end;
  if (shown_to - shown_from > SNIPPET_WIDTH) {
    // For a line [0, 300) and at 200 the window is [150, 250); near the end it is shorter: at 290
    // gives [240, 300).
    shown_from = std::max(start, at - SNIPPET_WIDTH / 2);
    shown_to = std::min(end, shown_from + SNIPPET_WIDTH);
  }
  char number[16];
  std::snprintf(number, sizeof number, "%6d | ", line);
  out_text(number);
  if (shown_from > start) out_text("...");
  out_shown_bytes(text, shown_from, shown_to);
  if (shown_to < end) out_text("...");
  out_text("\n       | ");
  // Three spaces take the room of the dots above.
  if (shown_from > start) out_text("   ");
  out_mark(text, shown_from, at, ' ');
  out_char('^');
  // Draws nothing when to is at + 1 or less.
  out_mark(text, at + 1, std::min(to, shown_to), '~');
  out_char('\n');
}
