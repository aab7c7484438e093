/*
 * Runs the program under the evaluator's hooks, then turns what was recorded into reports. The
 * order matters: the names are read and the watch is set up before the run, and finish_watch comes
 * before the reports that read its counters. Text reports share one output sink, which is switched
 * to standard error before them and restored after.
 */
#include "tools/debug/debug_run.h"

#include <cstring>

#include "core/io.h"
#include "core/object_file.h"
#include "lib/objview/object_reader.h"
#include "tools/debug/annotate.h"
#include "tools/debug/backtrace.h"
#include "tools/debug/folded.h"
#include "tools/debug/profile.h"
#include "tools/debug/report_text.h"
#include "tools/debug/source_view.h"
#include "tools/debug/watch.h"
#include "vm/driver.h"
#include "vm/hooks.h"
#include "vm/machine.h"
#include "vm/messages.h"

namespace {

void run_hooked() { vm_run(eval_hooked); }

}  // namespace

int debug_run(const DebugOptions& options) {
  read_object(OBJECT_FILE_NAME);  // for the names; the vm's loader decides whether it runs
  watch_run(options.trace_limit, options.folded_fd != NO_FILE);
  run_program(run_hooked);
  finish_watch();

  report_to_stderr();
  const bool vm_error = fatal_message != nullptr;
  // A vm error before evaluation began came from loading, so there are no frames to show.
  if (vm_error && !run_watch.began) print_load_problem();
  if (vm_error && run_watch.began) print_backtrace();
  if (options.profile) print_profile();
  if (options.profile && run_watch.began && source_mapped()) print_hottest_lines();
  if (options.annotate && run_watch.began && source_mapped()) print_annotation();
  report_to_stdout();
  if (options.folded_fd != NO_FILE && run_watch.began) write_folded(options.folded_fd);
  if (!vm_error) return EXIT_OK;
  // By text: each file may hold its own copy of a message's literal.
  return std::strcmp(fatal_message, MSG_CANNOT_OPEN) == 0 ? EXIT_NO_INPUT : EXIT_VM_ERROR;
}
