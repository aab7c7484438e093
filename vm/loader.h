// The loader and link pass: "a.obj" into memory, Cells at their own indices, the data area
// directly behind the last Cell, and the operands that the compiler leaves in a form of its
// own converted to the evaluator's.
#pragma once

#include "core/limits.h"

extern Word first_cell;  // address of the first Cell record read
extern Word data_base;   // memory index of data Word 0: last_cell + 2

Word load_object(const char* file_name);  // returns root
void link_object(Word first, Word last_cell);
