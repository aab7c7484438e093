// What the debugger knows about the program beyond the machine: the names of functions and
// globals and where a Cell stands. Today the answers come from the symbol section of "a.obj"
// (lib/objview) and trees are shown in listing form; a source map can answer the same
// questions with source places and the names of each function's parameters and locals.
#pragma once

#include <string>

#include "core/limits.h"

// Reads the names of "a.obj" in the current folder; false when the file does not read.
bool where_load();
// The function whose fun is at node: its name, or "function at Node N".
std::string function_label(Word node);
// The Node of the function called name, or NIL.
Word function_node(const std::string& name);
// The memory index of the global called name; false when there is none.
bool global_address(const std::string& name, Word& address);
// Each global in the order of the symbol section: visit(name, address).
void each_global(void (*visit)(const char* name, Word address));
// The name of slot k (1-based, parameters first) of the function at node; "" when unknown
// (the symbol section names no slots: a source map will).
std::string slot_name(Word node, Word slot);
// Where the Cell stands in the source, as "FILE:LINE:COL"; "" when unknown (no source map).
std::string cell_place(Word cell);
// w in listing form, at most limit bytes ("..." marks a cut), the Cells read from words (memory
// at some step) and the slots named as in the function at node.
std::string tree_text(const Word* words, Word w, Word node, std::size_t limit);
