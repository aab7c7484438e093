// The resolution pass: call operands become function Nodes, slot numbers frame offsets, and
// nothing else changes. Trees are printed from the node heap after the pass.
#include "compiler/resolve.h"

#include <gtest/gtest.h>

#include <string>

#include "compiler/driver.h"
#include "compiler/expr_compiler.h"
#include "compiler/symbol_table.h"
#include "compiler/toplevel.h"
#include "core/atom.h"
#include "tests/support/compiler_fixture.h"

namespace {

// Compiles source, runs the pass, and returns the listing printed before it.
std::string compile_and_resolve(const std::string& source) {
  return run_compiler_steps(source, [] {
    compile_program();
    resolve_program();
  });
}

std::string resolved(const char* name) {
  const int i = intern(name);
  EXPECT_EQ(symbol_table[i].kind, SYM_FUNCTION) << name;
  return heap_tree_text(symbol_table[i].value);
}

TEST(Resolve, GlobalDiffAndMain) {
  const std::string listing = compile_and_resolve(
      "(let g)\n"
      "(def diff (a b) (t) (do (set t (- a b)) t))\n"
      "(def main () () (do (set g (diff 9 4)) (sys 1 g)))\n");
  EXPECT_EQ(listing,
            "g\ndiff\n(fun.2.3 (do (put.3 (- get.1 get.2 ))get.3 ))\n"
            "main\n(fun.0.0 (do (st.0 (call.19 lit.9 lit.4 ))(sys.1 ld.0 )))\n");
  EXPECT_EQ(resolved("diff"), "(fun.2.3 (do (put.1 (- get.3 get.2 ))get.1 ))");
  EXPECT_EQ(resolved("main"), "(fun.0.0 (do (st.0 (call.20 lit.9 lit.4 ))(sys.1 ld.0 )))");
  EXPECT_EQ(current_slots, 0);  // main, walked last, has no slots
}

// Slot k of S becomes S - k + 1 in every slot form; the header and all other operands stay.
TEST(Resolve, SlotFormsAndUntouchedOperands) {
  compile_and_resolve(
      "(let g) (enum 7 seven)\n"
      "(def f (v i) (w) (do (setv v i 1) (vec v i) (set w 2) w (setv g 1 2) (vec g 3) (set g 4)\n"
      "  \"s\" seven -1 (sys 5) (+ 1 2) (<< 1 2)))\n");
  EXPECT_EQ(resolved("f"),
            "(fun.2.3 (do (stx.3 get.2 lit.1 )(ldx.3 get.2 )(put.1 lit.2 )get.1 (sty.0 lit.1 "
            "lit.2 )(ldy.0 lit.3 )(st.0 lit.4 )str.1 lit.7 lit.16777215 (sys.5 )(+ lit.1 lit.2 )"
            "(<< lit.1 lit.2 )))");
}

TEST(Resolve, SelfCallAndWrappedSlotBody) {
  compile_and_resolve(
      "(def f (a b) (c) (f c a))\n"
      "(def second (x y) () y)\n"
      "(def none () () (none))\n");
  // f: (call, c, a) in Cells 2 to 6, the body Cell 8, the function Node 10.
  EXPECT_EQ(resolved("f"), "(fun.2.3 (call.10 get.1 get.3 ))");
  // second: the body get.2 was wrapped into a Cell of its own; the walk reaches it.
  EXPECT_EQ(resolved("second"), "(fun.2.2 (get.1 ))");
  EXPECT_EQ(resolved("none"),
            "(fun.0.0 (call." + std::to_string(symbol_table[intern("none")].value) + " ))");
}

// Every call of a name defined twice reaches the second definition; the first definition's
// tree is no entry's value any more and keeps its compiled operands.
TEST(Resolve, Redefinition) {
  const std::string listing = compile_and_resolve(
      "(def g (x y) () (g y))\n"
      "(def m () () (g 1))\n"
      "(def g (x) () (g x))\n"
      "(def k () () (do (g 2) (later 3)))\n"
      "(def later () () 0)\n");
  EXPECT_EQ(listing,
            "g\n(fun.2.2 (call.18 get.2 ))\n"
            "m\n(fun.0.0 (call.18 lit.1 ))\n"
            "g\n(fun.1.1 (call.18 get.1 ))\n"
            "k\n(fun.0.0 (do (call.18 lit.2 )(lit.3 )))\n"
            "later\n(fun.0.0 (lit.0 ))\n");
  const Word second_g = symbol_table[18].value;
  const std::string call = "call." + std::to_string(second_g);
  EXPECT_EQ(resolved("g"), "(fun.1.1 (" + call + " get.1 ))");
  EXPECT_EQ(resolved("m"), "(fun.0.0 (" + call + " lit.1 ))");
  // The call to "later" compiled with a nil head and stays that way.
  EXPECT_EQ(resolved("k"), "(fun.0.0 (do (" + call + " lit.2 )(lit.3 )))");
  // The first g: its Cells are 2 to 8, and nothing rewrote them.
  EXPECT_EQ(heap_tree_text(8), "(fun.2.2 (call.18 get.2 ))");
}

// Functions defined under built-in names are resolved like all others, below index 16 too.
TEST(Resolve, BuiltinNamedFunctions) {
  compile_and_resolve(
      "(def + (a b) () (- a b))\n"
      "(def >> (a b c) () (+ c a))\n"
      "(def main () () (>> 1 2 3))\n");
  const Word plus = symbol_table[6].value;
  const Word shift = symbol_table[16].value;
  EXPECT_EQ(resolved("+"), "(fun.2.2 (- get.2 get.1 ))");
  EXPECT_EQ(resolved(">>"), "(fun.3.3 (call." + std::to_string(plus) + " get.1 get.3 ))");
  EXPECT_EQ(resolved("main"), "(fun.0.0 (call." + std::to_string(shift) + " lit.1 lit.2 lit.3 ))");
}

// A list of 24,985 slot accesses, each rewritten, without exhausting the call stack.
TEST(Resolve, LongList) {
  constexpr int count = 24985;
  std::string source = "(def f (a b) () (do";
  for (int k = 0; k < count; ++k) source += " a";
  source += "))";
  ASSERT_LE(source.size(), 49998u);
  compile_and_resolve(source);
  std::string expected = "(fun.2.2 (do ";
  for (int k = 0; k < count; ++k) expected += "get.2 ";
  expected += "))";
  EXPECT_EQ(resolved("f"), expected);
}

// A tree 25,000 levels deep, built in the node heap, resolved to its innermost Atom.
TEST(Resolve, DeepTree) {
  compiler_reset();
  load_builtins();
  const Word inner = cons(make_atom(OP_GET, 1), cons(make_atom(OP_CALL, 18), NIL));
  Word tree = inner;
  for (int level = 1; level < 25000; ++level) tree = cons(tree, NIL);
  const Word f = cons(make_atom(OP_FUN, (1 << 8) | 4), cons(tree, NIL));
  declare("deep", SYM_FUNCTION, f, 1, 4);
  resolve_program();
  EXPECT_EQ(node_heap[inner], make_atom(OP_GET, 4));
  EXPECT_EQ(node_heap[node_heap[inner + 1]], make_atom(OP_CALL, f));
  EXPECT_EQ(node_heap[f], make_atom(OP_FUN, 0x0104));
  EXPECT_EQ(current_slots, 4);
}

}  // namespace
