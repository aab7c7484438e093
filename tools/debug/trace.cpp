/*
 * Prints one evaluation as a line of the trace, switching the report output to standard error for
 * the length of the call; the columns match the heading printed at step 1, so a source map adds a
 * place to both.
 */
#include "tools/debug/trace.h"

#include "core/io.h"
#include "lib/objview/text_format.h"
#include "tools/debug/functions.h"
#include "tools/debug/report_text.h"
#include "tools/debug/source_view.h"

namespace {

constexpr int STEP_WIDTH = 8;
constexpr int DEPTH_WIDTH = 6;

}  // namespace

void trace_step(Word step, int depth, Word w, int row, SourceSpan span) {
  report_to_stderr();
  if (step == 1) {
    out_text(source_mapped() ? "    step depth  place  function: Word evaluated\n"
                             : "    step depth  function: Word evaluated\n");
  }
  out_padded(step, STEP_WIDTH);
  out_padded(depth, DEPTH_WIDTH);
  out_text("  ");
  if (source_mapped()) {
    // NO_SPAN has first -1, so a negative first means there is no place to print.
    if (span.first >= 0) {
      out_place(span);
    } else {
      out_text("(top level)");
    }
    out_text("  ");
  }
  char label[LABEL_SIZE];
  row_label(row, label, sizeof label);
  out_text(label);
  out_text(": ");
  report_tree(w, row);
  out_char('\n');
  report_to_stdout();
}
