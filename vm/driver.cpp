// The vm driver in its fixed order.
#include "vm/driver.h"

#include "core/object_file.h"
#include "core/tokenizer.h"
#include "vm/eval.h"
#include "vm/loader.h"
#include "vm/machine.h"
#include "vm/system_call.h"

void vm_reset() {
  machine_reset();
  system_call_reset();
  tokenizer_reset();
  tokenizer_setup(VM_TOKEN_SIZE, nullptr);
  first_cell = 0;
  data_base = 0;
}

Word vm_load() {
  const Word root = load_object(OBJECT_FILE_NAME);
  token_area = heap_alloc(TOKEN_AREA_WORDS);
  if (token_area % 2 != 0) heap_alloc(1);  // heap_top even when evaluation starts
  return root;
}

namespace {

// The run on tables as vm_reset leaves them; a fresh process's need the token size still.
void vm_start(Word (*evaluate)(Word)) {
  tokenizer_setup(VM_TOKEN_SIZE, nullptr);
  evaluate(vm_load());
}

}  // namespace

void vm_run(Word (*evaluate)(Word)) {
  vm_reset();
  vm_start(evaluate);
}

void vm_main() { vm_run(eval); }

// A fresh process's tables start as vm_reset leaves them (static storage is zero, the
// registers have their initial values), so the 440 KB of memory are not cleared again and
// pages a run never uses are never touched.
void vm_process_main() { vm_start(eval); }
