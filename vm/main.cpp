/*
 * Hands vm_process_main to run_program and returns its result as exit status.
 */
#include "core/io.h"
#include "vm/driver.h"

int main() { return run_program(vm_process_main); }
