// Writes the compiled program to the object file: header, Cells, data area, symbol section.
#pragma once
#include "compiler/hooks.h"

COMPILER_NAMESPACE_BEGIN

void write_object(const char* file_name);
void write_symbol_section();
#if defined(TREEVM_COMPILER_HOOKS)
// The bytes write_object would write, through core/io's output (a source map compares them
// with a given "a.obj").
void write_object_contents();
#endif

COMPILER_NAMESPACE_END
