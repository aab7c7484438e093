/*
 * Runs one compilation and exits with run_program's result.
 */
#include "compiler/driver.h"
#include "core/io.h"

// Needs untouched tables: this entry skips compiler_reset.
int main() { return run_program(compile_process_main); }
