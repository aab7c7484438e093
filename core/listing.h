// The tree listing printer: an Atom as its mnemonic (and operand), a Node as a parenthesised
// list, nil as nothing. Written once; the programs differ only in how a Cell is read, which
// is the Cells parameter: a type with static car(n) and cdr(n), and in how far a walk may go
// (PrintGuard). The tools (inspect, vm-debug) also choose how an Atom is written (PrintAtom),
// to show names and slot numbers. The walk keeps its own stack, so long lists and deep trees
// print without native recursion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/atom.h"
#include "core/io.h"

// A tree without shared Cells visits each Cell below the stack base at most once.
inline constexpr int PRINT_CELL_LIMIT = STACK_BASE - 1;

// The most bytes print_atom writes for one Atom: the longest form is the mnemonic, two
// operands after their points, the space.
inline constexpr std::size_t MNEMONIC_LIMIT = 5;  // "while"
inline constexpr std::size_t ATOM_TEXT_SIZE = MNEMONIC_LIMIT + 2 * (1 + INT_TEXT_SIZE) + 1;
// The most bytes any PrintAtom writes for one Atom ("call." and a name of the compiler's
// longest, with room to spare): a walk with a budget counts an Atom's bytes in the buffer.
inline constexpr std::size_t PRINT_ATOM_ROOM = 128;

void print_atom(Word a);

// How far a walk may go. The compiler's trees are finite and unshared: its listing walks
// PRINT_TRUSTED, without a check. The vm's walk stops at a cycle: before it prints a Cell that
// is on the current path, which is every Cell of the tail chains of the lists being printed,
// as far as each has been printed, the inner lists' and the outer ones'. A shared Cell off the
// path prints again each time it is reached, so every finite structure prints whole, however
// long. A tool's walk stops at a cycle too, and at a budget of bytes and Cells visited, since
// sharing lets a few Cells stand for 2^40 Atoms.
enum PrintGuard { PRINT_TRUSTED, PRINT_CYCLES, PRINT_BUDGET };

enum PrintEnd { PRINTED_WHOLE, PRINT_CYCLE, PRINT_OVER_BUDGET };

struct PrintBudget {
  std::size_t bytes;  // the walk stops once it wrote more than this
  int cells;          // and before it visits more Cells than this
};

// The Cells on the path of a guarded walk, in the order they were reached, and a mark for
// each Cell on it. A mark holds the number of the walk that set it, so that a walk that ended
// early (a fatal error while reading a Cell) leaves nothing behind for the next one.
struct PrintPath {
  std::uint32_t walk;
  int length;
  std::uint32_t mark[STACK_BASE];  // == walk: the Cell is on the path
  Word cells[PRINT_CELL_LIMIT];
};
extern PrintPath print_path;

void print_path_wrapped();  // the walk number went round to 0: forget every mark

inline void print_path_start() {
  if (++print_path.walk == 0) print_path_wrapped();
  print_path.length = 0;
}

inline bool print_path_holds(Word n) { return is_cell(n) && print_path.mark[n] == print_path.walk; }

// Puts n on the path; false when it is there already. A Word that is not a Cell is never on
// the path: the Cells' reader refuses it or reads it as nil.
inline bool print_path_enter(Word n) {
  if (!is_cell(n)) return true;
  if (print_path.mark[n] == print_path.walk) return false;
  print_path.mark[n] = print_path.walk;
  print_path.cells[print_path.length++] = n;
  return true;
}

// The nested list in the car of parent is printed: its Cells leave the path.
inline void print_path_leave_to(Word parent) {
  while (print_path.cells[print_path.length - 1] != parent) {
    print_path.mark[print_path.cells[--print_path.length]] = 0;
  }
}

// Writes the elements of the list at n without the enclosing parentheses. Anything other than
// PRINTED_WHOLE comes after what was printed so far.
template <typename Cells, PrintGuard Guard = PRINT_TRUSTED, void (*PrintAtom)(Word) = print_atom>
PrintEnd print_list(Word n, [[maybe_unused]] PrintBudget budget = {}) {
  constexpr bool guarded = Guard != PRINT_TRUSTED;
  constexpr bool budgeted = Guard == PRINT_BUDGET;
  static Word open_lists[PRINT_CELL_LIMIT];  // Cells whose element is being printed
  if constexpr (guarded) print_path_start();
  [[maybe_unused]] std::size_t bytes = 0;
  [[maybe_unused]] int cells = 0;
  int depth = 0;
  for (;;) {
    while (n != NIL) {
      if constexpr (budgeted) {
        if (bytes > budget.bytes || ++cells > budget.cells) return PRINT_OVER_BUDGET;
      }
      if constexpr (guarded) {
        if (!print_path_enter(n)) return PRINT_CYCLE;
      }
      const Word element = Cells::car(n);
      if (element > 0) {  // a nested list; the cdr of n is read once it is printed
        if constexpr (guarded) {
          if (print_path_holds(element)) return PRINT_CYCLE;
        }
        out_char('(');
        if constexpr (budgeted) ++bytes;
        open_lists[depth++] = n;
        n = element;
        continue;
      }
      if (element < 0) {
        if constexpr (budgeted) {
          const char* const start = out_reserve(PRINT_ATOM_ROOM);  // no flush until it is written
          PrintAtom(element);
          bytes += static_cast<std::size_t>(out_reserve(0) - start);
        } else {
          PrintAtom(element);
        }
      }
      n = Cells::cdr(n);
    }
    if (depth == 0) return PRINTED_WHOLE;
    out_char(')');
    if constexpr (budgeted) ++bytes;
    const Word parent = open_lists[--depth];
    if constexpr (guarded) print_path_leave_to(parent);
    n = Cells::cdr(parent);
  }
}

template <typename Cells, PrintGuard Guard = PRINT_TRUSTED, void (*PrintAtom)(Word) = print_atom>
PrintEnd print_tree(Word w, PrintBudget budget = {}) {
  if (w == NIL) return PRINTED_WHOLE;
  if (is_atom(w)) {
    PrintAtom(w);
    return PRINTED_WHOLE;
  }
  out_char('(');
  const PrintEnd end = print_list<Cells, Guard, PrintAtom>(w, budget);
  if (end == PRINTED_WHOLE) out_char(')');
  return end;
}
