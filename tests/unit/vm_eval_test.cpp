// The evaluator on trees placed straight into memory: every operation, the step count, the
// frames of the calling convention, the errors of computed indices, and the order of
// evaluation that a program can observe by rewriting its own Cells.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/atom.h"
#include "tests/support/cells.h"
#include "vm/machine.h"

namespace {

const std::string BOUND = "error: access memory out of bound\n";
const std::string UNKNOWN = "error: unknown op\n\n";

class EvalTest : public ::testing::Test {
 protected:
  void SetUp() override { vm_fresh(); }

  // Places text at at and evaluates it.
  std::string run(const std::string& text, Word at = FIRST_CELL) {
    tree = place_tree(text, at);
    return eval_run(tree.root);
  }

  Tree tree;
};

std::string str(Word w) { return std::to_string(w); }

// ---------------------------------------------------------------------------------------
// Operators

struct BinaryCase {
  const char* op;
  Word a;
  Word b;
  Word value;
};

TEST_F(EvalTest, BinaryOperatorsInEveryShapeOfOperand) {
  const BinaryCase cases[] = {
      {"+", 2, 3, 5},
      {"+", INT_MAX, 1, INT_MIN},
      {"+", -1, -1, -2},
      {"+", INT_MIN, INT_MIN, 0},
      {"-", 3, 5, -2},
      {"-", INT_MIN, 1, INT_MAX},
      {"-", 0, INT_MIN, INT_MIN},
      {"*", -3, 7, -21},
      {"*", 65536, 65536, 0},
      {"*", 65537, 65537, 131073},
      {"*", INT_MAX, 2, -2},
      {"*", INT_MIN, -1, INT_MIN},
      {"/", 7, 2, 3},
      {"/", -7, 2, -3},
      {"/", 7, -2, -3},
      {"/", -7, -2, 3},
      {"/", 0, 5, 0},
      {"/", 1, INT_MIN, 0},
      {"/", INT_MIN, 1, INT_MIN},
      {"/", INT_MIN, -1, INT_MIN},
      {"/", INT_MIN, 2, -1073741824},
      {"=", 5, 5, 1},
      {"=", 5, 6, 0},
      {"=", -1, 16777215, 0},
      {"<", -1, 0, 1},
      {"<", 0, -1, 0},
      {"<", 3, 3, 0},
      {"<", INT_MIN, INT_MAX, 1},
      {">", 0, -1, 1},
      {">", -1, 0, 0},
      {">", 3, 3, 0},
      {">", INT_MAX, INT_MIN, 1},
      {"&", 12, 10, 8},
      {"&", -1, 0x0F0F, 0x0F0F},
      {"&", INT_MIN, -1, INT_MIN},
      {"&", 5, 0, 0},
      {">>", -8, 1, -4},
      {">>", -1, 31, -1},
      {">>", INT_MIN, 31, -1},
      {">>", 16, 33, 8},
      {">>", 16, 32, 16},
      {">>", 256, -1, 0},   // low 5 bits of -1: 31
      {">>", 64, -30, 16},  // low 5 bits of -30: 2
      {"<<", 1, 33, 2},
      {"<<", 1, 32, 1},
      {"<<", 1, 31, INT_MIN},
      {"<<", 3, 31, INT_MIN},  // the bit shifted out is lost
      {"<<", -1, 4, -16},
      {"<<", 5, -31, 10},
  };
  // The operands come from memory[10] and memory[11], read directly or through a nested
  // expression, so that both the leaf and the nested way of evaluating an operand are used.
  const char* shapes[] = {
      "(%s ld.10 ld.11)",
      "(%s (do ld.10) ld.11)",
      "(%s ld.10 (do ld.11))",
      "(%s (do ld.10) (do ld.11))",
  };
  for (const BinaryCase& c : cases) {
    for (const char* shape : shapes) {
      std::string text = shape;
      text.replace(text.find("%s"), 2, c.op);
      SCOPED_TRACE(text + " with " + str(c.a) + ", " + str(c.b));
      vm_fresh();
      memory[10] = c.a;
      memory[11] = c.b;
      EXPECT_EQ(run(text, 100), "");
      EXPECT_TRUE(eval_returned);
      EXPECT_EQ(eval_value, c.value);
    }
  }
}

TEST_F(EvalTest, DivisionByZeroStops) {
  for (const char* text : {"(/ ld.10 ld.11)", "(/ (do ld.10) (do ld.11))"}) {
    for (Word a : {0, 7, INT_MIN}) {
      vm_fresh();
      memory[10] = a;
      memory[11] = 0;
      EXPECT_EQ(run(text, 100), "error: division by zero\n") << text << " " << a;
      EXPECT_FALSE(eval_returned);
    }
  }
}

TEST_F(EvalTest, LeavesAndOperatorsWithoutArguments) {
  const struct {
    const char* text;
    Word value;
  } cases[] = {
      {"nil", 0},
      {"lit.16777215", 16777215},
      {"lit.0", 0},
      {"str.4321", 4321},
      {"(lit.9)", 9},
      {"+", 0},  // a bare operator: both operands are nil
      {"(+)", 0},
      {"(- lit.5)", 5},
      {"(*)", 0},
      {"(= lit.0)", 1},
      {"(if)", 0},
      {"if", 0},
      {"(while)", 0},
      {"(do)", 0},
      {"do", 0},
      // A head is split whether or not bit 31 is set: the Word 0x10000005 reads as lit 5.
      {"(268435461)", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    vm_fresh();
    EXPECT_EQ(run(c.text), "");
    EXPECT_TRUE(eval_returned);
    EXPECT_EQ(eval_value, c.value);
  }
}

// ---------------------------------------------------------------------------------------
// Control: if, while, do, new

TEST_F(EvalTest, IfEvaluatesExactlyOneBranch) {
  const struct {
    const char* text;
    const char* output;
    Word value;
  } cases[] = {
      {"(if lit.1 (sys.1 lit.1) (sys.1 lit.2))", "1", 0},
      {"(if lit.0 (sys.1 lit.1) (sys.1 lit.2))", "2", 0},
      {"(if ld.10 lit.7 lit.9)", "", 7},  // memory[10] is -1: true
      {"(if ld.11 lit.7 lit.9)", "", 9},  // memory[11] is 0
      {"(if lit.0 lit.7)", "", 0},
      {"(if lit.3 lit.7)", "", 7},
      {"(if (sys.1 lit.4) (sys.1 lit.5) (sys.1 lit.6))", "46", 0},
      {"(if lit.1 lit.2 lit.3 (sys.1 lit.8))", "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    vm_fresh();
    memory[10] = -1;
    EXPECT_EQ(run(c.text, 100), c.output);
    EXPECT_EQ(eval_value, c.value);
  }
}

TEST_F(EvalTest, WhileYieldsTheLastBodyValue) {
  memory[10] = 3;
  EXPECT_EQ(run("(while ld.10 (do (sys.1 ld.10) (st.10 (- ld.10 lit.1)) (+ ld.10 lit.40)))", 100),
            "321");
  EXPECT_EQ(eval_value, 40);
  EXPECT_EQ(memory[10], 0);

  vm_fresh();
  EXPECT_EQ(run("(while lit.0 (sys.1 lit.9))", 100), "");
  EXPECT_TRUE(eval_returned);
  EXPECT_EQ(eval_value, 0);
}

TEST_F(EvalTest, DoEvaluatesInOrderAndYieldsTheLast) {
  EXPECT_EQ(run("(do (sys.1 lit.1) (sys.2 lit.44) (sys.1 lit.2) lit.77)"), "1,2");
  EXPECT_EQ(eval_value, 77);
  vm_fresh();
  EXPECT_EQ(run("(do lit.5 nil)"), "");
  EXPECT_EQ(eval_value, 0);
}

TEST_F(EvalTest, NewTakesBlocksFromTheHeap) {
  const Word top = heap_top;
  EXPECT_EQ(run("(do (new lit.10) (new (- lit.0 lit.4)) (new))"), "");
  EXPECT_EQ(heap_top, top + 6);
  EXPECT_EQ(eval_value, top + 6);  // (new) of size 0 returns the top and keeps it

  vm_fresh();
  EXPECT_EQ(run("(sys.1 (new (sys.1 lit.3)))"), "3" + str(heap_top));

  vm_fresh();
  heap_top = 99994;
  EXPECT_EQ(run("(do (sys.1 (new lit.1)) (sys.1 lit.5) (new lit.0) (sys.1 lit.6))"),
            "999945error: out of memory\n");
  EXPECT_EQ(heap_top, 99995);
}

TEST_F(EvalTest, AssignmentsYieldTheStoredValueAndNest) {
  fp = 100010;
  EXPECT_EQ(run("(put.1 (put.2 (st.20 (sty.21 lit.1 lit.6))))", 200), "");
  EXPECT_EQ(eval_value, 6);
  EXPECT_EQ(memory[100009], 6);
  EXPECT_EQ(memory[100008], 6);
  EXPECT_EQ(memory[20], 6);
  EXPECT_EQ(memory[1], 6);  // memory[21] is 0: the base of sty
}

// ---------------------------------------------------------------------------------------
// Variables and arrays

TEST_F(EvalTest, FrameSlotsGlobalsAndArrays) {
  fp = 100010;
  memory[100009] = 500;  // slot at offset 1: an array base
  memory[100008] = -3;   // offset 2
  memory[30] = 600;      // a global holding an array base
  memory[503] = 11;
  memory[604] = 12;
  const struct {
    const char* text;
    Word value;
  } reads[] = {
      {"get.1", 500},         {"get.2", -3},
      {"get.10", 0},                                           // the stack base Word
      {"get.100010", 1000},                                    // memory[0], set below
      {"ld.30", 600},         {"ld.109999", 2222},             // set below
      {"(ldx.1 lit.3)", 11},  {"(ldx.1 (+ lit.5 get.2))", 0},  // memory[502]
      {"(ldy.30 lit.4)", 12}, {"(ldy.30 (- lit.8 lit.4))", 12},
  };
  memory[0] = 1000;
  memory[109999] = 2222;
  for (const auto& c : reads) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run(c.text, 200), "");
    EXPECT_EQ(eval_value, c.value);
  }
  EXPECT_EQ(
      run("(do (stx.1 lit.7 lit.70) (sty.30 lit.8 lit.80) (st.31 lit.90) (put.2 lit.100))", 200),
      "");
  EXPECT_EQ(eval_value, 100);
  EXPECT_EQ(memory[507], 70);
  EXPECT_EQ(memory[608], 80);
  EXPECT_EQ(memory[31], 90);
  EXPECT_EQ(memory[100008], 100);
}

TEST_F(EvalTest, ArrayBaseInTheStackRegionIsAllowedUpToTheLastWord) {
  fp = 100010;
  memory[100009] = 99990;
  EXPECT_EQ(run("(stx.1 lit.20 lit.9)", 200), "");
  EXPECT_EQ(memory[100010], 9);
  EXPECT_EQ(run("(stx.1 lit.10009 lit.8)", 200), "");
  EXPECT_EQ(memory[109999], 8);
  EXPECT_EQ(run("(ldx.1 lit.10009)", 200), "");
  EXPECT_EQ(eval_value, 8);
  EXPECT_EQ(run("(stx.1 lit.10010 lit.8)", 200), BOUND);
  EXPECT_EQ(run("(ldx.1 lit.10010)", 200), BOUND);
}

// ---------------------------------------------------------------------------------------
// The step count

TEST_F(EvalTest, EveryEvaluationCountsOneStep) {
  const struct {
    const char* text;
    Word steps;
  } cases[] = {
      {"nil", 1},
      {"lit.5", 1},
      {"(lit.5)", 1},
      {"(+ lit.1 lit.2)", 3},
      {"(+ (+ lit.1 lit.2) lit.3)", 5},
      {"(if lit.0 lit.1)", 3},  // the missing else-branch is nil, evaluated too
      {"(if lit.1 lit.7 lit.9)", 3},
      {"(while lit.0 lit.1)", 2},
      {"(while)", 2},
      {"(do)", 1},
      {"(do lit.1 nil (do))", 4},
      {"(sys.9)", 2},  // the absent first argument of sys is evaluated as nil
      {"sys.9", 2},
      {"(sys.9 lit.1 lit.2)", 2},
      {"(new lit.4)", 2},
      {"(call.0 lit.1)", 3},  // the operand 0 is evaluated as nil
      {"(put.1 lit.2)", 2},
      {"(stx.1 lit.0 lit.5)", 3},
      {"(ldy.30 (+ lit.0 lit.0))", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    vm_fresh();
    fp = 100010;
    memory[100009] = 500;
    EXPECT_EQ(run(c.text, 200), "");
    EXPECT_EQ(step_count, c.steps);
  }
  // A call: call, its argument, the function Node, its body.
  vm_fresh();
  const Tree f = place_tree("(fun.1.2 get.1)", 500);
  EXPECT_EQ(run("(call." + str(f.root) + " lit.6)"), "");
  EXPECT_EQ(eval_value, 6);
  EXPECT_EQ(step_count, 4);
}

// (do lit.0 ... lit.0 (while (put.1 (- get.1 lit.1)) lit.0)): with the counter starting at
// N the loop takes 5N steps, the do 1 and each lit.0 before it 1.
std::string counted_loop(int pads) {
  std::string text = "(do";
  for (int i = 0; i < pads; ++i) text += " lit.0";
  return text + " (while (put.1 (- get.1 lit.1)) lit.0))";
}

TEST_F(EvalTest, ExactlyTheStepLimitPlusOneEvaluationsComplete) {
  memory[99999] = 1999999;  // the counter, at fp - 1
  EXPECT_EQ(run(counted_loop(5)), "");
  EXPECT_TRUE(eval_returned);
  EXPECT_EQ(step_count, MAX_STEPS);
  EXPECT_EQ(memory[99999], 0);

  vm_fresh();
  memory[99999] = 1999999;
  EXPECT_EQ(run(counted_loop(6)), "error: infinite loop\n\n");
  EXPECT_FALSE(eval_returned);
  EXPECT_EQ(step_count, MAX_STEPS + 1);
  EXPECT_EQ(memory[99999], 1);  // the refused step was the last condition's lit.1
}

TEST_F(EvalTest, TheStepLimitStopsAnEndlessLoopWithItsOutput) {
  EXPECT_EQ(run("(do (sys.1 lit.1) (while lit.1 nil))"), "1error: infinite loop\n\n");
  EXPECT_EQ(step_count, MAX_STEPS + 1);
}

// ---------------------------------------------------------------------------------------
// Frames of the calling convention

// Two parameters and one local (P 2, S 3): fun operand 2 << 8 | 4. The body stores 7 in the
// local and returns p1 * 100 + p2 * 10 + local.
const char* TWO_PARAMS_ONE_LOCAL =
    "(fun.2.4 (do (put.1 lit.7) (+ (* get.3 lit.100) (+ (* get.2 lit.10) get.1))))";

struct FrameCase {
  const char* arguments;
  Word value;
  Word sp_after;
  Word saved_fp_at;  // where the frame kept the caller's fp
  Word local_at;
};

TEST_F(EvalTest, FramesForMatchingAndMismatchingArgumentCounts) {
  const FrameCase cases[] = {
      {" lit.1 lit.2", 127, 100000, 100004, 100003},
      // one more: the first value is not a parameter and stays on the stack
      {" lit.1 lit.2 lit.3", 237, 100001, 100005, 100004},
      // one fewer: parameter 1 is the caller's top Word, memory[100000] = 4
      {" lit.1", 417, 99999, 100003, 100002},
      // none: parameters 1 and 2 are memory[99999] = 5 and memory[100000] = 4
      {"", 547, 99998, 100002, 100001},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    vm_fresh();
    memory[99999] = 5;
    memory[100000] = 4;
    const Tree f = place_tree(TWO_PARAMS_ONE_LOCAL, 500);
    EXPECT_EQ(run("(call." + str(f.root) + c.arguments + ")"), "");
    EXPECT_EQ(eval_value, c.value);
    EXPECT_EQ(sp, c.sp_after);
    EXPECT_EQ(fp, STACK_BASE);
    EXPECT_EQ(memory[c.saved_fp_at], STACK_BASE);
    EXPECT_EQ(memory[c.local_at], 7);
  }
}

TEST_F(EvalTest, NestedCallsRestoreTheCallersFrame) {
  // g(a) = a * 2; f(x, y) = g(x) + y * 1000 + x, so f must see its own frame after g returns.
  const Tree g = place_tree("(fun.1.2 (* get.1 lit.2))", 500);
  const Tree f = place_tree(
      "(fun.1.3 (+ (+ (call." + str(g.root) + " get.2) (* get.1 lit.1000)) get.2))", 600);
  EXPECT_EQ(run("(+ (call." + str(f.root) + " lit.3 lit.4) (call." + str(f.root) + " lit.5 (call." +
                str(g.root) + " lit.6)))"),
            "");
  EXPECT_EQ(eval_value, (6 + 4000 + 3) + (10 + 12000 + 5));
  EXPECT_EQ(sp, STACK_BASE);
  EXPECT_EQ(fp, STACK_BASE);
}

TEST_F(EvalTest, ALocalStartsWithWhatTheStackHeld) {
  // w(p) leaves its argument at 100001; r has one local, at 100001 too.
  const Tree w = place_tree("(fun.1.2 get.1)", 500);
  const Tree r = place_tree("(fun.2.2 get.1)", 520);
  EXPECT_EQ(run("(+ (call." + str(r.root) + ") (* lit.1000 (do (call." + str(w.root) +
                " lit.55) (call." + str(r.root) + "))))"),
            "");
  EXPECT_EQ(eval_value, 55000);  // 0 on the fresh stack, then 55
}

TEST_F(EvalTest, AFunctionWith254Slots) {
  // P 0, S 254: header_offset 255, frame_size 255; slot 1 at offset 254, slot 254 at 1.
  const Tree f = place_tree("(fun.255.255 (do (put.254 lit.3) (put.1 lit.4) get.254))", 500);
  EXPECT_EQ(run("(call." + str(f.root) + ")"), "");
  EXPECT_EQ(eval_value, 3);
  EXPECT_EQ(memory[100001], 3);
  EXPECT_EQ(memory[100254], 4);
  EXPECT_EQ(memory[100255], STACK_BASE);
  EXPECT_EQ(sp, STACK_BASE);
  EXPECT_EQ(fp, STACK_BASE);
}

TEST_F(EvalTest, CallWithOperandZeroLeavesItsArgumentsOnTheStack) {
  EXPECT_EQ(run("(call.0 lit.5 (sys.1 lit.9) lit.6)"), "9");
  EXPECT_TRUE(eval_returned);
  EXPECT_EQ(eval_value, 0);
  EXPECT_EQ(sp, 100003);
  EXPECT_EQ(memory[100001], 5);
  EXPECT_EQ(memory[100002], 0);
  EXPECT_EQ(memory[100003], 6);
}

TEST_F(EvalTest, ABareCallAtomCallsWithoutArguments) {
  const Tree f = place_tree("(fun.1.1 (sys.1 lit.9))", 500);
  EXPECT_EQ(eval_run(word_of("call." + str(f.root))), "9");
  EXPECT_EQ(sp, STACK_BASE);
  EXPECT_EQ(memory[100001], STACK_BASE);
}

TEST_F(EvalTest, ArgumentsArePushedAsSoonAsEachIsEvaluated) {
  // The second argument reads the stack Word that the first one was pushed to.
  fp = STACK_BASE + 1;  // get.0 then reads memory[100001]
  EXPECT_EQ(run("(call.0 lit.8 (+ get.0 lit.1) (call.0 lit.30) (+ get.0 lit.2))"), "");
  EXPECT_EQ(memory[100001], 8);
  EXPECT_EQ(memory[100002], 9);
  EXPECT_EQ(memory[100003], 30);  // the nested call's argument, left on the stack
  EXPECT_EQ(memory[100004], 0);   // the nested call's value
  EXPECT_EQ(memory[100005], 10);
  EXPECT_EQ(sp, 100005);
}

TEST_F(EvalTest, UnboundedRecursionOverflowsTheStack) {
  const char* functions[] = {
      "f:(fun.1.1 (call.^f))",                  // no slots: the frame check of fun stops it
      "f:(fun.1.2 (call.^f (+ get.1 lit.1)))",  // one parameter: two Words a call
      "f:(fun.1.3 (call.^f get.2 get.1))",      // two parameters: push stops it
  };
  for (const char* text : functions) {
    SCOPED_TRACE(text);
    vm_fresh();
    const Tree f = place_tree(text, 500);
    EXPECT_EQ(run("(do (sys.1 lit.1) (call." + str(f.root) + " lit.0 lit.0) (sys.1 lit.2))"),
              "1error: stack overflow\n");
    EXPECT_FALSE(eval_returned);
  }
}

TEST_F(EvalTest, TheFrameOfFunIsCheckedAtTheTopOfTheStack) {
  const Tree f = place_tree("(fun.1.1 (sys.1 lit.1))", 500);
  sp = 109998;  // the saved fp goes to 109999
  EXPECT_EQ(run("(call." + str(f.root) + ")"), "1");
  EXPECT_EQ(memory[109999], STACK_BASE);
  EXPECT_EQ(sp, 109998);

  sp = 109999;
  EXPECT_EQ(run("(call." + str(f.root) + ")"), "error: stack overflow\n");
}

// ---------------------------------------------------------------------------------------
// Computed indices out of bound

struct BoundCase {
  const char* name;
  void (*setup)();  // registers and memory beyond vm_fresh
  const char* text;
  std::string output;
};

TEST_F(EvalTest, EveryComputedIndexIsChecked) {
  const BoundCase cases[] = {
      {"get below 0", [] {}, "get.100001", BOUND},
      {"get at 0", [] {}, "(sys.1 get.100000)", "0"},
      {"get above memory", [] { fp = 120000; }, "get.10000", BOUND},
      {"get at the last Word",
       [] {
         fp = 120000;
         memory[109999] = 3;
       },
       "(sys.1 get.10001)", "3"},
      {"put below 0, after its value", [] {}, "(put.100001 (sys.1 lit.7))", "7" + BOUND},
      {"put leaf value", [] {}, "(put.100001 lit.7)", BOUND},
      {"ldx slot", [] {}, "(ldx.100001 (sys.1 lit.1))", "1" + BOUND},
      {"ldx base + index at 110000", [] { memory[99999] = 99990; }, "(ldx.1 lit.10010)", BOUND},
      {"ldx base + index below 0", [] { memory[99999] = -5; }, "(ldx.1 (+ lit.4 lit.0))", BOUND},
      {"ldx wrapping sum", [] { memory[99999] = INT_MAX; }, "(ldx.1 lit.10)", BOUND},
      {"stx slot", [] {}, "(stx.100001 lit.0 (sys.1 lit.2))", "2" + BOUND},
      {"stx base + index", [] { memory[99999] = -1; }, "(stx.1 lit.0 lit.1)", BOUND},
      {"stx base + index nested", [] { memory[99999] = 110000; },
       "(stx.1 (sys.1 lit.1) (sys.1 lit.2))", "12" + BOUND},
      {"ld", [] {}, "ld.110000", BOUND},
      {"ld far", [] {}, "ld.16777215", BOUND},
      {"st, after its value", [] {}, "(st.110000 (sys.1 lit.3))", "3" + BOUND},
      {"st leaf value", [] {}, "(st.110000 lit.3)", BOUND},
      {"ldy global", [] {}, "(ldy.110000 lit.0)", BOUND},
      {"ldy base + index", [] { memory[30] = 109990; }, "(ldy.30 lit.10)", BOUND},
      {"ldy base + index nested", [] { memory[30] = -2; }, "(ldy.30 (do lit.1))", BOUND},
      {"sty global", [] {}, "(sty.110000 lit.0 lit.0)", BOUND},
      {"sty base + index", [] { memory[30] = 110000; }, "(sty.30 lit.0 (sys.1 lit.4))",
       "4" + BOUND},
      {"Node at the stack base", [] {}, "(do (sys.1 lit.1) 100000)", "1" + BOUND},
      {"Node far above", [] {}, "(do 16777216)", BOUND},
      {"callee Node at the stack base", [] {}, "(call.100000 (sys.1 lit.5))", "5" + BOUND},
      {"Node 99999 reads its tail at the stack base", [] { memory[99999] = make_atom(OP_LIT, 6); },
       "(sys.1 99999)", "6"},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    vm_fresh();
    c.setup();
    EXPECT_EQ(run(c.text, 200), c.output);
    EXPECT_EQ(eval_returned, c.output.find("error") == std::string::npos);
  }
}

TEST_F(EvalTest, AnArgumentListLeadingToTheStackIsCaught) {
  // The tails are read as the walk reaches them, after the elements before have run.
  for (const char* text : {"(do c=(sys.1 lit.1) lit.2)", "(call.0 c=(sys.1 lit.1) lit.2)",
                           "(+ c=(sys.1 lit.1) lit.2)"}) {
    SCOPED_TRACE(text);
    vm_fresh();
    tree = place_tree(text);
    memory[tree["c"] + 1] = 100000;
    EXPECT_EQ(eval_run(tree.root), "1" + BOUND);
  }
  vm_fresh();
  tree = place_tree("(sys.1 lit.1)");
  memory[tree.root + 1] = -4;
  EXPECT_EQ(eval_run(tree.root), BOUND);
}

TEST_F(EvalTest, AnOverwrittenSavedFramePointerIsCheckedWhenUsed) {
  // inner writes its saved fp (offset 0). Returning from inner puts that value in fp, and
  // outer's return then reads its own saved fp back from there.
  struct {
    Word saved;
    const char* outer;
    const char* after;
    std::string output;
  } const cases[] = {
      // fp -5: outer reads its saved fp back from -5
      {-5, "(fun.1.1 (do (call.%i) (sys.1 lit.1)))", "", "1" + BOUND},
      // fp 110000
      {110000, "(fun.1.1 (call.%i))", "", BOUND},
      // fp 0: outer returns with sp 0 - 3; a push then goes to a negative sp
      {0, "(fun.1.3 (call.%i))", " (call.0 (sys.1 lit.8))", "8" + BOUND},
      // the same sp -3: fun stores its frame at -3 + 1
      {0, "(fun.1.3 (call.%i))", " (call.%i)", BOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outer + std::string(c.after));
    vm_fresh();
    memory[4000] = c.saved;
    const Tree inner = place_tree("(fun.1.1 (put.0 ld.4000))", 500);
    std::string outer = c.outer;
    outer.replace(outer.find("%i"), 2, str(inner.root));
    const Tree o = place_tree(outer, 600);
    std::string after = c.after;
    if (after.find("%i") != std::string::npos) after.replace(after.find("%i"), 2, str(inner.root));
    EXPECT_EQ(run("(do (call." + str(o.root) + ")" + after + ")"), c.output);
    EXPECT_FALSE(eval_returned);
  }
}

// ---------------------------------------------------------------------------------------
// Unknown opcodes

TEST_F(EvalTest, UnknownOpcodesPrintTheirNumberAndStop) {
  const struct {
    const char* text;
    std::string output;
  } cases[] = {
      {"(nil lit.1)", "0 " + UNKNOWN},
      {"((lit.1) lit.2)", "0 " + UNKNOWN},
      {"(5)", "0 " + UNKNOWN},  // a Node as head
      {"()", "0 " + UNKNOWN},
      {"#4", "4 " + UNKNOWN},
      {"(#4 (sys.1 lit.1))", "4 " + UNKNOWN},  // the arguments are not evaluated
      {"(#21 lit.1)", "21 " + UNKNOWN},
      {"#22", "22 " + UNKNOWN},
      {"#23", "23 " + UNKNOWN},
      {"#24", "24 " + UNKNOWN},
      {"#29", "29 " + UNKNOWN},
      {"#31", "31 " + UNKNOWN},
      {"#36", "36 " + UNKNOWN},
      {"(#100.5)", "100 " + UNKNOWN},
      {"-1", "127 " + UNKNOWN},
      {"(-1)", "127 " + UNKNOWN},
      {"(do (sys.1 lit.3) (#30))", "330 " + UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    vm_fresh();
    EXPECT_EQ(run(c.text), c.output);
    EXPECT_FALSE(eval_returned);
  }
}

// ---------------------------------------------------------------------------------------
// Order of evaluation, seen by programs that write memory

TEST_F(EvalTest, TwoOperandsAreEvaluatedLeftThenRight) {
  EXPECT_EQ(run("(- (sys.1 lit.1) (sys.1 lit.2))"), "12");
  // The first operand rewrites the second one's Cell before it is fetched.
  vm_fresh();
  memory[4000] = make_atom(OP_LIT, 9);
  EXPECT_EQ(run("(- (do (st.^b ld.4000) lit.100) b=lit.2)"), "");
  EXPECT_EQ(eval_value, 91);
}

TEST_F(EvalTest, ArrayBasesAreReadAfterTheArguments) {
  fp = 100010;
  memory[100009] = 500;  // slot at offset 1
  memory[30] = 500;      // global
  memory[503] = 1;
  memory[603] = 2;
  const struct {
    const char* text;
    Word value;
    Word index;  // where the value landed, for stores
  } cases[] = {
      {"(ldx.1 (do (put.1 lit.600) lit.3))", 2, 0}, {"(ldy.30 (do (st.30 lit.600) lit.3))", 2, 0},
      {"(stx.1 lit.0 (put.1 lit.700))", 700, 700},  {"(stx.1 (put.1 lit.800) lit.9)", 9, 1600},
      {"(sty.30 lit.0 (st.30 lit.700))", 700, 700}, {"(sty.30 (st.30 lit.800) lit.9)", 9, 1600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    memory[100009] = 500;
    memory[30] = 500;
    EXPECT_EQ(run(c.text, 200), "");
    EXPECT_EQ(eval_value, c.value);
    if (c.index != 0) {
      EXPECT_EQ(memory[c.index], c.value);
      EXPECT_EQ(memory[500 + (c.index == 700 ? 0 : 800)], 0);
    }
  }
}

TEST_F(EvalTest, PutFindsItsTargetAfterTheValue) {
  // g overwrites its saved fp with 500, so the caller's fp is 500 when g returns: put then
  // stores at 500 - 1, not at the 99999 that fp - 1 was before.
  const Tree g = place_tree("(fun.1.1 (put.0 lit.500))", 600);
  EXPECT_EQ(run("(put.1 (call." + str(g.root) + "))"), "");
  EXPECT_EQ(eval_value, 500);
  EXPECT_EQ(fp, 500);
  EXPECT_EQ(memory[499], 500);
  EXPECT_EQ(memory[99999], 0);
}

TEST_F(EvalTest, DoAndCallReadEachTailAfterTheElementBeforeIt) {
  // The first element points its own Cell's tail at another list.
  EXPECT_EQ(run("(do c=(st.^c+1 lit.^alt) (sys.1 lit.1) (do alt=(sys.1 lit.2)))"), "2");
  EXPECT_EQ(eval_value, 0);

  vm_fresh();
  const Tree f = place_tree("(fun.1.3 (+ (* get.2 lit.1000) get.1))", 900);
  tree = place_tree("(call." + str(f.root) + " c=(st.^c+1 lit.^alt) lit.5 (do alt=lit.7))");
  EXPECT_EQ(eval_run(tree.root), "");
  EXPECT_EQ(eval_value, tree["alt"] * 1000 + 7);
  EXPECT_EQ(sp, STACK_BASE);

  // The last element of a do appends another list to the one it is walking.
  vm_fresh();
  const Tree more = place_tree("((sys.1 lit.3))", 900);
  EXPECT_EQ(run("(do (sys.1 lit.1) c=(st.^c+1 lit." + str(more.root) + "))"), "13");
}

TEST_F(EvalTest, WhileFetchesConditionAndBodyOnEveryPass) {
  memory[10] = 3;
  EXPECT_EQ(run("(while ld.10 b=(do (sys.1 lit.1) (st.10 (- ld.10 lit.1)) (st.^b lit.^alt)) "
                "alt:(do (sys.1 lit.2) (st.10 (- ld.10 lit.1))))",
                200),
            "122");
  EXPECT_EQ(eval_value, 0);

  // The body replaces the condition with lit.0.
  vm_fresh();
  memory[4000] = make_atom(OP_LIT, 0);
  EXPECT_EQ(run("(while c=lit.1 (do (sys.1 lit.4) (st.^c ld.4000)))"), "4");
}

TEST_F(EvalTest, ProgramsRewriteTheirOwnCells) {
  const struct {
    const char* text;
    Word replacement;  // memory[4000]
    Word value;
  } cases[] = {
      // an operand
      {"(do (st.^x ld.4000) x=lit.1)", make_atom(OP_LIT, 77), 77},
      // an operator
      {"(do (st.^p ld.4000) p:(+ lit.2 lit.3))", make_atom(OP_MUL, 0), 6},
      // an element replaced by nil
      {"(do (st.^i ld.4000) i=(if lit.1 lit.5 lit.6))", 0, 0},
      // a call given another callee
      {"(do (st.^c ld.4000) c:(call.0 lit.5))", make_atom(OP_CALL, 900), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    vm_fresh();
    place_tree("(fun.1.2 get.1)", 900);
    memory[4000] = c.replacement;
    EXPECT_EQ(run(c.text), "");
    EXPECT_EQ(eval_value, c.value);
  }
}

}  // namespace
