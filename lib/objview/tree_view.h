// The tools' tree printer: core/listing.h's walk with the Atoms written as the compiler's
// listing writes them, so that a tree reads like the listing of its source: fun.P.S, slot
// numbers for frame offsets, data indices for data operands, and call targets by name
// ("call.fib"). It reads Cells from the reader's image of "a.obj", where the operands are as the
// file holds them, or from the vm's memory after the link pass.
//
// An operand that stands for nothing of the kind is written as the raw number after "@": a
// call to a Node the symbol section does not name ("call.@34"), a frame offset outside the
// function's slots ("get.@7"), and every frame offset when no function encloses the tree.
#pragma once

#include "core/limits.h"
#include "core/listing.h"

enum TreeSource {
  FILE_IMAGE,  // object_image (lib/objview/object_reader.h): operands in their file form
  VM_MEMORY,   // the vm's memory: fun and data operands as the link pass leaves them
};

// Where the Cells are read from; the data base is the memory index of data Word 0.
void view_source(TreeSource source, Word data_base);

// Reads the Cells of the VM_MEMORY source from words instead of the vm's memory: a copy of
// memory as it was at another moment (an earlier step of a recorded run).
void view_words(const Word* words);
// The function whose frame the tree's slot operands refer to: its fun Word in the source
// (a function Node); NIL for none.
void view_function(Word fun_word);

// Calls reached each time the walk reads the car of cell, just before it writes that element
// (a list's "(" is written before its first car is read); NIL for none. A tool marks a Cell
// in the text this way.
void view_mark(Word cell, void (*reached)());

// The slot count of a function from its fun operand, read as the source holds it.
Word view_slot_count(Word fun_operand);

// Writes w as print_tree does, in the form above, until it meets a cycle or the budget ends.
PrintEnd print_view_tree(Word w, PrintBudget budget);
