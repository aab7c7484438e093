// The evaluator at the limits of memory, stack and steps: the deepest trees that fit below
// the stack, recursion to the last stack Word, and expressions that contain themselves.
#include <gtest/gtest.h>

#include <string>

#include "core/atom.h"
#include "tests/support/cells.h"
#include "vm/machine.h"

namespace {

std::string str(Word w) { return std::to_string(w); }

class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { vm_fresh(); }
};

TEST_F(LimitsTest, NestingThroughTheFirstOperandFillsEveryCell) {
  // Level i is (+ X lit.1): the Cells (+, B) at a and (X, 2) at a + 2, where X is the next
  // level's Node and the one tail (lit.1) sits at 2. 24999 levels fill 4 to 99999.
  memory[2] = make_atom(OP_LIT, 1);
  memory[3] = 0;
  const Word levels = (STACK_BASE - 4) / 4;
  ASSERT_EQ(levels, 24999);
  for (Word i = 0; i < levels; ++i) {
    const Word a = 4 + 4 * i;
    memory[a] = make_atom(OP_ADD, 0);
    memory[a + 1] = a + 2;
    memory[a + 2] = i + 1 < levels ? a + 4 : make_atom(OP_LIT, 1);
    memory[a + 3] = 2;
  }
  ASSERT_EQ(memory[99998], make_atom(OP_LIT, 1));
  EXPECT_EQ(eval_run(4), "");
  EXPECT_TRUE(eval_returned);
  EXPECT_EQ(eval_value, levels + 1);
  EXPECT_EQ(step_count, 2 * levels + 1);
}

TEST_F(LimitsTest, NestingThroughTheSecondOperand) {
  // Level i is (- lit.3 X): three Cells. The innermost X is lit.1.
  const Word levels = (STACK_BASE - 2) / 6;
  Word expected = 1;
  for (Word i = levels - 1; i >= 0; --i) {
    const Word a = 2 + 6 * i;
    memory[a] = make_atom(OP_SUB, 0);
    memory[a + 1] = a + 2;
    memory[a + 2] = make_atom(OP_LIT, 3);
    memory[a + 3] = a + 4;
    memory[a + 4] = i + 1 < levels ? a + 6 : make_atom(OP_LIT, 1);
    memory[a + 5] = 0;
    expected = 3 - expected;
  }
  EXPECT_EQ(eval_run(2), "");
  EXPECT_TRUE(eval_returned);
  EXPECT_EQ(eval_value, expected);
  EXPECT_EQ(step_count, 2 * levels + 1);
}

TEST_F(LimitsTest, TheDeepestDoChainRunsAndPrints) {
  // (do (do ... (do (sys.1 lit.7)))) from 6 to 99999; (sys.10 lit.6) at 2 prints it.
  const Word levels = (STACK_BASE - 6) / 4;
  for (Word i = 0; i < levels; ++i) {
    const Word a = 6 + 4 * i;
    memory[a] = make_atom(OP_DO, 0);
    memory[a + 1] = a + 2;
    memory[a + 2] = i + 1 < levels ? a + 4 : make_atom(OP_LIT, 7);
    memory[a + 3] = 0;
  }
  EXPECT_EQ(eval_run(6), "");
  EXPECT_EQ(eval_value, 7);
  EXPECT_EQ(step_count, levels + 1);

  const Tree print = place_tree("(sys.10 lit.6)");
  ASSERT_EQ(print.end, 6);
  std::string expected;
  for (Word i = 0; i < levels; ++i) expected += "(do ";
  expected += "lit.7 ";
  for (Word i = 0; i < levels; ++i) expected += ')';
  EXPECT_EQ(eval_run(print.root), expected);
  EXPECT_TRUE(eval_returned);
}

struct RecursionCase {
  const char* function;   // f, with its depth in its first argument or in memory[5000]
  const char* arguments;  // of the first call: as many as f has parameters
  Word words_per_call;
  Word value_per_call;
};

TEST_F(LimitsTest, RecursionAsDeepAsTheStackAdmits) {
  const RecursionCase cases[] = {
      // one parameter n: (if n (+ 1 (f (- n 1))) 0); two Words a call
      {"f:(fun.1.2 (if get.1 (+ lit.1 (call.^f (- get.1 lit.1))) lit.0))", " ld.5000", 2, 1},
      // no slots, a global counter; one Word a call (the frame check of fun stops it)
      {"f:(fun.1.1 (if ld.5000 (do (st.5000 (- ld.5000 lit.1)) (+ lit.2 (call.^f))) lit.0))", "", 1,
       2},
      // two parameters; three Words a call (push stops it)
      {"f:(fun.1.3 (if get.2 (+ lit.3 (call.^f (- get.2 lit.1) get.1)) lit.0))", " ld.5000 lit.0",
       3, 3},
      // 254 slots and no parameter: 255 Words a call
      {"f:(fun.255.255 (if ld.5000 (do (st.5000 (- ld.5000 lit.1)) (put.254 lit.9) "
       "(+ get.254 (call.^f))) lit.0))",
       "", 255, 9},
  };
  for (const RecursionCase& c : cases) {
    SCOPED_TRACE(c.function);
    const Word calls = (MEMORY_WORDS - 1 - STACK_BASE) / c.words_per_call;  // that fit
    for (Word depth : {calls, calls + 1}) {
      vm_fresh();
      const Tree f = place_tree(c.function, 1000);
      memory[5000] = depth - 1;  // f is entered depth times
      const Tree main = place_tree("(call." + str(f.root) + c.arguments + ")");
      const std::string output = eval_run(main.root);
      if (depth == calls) {
        EXPECT_EQ(output, "");
        EXPECT_EQ(eval_value, (depth - 1) * c.value_per_call);
        EXPECT_EQ(sp, STACK_BASE);
        EXPECT_EQ(fp, STACK_BASE);
        // the deepest frame's saved fp, in the last Words of the stack
        EXPECT_GT(memory[STACK_BASE + calls * c.words_per_call], STACK_BASE);
      } else {
        EXPECT_EQ(output, "error: stack overflow\n");
        EXPECT_FALSE(eval_returned);
      }
    }
  }
}

TEST_F(LimitsTest, SelfReferentialExpressionsEndAtTheStepLimit) {
  // Each program first writes an expression's own Node into one of its argument Cells (or a
  // tail), then evaluates it: the expression contains itself without end.
  const char* programs[] = {
      "(do (st.^a lit.^e) e:(+ a=lit.1 lit.1))",
      "(do (st.^a lit.^e) e:(* lit.1 a=lit.1))",
      "(do (st.^a lit.^e) e:(if a=lit.1 lit.1))",
      "(do (st.^a lit.^e) e:(do a=lit.1))",
      "(do (st.^a lit.^e) e:(call.0 a=lit.1))",
      "(do (st.^a lit.^e) e:(sys.1 a=lit.1))",
      "(do (st.^a lit.^e) e:(stx.1 lit.0 a=lit.1))",
      "(do (st.^a lit.^e) e:(new a=lit.1))",
      // a tail that leads back: the do never reaches nil
      "(do (st.^a+1 lit.^b) b=lit.1 a=lit.2)",
  };
  for (const char* text : programs) {
    SCOPED_TRACE(text);
    vm_fresh();
    const Tree t = place_tree(text, 200);
    EXPECT_EQ(eval_run(t.root), "error: infinite loop\n\n");
    EXPECT_FALSE(eval_returned);
    EXPECT_EQ(step_count, MAX_STEPS + 1);
    // call pushed nothing yet: every argument is still being evaluated
    EXPECT_EQ(sp, STACK_BASE);
  }
}

}  // namespace
