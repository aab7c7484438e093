// The top-level forms def, let and enum, and the listing the compiler prints as it goes:
// each def's name and tree, each let name. def numbers a function's parameters and locals as
// slots 1 to S and records P and S in the function's header Atom.
#pragma once

#include "compiler/hooks.h"
#include "core/limits.h"

COMPILER_NAMESPACE_BEGIN

extern Word slot_counter;  // names declared so far in the def being compiled

void compile_program();
int compile_def();
void compile_let();
void compile_enum();
void read_name_list();
int declare_slot(const char* name);
void print_function_name(int index);

COMPILER_NAMESPACE_END
