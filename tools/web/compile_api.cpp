// The compiler module's entry points for the page: compile a source held in memory with the
// compiler's own driver, then read what the compilation left behind: the error's line, the
// functions of the symbol table and the Cells of one function's tree in the node heap, with
// each Atom written as the listing writes it and each call's callee named. "a.obj" lands in
// the module's in-memory file system, where the page reads it.
#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "compiler/driver.h"
#include "compiler/expr_compiler.h"
#include "compiler/symbol_table.h"
#include "core/atom.h"
#include "core/io.h"
#include "core/listing.h"
#include "core/object_file.h"
#include "core/tokenizer.h"
#include "tools/web/memory_run.h"

namespace {

// Every Cell of the node heap at most once: index, car, cdr.
constexpr int TREE_CELL_LIMIT = NODE_HEAP_WORDS / 2;
Word tree_cells[3 * TREE_CELL_LIMIT];
Word tree_pending[NODE_HEAP_WORDS];  // Nodes still to visit; each Cell pushes at most two
bool tree_seen[NODE_HEAP_WORDS];

// One Atom's listing text and a zero byte.
char atom_text[ATOM_TEXT_SIZE + 1];
std::size_t atom_text_used = 0;

void atom_text_sink(const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n && atom_text_used < ATOM_TEXT_SIZE; ++i) {
    atom_text[atom_text_used++] = bytes[i];
  }
  atom_text[atom_text_used] = '\0';
}

bool is_built_node(Word n) { return n >= FIRST_CELL && n < node_top && n % 2 == 0; }

// The function whose Node is node, by its symbol index, or -1: the callee of a resolved call.
int function_at(Word node) {
  for (int i = 0; i < symbol_count; ++i) {
    if (symbol_table[i].kind == SYM_FUNCTION && symbol_table[i].value == node) return i;
  }
  return -1;
}

}  // namespace

extern "C" {

// Compiles the first source_size bytes of the input buffer. Returns 1 when the whole source
// compiled and "a.obj" was written, 0 when the compiler stopped at an error line. A stale
// "a.obj" of an earlier compilation is removed first, so that it is never shown as this one's.
// The module's C library starts with the file mode mask 0777, under which the writer's file
// would end up unreadable; the usual mask of a shell, 022, is set in its place.
EMSCRIPTEN_KEEPALIVE int web_compile(std::size_t source_size) {
  constexpr mode_t SHELL_UMASK = 022;
  ::umask(SHELL_UMASK);
  std::remove(OBJECT_FILE_NAME);
  return memory_run(compile_main, source_size) ? 1 : 0;
}

// The line that the error line named: the tokenizer's line when the compiler stopped.
EMSCRIPTEN_KEEPALIVE Word web_error_line() { return line_number; }

// The first function of the symbol table after index after (-1 to start), or -1.
EMSCRIPTEN_KEEPALIVE int web_next_function(int after) {
  for (int i = after < 0 ? 0 : after + 1; i < symbol_count; ++i) {
    if (symbol_table[i].kind == SYM_FUNCTION) return i;
  }
  return -1;
}

EMSCRIPTEN_KEEPALIVE const char* web_symbol_name(int index) {
  return index >= 0 && index < symbol_count ? symbol_table[index].name : "";
}

// Collects every Cell reachable from the function Node of symbol index through car and cdr,
// each once, into tree_cells, the function Node first. Returns their number (0 when index
// names no function).
EMSCRIPTEN_KEEPALIVE int web_tree(int index) {
  if (index < 0 || index >= symbol_count || symbol_table[index].kind != SYM_FUNCTION) return 0;
  std::memset(tree_seen, 0, sizeof tree_seen);
  int count = 0;
  int pending = 0;
  tree_pending[pending++] = symbol_table[index].value;
  while (pending > 0) {
    const Word n = tree_pending[--pending];
    if (!is_built_node(n) || tree_seen[n]) continue;
    tree_seen[n] = true;
    const Word car = node_heap[n];
    const Word cdr = node_heap[n + 1];
    tree_cells[3 * count] = n;
    tree_cells[3 * count + 1] = car;
    tree_cells[3 * count + 2] = cdr;
    ++count;
    tree_pending[pending++] = cdr;
    if (car > 0) tree_pending[pending++] = car;
  }
  return count;
}

EMSCRIPTEN_KEEPALIVE const Word* web_tree_cells() { return tree_cells; }

// The Atom as the listing prints it, with its trailing blank. Resolution made a call's operand
// the callee's Node; the listing numbers the call by the callee's symbol, and so does this.
EMSCRIPTEN_KEEPALIVE const char* web_atom_text(Word atom) {
  const auto [opcode, operand] = split_atom(atom);
  const int callee = opcode == OP_CALL ? function_at(operand) : -1;
  if (callee >= 0) atom = make_atom(OP_CALL, callee);
  atom_text_used = 0;
  atom_text[0] = '\0';
  set_output_sink(atom_text_sink);
  print_atom(atom);
  set_output_sink(nullptr);
  return atom_text;
}

// The name of the function a resolved call Atom calls, or "" for any other Atom.
EMSCRIPTEN_KEEPALIVE const char* web_callee_name(Word atom) {
  const auto [opcode, operand] = split_atom(atom);
  const int callee = opcode == OP_CALL ? function_at(operand) : -1;
  return callee >= 0 ? symbol_table[callee].name : "";
}

}  // extern "C"
