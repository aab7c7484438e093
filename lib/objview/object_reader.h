// "a.obj" as the tools read it. The reader takes the file exactly as the vm's loader does: the
// same number reader, the same order of fields, the same checks, Cells at their own indices and
// the data area behind the last Cell, and the driver's token-area reservation after it. It also
// keeps where every field lies, and goes on to the symbol section, which the vm never reads.
// The first problem is named with its line, column and field. The image keeps the operands in
// their file form: no link pass runs on it.
#pragma once

#include "compiler/symbol_table.h"
#include "core/limits.h"

// The symbol section lists entries from index SYMBOL_SCAN_START on, so at most this many.
inline constexpr int LISTED_SYMBOL_LIMIT = SYMBOL_LIMIT - SYMBOL_SCAN_START;
inline constexpr int PROBLEM_TEXT_SIZE = 256;

struct ObjectProblem {
  Word line;                     // 1-based; 0 when the file could not be opened or read at all
  Word column;                   // 1-based byte column
  const char* vm_message;        // what vm stops with here; nullptr for a symbol-section problem
  char text[PROBLEM_TEXT_SIZE];  // the field and what is wrong with it
};

struct ListedSymbol {
  Word index;  // the compiler's symbol-table index
  SymbolEntry entry;
  Word line;
};

struct ObjectInfo {
  Word root;
  Word last_cell;
  Word first_cell;  // as the loader sets it: the first record's address, 0 for none
  Word cell_records;
  Word data_base;  // memory index of data Word 0
  Word data_count;
  Word loaded_heap_top;  // heap_top when evaluation starts, after the token area
  Word lines;            // line feeds in the file, plus one for a last line without one
  int symbol_count;      // entries read and accepted, at most the section's count
  ListedSymbol symbols[LISTED_SYMBOL_LIMIT];
  bool has_problem;
  ObjectProblem problem;
};

extern ObjectInfo object_info;
extern Word object_image[MEMORY_WORDS];      // memory as the loader leaves it, before linking
extern bool object_record_at[MEMORY_WORDS];  // a Cell record of the file has this address

// Reads the file at path into object_info and object_image. Returns false at the first
// problem (object_info.problem). The vm runs the file unless problem.vm_message is set.
bool read_object(const char* path);

// The name the symbol section gives the function at node, or nullptr.
const char* function_name(Word node);

// Whether the Word w of the image is the Cell record of a function: its car is a fun Atom.
bool is_function_node(Word w);

// "a.obj:3:5: cell record 2, opcode: 200 is not an opcode (0 to 127)" for the problem, with
// path standing for the file; ends with a line feed.
void format_problem(const char* path, char* into, int size);
