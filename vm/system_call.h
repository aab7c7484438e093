// The numbered system calls, the running program's only way to the outside world: print a
// number or a byte, load standard input and read it token by token, print a tree, print the
// input line number, ask for the heap top, end the run.
#pragma once

#include "core/limits.h"

extern Word token_area;  // the 80 Words that receive each token of call 3

// Copies the current token into the token area, each byte widened as a signed 8-bit value.
void store_token();

// Performs call number on v, the value of its first argument, which the evaluator has
// already evaluated (for every number, the undefined ones included). Returns the result.
Word system_call(Word number, Word v);

void system_call_reset();
