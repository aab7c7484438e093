// Memory, registers, the heap allocator and the error exit.
#include "vm/machine.h"

#include <cstring>

#include "core/io.h"
#include "vm/messages.h"

Word memory[MEMORY_WORDS];  // 440 KB, zero at process start
Word sp = STACK_BASE;
Word fp = STACK_BASE;
Word heap_top = FIRST_CELL;
Word step_count = 0;

const char* fatal_message = nullptr;

void fatal(const char* message) {
  fatal_message = message;
  out_text("error: ");
  out_text(message);
  out_char('\n');
  end_program();
}

// Only the top before the allocation is tested: a block may run into the stack region, and a
// negative size lowers the top. Blocks are never freed.
Word heap_alloc(Word n) {
  if (heap_top >= HEAP_LIMIT) fatal(MSG_OUT_OF_MEMORY);
  const Word block = heap_top;
  heap_top = wrap_add(heap_top, n);
  return block;
}

void machine_reset() {
  std::memset(memory, 0, sizeof memory);
  sp = STACK_BASE;
  fp = STACK_BASE;
  heap_top = FIRST_CELL;
  step_count = 0;
  fatal_message = nullptr;
}
