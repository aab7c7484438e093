// Helpers for tests of the compiler's parts: run them in-process on a source text, look at
// the Cells they built, and print trees straight from the node heap.
#pragma once

#include <functional>
#include <string>

#include "core/limits.h"

// compiler_reset, load_builtins and load_input of source, then steps; returns everything
// printed. An error line ends steps early and is part of the result.
std::string run_compiler_steps(const std::string& source, const std::function<void()>& steps);

// The listing of source from the front end alone (compile_program); "a.obj" is not written.
std::string listing_of(const std::string& source);

// Enters name with the given kind and value (and P, S for a function); returns its index.
int declare(const char* name, Word kind, Word value, Word param_count = 0, Word slot_count = 0);

// One Word as text: "0" for nil, "@n" for a Node, "mnemonic:operand" for an Atom, with
// "#opcode" standing in for a value that has no mnemonic.
std::string word_text(Word w);

// The Cells from index 2 to node_top, each as "i:[car|cdr]" (the car by word_text, the cdr
// as a number), one space apart.
std::string heap_cells();

// What print_tree writes for w, reading Cells from the node heap as the compiler does.
std::string heap_tree_text(Word w);
