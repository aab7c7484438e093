/*
 * Tallies steps and calls by source line and prints them, either beside the whole source or as a
 * short ranking. The tables are shared by the whole file: lines_reset clears them, count_line_step
 * adds one step at a time, and the two print functions read them without changing them, so either
 * can follow the other.
 */
#include "tools/debug/annotate.h"

#include <algorithm>
#include <cstring>

#include "core/io.h"
#include "core/snippet.h"
#include "lib/objview/text_format.h"
#include "lib/sourcemap/source_map.h"
#include "tools/debug/source_view.h"
#include "vm/machine.h"

namespace {

constexpr int COUNT_WIDTH = 12;
constexpr int LINE_WIDTH = 6;
constexpr int HOTTEST_LINES = 5;
constexpr int LINE_LIMIT = INPUT_BUFFER_SIZE;  // a line per byte at most, and one more

Word line_steps[LINE_LIMIT + 1];  // by line, from 1; 0 is the top level
Word line_calls[LINE_LIMIT + 1];
int order[LINE_LIMIT + 1];

// A count in the margin: blank when there is none.
void out_margin(Word n) {
  if (n == 0) {
    out_left("", COUNT_WIDTH);
  } else {
    out_padded(n, COUNT_WIDTH);
  }
}

// The lines shown: the one after the file's last line feed only when it holds something.
int shown_lines() {
  const int count = source_line_count();
  // The count must exceed 1, so an empty source still shows its single line.
  return count > 1 && source_line(count).length == 0 ? count - 1 : count;
}

void out_line_text(int line) {
  const SourceLine text = source_line(line);
  out_shown_bytes(text.text, 0, text.length);
}

}  // namespace

void lines_reset() {
  std::memset(line_steps, 0, sizeof line_steps);
  std::memset(line_calls, 0, sizeof line_calls);
}

void count_line_step(SourceSpan span, bool runs_fun, SourceSpan call_site) {
  ++line_steps[line_of(span)];
  if (runs_fun && call_site.first >= 0) ++line_calls[line_of(call_site)];
}

void print_annotation() {
  Word steps = 0;
  Word calls = 0;
  out_text("annotate: ");
  out_text(source_name());
  out_text(", ");
  out_count(step_count, "step");
  out_text("; calls are those made from the line\n");
  // The headings are spaced by hand to COUNT_WIDTH and LINE_WIDTH; a change to either width must
  // be made here too.
  out_text("       steps       calls  line  source\n");
  for (int line = 1; line <= shown_lines(); ++line) {
    out_margin(line_steps[line]);
    out_margin(line_calls[line]);
    out_padded(line, LINE_WIDTH);
    out_text("  ");
    out_line_text(line);
    out_char('\n');
    steps += line_steps[line];
    calls += line_calls[line];
  }
  if (line_steps[0] > 0) {
    out_margin(line_steps[0]);
    out_margin(0);
    out_left("", LINE_WIDTH);
    out_text("  (top level)\n");
    steps += line_steps[0];
  }
  out_padded(steps, COUNT_WIDTH);
  out_padded(calls, COUNT_WIDTH);
  out_left("", LINE_WIDTH);
  out_text("  total\n");
}

void print_hottest_lines() {
  int lines = 0;
  // Starts at 0 so that the top level competes with the numbered lines.
  for (int line = 0; line <= shown_lines(); ++line) {
    if (line_steps[line] > 0) order[lines++] = line;
  }
  std::stable_sort(order, order + lines,
                   [](int a, int b) { return line_steps[a] > line_steps[b]; });
  const int shown = std::min(lines, HOTTEST_LINES);
  out_text("lines with the most steps:\n");
  out_text("       steps       calls  line\n");
  for (int i = 0; i < shown; ++i) {
    const int line = order[i];
    out_padded(line_steps[line], COUNT_WIDTH);
    out_padded(line_calls[line], COUNT_WIDTH);
    out_text("  ");
    if (line == 0) {
      out_text("(top level)");
    } else {
      out_text(source_name());
      out_char(':');
      out_int(line);
      out_text("  ");
      out_line_text(line);
    }
    out_char('\n');
  }
}
