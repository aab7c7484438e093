// What the debugger knows about the program beyond the machine, from the source it compiled in
// process: the source map (lib/sourcemap) names each function's parameters and locals and
// places every Cell, the symbol section of "a.obj" (lib/objview) names the globals. A leaf of
// a step is placed as vm-debug places it (tools/debug/source_view.h), as the step begins, and
// kept by step, so that every position of the recording has its place.
#pragma once

#include <cstddef>
#include <string>

#include "core/atom.h"
#include "core/limits.h"
#include "core/source_place.h"

// Compiles source in process: "a.obj" in the current folder, the source map, the names of the
// symbol section; shown names the source in places. Returns "" or the compiler's error line.
std::string where_prepare(const std::string& source, const char* shown);
const char* where_source_name();

// The function whose fun is at node: its name, or "function at Node N".
std::string function_label(Word node);
// The Node of the function called name, or NIL.
Word function_node(const std::string& name);
// The memory index of the global called name; false when there is none.
bool global_address(const std::string& name, Word& address);
// Each global in the order of the symbol section: visit(name, address).
void each_global(void (*visit)(const char* name, Word address));
// The name of slot k (1-based, parameters first) of the function at node; "" when unknown.
std::string slot_name(Word node, Word slot);
// The slot of the function at node whose parameter or local is called name; 0 for none.
Word slot_named(Word node, const std::string& name);
// "(n=5) with t=0": the function's slots by name with their Words in words, frame at fp (0: not
// built yet).
std::string frame_values(Word node, Word fp, const Word* words);

// Follows the live run: the place of the evaluation of w that begins at step at depth.
void where_begin(Word w, int depth, Word step);
// The place of the evaluation begun at step; NO_SPAN when it is not known.
SourceSpan step_span(Word step);
// The place of a Cell of the program, NO_SPAN for a leaf or a Cell the program built.
SourceSpan cell_span(Word w);
// The operand Cell of the list around whose car is the leaf w placed at span; NIL for none.
Word leaf_holder(Word around, Word w, SourceSpan span, const Word* words);
// The Cell of the program that stands for the evaluation begun at step, the innermost of chain
// (depth of them, memory at that step in words): its Word when that is a Cell, else the operand
// Cell whose car is the leaf; NIL when there is none.
Word step_cell(const Word* words, const Word* chain, int depth, Word step);
int span_line(SourceSpan span);  // 0 for NO_SPAN
// The first line from line on where an expression's place begins; 0 when none.
int line_with_expression(int line);
int line_count();

// "FILE:LINE:COL" of the span; "" for NO_SPAN.
std::string place_text(SourceSpan span);
// The span's line with the span underlined, as check shows a finding (two lines, each ended).
std::string span_text(SourceSpan span);
// The lines around the span's, radius on either side, the span's line underlined.
std::string lines_around(SourceSpan span, int radius);

// w in listing form, at most limit bytes ("..." marks a cut), the Cells read from words (memory
// at some step) and the slots named as in the function at node. The Cell mark (the car of
// holder when the marked Word is a leaf that holder holds) is put between "[" and "]".
std::string tree_text(const Word* words, Word w, Word node, std::size_t limit, Word mark = NIL,
                      Word holder = NIL);
