// The explicit-stack evaluator against the plain recursive one: real programs, compiled
// in-process, run through both; output, registers and all of memory must match byte for byte.
// A few results are also checked against their known values, so that the two cannot agree on
// something wrong unnoticed.
#include "tests/support/reference_eval.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/harness.h"

namespace {

struct Program {
  const char* name;
  const char* source;
  const char* input;
  const char* expected;  // the output, or nullptr where only agreement is checked
};

// Compiles source in the current directory and runs the result both ways.
VmOutcome run_both(const std::string& source, const std::string& input, VmOutcome* fast_out) {
  const std::string listing = compile_source(source);
  EXPECT_EQ(listing.find("error: "), std::string::npos) << listing;
  const VmOutcome fast = run_vm_outcome(input, false);
  const VmOutcome slow = run_vm_outcome(input, true);
  EXPECT_FALSE(slow.too_deep);
  EXPECT_EQ(outcome_difference(fast, slow), "");
  if (fast_out != nullptr) *fast_out = fast;
  return slow;
}

const Program programs[] = {
    {"arithmetic",
     "(def main () () (do (sys 1 (/ (- 0 7) 2)) (sys 2 32) (sys 1 (/ 7 (- 0 2))) (sys 2 32)"
     " (sys 1 (>> (- 0 8) 1)) (sys 2 32) (sys 1 (>> (- 0 1) 31)) (sys 2 32) (sys 1 (<< 1 33))"
     " (sys 2 32) (sys 1 (<< 1 32)) (sys 2 32) (sys 1 (* 65536 65536)) (sys 2 32)"
     " (sys 1 (+ (- (<< 1 31) 1) 1)) (sys 2 32) (sys 1 (/ (<< 1 31) (- 0 1))) (sys 2 32)"
     " (sys 1 (& 12 10)) (sys 2 32) (sys 1 (< (- 0 1) 0)) (sys 1 (> 0 (- 0 1))) (sys 1 (= 3 3))"
     " (sys 2 32) (sys 1 -5) (sys 2 32) (sys 1 16777215)))",
     "", "-3 -3 -4 -1 2 1 0 -2147483648 -2147483648 8 111 16777211 16777215"},
    {"control_forms",
     "(def main () () (do (sys 1 (if 0 1)) (sys 1 (if)) (sys 1 (while 0 (sys 1 9)))"
     " (sys 1 (do)) (sys 1 (if 1 2 3)) (sys 1 (if 0 2 3)) (sys 1 +)))",
     "", "0000230"},
    {"globals_locals_and_loops",
     "(let g total) (enum 10 ten eleven)"
     "(def sum (n) (i s) (do (set i 0) (set s 0) (while (< i n) (do (set s (+ s i))"
     " (set i (+ i 1)))) s))"
     "(def main () () (do (set g (sum ten)) (set total (+ g eleven)) (sys 1 g) (sys 2 32)"
     " (sys 1 total)))",
     "", "45 56"},
    {"recursion",
     "(def fib (n) () (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))"
     "(def main () () (sys 1 (fib 18)))",
     "", "2584"},
    {"argument_counts_other_than_the_parameters",
     "(def f (a b) (t) (do (set t (+ a b)) t))"
     "(def main () () (do (sys 1 (f 1)) (sys 2 32) (sys 1 (f 1 2 3)) (sys 2 32) (sys 1 (f))"
     " (sys 2 32) (sys 9)))",
     "", nullptr},
    {"locals_keep_what_the_stack_held",
     "(def a (x) (y) (do (set y (* x 3)) y)) (def b (x) (y) y)"
     "(def main () () (do (a 7) (sys 1 (b 0))))",
     "", "21"},
    {"arrays_and_heap",
     "(let v) (def fill (a n) (i) (do (set i 0) (while (< i n) (do (setv a i (* i i))"
     " (set i (+ i 1)))) a))"
     "(def main () (w) (do (set v (new 10)) (fill v 10) (sys 1 (vec v 7)) (sys 2 32)"
     " (set w (new 3)) (setv w 2 (vec v 9)) (sys 1 (vec w 2)) (sys 2 32) (sys 1 (- w v))"
     " (sys 2 32) (setv v (do (set v w) 0) 5) (sys 1 (vec w 0))))",
     "", "49 81 10 5"},
    {"strings_and_tree_printing",
     "(def show (s) () (while (vec s 0) (do (sys 2 (vec s 0)) (set s (+ s 1)))))"
     "(def main () () (do (show \"hello, world\") (sys 2 10) (sys 10 main) (sys 10 0)"
     " (sys 1 (vec \"\xe9\" 0))))",
     "", nullptr},
    {"reading_tokens",
     "(def main () (t n) (do (sys 12) (sys 11) (sys 12) (set n 0)"
     " (while (< n 6) (do (set t (sys 3)) (while (vec t 0) (do (sys 1 (vec t 0)) (sys 2 44)"
     " (set t (+ t 1)))) (sys 2 124) (sys 12) (set n (+ n 1))))))",
     "abc \"h i\" (x)\n\xff ;c\n", nullptr},
    {"end_inside_nested_calls",
     "(def deep (n) () (if n (deep (- n 1)) (do (sys 1 7) (sys 13) (sys 1 8))))"
     "(def main () () (do (deep 50) (sys 1 9)))",
     "", "7"},
    {"undefined_call_after_its_argument", "(def main () () (sys 7 (sys 1 5)))", "",
     "5error: undef sys\n"},
    {"unknown_op_of_an_undefined_head", "(def main () () (do (sys 1 1) (5 1)))", "",
     "10 error: unknown op\n\n"},
    {"division_by_zero", "(def main () () (sys 1 (/ 1 (- 1 1))))", "", "error: division by zero\n"},
    {"infinite_loop", "(def main () () (while 1 0))", "", "error: infinite loop\n\n"},
    {"stack_overflow_with_a_parameter", "(def f (a) () (f a)) (def main () () (f 1))", "",
     "error: stack overflow\n"},
    {"stack_overflow_without_slots", "(def f () () (f)) (def main () () (f))", "",
     "error: stack overflow\n"},
    {"out_of_memory", "(def main () () (while 1 (new 1000)))", "", "error: out of memory\n"},
    {"index_out_of_bound", "(let a) (def main () () (do (set a (new 2)) (setv a 200000 1)))", "",
     "error: access memory out of bound\n"},
    {"store_into_the_stack_region",
     "(def main () (b) (do (set b 99990) (setv b 20 5) (sys 1 (vec b 20)) (setv b 10010 1)))", "",
     "5error: access memory out of bound\n"},
    {"input_token_too_long", "(def main () () (do (sys 11) (sys 3) (sys 1 1) (sys 3)))",
     "ok 12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "1error: token too long\n"},
};

class ReferenceEvalProgram : public ::testing::TestWithParam<Program> {};

TEST_P(ReferenceEvalProgram, AgreesWithTheEvaluator) {
  const Program& p = GetParam();
  TempDir dir;
  const VmOutcome slow = run_both(p.source, p.input, nullptr);
  if (p.expected != nullptr) {
    EXPECT_EQ(slow.output, p.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ReferenceEvalProgram, ::testing::ValuesIn(programs),
                         [](const ::testing::TestParamInfo<Program>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Every example program, with its input, gives its expected output both ways.
TEST(ReferenceEval, AgreesOnTheExamples) {
  const std::filesystem::path examples = std::filesystem::path(TREEVM_SOURCE_DIR) / "examples";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(examples)) {
    const std::string name = entry.path().filename().string();
    const std::filesystem::path source = entry.path() / (name + ".src");
    if (!std::filesystem::exists(source)) continue;
    SCOPED_TRACE(name);
    const std::string input = read_file((entry.path() / "input").string());
    const std::string expected = read_file((entry.path() / "output").string());
    TempDir dir;
    const VmOutcome slow = run_both(read_file(source.string()), input, nullptr);
    EXPECT_EQ(slow.output, expected);
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

// The benchmark that keeps rewriting its own Cells: the operator and the literal of a
// function change before each of its 280000 calls. Its sum follows from what it does: the
// call of pass p (k = p mod 1000) subtracts k for odd k and adds it for even k.
TEST(ReferenceEval, AgreesOnTheSelfRewritingBenchmark) {
  const std::filesystem::path src =
      std::filesystem::path(TREEVM_SOURCE_DIR) / "bench/cases/09-self-rewrite/rewrite.src";
  TempDir dir;
  VmOutcome fast;
  run_both(read_file(src.string()), "", &fast);
  Word sum = 0;
  for (Word pass = 1; pass <= 280000; ++pass) {
    const Word k = pass % 1000;
    sum = (k & 1) != 0 ? sum - k : sum + k;
  }
  EXPECT_EQ(fast.output, std::to_string(sum));
  EXPECT_EQ(fast.step_count, 9799533);  // as bench/cases/09-self-rewrite/case records
}

// Hand-made object files reach what no compiled program holds.
TEST(ReferenceEval, AgreesOnHandMadeTrees) {
  const struct {
    const char* object;
    const char* expected;
  } cases[] = {
      // An Atom with opcode 21 as main's body.
      {"4 4\n2 1 21 0 0\n4 1 19 0 2\n0\n0\n", "21 error: unknown op\n\n"},
      // A call whose operand is 0 pushes its argument and yields 0.
      {"10 10\n2 1 16 5 0\n4 1 13 0 2\n8 0 0 4 0\n10 1 19 0 8\n0\n0\n", ""},
      // A bare call Atom calls its function with no arguments.
      {"12 12\n2 1 16 3 0\n4 1 20 1 2\n6 0 0 4 0\n8 1 19 0 6\n10 1 13 8 0\n12 1 19 0 10\n0\n0\n",
       "3"},
      // A list Node at the stack base.
      {"4 4\n2 0 0 100000 0\n4 1 19 0 2\n0\n0\n", "error: access memory out of bound\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    TempDir dir;
    write_file("a.obj", c.object);
    const VmOutcome fast = run_vm_outcome("", false);
    const VmOutcome slow = run_vm_outcome("", true);
    ASSERT_FALSE(slow.too_deep);
    EXPECT_EQ(outcome_difference(fast, slow), "");
    EXPECT_EQ(slow.output, c.expected);
  }
}

// A self-referential expression nests as deep as the step limit allows: the reference stops
// at its depth limit instead of exhausting its stack, and the next run starts fresh.
TEST(ReferenceEval, DeepNestingStopsAtTheDepthLimit) {
  TempDir dir;
  write_file("a.obj", "6 6\n2 1 1 0 4\n4 0 0 2 0\n6 1 19 0 4\n0\n0\n");
  const VmOutcome fast = run_vm_outcome("", false);
  EXPECT_EQ(fast.output, "error: infinite loop\n\n");
  EXPECT_FALSE(fast.too_deep);
  EXPECT_TRUE(run_vm_outcome("", true).too_deep);

  const int limit = reference_depth_limit();
  set_reference_depth_limit(40);
  compile_source(
      "(def fib (n) () (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))"
      "(def main () () (sys 1 (fib 12)))");
  EXPECT_TRUE(run_vm_outcome("", true).too_deep);
  set_reference_depth_limit(limit);
  const VmOutcome slow = run_vm_outcome("", true);
  EXPECT_FALSE(slow.too_deep);
  EXPECT_EQ(slow.output, "144");
  EXPECT_EQ(outcome_difference(run_vm_outcome("", false), slow), "");
}

// The comparison itself notices a difference in each part of the outcome.
TEST(ReferenceEval, DifferenceNamesWhatDiffers) {
  TempDir dir;
  compile_source("(def main () () (sys 1 1))");
  const VmOutcome base = run_vm_outcome("", false);
  EXPECT_EQ(outcome_difference(base, base), "");
  VmOutcome other = base;
  other.output += "x";
  EXPECT_NE(outcome_difference(base, other).find("output"), std::string::npos);
  other = base;
  other.step_count += 1;
  EXPECT_NE(outcome_difference(base, other).find("step_count"), std::string::npos);
  other = base;
  other.memory[4 * 100001] ^= 1;
  EXPECT_NE(outcome_difference(base, other).find("index 100001"), std::string::npos);
}

}  // namespace
