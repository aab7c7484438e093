// The vm's whole run: load and link "a.obj", reserve the token area, evaluate main. Written
// once: the program, the debugging runner, the tests and the benchmarks all start a run here.
#pragma once

#include "core/limits.h"

void vm_reset();  // every process-wide table back to its state at program start

// Loads and links "a.obj" and reserves the token area; returns the root Node.
Word vm_load();

// The whole run with the given evaluator: reset, load, evaluate the root.
void vm_run(Word (*evaluate)(Word));

void vm_main();  // vm_run with eval

// vm_main in a process that has not run the vm before: nothing to reset. The program's main.
void vm_process_main();
