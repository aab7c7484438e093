// The listing printer over trees built in the compiler's node heap: the print form of every
// opcode, the placement of parentheses and spaces, and trees too deep or too long for
// native recursion.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "compiler/driver.h"
#include "compiler/expr_compiler.h"
#include "core/atom.h"
#include "tests/support/compiler_fixture.h"

namespace {

class Listing : public ::testing::Test {
 protected:
  void SetUp() override { compiler_reset(); }
};

TEST_F(Listing, PrintFormOfEveryOpcode) {
  const std::map<Word, std::string> plain = {
      {1, "if"}, {2, "while"}, {3, "do"}, {5, "new"}, {6, "+"},  {7, "-"},   {8, "*"},
      {9, "/"},  {10, "="},    {11, "<"}, {12, ">"},  {33, "&"}, {34, ">>"}, {35, "<<"}};
  const std::map<Word, std::string> with_operand = {
      {13, "call"}, {14, "get"}, {15, "put"}, {16, "lit"}, {17, "ldx"}, {18, "stx"},
      {20, "sys"},  {25, "ld"},  {26, "st"},  {27, "ldy"}, {28, "sty"}, {32, "str"}};
  for (Word op = 0; op < 128; ++op) {
    SCOPED_TRACE(op);
    std::string expected;
    if (plain.count(op)) expected = plain.at(op) + " ";
    if (with_operand.count(op)) expected = with_operand.at(op) + ".770 ";
    if (op == OP_FUN) expected = "fun.3.2 ";
    EXPECT_EQ(heap_tree_text(make_atom(op, 0x0302)), expected);
  }
}

TEST_F(Listing, AtomsAndOperands) {
  const struct {
    Word word;
    const char* text;
  } cases[] = {
      {NIL, ""},
      {make_atom(OP_LIT, 7), "lit.7 "},
      {make_atom(OP_LIT, -2), "lit.16777214 "},  // the operand is never negative
      {make_atom(OP_LIT, 16777215), "lit.16777215 "},
      {make_atom(OP_CALL, 19), "call.19 "},
      {make_atom(OP_FUN, 0x0203), "fun.2.3 "},
      {make_atom(OP_FUN, 0), "fun.0.0 "},
      {make_atom(OP_FUN, (300 << 8) | 7), "fun.300.7 "},
      {make_atom(OP_FUN, 0xFFFFFF), "fun.65535.255 "},
      {make_atom(4, 9), ""},
      {-1, ""},                        // opcode 127
      {make_atom(OP_ADD, 123), "+ "},  // a plain form ignores the operand
  };
  for (const auto& c : cases) EXPECT_EQ(heap_tree_text(c.word), c.text) << c.text;
}

TEST_F(Listing, ParenthesesAndSpaces) {
  const Word lit1 = make_atom(OP_LIT, 1);
  const Word lit2 = make_atom(OP_LIT, 2);
  const Word get1 = make_atom(OP_GET, 1);
  const Word get2 = make_atom(OP_GET, 2);

  EXPECT_EQ(heap_tree_text(cons(make_atom(OP_ADD, 0), cons(get1, cons(get2, NIL)))),
            "(+ get.1 get.2 )");
  // A nil head prints nothing: a call compiled before its function was defined.
  EXPECT_EQ(heap_tree_text(cons(NIL, cons(lit1, cons(lit2, NIL)))), "(lit.1 lit.2 )");
  EXPECT_EQ(heap_tree_text(cons(NIL, NIL)), "()");
  // (fun.0.0 (sys.1 lit.5 )): a list as last element closes with "))".
  const Word sys = cons(make_atom(OP_SYS, 1), cons(make_atom(OP_LIT, 5), NIL));
  EXPECT_EQ(heap_tree_text(cons(make_atom(OP_FUN, 0), cons(sys, NIL))), "(fun.0.0 (sys.1 lit.5 ))");
  // (do (put.1 lit.1 )(sys.1 get.1 )): two lists in a row, no space between them.
  const Word put = cons(make_atom(OP_PUT, 1), cons(lit1, NIL));
  const Word sys2 = cons(make_atom(OP_SYS, 1), cons(get1, NIL));
  const Word seq = cons(make_atom(OP_DO, 0), cons(put, cons(sys2, NIL)));
  EXPECT_EQ(heap_tree_text(seq), "(do (put.1 lit.1 )(sys.1 get.1 ))");
  // Nil elements in the middle print nothing; nested empty Cells print "()".
  const Word odd = cons(lit1, cons(NIL, cons(cons(NIL, NIL), cons(lit2, NIL))));
  EXPECT_EQ(heap_tree_text(odd), "(lit.1 ()lit.2 )");
  // A list whose head is a list.
  EXPECT_EQ(heap_tree_text(cons(cons(lit1, NIL), cons(lit2, NIL))), "((lit.1 )lit.2 )");
}

// 25,000 levels of nesting print exactly and without exhausting the call stack.
TEST_F(Listing, DeepNesting) {
  constexpr int depth = 25000;
  Word tree = cons(make_atom(OP_LIT, 1), NIL);
  for (int i = 1; i < depth; ++i) tree = cons(tree, NIL);
  EXPECT_EQ(heap_tree_text(tree), std::string(depth, '(') + "lit.1 " + std::string(depth, ')'));
}

// The longest list the node heap holds: 49997 Cells, elements printed in order.
TEST_F(Listing, ListFillingTheNodeHeap) {
  Word list = NIL;
  int count = 0;
  while (node_top < NODE_LIMIT) {
    list = cons(make_atom(OP_LIT, 49996 - count), list);
    ++count;
  }
  ASSERT_EQ(count, 49997);
  std::string expected = "(";
  for (int k = 0; k < count; ++k) expected += "lit." + std::to_string(k) + " ";
  expected += ")";
  EXPECT_EQ(heap_tree_text(list), expected);
}

}  // namespace
