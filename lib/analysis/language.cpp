/*
 * Holds the reference texts for the language's built-in forms and system calls, and looks them up
 * by name or by number. Each table is a constant built on the first call and kept for the rest of
 * the run, so the pointers that the lookups return stay valid and callers need not copy or free
 * anything.
 */
#include "lib/analysis/language.h"

#include <cstring>

const std::vector<BuiltinDoc>& builtin_docs() {
  // An operand of "..." stands for repetition of what comes before it, so the length of the
  // operand list is not an argument count.
  static const std::vector<BuiltinDoc> docs = {
      {"if", {"C", "T", "E"}, "T when C is not 0, else E (0 when E is left out)"},
      {"while", {"C", "B"}, "B again and again while C is not 0; yields 0"},
      {"do", {"E", "..."}, "each E in order; yields the last"},
      {"new", {"N"}, "N Words from the heap; yields the index of the first"},
      {"set", {"V", "X"}, "stores X in the variable named V; yields X"},
      {"setv", {"V", "I", "X"}, "stores X in the Word at V + I (V a variable's name); yields X"},
      {"vec", {"V", "I"}, "the Word at V + I (V a variable's name)"},
      {"sys", {"N", "X"}, "system call N, a number written right after sys"},
      {"+", {"A", "B"}, "A + B, wrapping at 32 bits"},
      {"-", {"A", "B"}, "A - B, wrapping at 32 bits"},
      {"*", {"A", "B"}, "A * B, wrapping at 32 bits"},
      {"/", {"A", "B"}, "A / B, truncating; B = 0 stops the run"},
      {"=", {"A", "B"}, "1 when A equals B, else 0"},
      {"<", {"A", "B"}, "1 when A < B (signed), else 0"},
      {">", {"A", "B"}, "1 when A > B (signed), else 0"},
      {"&", {"A", "B"}, "the bits set in both A and B"},
      {">>", {"A", "B"}, "A shifted right by B bits, copying the sign"},
      {"<<", {"A", "B"}, "A shifted left by B bits"},
      {"def", {"NAME", "(PARAM ...)", "(LOCAL ...)", "BODY"}, "a function"},
      {"let", {"NAME", "..."}, "global variables, one Word each, 0 at the start"},
      {"enum", {"N", "NAME", "..."}, "constants N, N + 1, ..."},
  };
  return docs;
}

// The comparison is exact and minds case: "setv" finds its entry, while "SETV" or a user's own
// name gives nullptr, which callers must check for.
const BuiltinDoc* builtin_doc(const char* name) {
  for (const BuiltinDoc& d : builtin_docs()) {
    if (std::strcmp(d.name, name) == 0) return &d;
  }
  return nullptr;
}

const std::vector<SystemCallDoc>& system_call_docs() {
  // The numbers have gaps, such as 4 to 8, so an entry's place in the list is not its number. A
  // nullptr operand means the call takes none and must be checked before it is printed.
  static const std::vector<SystemCallDoc> docs = {
      {1, "X", "prints X in decimal, with - before a negative number", "0"},
      {2, "X", "prints one byte, the low 8 bits of X", "0"},
      {3, nullptr, "reads the next token of the loaded input into the token area",
       "the token area's index"},
      {9, nullptr, "nothing", "the heap top: the index that the next new returns"},
      {10, "X", "prints X as a tree, as the listing does", "0"},
      {11, nullptr, "loads the next block of standard input (up to 49998 bytes)", "0"},
      {12, nullptr, "prints the input's line number as \" line N \"", "0"},
      {13, nullptr, "ends the run at once; output so far stays", "does not return"},
  };
  return docs;
}

// Searches by the number field: 9 finds the fourth entry, 4 gives nullptr.
const SystemCallDoc* system_call_doc(int number) {
  for (const SystemCallDoc& d : system_call_docs()) {
    if (d.number == number) return &d;
  }
  return nullptr;
}
