// The tree listing printer: an Atom as its mnemonic (and operand), a Node as a parenthesised
// list, nil as nothing. Written once; the programs differ only in how a Cell is read, which
// is the Cells parameter: a type with static car(n) and cdr(n). The tools (inspect, vm-debug)
// also choose how an Atom is written (PrintAtom), to show names and slot numbers. The walk
// keeps its own stack, so long lists and deep trees print without native recursion.
#pragma once

#include "core/atom.h"
#include "core/io.h"

// A structure without shared or cyclic Cells visits each Node below the stack base at most
// once; visiting more than this many Cells means the printer would never finish.
inline constexpr int PRINT_CELL_LIMIT = STACK_BASE - 1;

// The most bytes print_atom writes for one Atom: the longest form is the mnemonic, two
// operands after their points, the space.
inline constexpr std::size_t MNEMONIC_LIMIT = 5;  // "while"
inline constexpr std::size_t ATOM_TEXT_SIZE = MNEMONIC_LIMIT + 2 * (1 + INT_TEXT_SIZE) + 1;

void print_atom(Word a);

// Writes the elements of the list at n without the enclosing parentheses. Returns false when
// it stopped because the structure revisits Cells (a cycle), after what it printed so far.
template <typename Cells, void (*PrintAtom)(Word) = print_atom>
bool print_list(Word n) {
  static Word open_lists[PRINT_CELL_LIMIT];  // Cells whose element is being printed
  int depth = 0;
  int visits = 0;
  for (;;) {
    while (n != NIL) {
      if (++visits > PRINT_CELL_LIMIT) return false;
      const Word element = Cells::car(n);
      if (element > 0) {  // a nested list; the cdr of n is read once it is printed
        out_char('(');
        open_lists[depth++] = n;
        n = element;
        continue;
      }
      if (element < 0) PrintAtom(element);
      n = Cells::cdr(n);
    }
    if (depth == 0) return true;
    out_char(')');
    n = Cells::cdr(open_lists[--depth]);
  }
}

template <typename Cells, void (*PrintAtom)(Word) = print_atom>
bool print_tree(Word w) {
  if (w == NIL) return true;
  if (is_atom(w)) {
    PrintAtom(w);
    return true;
  }
  out_char('(');
  if (!print_list<Cells, PrintAtom>(w)) return false;
  out_char(')');
  return true;
}
