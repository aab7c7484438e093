// The hooked compiler run in-process on source bytes held in memory: nothing is read from
// standard input and nothing is written to any file. The source map and the formatter are
// built on it.
#pragma once

#include <cstddef>

#include "compiler/hooks.h"
#include "core/io.h"

// Compiles the first INPUT_LIMIT bytes of source with hooks set (nullptr: none), as `compiler`
// does up to the object file, and looks up main as the object writer does first; false when it
// stops at an error. The listing, and the error line last, go to listing (nullptr: nowhere).
// Standard input and output are as before afterwards, and the tokenizer is reset.
bool run_hooked_compiler(const unsigned char* source, std::size_t size, const CompilerHooks* hooks,
                         OutputSink listing);

// The bytes of "a.obj" for the run above, when it succeeded, to sink.
void write_compiled_object(OutputSink sink);
