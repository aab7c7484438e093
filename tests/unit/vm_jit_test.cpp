// The compiled loops (vm/jit.h) held to the recursive reference evaluator: output, value,
// registers, step count and all of memory, on trees placed straight into memory. Each case is
// a while whose later passes run in compiled code (compiling forced from the first pass), and
// each checks that code was compiled, so that no case passes on the interpreter alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "core/atom.h"
#include "tests/support/cells.h"
#include "tests/support/reference_eval.h"
#include "vm/eval.h"
#include "vm/jit.h"
#include "vm/machine.h"
#include "vm/messages.h"

#if TREEVM_JIT

namespace {

const std::string BOUND = std::string("error: ") + MSG_OUT_OF_BOUND + "\n";
const std::string DIVISION = std::string("error: ") + MSG_DIVISION_BY_ZERO + "\n";
const std::string LOOP = std::string("error: ") + MSG_INFINITE_LOOP + "\n";
const std::string STACK = std::string("error: ") + MSG_STACK_OVERFLOW + "\n";

// sp and fp at 100010, get.1 and get.3 frame slots, get.2 an array base (500); ld.5010,
// ld.5011 and ld.5013 globals, ld.5012 a global array base (600). The globals lie above every
// tree placed from 200: a loop's code does not start when the loop stores below watched_below.
constexpr Word FRAME = 100010;

struct Case {
  const char* name;
  const char* text;  // placed from 200; its first element is run
  std::string output;
  const char* slot_one = nullptr;  // a label: fp then lies just above it, get.1 is its Word
};

class Jit : public ::testing::Test {
 protected:
  void SetUp() override {
    jit_threshold = 1;
    jit_count_starts = true;
  }
  void TearDown() override {
    jit_count_starts = false;
    jit_threshold = JIT_COMPILE_THRESHOLD;
  }

  // The image of c's tree in its frame, and its root.
  static Word place(const Case& c) {
    vm_fresh();
    sp = FRAME;
    fp = FRAME;
    memory[FRAME - 2] = 500;
    memory[5012] = 600;
    const Tree t = place_tree(c.text, 200);
    if (c.slot_one != nullptr) fp = t[c.slot_one] + 1;
    return memory[t.root];
  }

  // Both evaluators from image agree; returns eval's run.
  static ImageRun agree(const MachineImage& image, Word root) {
    const ImageRun slow = run_image(image, reference_eval_deep, root);
    const ImageRun fast = run_image(image, eval, root);
    EXPECT_EQ(run_difference(fast, slow), "") << "from step " << image.step_count;
    return fast;
  }

  // c agrees from step 0 with its output, some code was compiled, and it agrees again from
  // every start that makes the step limit fall on one of its steps.
  static void check(const Case& c) {
    SCOPED_TRACE(c.name);
    const Word root = place(c);
    MachineImage image = machine_image();
    const std::uint64_t compiled = jit_compiled_count;
    const std::uint64_t started = jit_code_started;
    const ImageRun whole = agree(image, root);
    EXPECT_EQ(whole.outcome.output, c.output);
    EXPECT_GT(jit_compiled_count, compiled) << "no loop was compiled";
    EXPECT_GT(jit_code_started, started) << "no compiled code ran";
    const Word total = whole.outcome.step_count;
    ASSERT_LE(total, 3000) << "a case to sweep must be short";
    sweep_step_limit(image, root, total);
  }

  // The run of root from image, which takes total steps, agrees again from every start that
  // makes the step limit fall on one of its steps, and stops there.
  static void sweep_step_limit(MachineImage& image, Word root, Word total) {
    for (Word late = 1; late <= total; ++late) {
      image.step_count = MAX_STEPS - total + late;
      const ImageRun cut = agree(image, root);
      const std::string& out = cut.outcome.output;
      ASSERT_GE(out.size(), LOOP.size()) << "limit " << late << " steps early";
      EXPECT_EQ(out.substr(out.size() - LOOP.size()), LOOP) << "limit " << late << " steps early";
    }
  }
};

// Nothing in these loops has to leave compiled code but the end or an error: what the passes
// computed is printed after the loop, and all of memory is compared.
TEST_F(Jit, EveryTemplateOnEveryKindOfOperand) {
  const Case cases[] = {
      {"each operator into a slot, a global, a temporary and the value",
       "((do (while (< ld.5010 lit.6) (do (put.1 (+ get.1 (* ld.5010 lit.3))) (st.5011 (- ld.5011"
       " get.1)) (put.3 (& (>> (<< get.1 lit.3) lit.1) lit.1023)) (st.5013 (= (> get.1 lit.20) (<"
       " ld.5011 lit.0))) (- get.1 lit.1) (st.5010 (+ ld.5010 lit.1)))) (sys.1 get.1) (sys.2"
       " lit.32) (sys.1 ld.5011) (sys.2 lit.32) (sys.1 get.3) (sys.2 lit.32) (sys.1 ld.5013)))",
       "45 -105 180 1"},
      {"shifts by counts past 31 and of negative Words",
       "((do (while (< ld.5010 lit.4) (do (put.1 (<< lit.3 (+ ld.5010 lit.30))) (put.3 (>> (- lit.0"
       " get.1) (+ ld.5010 lit.33))) (st.5011 (+ ld.5011 (+ get.1 get.3))) (st.5010 (+ ld.5010"
       " lit.1)))) (sys.1 get.1) (sys.2 lit.32) (sys.1 get.3) (sys.2 lit.32) (sys.1 ld.5011)))",
       "6 -1 1073741831"},
      {"quotients: negative, truncated toward zero, and the one past the Word range",
       "((do (while (< ld.5010 lit.4) (do (put.1 (/ (- lit.7 (* ld.5010 lit.5)) lit.2)) (put.3 (/"
       " (<< lit.1 lit.31) (- lit.1 (* ld.5010 lit.2)))) (st.5011 (+ ld.5011 (+ get.1 get.3)))"
       " (st.5010 (+ ld.5010 lit.1)))) (sys.1 get.1) (sys.2 lit.32) (sys.1 get.3) (sys.2 lit.32)"
       " (sys.1 ld.5011)))",
       "-4 429496729 1145324610"},
      {"indexed loads and stores through a slot and a global",
       "((do (while (< ld.5010 lit.5) (do (stx.2 ld.5010 (* ld.5010 ld.5010)) (sty.5012 ld.5010"
       " (ldx.2 ld.5010)) (st.5011 (+ ld.5011 (+ (ldy.5012 ld.5010) (ldx.2 (- ld.5010 lit.1)))))"
       " (st.5010 (+ ld.5010 lit.1)))) (sys.1 ld.5011)))",
       "44"},
      {"a while whose body is not a do, then one that ends on its first test",
       "((do (while (< ld.5010 lit.5) (st.5010 (+ ld.5010 lit.2))) (while (> ld.5010 lit.9) (sys.1"
       " lit.1)) (sys.1 ld.5010)))",
       "6"},
      {"a loop of 200 passes", "((while (< get.1 lit.200) (put.1 (+ get.1 lit.1))))", ""},
  };
  for (const Case& c : cases) check(c);
}

// Whiles inside bodies that have calls in them: every statement with a call inside is decoded,
// so that each of these bodies runs from its own Shape.
class JitInBodies : public Jit {
 protected:
  void SetUp() override {
    Jit::SetUp();
    call_work_around = 0;
  }
  void TearDown() override {
    call_work_around = CALL_WORK_AROUND;
    Jit::TearDown();
  }

  // check(c), and one loop of a body at least was compiled.
  static void check_in_body(const Case& c) {
    const std::uint64_t compiled = jit_body_compiled_count;
    check(c);
    EXPECT_GT(jit_body_compiled_count, compiled) << c.name << ": no body's loop was compiled";
  }
};

// Whiles inside decoded bodies, with calls in the same body before and after them: each case
// compiles a loop of the body's program (not a while Shape of its own), agrees with the
// reference evaluator from step 0 and with the step limit on each of its steps.
TEST_F(JitInBodies, LoopsInsideBodiesWithCallsAround) {
  const Case cases[] = {
      {"a call before the loop and one after it, in a callee's body",
       "((sys.1 (call.^k lit.3)) k:(fun.1.2 (do (put.1 (call.^f get.1)) (while (< get.1 lit.20) (do"
       " (put.1 (+ get.1 lit.3)) (st.5010 (+ ld.5010 get.1)))) (sys.1 ld.5010) (call.^f get.1)))"
       " f:(fun.1.2 (+ get.1 lit.1)))",
       "8723"},
      {"a block after the loop longer than the loop's condition and pass: tested where the loop"
       " ends",
       "((sys.1 (call.^k lit.3)) k:(fun.1.2 (do (put.1 (call.^f get.1)) (while (< get.1 lit.9)"
       " (put.1 (+ get.1 lit.3))) (sys.1 (+ get.1 (* (+ lit.1 lit.2) (- (+ lit.3 lit.4) (+ lit.5 (+"
       " lit.6 lit.7)))))) (call.^f get.1))) f:(fun.1.2 (+ get.1 lit.1)))",
       "-2311"},
      {"the loop's value is the body's: 0 when no pass runs, the last pass's otherwise",
       "((do (sys.1 (call.^k lit.9)) (sys.2 lit.32) (sys.1 (call.^k lit.2))) k:(fun.1.2 (do"
       " (call.^f get.1) (while (< get.1 lit.5) (put.1 (+ get.1 lit.1))))) f:(fun.1.2 get.1))",
       "0 5"},
      {"a condition that is no comparison, on a global, and a temporary in it",
       "((do (st.5010 lit.6) (sys.1 (call.^k lit.0))) k:(fun.1.2 (do (while (& ld.5010 (+ ld.5010"
       " lit.7)) (do (st.5010 (- ld.5010 lit.1)) (put.1 (+ get.1 (* ld.5010 ld.5010))))) (call.^f"
       " get.1))) f:(fun.1.2 (- lit.0 get.1)))",
       "-41"},
      {"indexed loads and stores, and a loop in a loop: the outer one's code runs the inner one",
       "((sys.1 (call.^k lit.0)) k:(fun.1.2 (do (call.^f lit.1) (while (< ld.5011 lit.3) (do"
       " (st.5010 lit.0) (while (< ld.5010 lit.4) (do (sty.5012 ld.5010 (+ ld.5011 ld.5010))"
       " (st.5013 (+ ld.5013 (ldy.5012 ld.5010))) (st.5010 (+ ld.5010 lit.1)))) (st.5011 (+ ld.5011"
       " lit.1)))) (call.^f ld.5013))) f:(fun.1.2 get.1))",
       "30"},
  };
  for (const Case& c : cases) check_in_body(c);
}

// Ifs and whiles inside a body's compiled loop: their jumps, joins and heads run in the loop's
// code. Each case compiles a loop holding the jumps it names (its ifs and inner whiles), agrees
// with the reference evaluator from step 0 and with the step limit on each of its steps, so
// that the limit falls in every block of every branch.
TEST_F(JitInBodies, IfsAndWhilesInsideACompiledLoop) {
  const struct {
    Case c;
    std::uint64_t jumps;
  } cases[] = {
      {{"ifs taking each branch on some passes, their conditions on each kind of operand",
        "((sys.1 (call.^k lit.3)) k:(fun.1.2 (do (call.^f lit.0) (while (< ld.5010 lit.8) (do (if"
        " (= (& ld.5010 lit.1) lit.0) (st.5011 (+ ld.5011 ld.5010)) (st.5013 (+ ld.5013 lit.1)))"
        " (if (< get.1 ld.5010) (put.1 (+ get.1 lit.2)) (put.1 (- get.1 lit.1))) (if (> ld.5010"
        " lit.5) (st.5011 (* ld.5011 lit.3)) (st.5010 ld.5010)) (if ld.5013 (put.1 (+ get.1"
        " ld.5013)) (st.5011 (+ ld.5011 lit.100))) (if (ldy.5012 ld.5010) (st.5013 (+ ld.5013"
        " lit.5)) (sty.5012 ld.5010 lit.1)) (if get.1 (st.5011 (- ld.5011 lit.1)) lit.0) (if (> (+"
        " ld.5010 lit.1) ld.5013) (st.5010 (+ ld.5010 lit.1)) (st.5010 (+ ld.5010 lit.2))))) (sys.1"
        " ld.5011) (sys.2 lit.32) (sys.1 ld.5013) (call.^f get.1))) f:(fun.1.2 get.1))",
        "950 414"},
       7},
      {{"an if without an else as the loop's last statement: the loop's value is the if's",
        "((do (sys.1 (call.^k lit.0)) (sys.2 lit.32) (st.5010 lit.0) (sys.1 (call.^k lit.5)))"
        " k:(fun.1.2 (do (call.^f lit.0) (while (< ld.5010 lit.5) (do (st.5010 (+ ld.5010 lit.1))"
        " (if (> ld.5010 get.1) (+ ld.5010 lit.10)))))) f:(fun.1.2 get.1))",
        "15 0"},
       1},
      {{"ifs inside ifs, and the block after them longer than either branch",
        "((sys.1 (call.^k lit.0)) k:(fun.1.2 (do (call.^f lit.0) (while (< get.1 lit.12) (do (if (<"
        " get.1 lit.6) (if (= (& get.1 lit.1) lit.1) (st.5011 (+ ld.5011 lit.1)) (if (= get.1"
        " lit.4) (st.5013 (+ ld.5013 lit.7)) (st.5013 (+ ld.5013 lit.1)))) (st.5010 (+ ld.5010"
        " get.1))) (put.1 (+ get.1 (- (+ lit.1 (* ld.5011 lit.0)) (* (+ lit.2 lit.3) (- lit.4"
        " lit.4))))))) (sys.1 ld.5010) (sys.2 lit.32) (sys.1 ld.5011) (sys.2 lit.32) (sys.1"
        " ld.5013) (call.^f get.1))) f:(fun.1.2 get.1))",
        "51 3 912"},
       3},
      {{"a while in an if in a while, running no pass on some outer passes",
        "((sys.1 (call.^k lit.0)) k:(fun.1.2 (do (call.^f lit.0) (while (< ld.5011 lit.6) (do (if"
        " (& ld.5011 lit.1) (do (st.5010 lit.0) (while (< ld.5010 ld.5011) (do (st.5013 (+ ld.5013"
        " ld.5010)) (st.5010 (+ ld.5010 lit.2))))) (st.5013 (- ld.5013 lit.1))) (st.5011 (+ ld.5011"
        " lit.1)))) (call.^f ld.5013))) f:(fun.1.2 get.1))",
        "5"},
       2},
      {{"the sieve's shape: a store on each pass of a while in an if in an if, in a while",
        "((sys.1 (call.^k lit.0)) k:(fun.1.2 (do (call.^f lit.0) (st.5010 lit.2) (while (< ld.5010"
        " lit.40) (do (if (= (ldy.5012 ld.5010) lit.0) (do (st.5013 (+ ld.5013 lit.1)) (if (<"
        " ld.5010 lit.7) (do (st.5011 (* ld.5010 ld.5010)) (while (< ld.5011 lit.40) (do (sty.5012"
        " ld.5011 lit.1) (st.5011 (+ ld.5011 ld.5010)))))))) (st.5010 (+ ld.5010 lit.1)))) (call.^f"
        " ld.5013))) f:(fun.1.2 get.1))",
        "12"},
       3},
      {{"two whiles after each other inside a while, the second's condition no comparison",
        "((sys.1 (call.^k lit.0)) k:(fun.1.2 (do (call.^f lit.0) (while (< ld.5010 lit.4) (do"
        " (st.5011 lit.0) (while (< ld.5011 ld.5010) (st.5011 (+ ld.5011 lit.1))) (st.5013 ld.5011)"
        " (while ld.5013 (do (st.5013 (- ld.5013 lit.1)) (put.1 (+ get.1 ld.5011)))) (st.5010 (+"
        " ld.5010 lit.1)))) (call.^f get.1))) f:(fun.1.2 get.1))",
        "14"},
       2},
  };
  for (const auto& [c, jumps] : cases) {
    const std::uint64_t before = jit_inner_jumps_compiled;
    check_in_body(c);
    EXPECT_GE(jit_inner_jumps_compiled - before, jumps) << c.name;
  }
}

// Each loop as a while Shape of its own and inside a body entered after a call; a loop with an
// if or a while inside (nested) is no while Shape, and runs inside the body only, its jumps in
// its code.
TEST_F(JitInBodies, ErrorsInsideCompiledPassesStopWhereThePlainWalkStops) {
  const struct {
    const char* name;
    const char* loop;
    const std::string& output;
    bool nested = false;
  } cases[] = {
      {"division by zero on the fourth pass",
       "(while lit.1 (do (put.1 (/ lit.6 (- lit.3 ld.5010))) (st.5010 (+ ld.5010 lit.1))))",
       DIVISION},
      {"division by zero in the condition of the fourth pass",
       "(while (/ lit.6 (- lit.3 ld.5010)) (st.5010 (+ ld.5010 lit.1)))", DIVISION},
      {"ldx past memory on the third pass",
       "(while lit.1 (do (put.1 (ldx.2 (* ld.5010 lit.60000))) (st.5010 (+ ld.5010 lit.1))))",
       BOUND},
      {"ldy below memory on the third pass",
       "(while lit.1 (do (put.1 (ldy.5012 (- lit.0 (* ld.5010 lit.400)))) (st.5010 (+ ld.5010"
       " lit.1))))",
       BOUND},
      {"stx past memory on the third pass",
       "(while lit.1 (do (stx.2 (* ld.5010 lit.60000) lit.1) (st.5010 (+ ld.5010 lit.1))))", BOUND},
      {"sty below memory on the third pass",
       "(while lit.1 (do (sty.5012 (- lit.0 (* ld.5010 lit.400)) lit.1) (st.5010 (+ ld.5010"
       " lit.1))))",
       BOUND},
      {"division by zero in an if's else branch on the fourth pass",
       "(while lit.1 (do (if (> ld.5010 lit.5) lit.0 (put.1 (/ lit.6 (- lit.3 ld.5010)))) (st.5010"
       " (+ ld.5010 lit.1))))",
       DIVISION, true},
      {"division by zero in an if's condition on the fourth pass",
       "(while lit.1 (do (if (/ lit.6 (- lit.3 ld.5010)) (st.5011 (+ ld.5011 lit.1)) lit.0)"
       " (st.5010 (+ ld.5010 lit.1))))",
       DIVISION, true},
      {"ldy below memory in an inner while's condition on the third outer pass",
       "(while lit.1 (do (st.5011 lit.0) (while (< ld.5011 (ldy.5012 (- lit.0 (* ld.5010"
       " lit.400)))) (st.5011 (+ ld.5011 lit.1))) (st.5010 (+ ld.5010 lit.1))))",
       BOUND, true},
      {"sty past memory in an inner while's body on the third outer pass",
       "(while lit.1 (do (st.5011 lit.0) (while (< ld.5011 lit.2) (do (sty.5012 (* ld.5010"
       " lit.60000) lit.1) (st.5011 (+ ld.5011 lit.1)))) (st.5010 (+ ld.5010 lit.1))))",
       BOUND, true},
  };
  for (const auto& c : cases) {
    const std::string alone = std::string("(") + c.loop + ")";
    const std::string in_body = std::string("((call.^k lit.0) k:(fun.1.2 (do (call.^f lit.0) ") +
                                c.loop + ")) f:(fun.1.2 get.1))";
    if (!c.nested) check({c.name, alone.c_str(), c.output});
    const std::uint64_t jumps = jit_inner_jumps_compiled;
    check_in_body({c.name, in_body.c_str(), c.output});
    EXPECT_EQ(jit_inner_jumps_compiled > jumps, c.nested) << c.name;
  }
}

// An endless loop runs into the step limit inside its code, as a while Shape and inside a body
// entered after a call (the limit at each step of a pass is swept by the cases above).
TEST_F(JitInBodies, AnEndlessLoopStopsAtTheStepLimitInItsCode) {
  const struct {
    const char* text;
    const std::uint64_t& compiled;  // the count that its compiling adds one to
  } loops[] = {
      {"((while lit.1 (do (put.1 (+ get.1 lit.1)) (st.5010 get.1))))", jit_compiled_count},
      {"((call.^k lit.0) k:(fun.1.2 (do (call.^f lit.0) (while lit.1 (do (put.1 (+ get.1 lit.1))"
       " (st.5010 get.1))))) f:(fun.1.2 get.1))",
       jit_body_compiled_count},
      {"((call.^k lit.0) k:(fun.1.2 (do (call.^f lit.0) (while lit.1 (do (if (& get.1 lit.1)"
       " (st.5011 get.1) (st.5013 get.1)) (st.5010 lit.0) (while (< ld.5010 lit.3) (st.5010 (+"
       " ld.5010 lit.1))) (put.1 (+ get.1 lit.1)))))) f:(fun.1.2 get.1))",
       jit_body_compiled_count},
  };
  for (const auto& loop : loops) {
    const Word root = place({"", loop.text, ""});
    const std::uint64_t before = loop.compiled;
    const std::uint64_t started = jit_code_started;
    const ImageRun run = agree(machine_image(), root);
    EXPECT_EQ(run.outcome.output, LOOP) << loop.text;
    EXPECT_EQ(run.outcome.step_count, MAX_STEPS + 1) << loop.text;
    EXPECT_EQ(loop.compiled - before, 1u) << loop.text;
    EXPECT_GT(jit_code_started, started) << loop.text;
  }
}

// Stores from compiled code into Words that decoding read (the index of sty chosen so that only
// later passes, in compiled code, hit them), from a while Shape and from a body's loop: a body
// goes stale at the store, the plain walk goes on after the statement, and a body called again
// is decoded and compiled afresh.
TEST_F(JitInBodies, CompiledLoopsStoringIntoDecodedWords) {
  const struct {
    Case c;
    const std::uint64_t& compiled;  // the count of the loops of its kind compiled
    std::uint64_t at_least;         // the loops it compiles
  } cases[] = {
      {{"a loop rewriting its own condition on its third pass: the code dies with its Shape",
        "((do (while (< ld.5010 c=lit.9) (do (st.5010 (+ ld.5010 lit.1)) (sty.5012 (* (= ld.5010"
        " lit.3) (- lit.^c ld.5012)) (+ ld.4000 lit.2)))) (sys.1 ld.5010)))",
        "3"},
       jit_compiled_count,
       1},
      {{"a loop rewriting a literal of its body from its third pass on",
        "((do (while (< ld.5010 lit.20) (do (put.1 (+ get.1 x=lit.0)) (sty.5012 (* (> ld.5010"
        " lit.1) (- lit.^x ld.5012)) (+ ld.4000 ld.5010)) (st.5010 (+ ld.5010 lit.1)))) (sys.1"
        " get.1)))",
        "170"},
       jit_compiled_count,
       1},
      {{"a loop storing on every pass into another loop's Cells, which then runs as rewritten",
        "((while (< ld.5010 lit.4) (do (while (< ld.5011 x=lit.0) (st.5011 (+ ld.5011 lit.1)))"
        " (sys.1 ld.5011) (st.5010 (+ ld.5010 lit.1)) (st.5013 lit.0) (while (< ld.5013 lit.30) (do"
        " (st.5013 (+ ld.5013 lit.1)) (st.^x (+ ld.4000 (+ ld.5010 ld.5010))))))))",
        "0246"},
       jit_compiled_count,
       1},
      {{"a loop whose put stores below watched_below: its code does not start, the plain walk takes"
        " the loop",
        "((while (< ld.5010 lit.4) (do (while (< ld.5011 x=lit.0) (st.5011 (+ ld.5011 lit.1)))"
        " (sys.1 ld.5011) (st.5010 (+ ld.5010 lit.1)) (st.5013 lit.0) (while (< ld.5013 lit.30) (do"
        " (st.5013 (+ ld.5013 lit.1)) (put.1 (+ ld.4000 (+ ld.5010 ld.5010))))))))",
        "0246", "x"},
       jit_compiled_count,
       1},
      {{"a literal after the loop rewritten on the loop's fourth pass, the body called twice",
        "((do (sys.1 (call.^k lit.0)) (st.5010 lit.0) (sys.1 (call.^k lit.0))) k:(fun.1.2 (do"
        " (call.^f lit.0) (while (< ld.5010 lit.6) (do (st.5010 (+ ld.5010 lit.1)) (sty.5012 (* (="
        " ld.5010 lit.4) (- lit.^x ld.5012)) (+ ld.4000 lit.5)))) (call.^f (+ ld.5010 x=lit.0))))"
        " f:(fun.1.2 get.1))",
        "1111"},
       jit_body_compiled_count,
       2},
      {{"an if's condition and a literal of its branch rewritten on the loop's third pass, the body"
        " called twice",
        "((do (sys.1 (call.^k lit.0)) (st.5010 lit.0) (st.5011 lit.0) (sys.1 (call.^k lit.0)))"
        " k:(fun.1.2 (do (call.^f lit.0) (while (< ld.5010 lit.6) (do (st.5010 (+ ld.5010 lit.1))"
        " (if (< ld.5010 c=lit.9) (st.5011 (+ ld.5011 x=lit.0)) lit.0) (sty.5012 (* (= ld.5010"
        " lit.3) (- lit.^c ld.5012)) (+ ld.4000 lit.2)) (sty.5012 (* (= ld.5010 lit.3) (- lit.^x"
        " ld.5012)) (+ ld.4000 lit.5)))) (call.^f ld.5011))) f:(fun.1.2 get.1))",
        "05"},
       jit_body_compiled_count,
       2},
      {{"an inner while's condition rewritten by its own body, the body called twice",
        "((do (sys.1 (call.^k lit.0)) (st.5010 lit.0) (sys.1 (call.^k lit.0))) k:(fun.1.2 (do"
        " (call.^f lit.0) (while (< ld.5010 lit.4) (do (st.5011 lit.0) (while (< ld.5011 c=lit.9)"
        " (do (st.5011 (+ ld.5011 lit.1)) (sty.5012 (* (= ld.5011 lit.2) (- lit.^c ld.5012)) (+"
        " ld.4000 lit.3)))) (st.5013 (+ ld.5013 ld.5011)) (st.5010 (+ ld.5010 lit.1)))) (call.^f"
        " ld.5013))) f:(fun.1.2 get.1))",
        "1224"},
       jit_body_compiled_count,
       2},
      {{"the loop's own condition rewritten on its second pass, the body called twice",
        "((do (sys.1 (call.^k lit.0)) (st.5010 lit.0) (sys.1 (call.^k lit.0))) k:(fun.1.2 (do"
        " (call.^f lit.0) (while (< ld.5010 c=lit.9) (do (st.5010 (+ ld.5010 lit.1)) (sty.5012 (*"
        " (= ld.5010 lit.2) (- lit.^c ld.5012)) (+ ld.4000 lit.4)))) (call.^f ld.5010))) f:(fun.1.2"
        " get.1))",
        "44"},
       jit_body_compiled_count,
       2},
  };
  for (const auto& [c, compiled, at_least] : cases) {
    SCOPED_TRACE(c.name);
    const Word root = place(c);
    memory[4000] = make_atom(OP_LIT, 0);  // the Word the loops add a literal's value to
    const std::uint64_t before = compiled;
    const std::uint64_t started = jit_code_started;
    const ImageRun run = agree(machine_image(), root);
    EXPECT_EQ(run.outcome.output, c.output);
    EXPECT_GE(compiled - before, at_least);
    EXPECT_GT(jit_code_started, started) << "no compiled code ran";
  }
}

// A body decoded again in a later run lands at the same place of the pools: a literal changed
// between the runs must reach the loop's new code, not the old code of that place.
TEST_F(JitInBodies, ABodyDecodedAgainForgetsTheCodeOfItsLoop) {
  const Tree t = [] {
    vm_fresh();
    sp = FRAME;
    fp = FRAME;
    return place_tree(
        "((sys.1 (call.^k lit.0)) k:(fun.1.2 (do (call.^f lit.0) (while (< get.1 lit.30) (put.1 (+"
        " get.1 x=lit.1))) (call.^f get.1))) f:(fun.1.2 get.1))",
        200);
  }();
  const Word root = memory[t.root];
  for (const Word step : {1, 4, 7}) {
    memory[t["x"]] = make_atom(OP_LIT, step);
    const std::uint64_t compiled = jit_body_compiled_count;
    const std::uint64_t started = jit_code_started;
    const ImageRun run = agree(machine_image(), root);
    EXPECT_EQ(run.outcome.output, std::to_string((30 + step - 1) / step * step)) << step;
    EXPECT_EQ(jit_body_compiled_count - compiled, 1u) << step;
    EXPECT_GT(jit_code_started, started) << step;
  }
}

// Whole fun bodies compiled, calls included: each case agrees with the reference evaluator,
// ran compiled bodies that called compiled bodies directly (more compiled runs than the runner
// entered), and, when it is short, agrees again with the step limit on each of its steps.
class CompiledCalls : public JitInBodies {
 protected:
  static constexpr Word SWEEP_STEPS = 3000;

  // c agrees with its output, some body was compiled and entered by a compiled call, and it
  // agrees with the step limit on each of its steps when it is short; with loop, a loop of a
  // body was compiled too.
  static void check_calls(const Case& c, bool loop = false) {
    SCOPED_TRACE(c.name);
    const std::uint64_t loops = jit_body_compiled_count;
    const Word root = place(c);
    memory[4000] = make_atom(OP_LIT, 0);  // the Word a rewrite adds a literal's value to
    MachineImage image = machine_image();
    const std::uint64_t compiled = jit_bodies_compiled;
    const std::uint64_t runs = jit_body_runs;
    const std::uint64_t started = jit_code_started;
    const ImageRun whole = agree(image, root);
    EXPECT_EQ(whole.outcome.output, c.output);
    if (loop) {
      EXPECT_GT(jit_body_compiled_count, loops) << "no body's loop was compiled";
    }
    EXPECT_GT(jit_bodies_compiled, compiled) << "no body was compiled";
    EXPECT_GT(jit_body_runs - runs, jit_code_started - started) << "no compiled call";
    if (whole.outcome.step_count <= SWEEP_STEPS) {
      sweep_step_limit(image, root, whole.outcome.step_count);
    }
  }
};

TEST_F(CompiledCalls, RecursionAndCallsBetweenCompiledBodies) {
  const Case cases[] = {
      {"a doubly recursive function",
       "((sys.1 (call.^f lit.10)) f:(fun.1.2 (if (< get.1 lit.2) get.1 (+ (call.^f (- get.1"
       " lit.1)) (call.^f (- get.1 lit.2))))))",
       "55"},
      {"four arguments, one of them a call's value, and a callee whose body is a leaf, the caller"
       " run twice",
       "((do (sys.1 (call.^k lit.4)) (sys.2 lit.32) (sys.1 (call.^k lit.4))) k:(fun.1.2 (+ "
       "(call.^m get.1 (call.^m lit.0 lit.0 lit.0 get.1)"
       " lit.3 (- get.1 lit.1)) (call.^g get.1))) m:(fun.1.5 (+ (* get.4 lit.1000) (+ (* get.3"
       " lit.100) (+ (* get.2 lit.10) get.1)))) g:(fun.1.2 get.1))",
       "4437 4437"},
      {"locals stored around the calls, the caller run twice",
       "((do (sys.1 (call.^k lit.3)) (sys.2 lit.32) (sys.1 (call.^k lit.3))) k:(fun.2.3 (do (put.1 "
       "(call.^f get.2)) (put.1 (+ get.1 (call.^f"
       " get.1))) (- get.1 get.2))) f:(fun.1.2 (* get.1 lit.2)))",
       "15 15"},
      {"a recursion 4000 deep",
       "((sys.1 (call.^d lit.4000)) d:(fun.1.2 (if (= get.1 lit.0) lit.0 (+ lit.1 (call.^d (-"
       " get.1 lit.1))))))",
       "4000"},
      {"a recursion 9000 deep",
       "((do (st.5010 lit.9000) (sys.1 (call.^e))) e:(fun.1.1 (if ld.5010 (do (st.5010 (- ld.5010"
       " lit.1)) (+ lit.1 (call.^e))) lit.0)))",
       "9000"},
  };
  for (const Case& c : cases) check_calls(c);
}

// The errors and the stores that compiled calls leave to the runner: the walk goes on with the
// frames of every waiting call as the interpreter holds them.
TEST_F(CompiledCalls, ErrorsAndStoresInsideCompiledCalls) {
  const Case cases[] = {
      {"a stack overflow 12000 calls deep",
       "((do (st.5010 lit.12000) (sys.1 (call.^e))) e:(fun.1.1 (if ld.5010 (do (st.5010 (-"
       " ld.5010 lit.1)) (+ lit.1 (call.^e))) lit.0)))",
       STACK},
      {"a stack overflow at the push of an argument, 5000 calls deep",
       "((sys.1 (call.^k)) k:(fun.1.1 (call.^d lit.6000)) d:(fun.1.2 (if (= get.1 lit.0) lit.0 (+"
       " lit.1 (call.^d (- get.1 lit.1))))))",
       STACK},
      {"an index outside memory computed from a compiled call's value, in the caller's third run",
       "((do (sys.1 (call.^k lit.0)) (sys.1 (call.^k lit.0)) (sys.1 (call.^k lit.2))) k:(fun.1.2"
       " (ldy.5012 (call.^f get.1))) f:(fun.1.2 (* get.1 lit.100000)))",
       "00" + BOUND},
      {"a division by zero in the innermost of the calls",
       "((sys.1 (call.^q lit.5)) q:(fun.1.2 (if get.1 (+ (/ lit.100 get.1) (call.^q (- get.1"
       " lit.1))) (/ lit.1 get.1))))",
       DIVISION},
      {"an index outside memory in the innermost of the calls",
       "((sys.1 (call.^x lit.5)) x:(fun.1.2 (if get.1 (+ lit.1 (call.^x (- get.1 lit.1))) (ldy.5012"
       " lit.200000))))",
       BOUND},
      {"a callee rewritten by its compiled caller between two compiled calls of it",
       "((do (call.^k lit.0) (call.^k lit.0) (call.^k lit.1) (call.^k lit.0)) k:(fun.1.2 (do (sys.1"
       " (call.^f get.1)) (if get.1 (st.^c (+ ld.4000 lit.7)) lit.0) (sys.1 (call.^f get.1))))"
       " f:(fun.1.2 (+ get.1 c=lit.2)))",
       "22223877"},
      {"a body that rewrites itself in its innermost run, its callers waiting on it",
       "((sys.1 (call.^r lit.3)) r:(fun.1.2 (if get.1 (+ (call.^r (- get.1 lit.1)) c=lit.10) (do"
       " (st.^c (+ ld.4000 lit.100)) lit.0))))",
       "300"},
      {"a callee that moves its caller's saved fp by one in the caller's third run",
       "((do (sys.1 (call.^k lit.0)) (sys.1 (call.^k lit.0)) (sys.2 lit.32) (sys.1 (call.^k"
       " lit.1))) k:(fun.1.2 (+ (call.^o get.1) get.1)) o:(fun.1.2 (do (put.0 (+ get.0 get.1))"
       " lit.0)))",
       "00 100010"},
      {"a callee that sets its caller's saved fp to 0, outside the caller's frame, in the caller's"
       " third run",
       "((do (sys.1 (call.^k lit.1)) (sys.1 (call.^k lit.1)) (sys.2 lit.32) (sys.1 (call.^k"
       " lit.0))) k:(fun.1.2 (+ (call.^o get.1) get.1)) o:(fun.1.2 (do (put.0 (* get.0 get.1))"
       " lit.0)))",
       "11 " + BOUND},
  };
  for (const Case& c : cases) check_calls(c);
}

// Temporaries and the runner's registers computed in compiled code, live where the code hands
// the body to the runner: at each kind of exit the runner's temporaries (or the frames of the
// calls waiting) must hold what the code computed. Each body is called three times, by a
// compiled caller, with a different argument, so that what the last exit left is never what
// this exit needs.
TEST_F(CompiledCalls, TemporariesLiveWhereCompiledCodeHandsOver) {
  const auto thrice = [](const std::string& body, const std::string& others = "") {
    return "((do (sys.1 (call.^w lit.1)) (sys.2 lit.32) (sys.1 (call.^w lit.2)) (sys.2 lit.32)"
           " (sys.1 (call.^w lit.3))) w:(fun.1.2 (+ lit.0 (call.^k get.1))) k:(fun.1.2 " +
           body + ")" + others + ")";
  };
  const std::string texts[] = {
      thrice("(do (sys.1 (+ (* get.1 lit.3) (* get.1 get.1))) get.1)"),
      "((do (sys.1 (call.^w lit.1)) (sys.2 lit.32) (sys.1 (call.^w lit.2)) (sys.2 lit.32) (sys.1"
      " (call.^w lit.3))) w:(fun.1.2 (+ lit.0 (call.^k get.1))) k:(fun.1.2 (do (new (* get.1 "
      "lit.3)) get.1)))",
      thrice("(+ (* get.1 lit.3) (call.^g get.1))",
             " g:(fun.1.2 (do (while (< get.1 lit.2) (do (new lit.0) (put.1 (+ get.1 lit.1))))"
             " get.1))"),
      thrice("(+ (* get.1 lit.3) (call.^j get.1))",
             " j:(fun.1.2 (do (sys.1 (* get.1 lit.5)) (+ get.1 lit.1)))"),
      thrice("(+ (* get.1 lit.3) (if (< get.1 lit.2) lit.10 lit.20))"),
      thrice("(+ (* get.1 lit.3) (/ lit.6 (- lit.3 get.1)))"),
      thrice("(+ (* get.1 lit.3) (ldy.5012 (* (/ get.1 lit.3) lit.200000)))"),
      thrice("(ldy.5012 (+ (* get.1 lit.40000) (call.^f get.1)))",
             " f:(fun.1.2 (* get.1 lit.10000))"),
      thrice("(/ lit.7 (- (* get.1 lit.2) (call.^f get.1)))", " f:(fun.1.2 (+ get.1 lit.3))"),
      thrice(
          "(do (sys.1 (+ (* get.1 lit.3) (+ (call.^f get.1) (if (< get.1 lit.2) lit.10 lit.20))))"
          " (+ lit.1 (+ lit.2 lit.3)) (+ lit.1 (+ lit.2 lit.3)) (+ lit.1 (+ lit.2 lit.3)) (+ lit.1"
          " lit.2))",
          " f:(fun.1.2 (+ get.1 lit.1))"),
      "((do (sys.1 (call.^f)) (sys.1 (call.^w lit.1)) (sys.2 lit.32) (sys.1 (call.^w lit.2)) (sys.2"
      " lit.32) (sys.1 (call.^w lit.3)) (sys.1 (call.^f))) w:(fun.1.2 (+ lit.0 (call.^k get.1))) "
      "k:(fun.1.2"
      " (do (st.^c (+ ld.4000 (* get.1 lit.3))) get.1)) f:(fun.1.1 c=lit.0))",
  };
  const Case cases[] = {
      {"a system call of a temporary", texts[0].c_str(), "41 102 183"},
      {"a new of a temporary", texts[1].c_str(), "1 2 3"},
      {"a callee without code", texts[2].c_str(), "5 8 12"},
      {"a compiled callee that hands over at a system call", texts[3].c_str(), "55 109 1513"},
      {"an if inside an expression, its join a block's end", texts[4].c_str(), "13 26 29"},
      {"a division by zero", texts[5].c_str(), "6 12 " + DIVISION},
      {"an index outside memory", texts[6].c_str(), "3 6 " + BOUND},
      {"an index outside memory from a temporary that waited across a compiled call",
       texts[7].c_str(), "0 0 " + BOUND},
      {"a division by zero by a temporary that waited across a compiled call", texts[8].c_str(),
       "-3 -7 " + DIVISION},
      {"an if's join after a compiled call, a temporary waiting across the call, and a system"
       " call in the block after the join",
       texts[9].c_str(), "153 293 333"},
      {"a store into decoded Words", texts[10].c_str(), "01 2 39"},
      {"a stack overflow",
       "((sys.1 (call.^r lit.1)) r:(fun.1.2 (+ (* get.1 lit.3) (call.^r (+ get.1 lit.1)))))",
       STACK},
  };
  for (const Case& c : cases) check_calls(c);
  check_calls(
      {"a body's loop whose callee hands over at a store into decoded Words",
       "((do (sys.1 (call.^f)) (sys.1 (call.^w lit.6)) (sys.1 (call.^f))) w:(fun.1.2 (+ lit.0"
       " (call.^k get.1))) k:(fun.1.2 (do (while (< lit.0 get.1) (put.1 (- (* get.1 lit.3)"
       " (call.^h get.1)))) get.1)) h:(fun.1.2 (do (if (= get.1 lit.3) (st.^c (+ ld.4000"
       " lit.9)) lit.0) (+ (* get.1 lit.2) lit.1))) f:(fun.1.1 c=lit.0))",
       "009"},
      true);
}

// Whiles of bodies with calls in their passes, their conditions, their ifs and their inner
// whiles: the loop's code makes the calls, to compiled callees as machine calls and to the
// others through the walk, and goes on with the passes when they return. Each case's callees
// are leaves called from the loop alone, so that a compiled call is one the loop's code made.
TEST_F(CompiledCalls, LoopsWhosePassesCall) {
  const Case cases[] = {
      {"a call in a body's loop, its value in an expression",
       "((do (while (< get.1 lit.40) (put.1 (+ (call.^f get.1) (* get.1 lit.0)))) (sys.1 get.1))"
       " f:(fun.1.1 (+ get.1 lit.1)))",
       "40"},
      {"each pass calls a compiled callee twice and one without code (a refused while in its body)",
       "((sys.1 (call.^k lit.0)) k:(fun.2.3 (do (while (< get.2 lit.20) (do (put.2 (+ (call.^f"
       " get.2) (* (call.^f lit.0) lit.0))) (put.1 (+ get.1 (call.^g lit.1))))) get.1)) f:(fun.1.2"
       " (+ get.1 lit.1)) g:(fun.1.2 (do (while (< get.1 lit.2) (do (new lit.0) (put.1 (+ get.1"
       " lit.1)))) (- get.1 lit.1))))",
       "20"},
      {"a callee rewritten by the loop in its 31st pass, and an if in the loop",
       "((sys.1 (call.^k lit.0)) k:(fun.1.2 (do (while (< get.1 lit.100) (do (if (= get.1 lit.60)"
       " (st.^c (+ ld.4000 lit.7)) lit.0) (put.1 (call.^f get.1)))) get.1)) f:(fun.1.2 (+ get.1"
       " c=lit.2)))",
       "102"},
      {"a condition that holds a call",
       "((sys.1 (call.^k lit.0)) k:(fun.1.2 (do (while (< (call.^f get.1) lit.200) (put.1 (+ get.1"
       " lit.3))) get.1)) f:(fun.1.2 (* get.1 lit.2)))",
       "102"},
      {"a loop with calls in a loop with calls",
       "((sys.1 (call.^k lit.0)) k:(fun.2.3 (do (while (< get.2 lit.20) (do (put.1 lit.0) (while (<"
       " get.1 lit.3) (put.1 (call.^f get.1))) (put.2 (+ get.2 (call.^f get.1))))) get.2))"
       " f:(fun.1.2 (+ get.1 lit.1)))",
       "20"},
      {"an if whose branches each call",
       "((sys.1 (call.^k lit.0)) k:(fun.2.3 (do (while (< get.2 lit.40) (do (if (& get.2 lit.1)"
       " (put.1 (+ get.1 (call.^f get.2))) (put.1 (- get.1 (call.^g get.2)))) (put.2 (+ get.2"
       " lit.1)))) get.1)) f:(fun.1.2 (* get.1 lit.3)) g:(fun.1.2 (+ get.1 lit.1)))",
       "800"},
      {"a division by zero in a callee of the loop's last pass",
       "((sys.1 (call.^k lit.40)) k:(fun.2.3 (do (while (< lit.0 lit.1) (do (put.1 (+ get.1"
       " (call.^q get.2))) (put.2 (- get.2 lit.1)))) get.1)) q:(fun.1.2 (/ lit.600 get.1)))",
       DIVISION},
      {"a loop with calls inside an expression, a temporary of the expression waiting on it, in"
       " two runs",
       "((do (sys.1 (call.^k lit.3)) (sys.2 lit.32) (sys.1 (call.^k lit.4))) k:(fun.2.3 (do (put.1"
       " lit.0) (put.2 (+ (call.^f (* get.2 lit.7)) (- (while (< get.1 lit.30) (put.1 (call.^f "
       "get.1))) "
       "lit.1))) get.2))"
       " f:(fun.1.2 (+ get.1 lit.1)))",
       "51 58"},
      {"a callee that moves the loop's saved fp by one in its last pass",
       "((sys.1 (call.^k lit.0)) k:(fun.1.2 (do (while (< get.1 lit.30) (put.1 (+ get.1 (+ lit.1"
       " (call.^o (= get.1 lit.29)))))) get.1)) o:(fun.1.2 (do (put.0 (+ get.0 get.1)) lit.0)))",
       "30"},
      {"a stack overflow in a recursion through the loop, a compiled callee beside it",
       "((sys.1 (call.^r lit.0)) r:(fun.1.2 (do (while (< get.1 lit.2) (put.1 (+ (call.^f lit.0) (+"
       " (call.^f lit.1) (call.^r lit.0))))) get.1)) f:(fun.1.2 (+ get.1 lit.1)))",
       STACK},
  };
  for (const Case& c : cases) check_calls(c, true);
}

// Compiled calls take the machine stack down to a bound below the code's entry from the runner;
// past it a call is left to the runner, which enters its compiled body afresh, with the bound
// counted from there. With a bound of a few dozen calls, a recursion 4000 deep reaches it about
// once every few dozen calls, and agrees all the same; with the usual bound it never does.
TEST_F(CompiledCalls, ARecursionPastTheMachineStacksBound) {
  const Case c{
      "a recursion 4000 deep",
      "((sys.1 (call.^d lit.4000)) d:(fun.1.2 (if (= get.1 lit.0) lit.0 (+ lit.1 (call.^d (-"
      " get.1 lit.1))))))",
      "4000"};
  const auto runner_entries = [&](std::size_t bound) {
    jit_stack_bytes = bound;  // 0: the usual bound, set at the first compile
    const std::uint64_t started = jit_code_started;
    check_calls(c);
    return jit_code_started - started;
  };
  const std::size_t usual = jit_stack_bytes;
  const std::uint64_t usual_entries = runner_entries(usual);
  if (jit_stack_bytes >= 4000 * 512) {
    EXPECT_LE(usual_entries, 2u) << "the usual bound was reached";
  }
  // Each compiled call takes its return address and its temporaries: from 64 to 512 bytes.
  constexpr std::size_t FEW_CALLS = 8 * 1024;
  const std::uint64_t entries = runner_entries(FEW_CALLS);
  jit_stack_bytes = usual;
  EXPECT_GE(entries, 4000 * 64 / FEW_CALLS) << "the bound was not reached";
  EXPECT_LE(entries, 4000 * 512 / FEW_CALLS) << "calls left to the runner before the bound";
}

// Compiled callers whose callee leaves for the runner are statements waiting on a call: while
// they wait, the runner's decoding must not refill the pools that hold their Shapes. The pools
// are cut, run after run, to every size at which one decoding of the callee's body, or of a
// statement inside it, finds them full; every run agrees with the reference evaluator.
TEST_F(CompiledCalls, CallersWaitWhileTheRunnerDecodesIntoFullPools) {
  const Case c{"",
               "((while (< ld.5010 lit.3) (do (st.5010 (+ ld.5010 lit.1)) (call.^w ld.5010)))"
               " w:(fun.1.2 (sys.1 (+ get.1 (call.^k get.1)))) k:(fun.1.2 (+ (* get.1 lit.3)"
               " (call.^g get.1))) g:(fun.1.2 (do (while (< get.1 lit.6) (do (new lit.0) (put.1 (+"
               " get.1 lit.1)))) (sys.2 lit.32) get.1)))",
               " 10 14 18"};
  const Word saved = shape_pool_size;
  const Word margin =
      std::max({SHAPE_OPS, SHAPE_CONSTANTS, SHAPE_EXITS, SHAPE_FRAME_SETS, SHAPE_FRAME_TEMPLATES});
  const std::uint64_t runs = jit_body_runs;
  for (Word pool = margin; pool <= margin + 64; ++pool) {
    shape_pool_size = pool;
    const Word root = place(c);
    const ImageRun run = agree(machine_image(), root);
    EXPECT_EQ(run.outcome.output, c.output) << "pools of " << pool;
  }
  shape_pool_size = saved;
  EXPECT_GT(jit_body_runs, runs) << "no compiled body ran";
}

// Each run compiles its three bodies afresh (each at its second run), the last two while the
// calls of the first one wait: past the pages of the code buffer it is released at one of
// those compiles, and the waiting calls go on interpreted.
TEST_F(CompiledCalls, TheCodeBufferReleasedWhileCompiledCallsWait) {
  const Case c{"",
               "((sys.1 (call.^f lit.3)) f:(fun.1.2 (if get.1 (+ (call.^f (- get.1 lit.1)) get.1)"
               " (+ (call.^g lit.2) (call.^g lit.3)))) g:(fun.1.2 (* get.1 (+ (call.^h get.1)"
               " (call.^h lit.1)))) h:(fun.1.2 (+ get.1 lit.1)))",
               "34"};
  const Word root = place(c);
  const MachineImage image = machine_image();
  const ImageRun slow = run_image(image, reference_eval_deep, root);
  ASSERT_EQ(slow.outcome.output, c.output);
  const std::uint64_t compiled = jit_bodies_compiled;
  const std::uint64_t runs = jit_body_runs;
  const std::uint64_t started = jit_code_started;
  const std::uint64_t releases = jit_buffer_releases;
  constexpr int RUNS = 1400;  // 4200 bodies compiled, more than twice the buffer's 2048 pages
  for (int i = 0; i < RUNS; ++i) {
    const ImageRun fast = run_image(image, eval, root);
    ASSERT_EQ(run_difference(fast, slow), "") << "run " << i;
  }
  EXPECT_GE(jit_bodies_compiled - compiled, std::uint64_t{3 * RUNS});
  EXPECT_GE(jit_buffer_releases - releases, 2u);
  EXPECT_GT(jit_body_runs - runs, jit_code_started - started) << "no compiled call";
}

// Loops with a micro-op that has no template (a system call, a new) are interpreted, and a
// loop is compiled only once it has run the threshold's passes.
TEST_F(Jit, WhatIsNotCompiled) {
  const Case refused[] = {
      {"a system call", "((while (< get.1 lit.5) (do (sys.1 get.1) (put.1 (+ get.1 lit.1)))))",
       "01234"},
      {"a new", "((while (< get.1 lit.5) (do (new lit.1) (put.1 (+ get.1 lit.1)))))", ""},
      {"a call", "((while (< get.1 lit.5) (put.1 (call.^f get.1))) f:(fun.1.1 (+ get.1 lit.1)))",
       ""},
      {"a system call in a body's loop",
       "((do (while (< get.1 lit.3) (do (sys.1 get.1) (put.1 (+ get.1 lit.1)))) (sys.1 get.1)))",
       "0123"},
  };
  for (const Case& c : refused) {
    const Word root = place(c);
    const std::uint64_t compiled = jit_compiled_count;
    EXPECT_EQ(agree(machine_image(), root).outcome.output, c.output) << c.name;
    EXPECT_EQ(jit_compiled_count, compiled) << c.name;
  }
  jit_threshold = JIT_COMPILE_THRESHOLD;
  for (const Word passes : {JIT_COMPILE_THRESHOLD - 1, JIT_COMPILE_THRESHOLD}) {
    const std::string text =
        "((while (< get.1 lit." + std::to_string(passes) + ") (put.1 (+ get.1 lit.1))))";
    const Word root = place({"", text.c_str(), ""});
    const std::uint64_t compiled = jit_compiled_count;
    agree(machine_image(), root);
    EXPECT_EQ(jit_compiled_count - compiled, passes == JIT_COMPILE_THRESHOLD ? 1u : 0u) << passes;
  }
}

// Micro-ops in the pools of the code given; the pools are cleared first by clear_pools.
int micro_ops_of(MicroCode code) {
  return static_cast<int>(std::count_if(std::begin(shape_program), std::end(shape_program),
                                        [code](const MicroOp& m) { return m.code == code; }));
}
void clear_pools() { std::fill(std::begin(shape_program), std::end(shape_program), MicroOp{}); }

// A loop the compiler refused has its head rewritten to look for no code: run again, in the
// same Shape, it is still exact, and it is never compiled.
TEST_F(JitInBodies, ARefusedLoopRunsAgainWithoutLookingForCode) {
  const struct {
    Case c;
    MicroCode head;  // the head that stops looking
  } cases[] = {
      {{"a body's loop with a system call, the body called twice",
        "((do (sys.1 (call.^k lit.0)) (st.5010 lit.0) (sys.1 (call.^k lit.0))) k:(fun.1.2 (do"
        " (call.^f lit.0) (while (< ld.5010 lit.3) (do (sys.1 ld.5010) (st.5010 (+ ld.5010"
        " lit.1)))) (call.^f ld.5010))) f:(fun.1.2 get.1))",
        "01230123"},
       M_AGAIN_I},
      {{"a while Shape with a system call, the body it is called twice",
        "((do (call.^k lit.0) (call.^k lit.1)) k:(fun.1.2 (while (< get.1 lit.3) (do (sys.1"
        " get.1) (put.1 (+ get.1 lit.1))))))",
        "01212"},
       M_LOOP_I},
  };
  for (const auto& [c, head] : cases) {
    SCOPED_TRACE(c.name);
    const Word root = place(c);
    clear_pools();
    const std::uint64_t compiled = jit_compiled_count;
    EXPECT_EQ(agree(machine_image(), root).outcome.output, c.output);
    EXPECT_EQ(jit_compiled_count, compiled);
    EXPECT_GT(micro_ops_of(head), 0) << "the refused loop's head still looks for code";
  }
}

// A refused loop rewrites its system call into a literal, which makes its Shape stale: called
// again, it is decoded with fresh micro-ops, compiled, and its code runs.
TEST_F(JitInBodies, ARefusedLoopDecodedAgainAfterAStoreIsCompiled) {
  const char* const loop =
      "(while (< ld.5010 lit.6) (do x=(sys.1 ld.5010) (sty.5012 (* (= ld.5010 lit.2) (- lit.^x"
      " ld.5012)) (+ ld.4000 lit.7)) (st.5010 (+ ld.5010 lit.1))))";
  const struct {
    std::string text;
    const char* output;
  } cases[] = {
      {std::string("((do (call.^k lit.0) (st.5010 lit.0) (call.^k lit.0)) k:(fun.1.2 ") + loop +
           "))",
       "012"},  // a while Shape
      {std::string("((do (sys.1 (call.^k lit.0)) (st.5010 lit.0) (sys.1 (call.^k lit.0)))"
                   " k:(fun.1.2 (do (call.^f lit.0) ") +
           loop + " (call.^f ld.5010))) f:(fun.1.2 get.1))",
       "01266"},  // a body's loop
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Word root = place({"", c.text.c_str(), ""});
    memory[4000] = make_atom(OP_LIT, 0);  // the Word the loop adds a literal's value to
    const std::uint64_t compiled = jit_compiled_count;
    const std::uint64_t started = jit_code_started;
    EXPECT_EQ(agree(machine_image(), root).outcome.output, c.output);
    EXPECT_EQ(jit_compiled_count - compiled, 1u);
    EXPECT_GT(jit_code_started, started) << "no compiled code ran";
  }
}

// More loops in one run than the code buffer has pages: the loop that finds the buffer full
// is compiled once it is released, and a body's loop compiled before the release, whose code
// went with it, is compiled again when it runs after it.
TEST_F(JitInBodies, ALoopCompiledAgainAfterTheBufferIsReleasedInARun) {
  constexpr int LOOPS = 2100;  // more than the buffer's 2048 pages, one a loop
  std::string text = "((do (sys.1 (call.^k lit.0))";
  for (int i = 1; i <= LOOPS; ++i) {
    text += " (while (< get.1 lit." + std::to_string(i) + ") (put.1 (+ get.1 lit.1)))";
  }
  text +=
      " (sys.1 (call.^k lit.0))) k:(fun.1.2 (do (call.^f lit.0) (while (< get.1 lit.5) (put.1 (+"
      " get.1 lit.1))) (call.^f get.1))) f:(fun.1.2 get.1))";
  const Word root = place({"", text.c_str(), ""});
  const std::uint64_t compiled = jit_compiled_count;
  const std::uint64_t bodies = jit_body_compiled_count;
  const std::uint64_t started = jit_code_started;
  const ImageRun run = agree(machine_image(), root);
  EXPECT_EQ(run.outcome.output, "55");
  EXPECT_EQ(jit_compiled_count - compiled, std::uint64_t{LOOPS} + 2);
  EXPECT_EQ(jit_body_compiled_count - bodies, 2u) << "the body's loop compiled once only";
  EXPECT_GE(jit_code_started - started, std::uint64_t{LOOPS} + 2);
}

// Code counts its starts only when it was compiled while a test asked for the count.
TEST_F(Jit, CompiledCodeCountsItsStartsOnlyWhenATestAsks) {
  const Case c{"", "((while (< get.1 lit.30) (put.1 (+ get.1 lit.1))))", ""};
  for (const bool counted : {false, true}) {
    jit_count_starts = counted;
    const Word root = place(c);
    const std::uint64_t compiled = jit_compiled_count;
    const std::uint64_t started = jit_code_started;
    agree(machine_image(), root);
    EXPECT_EQ(jit_compiled_count - compiled, 1u) << counted;
    EXPECT_EQ(jit_code_started - started, counted ? 1u : 0u) << counted;
  }
}

// Each run in one process decodes and compiles its loop afresh; past the pages of the code
// buffer, the buffer is released and filled again, and every run still agrees.
TEST_F(Jit, ManyRunsFillAndReleaseTheCodeBuffer) {
  const Case c{
      "", "((while (< get.1 lit.20) (do (put.1 (+ get.1 lit.1)) (st.5010 (* get.1 get.1)))))", ""};
  const Word root = place(c);
  const MachineImage image = machine_image();
  const ImageRun slow = run_image(image, reference_eval_deep, root);
  const std::uint64_t compiled = jit_compiled_count;
  const std::uint64_t started = jit_code_started;
  constexpr int RUNS = 2200;  // more than the buffer's 2048 pages, one page a compiled loop
  for (int i = 0; i < RUNS; ++i) {
    const ImageRun fast = run_image(image, eval, root);
    ASSERT_EQ(run_difference(fast, slow), "") << "run " << i;
  }
  EXPECT_EQ(jit_compiled_count - compiled, std::uint64_t{RUNS});
  EXPECT_GE(jit_code_started - started, std::uint64_t{RUNS});  // each run's code ran
}

}  // namespace

#endif
