/*
 * Runs parts of the compiler under capture_run and turns the node heap they leave into text.
 * run_compiler_steps prepares a freshly reset compiler, then calls the test's steps; word_text,
 * heap_cells and heap_tree_text read the global heap afterwards, so they show the state of the
 * latest run. Two file-local variables carry arguments into the bodies, because capture_run
 * accepts only a plain function pointer.
 */
#include "tests/support/compiler_fixture.h"

#include "compiler/driver.h"
#include "compiler/expr_compiler.h"
#include "compiler/symbol_table.h"
#include "compiler/toplevel.h"
#include "core/atom.h"
#include "core/listing.h"
#include "core/tokenizer.h"
#include "tests/support/harness.h"

namespace {

// Points at the caller's function object and is set only while run_compiler_steps is running.
const std::function<void()>* pending_steps = nullptr;
Word tree_to_print = NIL;

// Gives print_tree its view of a Cell: the car at the Node's index, the cdr in the Word behind it.
struct HeapCells {
  static Word car(Word n) { return node_heap[n]; }
  static Word cdr(Word n) { return node_heap[n + 1]; }
};

void steps_body() {
  compiler_reset();
  load_builtins();
  load_input();
  (*pending_steps)();
}

void print_body() { print_tree<HeapCells>(tree_to_print); }

}  // namespace

std::string run_compiler_steps(const std::string& source, const std::function<void()>& steps) {
  pending_steps = &steps;
  std::string out = capture_run(steps_body, source);
  pending_steps = nullptr;
  return out;
}

std::string listing_of(const std::string& source) {
  return run_compiler_steps(source, [] { compile_program(); });
}

int declare(const char* name, Word kind, Word value, Word param_count, Word slot_count) {
  const int i = intern(name);
  symbol_table[i].kind = kind;
  symbol_table[i].value = value;
  symbol_table[i].param_count = param_count;
  symbol_table[i].slot_count = slot_count;
  return i;
}

std::string word_text(Word w) {
  // Nil is tested first, so that it comes out as "0" and not as the Node "@0".
  if (w == NIL) return "0";
  std::string text;
  if (!is_atom(w)) {
    text.append("@").append(std::to_string(w));
    return text;
  }
  const auto [opcode, operand] = split_atom(w);
  const char* mnemonic = opcode_table[opcode].mnemonic;
  if (mnemonic[0] != '\0') {
    text.append(mnemonic);
  } else {
    // Opcode 21 with operand 7 gives "#21:7" when the table has an empty mnemonic for it.
    text.append("#").append(std::to_string(opcode));
  }
  text.append(":").append(std::to_string(operand));
  return text;
}

std::string heap_cells() {
  std::string text;
  for (Word i = FIRST_CELL; i < node_top; i += 2) {
    if (!text.empty()) text.append(" ");
    text.append(std::to_string(i)).append(":[").append(word_text(node_heap[i]));
    text.append("|").append(std::to_string(node_heap[i + 1])).append("]");
  }
  return text;
}

std::string heap_tree_text(Word w) {
  tree_to_print = w;
  return capture_run(print_body, "");
}
