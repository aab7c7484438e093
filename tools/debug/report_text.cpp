#include "tools/debug/report_text.h"

#include <cstring>

#include "core/io.h"
#include "lib/objview/tree_view.h"
#include "tools/debug/functions.h"

namespace {

// The first bytes of one tree, and whether there were more.
char tree_text[TREE_TEXT_LIMIT];
std::size_t tree_length = 0;
bool tree_cut = false;

void collect_tree(const char* bytes, std::size_t n) {
  const std::size_t room = sizeof tree_text - tree_length;
  if (n > room) tree_cut = true;
  const std::size_t take = n < room ? n : room;
  std::memcpy(tree_text + tree_length, bytes, take);
  tree_length += take;
}

OutputSink report_sink = write_stderr;
OutputSink program_sink = nullptr;

}  // namespace

void set_report_sink(OutputSink sink) { report_sink = sink != nullptr ? sink : write_stderr; }

void report_to_stderr() {
  program_sink = current_output_sink();
  set_output_sink(report_sink);
}

void report_to_stdout() { set_output_sink(program_sink); }

void report_tree(Word w, int row) {
  if (w == 0) {
    out_text("nil");
    return;
  }
  tree_length = 0;
  tree_cut = false;
  set_output_sink(collect_tree);
  view_row(row);
  // The walk stops soon after the first byte past the cut, and on a cycle.
  const PrintEnd end = print_view_tree(w, {TREE_TEXT_LIMIT, PRINT_CELL_LIMIT});
  set_output_sink(report_sink);
  out_bytes(tree_text, tree_length);
  if (tree_cut || end != PRINTED_WHOLE) out_text("...");
}
