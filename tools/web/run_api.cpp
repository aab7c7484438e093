// The vm module's entry points for the page: run "a.obj" of the module's in-memory file system
// with the vm's own driver, standard input and output held in memory, and say how the run
// ended: the vm error that stopped it, if any, and whether that was the step limit.
#include <emscripten/emscripten.h>

#include <cstring>

#include "tools/web/memory_run.h"
#include "tools/web/output_flush.h"
#include "vm/driver.h"
#include "vm/machine.h"
#include "vm/messages.h"

extern "C" {

// Runs with the first input_size bytes of the input buffer as standard input and returns the
// number of evaluation steps begun, the vm's step_count when the run ended.
EMSCRIPTEN_KEEPALIVE Word web_run(std::size_t input_size) {
  start_output_flush();
  memory_run(vm_main, input_size);
  return step_count;
}

// The message of the vm error that ended the last run, as the error line prints it after
// "error: ", or "" when no vm error ended it.
EMSCRIPTEN_KEEPALIVE const char* web_vm_error() { return fatal_message ? fatal_message : ""; }

// 1 when the last run ended at the step limit, which the vm reports as an infinite loop.
EMSCRIPTEN_KEEPALIVE int web_step_limit_reached() {
  return fatal_message != nullptr && std::strcmp(fatal_message, MSG_INFINITE_LOOP) == 0 ? 1 : 0;
}

// The most steps a run takes: the step after them is the one the limit stops.
EMSCRIPTEN_KEEPALIVE Word web_max_steps() { return MAX_STEPS; }

}  // extern "C"
