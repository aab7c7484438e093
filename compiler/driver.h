// The compiler's whole run: built-ins, input, forms, resolution, object file.
#pragma once

#include "compiler/hooks.h"

COMPILER_NAMESPACE_BEGIN

void compile_main();    // reads standard input, prints the listing, writes "a.obj"
void compile_forms();   // the same up to and without the object file: the checker's run
void compiler_reset();  // every process-wide table back to its state at program start

// compile_main in a process that has not run the compiler before: nothing to reset.
void compile_process_main();

COMPILER_NAMESPACE_END
