// The compiler's whole run: built-ins, input, forms, resolution, object file.
#pragma once

void compile_main();    // reads standard input, prints the listing, writes "a.obj"
void compiler_reset();  // every process-wide table back to its state at program start
