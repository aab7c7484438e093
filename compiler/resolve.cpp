// Rewrites operands in place in the node heap, visiting Atoms in listing order (car before
// cdr) with an explicit stack, so long lists and deep nesting need no native recursion.
#include "compiler/resolve.h"

#include "compiler/expr_compiler.h"
#include "compiler/hooks.h"
#include "compiler/symbol_table.h"
#include "core/atom.h"

COMPILER_NAMESPACE_BEGIN

Word current_slots = 0;

void resolve_program() {
  current_slots = 0;
  // Every function is resolved, also one defined under a built-in name: left unresolved, its
  // slot numbers would address the wrong frame Words.
  for (int i = 0; i < symbol_count; ++i) {
    if (symbol_table[i].kind == SYM_FUNCTION) resolve_tree(symbol_table[i].value);
  }
}

void resolve_tree(Word n) {
  static Word later[NODE_HEAP_WORDS / 2];  // cdrs to walk once their car's list is done
  int depth = 0;
  for (;;) {
    while (n != NIL) {
      const Word car = node_heap[n];
      const Word cdr = node_heap[n + 1];
      if (is_atom(car)) {
        resolve_atom(n);
      } else if (car != NIL) {
        later[depth++] = cdr;
        n = car;
        continue;
      }
      n = cdr;
    }
    if (depth == 0) return;
    n = later[--depth];
  }
}

void resolve_atom(Word c) {
  const auto [opcode, operand] = split_atom(node_heap[c]);
  switch (opcode) {
    case OP_CALL:
      node_heap[c] = make_atom(OP_CALL, symbol_table[operand].value);
      return;
    case OP_GET:
    case OP_PUT:
    case OP_LDX:
    case OP_STX:
      node_heap[c] = make_atom(opcode, current_slots - operand + 1);
      return;
    case OP_FUN:
      current_slots = fun_low(operand);
      return;
    default:
      return;
  }
}

COMPILER_NAMESPACE_END
