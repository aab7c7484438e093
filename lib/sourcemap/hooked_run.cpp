/*
 * Runs the compiler in-process by swapping the global sink, input and hooks around it;
 * write_compiled_object then writes out the state that run left, so call it before compiling
 * anything else.
 */
#include "lib/sourcemap/hooked_run.h"

#include "compiler/driver.h"
#include "compiler/object_writer.h"
#include "compiler/symbol_table.h"
#include "core/tokenizer.h"

namespace {

void discard(const char*, std::size_t) {}

}  // namespace

bool run_hooked_compiler(const unsigned char* source, std::size_t size, const CompilerHooks* hooks,
                         OutputSink listing) {
  const OutputSink before = current_output_sink();
  // Bytes still buffered belong to the caller's sink, so they must leave before it is replaced.
  out_flush();
  set_output_sink(listing != nullptr ? listing : discard);
  set_input_bytes(source, size < INPUT_LIMIT ? size : INPUT_LIMIT);
  set_compiler_hooks(hooks);
  bool compiled = true;
  try {
    compile_forms();
    intern("main");  // as the object writer does first: a full table stops here
  } catch (const ProgramExit&) {
    compiled = false;
  }
  // Reached after a caught ProgramExit too, so the error line still gets to listing before the old
  // sink returns.
  out_flush();
  set_compiler_hooks(nullptr);
  set_input_source(nullptr);
  set_output_sink(before);
  tokenizer_reset();
  return compiled;
}

void write_compiled_object(OutputSink sink) {
  const OutputSink before = current_output_sink();
  out_flush();
  set_output_sink(sink);
  write_object_contents();
  out_flush();
  set_output_sink(before);
}
