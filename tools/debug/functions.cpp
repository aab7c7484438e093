/*
 * Gives each function a row number the first time its fun Word is asked for, and names rows for
 * the reports. Cells find their row by direct index, so the lookup on a call needs no search.
 * functions_reset forgets all rows, and row numbers held from before it no longer apply.
 */
#include "tools/debug/functions.h"

#include <cstdio>
#include <cstring>

#include "core/atom.h"
#include "lib/objview/object_reader.h"
#include "lib/objview/tree_view.h"
#include "vm/loader.h"
#include "vm/machine.h"

FunctionRow function_rows[ROW_LIMIT];
int function_row_count = 1;

namespace {

int row_of_cell[STACK_BASE];  // 0: no row yet
int atom_row = 0;             // the one row of every bare fun Atom

}  // namespace

void functions_reset() {
  std::memset(function_rows, 0, sizeof function_rows);
  std::memset(row_of_cell, 0, sizeof row_of_cell);
  function_row_count = 1;
  atom_row = 0;
}

bool runs_fun(Word w) {
  // A Cell's head is its first Word, a negative Word is its own head, and anything else counts as
  // NIL.
  const Word head = is_cell(w) ? memory[w] : (w < 0 ? w : NIL);
  return split_atom(head).opcode == OP_FUN;
}

int function_row(Word w) {
  // A reference, so that setting row below also records it for the next lookup. Later bare Atoms
  // share the first one's row and label.
  int& row = is_cell(w) ? row_of_cell[w] : atom_row;
  if (row == 0) {
    row = function_row_count++;
    function_rows[row].fun_word = w;
  }
  return row;
}

void row_label(int row, char* into, int size) {
  const auto room = static_cast<std::size_t>(size);
  const Word w = function_rows[row].fun_word;
  const char* name = function_name(w);
  if (row == TOP_LEVEL) {
    std::snprintf(into, room, "(top level)");
  } else if (!is_cell(w)) {
    std::snprintf(into, room, "fun Atom %d", w);
  } else if (name != nullptr) {
    std::snprintf(into, room, "%s", name);
  } else {
    std::snprintf(into, room, "function at Node %d", w);
  }
}

void view_row(int row) {
  view_source(VM_MEMORY, data_base);
  view_function(row == TOP_LEVEL ? NIL : function_rows[row].fun_word);
}
