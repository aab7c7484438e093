// The vm module's entry point for the page: run "a.obj" of the module's in-memory file system
// with the vm's own driver, standard input and output held in memory.
#include <emscripten/emscripten.h>

#include "tools/web/memory_run.h"
#include "vm/driver.h"
#include "vm/machine.h"

extern "C" {

// Runs with the first input_size bytes of the input buffer as standard input and returns the
// number of evaluation steps begun, the vm's step_count when the run ended.
EMSCRIPTEN_KEEPALIVE Word web_run(std::size_t input_size) {
  memory_run(vm_main, input_size);
  return step_count;
}

}  // extern "C"
