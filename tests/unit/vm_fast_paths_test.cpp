// The evaluator's fast paths (decoded Shapes: simple statements, if, while, call) held to the
// recursive reference evaluator on trees placed straight into memory. Every case runs from one
// machine state with both evaluators, which must agree on the output, the value, the registers,
// the step count and all of memory; each case also has its expected output, and is run again
// with the step count started so that the limit falls on each of its steps in turn. The cases
// aim at what decoding and fusing can get wrong: the step limit inside a Shape, errors inside
// one, programs that rewrite their Cells while they run, every store that must make a Shape
// stale, and trees that contain themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/atom.h"
#include "tests/support/cells.h"
#include "tests/support/reference_eval.h"
#include "vm/decode.h"
#include "vm/eval.h"
#include "vm/machine.h"
#include "vm/messages.h"
#include "vm/system_call.h"

namespace {

const std::string BOUND = std::string("error: ") + MSG_OUT_OF_BOUND + "\n";
const std::string DIVISION = std::string("error: ") + MSG_DIVISION_BY_ZERO + "\n";
const std::string OVERFLOW = std::string("error: ") + MSG_STACK_OVERFLOW + "\n";
const std::string LOOP = std::string("error: ") + MSG_INFINITE_LOOP + "\n";

// The frame most cases run in: sp and fp at 100010, get.1 a counter starting at 0, get.2 an
// array base (500); ld.10 and ld.11 globals starting at 0, ld.12 a global array base (600).
constexpr Word FRAME = 100010;
void frame() {
  sp = FRAME;
  fp = FRAME;
  memory[FRAME - 2] = 500;
  memory[12] = 600;
}

struct Case {
  const char* name;
  // A list of trees placed together from index 200: the first element is evaluated, the
  // others are functions and data that it names by label.
  const char* text;
  std::string output;                           // of the run from step 0
  std::function<void(const Tree&)> setup = {};  // after frame()
  const char* input = "";
};

// Agreement of eval with the reference from image; returns eval's run, and the reference's
// in slow_out.
ImageRun expect_agreement(const MachineImage& image, Word root, const std::string& input,
                          ImageRun* slow_out = nullptr) {
  const ImageRun slow = run_image(image, reference_eval_deep, root, input);
  const ImageRun fast = run_image(image, eval, root, input);
  EXPECT_EQ(run_difference(fast, slow), "") << "from step " << image.step_count;
  if (slow_out != nullptr) *slow_out = slow;
  return fast;
}

// The case from step 0, then from every start that makes the limit fall on one of its steps
// (and from the one start that just lets it finish): both evaluators agree each time, the run
// stops with "infinite loop" at exactly MAX_STEPS + 1 steps, and what it printed before is
// what the whole run prints up to there.
void check_case(const Case& c) {
  SCOPED_TRACE(c.name);
  vm_fresh();
  frame();
  const Tree t = place_tree(c.text, 200);
  if (c.setup) c.setup(t);
  const Word root = memory[t.root];
  MachineImage image = machine_image();
  ImageRun whole;
  expect_agreement(image, root, c.input, &whole);  // the reference's run is the model
  EXPECT_EQ(whole.outcome.output, c.output);
  const Word total = whole.outcome.step_count;
  ASSERT_LE(total, 5000) << "a case to sweep must be short";
  std::size_t printed = whole.outcome.output.size();
  for (Word late = 0; late <= total; ++late) {
    image.step_count = MAX_STEPS - total + late;
    const ImageRun cut = expect_agreement(image, root, c.input);
    if (late == 0) {
      EXPECT_EQ(cut.outcome.output, whole.outcome.output);
      EXPECT_EQ(cut.outcome.step_count, MAX_STEPS);
      continue;
    }
    const std::string& out = cut.outcome.output;
    ASSERT_GE(out.size(), LOOP.size()) << "limit " << late << " steps early";
    ASSERT_EQ(out.substr(out.size() - LOOP.size()), LOOP) << "limit " << late << " steps early";
    const std::string before = out.substr(0, out.size() - LOOP.size());
    EXPECT_EQ(whole.outcome.output.compare(0, before.size(), before), 0) << before;
    EXPECT_LE(before.size(), printed) << "an earlier stop printed more";
    printed = before.size();
    EXPECT_FALSE(cut.returned);
    EXPECT_EQ(cut.outcome.step_count, MAX_STEPS + 1);
  }
}

std::string str(Word w) { return std::to_string(w); }

// memory[4000] holds the Word that a case stores over its own Cells: here lit.0, to which
// the case adds the literal it wants.
void lit0_at_4000(const Tree&) { memory[4000] = make_atom(OP_LIT, 0); }

// ---------------------------------------------------------------------------------------
// Each kind of Shape, with the step limit at every step of it

TEST(FastPaths, EveryShapeWithTheLimitAtEachOfItsSteps) {
  const Case cases[] = {
      {"simple statements of every kind",
       "((do (sys.1 (+ (* ld.10 lit.3) (- get.2 lit.2))) (put.1 (+ get.1 (/ get.2 lit.2)))"
       " (stx.2 (+ get.1 lit.1) (* get.1 lit.2)) (st.11 (ldx.2 lit.251))"
       " (sty.12 lit.1 (- lit.0 get.1)) (new (& get.1 lit.7)) (sys.1 (ldy.12 lit.1))"
       " (sys.2 lit.32) (sys.1 ld.11) (>> (<< get.1 lit.3) (= lit.1 (> lit.2 lit.1)))))",
       "498-250 500"},
      {"if with each kind of condition and branch",
       "((do (if (< get.1 lit.5) (sys.1 lit.1) (sys.1 lit.2)) (if (= (+ get.1 lit.1) (* ld.10 "
       "lit.2))"
       " (sys.1 lit.3)) (if (> (ldx.2 lit.0) lit.0) lit.4 (sys.1 lit.5))"
       " (if (ldy.12 lit.0) (sys.1 lit.6) (sys.1 lit.7)) (if ld.10 lit.8) (if) (if lit.1)))",
       "157"},
      {"while with a do body",
       "((while (< get.1 lit.4) (do (sys.1 get.1) (stx.2 get.1 (* get.1 get.1))"
       " (put.1 (+ get.1 lit.1)))))",
       "0123"},
      {"while with one statement as its body",
       "((do (while (> ld.10 lit.0) (st.10 (- ld.10 lit.1))) (sys.1 ld.10)))", "0",
       [](const Tree&) { memory[10] = 5; }},
      {"while with prints and new in its body",
       "((while (< ld.10 lit.3) (do (sys.2 (+ lit.48 ld.10)) (new lit.2) (st.10 (+ ld.10 "
       "lit.1)))))",
       "012"},
      {"while inside a while",
       "((while (< ld.10 lit.3) (do (st.11 lit.0) (while (< ld.11 lit.2) (do (sys.1 ld.11)"
       " (st.11 (+ ld.11 lit.1)))) (st.10 (+ ld.10 lit.1)))))",
       "010101"},
      {"whiles read as values, the second's body never running",
       "((do (sys.1 (while (< ld.10 lit.3) (st.10 (+ ld.10 lit.1)))) (sys.1 (while (< ld.10"
       " lit.2) lit.5)) (sys.1 (while (< ld.10 lit.3) lit.5))))",
       "300"},
      {"calls with each kind of argument",
       "((do (sys.1 (call.^f (+ lit.1 lit.2) (sys.1 lit.7))) (sys.1 (call.^f (put.1 lit.9)"
       " (* get.1 lit.2))) (call.^g) (call.^f (stx.2 lit.3 lit.30) (sty.12 lit.3 (ldx.2 lit.3))"
       " (new lit.1)) (call.^f lit.4) (sys.1 get.1))"
       " f:(fun.1.3 (+ (* get.2 lit.10) get.1)) g:(fun.1.1 (sys.1 lit.8)))",
       "73010889"},
  };
  for (const Case& c : cases) check_case(c);
}

// ---------------------------------------------------------------------------------------
// Errors inside a Shape: the first one in the order of evaluation, at its own step

TEST(FastPaths, ErrorsInsideShapesStopWhereThePlainWalkStops) {
  const Case cases[] = {
      {"division by zero in a statement after a print",
       "((do (sys.1 lit.1) (sys.1 (+ lit.2 (/ get.2 (- get.1 get.1)))) (sys.1 lit.3)))",
       "1" + DIVISION},
      {"a bound error in the first operand before a division by zero in the second",
       "((sys.1 (+ (ldx.2 lit.200000) (/ lit.1 lit.0))))", BOUND},
      {"a division by zero in the first operand before a bound error in the second",
       "((sys.1 (+ (/ lit.1 lit.0) (ldx.2 lit.200000))))", DIVISION},
      {"ldy below memory in a put", "((put.1 (ldy.12 (- lit.0 lit.601))))", BOUND},
      {"stx above memory after both operands", "((stx.2 lit.109500 (ldx.2 lit.0)))", BOUND},
      {"sty above memory", "((sty.12 (* lit.1000 lit.1000) lit.1))", BOUND},
      {"ldy of a global outside memory", "((sys.1 (ldy.110000 lit.0)))", BOUND},
      {"ld outside memory", "((sys.1 (+ ld.110000 lit.1)))", BOUND},
      // frame offsets larger than memory: fp - offset lies far below 0
      {"get far below the frame", "((sys.1 (+ get.16777215 lit.1)))", BOUND},
      {"put far below the frame", "((put.200000 lit.1))", BOUND},
      {"stx base far below the frame", "((stx.150000 lit.0 lit.1))", BOUND},
      {"ldx base far below the frame in an if", "((if (ldx.130000 lit.0) lit.1))", BOUND},
      {"get far below the frame in a while condition", "((while (< get.200000 lit.1) lit.0))",
       BOUND},
      {"get far below the frame in a call argument", "((call.0 lit.1 get.120000))", BOUND},
      {"frame slots at both ends of memory", "((do (sys.1 get.5) (sys.1 (+ get.6 lit.0))))",
       "0" + BOUND, [](const Tree&) { fp = 5; }},
      {"frame slots above memory", "((do (sys.1 (- get.5 lit.1)) (sys.1 (+ get.4 lit.0))))",
       "-1" + BOUND, [](const Tree&) { fp = 110004; }},
      {"division by zero in a while condition on the fourth pass",
       "((while (/ lit.6 (- lit.3 ld.10)) (do (sys.1 ld.10) (st.10 (+ ld.10 lit.1)))))",
       "012" + DIVISION},
      {"a bound error in the second statement of the fourth pass",
       "((while lit.1 (do (sys.1 ld.10) (stx.2 (* ld.10 lit.50000) lit.1)"
       " (st.10 (+ ld.10 lit.1)))))",
       "0123" + BOUND},
      {"division by zero in the second argument of a call",
       "((call.^f (sys.1 lit.1) (/ lit.1 ld.10) (sys.1 lit.2)) f:(fun.1.3 lit.0))", "1" + DIVISION},
      {"stack overflow at the second push", "((call.0 lit.1 (sys.1 lit.2) (sys.1 lit.3)))",
       "2" + OVERFLOW, [](const Tree&) { sp = 109998; }},
      {"stack overflow at the first push", "((do (sys.1 lit.4) (call.0 (+ lit.1 lit.2))))",
       "4" + OVERFLOW, [](const Tree&) { sp = 109999; }},
      {"stack overflow at the frame of fun after the pushes",
       "((call.^g lit.1 lit.2) g:(fun.1.1 (sys.1 lit.8)))", OVERFLOW,
       [](const Tree&) { sp = 109997; }},
      {"out of memory from new on the fourth pass",
       "((while lit.1 (do (sys.2 lit.46) (new lit.2))))",
       "....error: " + std::string(MSG_OUT_OF_MEMORY) + "\n",
       [](const Tree&) { heap_top = 99990; }},
      {"out of memory from new in a call argument", "((call.0 lit.1 (new lit.0)))",
       "error: " + std::string(MSG_OUT_OF_MEMORY) + "\n", [](const Tree&) { heap_top = 99995; }},
      {"an undefined system call in a while body",
       "((while lit.1 (do (sys.1 ld.10) (st.10 (+ ld.10 lit.1)) (sys.7 ld.10))))",
       "0error: " + std::string(MSG_UNDEF_SYS) + "\n"},
      {"the end of the run in a while body", "((while lit.1 (do (sys.1 lit.5) (sys.13))))", "5"},
      {"an unknown opcode in a while body", "((while lit.1 (do (sys.1 lit.1) (#21))))",
       "121 error: " + std::string(MSG_UNKNOWN_OP) + "\n"},
      {"a Node at the stack base as an operand", "((sys.1 (+ lit.1 100000)))", BOUND},
      {"a do tail leading to the stack in a while body",
       "((while lit.1 (do (sys.1 lit.1) c=(sys.1 lit.2))))", "12" + BOUND,
       [](const Tree& t) { memory[t["c"] + 1] = STACK_BASE; }},
      {"a token too long on the second read in a while body",
       "((do (sys.11) (while lit.1 (do (sys.1 lit.1) (sys.3)))))",
       "11error: " + std::string(MSG_TOKEN_TOO_LONG) + "\n", [](const Tree&) {},
       "ab 12345678901234567890123456789012345678901234567890123456789012345678901234567890"},
  };
  for (const Case& c : cases) check_case(c);
}

// ---------------------------------------------------------------------------------------
// Programs that rewrite their own Cells, also the expression being evaluated right now

TEST(FastPaths, ProgramsRewritingTheCellsTheyAreRunning) {
  const Case cases[] = {
      {"a do in a while body whose next tail was just changed",
       "((while (< ld.10 lit.2) (do (st.10 (+ ld.10 lit.1)) c=(st.^c+1 lit.^alt) (sys.1 lit.1)))"
       " alt:((sys.1 lit.2)))",
       "22"},
      {"a while whose condition was replaced by its own body",
       "((while c=(< ld.10 lit.1) b:(do (sys.1 ld.10) (st.10 (+ ld.10 lit.1)) (st.^c lit.^b)"
       " (- lit.4 ld.10))))",
       "0123"},
      {"a while whose body was replaced: the old body finishes, the next pass runs the new one",
       "((while (< ld.10 lit.4) b=(do (sys.1 lit.1) (st.10 (+ ld.10 lit.1)) (st.^b lit.^alt)"
       " (sys.1 lit.3))) alt:(do (sys.1 lit.2) (st.10 (+ ld.10 lit.1))))",
       "13222"},
      {"a binary operator whose second operand was rewritten by the first",
       "((do (sys.1 ^s) (sys.2 lit.32) (sys.1 (+ (do (st.^s ld.4000) lit.100) s:(* lit.2 "
       "lit.3)))))",
       "6 99", [](const Tree&) { memory[4000] = make_atom(OP_SUB, 0); }},
      {"a binary operator whose tail was rewritten by its first operand",
       "((do (sys.1 ^p) (sys.2 lit.32) (st.10 lit.1) (sys.1 p:(+ t=(if ld.10 (do"
       " (st.^t+1 lit.^alt) lit.1) lit.1) lit.2))) alt:(lit.40))",
       "3 41"},
      {"a statement that rewrites an operand of the next one",
       "((while (< ld.10 lit.3) (do (st.^x (+ ld.4000 ld.10)) (sys.1 (+ x=lit.0 lit.10))"
       " (st.10 (+ ld.10 lit.1)))))",
       "101112", lit0_at_4000},
      {"a call argument that rewrites the next argument",
       "((while (< ld.10 lit.3) (do (st.10 (+ ld.10 lit.1)) (sys.1 (call.^f"
       " (st.^a (+ ld.4000 ld.10)) a=lit.2)))) f:(fun.1.3 (+ (* get.2 lit.0) get.1)))",
       "123", lit0_at_4000},
      {"an if whose condition is rewritten by its branch",
       "((while (< ld.10 lit.3) (do (st.10 (+ ld.10 lit.1)) (if c=lit.1 (do (sys.1 lit.1)"
       " (st.^c ld.4000)) (sys.1 lit.0)))))",
       "100", lit0_at_4000},
      {"a call whose callee's body is rewritten by an argument",
       "((while (< ld.10 lit.3) (do (st.10 (+ ld.10 lit.1)) (sys.1 (call.^f"
       " (st.^b (+ ld.4000 ld.10)))))) f:(fun.1.2 b=lit.7))",
       "123", lit0_at_4000},
  };
  for (const Case& c : cases) check_case(c);
}

TEST(FastPaths, AStatementRewritingItselfOnEveryPassPastTheRedecodingLimit) {
  // Each pass prints o, then sets it to lit.i: the statement is decoded again on every pass,
  // more often than a Shape is decoded before it is given up.
  std::string expected = "0 ";
  for (int i = 0; i < 39; ++i) expected += str(i) + " ";
  check_case(
      {"rewriting itself",
       "((while (< ld.10 lit.40) (do (sys.1 o=lit.0) (sys.2 lit.32) (st.^o (+ ld.4000 ld.10))"
       " (st.10 (+ ld.10 lit.1)))))",
       expected, lit0_at_4000});
}

// ---------------------------------------------------------------------------------------
// Every store marks what it overwrites: a Shape decoded from the Words it hit is not used again

// The token area lies over x, and the token B, the Node 66, holds lit.42.
void token_area_over_x(const Tree& t) {
  token_area = t["x"];
  memory[66] = make_atom(OP_LIT, 42);
}

struct StorePath {
  const char* name;
  const char* store;  // a statement of the loop body that overwrites the Cell x
  void (*setup)(const Tree& t);
  std::string output;
};

TEST(FastPaths, EveryStorePathMakesTheShapesItHitsStale) {
  // The loop prints x on each of its two passes; after the first print the store puts the
  // Atom lit.9 (memory[4000]) or a Node holding lit.7 or lit.42 over it. Each store comes
  // once as a statement of the fused loop and once with its value from a do, which the plain
  // walk stores.
  const auto nothing = [](const Tree&) {};
  const StorePath paths[] = {
      {"put", "(put.1 ld.4000)", [](const Tree& t) { fp = t["x"] + 1; }, "59"},
      {"put, plain", "(put.1 (do ld.4000))", [](const Tree& t) { fp = t["x"] + 1; }, "59"},
      {"put of a bare Atom, nil", "put.1", [](const Tree& t) { fp = t["x"] + 1; }, "50"},
      {"st", "(st.^x ld.4000)", nothing, "59"},
      {"st of a bare Atom, nil", "st.^x", nothing, "50"},
      {"st, plain", "(st.^x (do ld.4000))", nothing, "59"},
      {"stx on a base of 0", "(stx.3 lit.^x ld.4000)", nothing, "59"},
      {"stx, plain index", "(stx.3 (do lit.^x) ld.4000)", nothing, "59"},
      {"stx, plain value", "(stx.3 lit.^x (do ld.4000))", nothing, "59"},
      {"sty on a base of 0", "(sty.13 lit.^x ld.4000)", nothing, "59"},
      {"sty, plain index", "(sty.13 (do lit.^x) ld.4000)", nothing, "59"},
      {"sty, plain value", "(sty.13 lit.^x (do ld.4000))", nothing, "59"},
      // sp below the Cells: the first push lands on x
      {"push of a call argument", "(call.0 ld.4000)", [](const Tree& t) { sp = t["x"] - 1; }, "59"},
      {"push, plain", "(call.0 (do ld.4000))", [](const Tree& t) { sp = t["x"] - 1; }, "59"},
      // fun saves fp (3000, a Node holding lit.7) at sp + 1, over x
      {"the saved fp of fun", "(call.^g)",
       [](const Tree& t) {
         sp = t["x"] - 1;
         fp = 3000;
         memory[3000] = make_atom(OP_LIT, 7);
       },
       "57"},
      {"system call 3 writing the token area", "(sys.3)", token_area_over_x, "542"},
      {"system call 3, plain", "(sys.3 (do lit.0))", token_area_over_x, "542"},
  };
  for (const StorePath& p : paths) {
    const std::string text = "((do (sys.11) (while (< ld.10 lit.2) (do (sys.1 x=lit.5) " +
                             std::string(p.store) +
                             " (st.10 (+ ld.10 lit.1))))) g:(fun.1.1 lit.0))";
    check_case({p.name, text.c_str(), p.output,
                [&p](const Tree& t) {
                  memory[4000] = make_atom(OP_LIT, 9);
                  p.setup(t);
                },
                "B"});
  }
}

TEST(FastPaths, PushesOverTheArgumentsOfTheCallPushingThem) {
  // sp lies below the second argument's Cell: the first push overwrites its car with lit.0,
  // the second push (of that 0) its tail, which ends the list.
  vm_fresh();
  frame();
  const Tree t = place_tree("(call.0 ld.4000 a=lit.2 lit.3)", 200);
  sp = t["a"] - 1;
  memory[4000] = make_atom(OP_LIT, 0);
  const ImageRun fast = expect_agreement(machine_image(), t.root, "");
  EXPECT_TRUE(fast.returned);
  EXPECT_EQ(memory[t["a"]], make_atom(OP_LIT, 0));
  EXPECT_EQ(memory[t["a"] + 1], 0);
  EXPECT_EQ(sp, t["a"] + 1);
}

TEST(FastPaths, WordsReadOnlyToTestTheShapeCount) {
  const Case cases[] = {
      {"the else-branch of an if whose then-branch is taken",
       "((while (< ld.10 lit.2) (do (st.10 (+ ld.10 lit.1)) (if (< ld.10 lit.2) (st.^e lit.^alt)"
       " e=(sys.1 lit.5)))) alt:(sys.1 lit.9))",
       "9"},
      {"the then-branch of an if whose else-branch is taken",
       "((while (< ld.10 lit.2) (do (st.10 (+ ld.10 lit.1)) (if (> ld.10 lit.1) t=(sys.1 lit.5)"
       " (st.^t lit.^alt)))) alt:(sys.1 lit.9))",
       "9"},
      {"the missing else-branch of an if",
       "((while (< ld.10 lit.2) (do (st.10 (+ ld.10 lit.1)) (if (< ld.10 lit.2)"
       " t=(st.^t+1 lit.^more)))) more:((sys.1 lit.8)))",
       "8"},
      {"the tail after the last argument of a call",
       "((while (< ld.10 lit.2) (do (st.10 (+ ld.10 lit.1)) (sys.1 (call.^f lit.1 a=lit.2))"
       " (st.^a+1 lit.^more))) more:(lit.3) f:(fun.1.3 (+ (* get.2 lit.10) get.1)))",
       "1223"},
      {"the tail after the last statement of a while body",
       "((while (< ld.10 lit.2) (do (st.10 (+ ld.10 lit.1)) s=(st.^s+1 lit.^more)))"
       " more:((sys.1 lit.7)))",
       "77"},
  };
  for (const Case& c : cases) check_case(c);
}

// ---------------------------------------------------------------------------------------
// Trees that contain themselves from the start: decoding must not follow them without end,
// and the walk nests until the step limit without exhausting the native stack

TEST(FastPaths, TreesContainingThemselvesEndAtTheStepLimit) {
  const char* nesting[] = {
      "(e:(+ ^e lit.1))",
      "(e:(- lit.1 ^e))",
      "(e:(sys.1 (* ^e lit.2)))",
      "(e:(ldx.2 (+ lit.0 ^e)))",
      "(e:(stx.2 lit.0 ^e))",
      "(e:(put.1 (+ lit.1 ^e)))",
      "(e:(if (< ^e lit.1) lit.1))",
      "(e:(while (= lit.0 ^e) lit.0))",
      "(e:(while lit.1 (do (st.10 lit.1) ^e)))",
      "(e:(call.0 (+ ^e lit.1)))",
      "(a:(+ ^b lit.1) b:(* lit.2 ^a))",
  };
  for (const char* text : nesting) {
    SCOPED_TRACE(text);
    vm_fresh();
    frame();
    const Tree t = place_tree(text, 200);
    EXPECT_EQ(eval_run(memory[t.root]), LOOP);
    EXPECT_FALSE(eval_returned);
    EXPECT_EQ(step_count, MAX_STEPS + 1);
    EXPECT_EQ(sp, FRAME);  // nothing was pushed: every argument is still being evaluated
  }
}

TEST(FastPaths, ListsEndlesslyLinkedThroughTheirTails) {
  // A do and a while body that never reach nil, and call arguments that never do: the last
  // Cell's tail leads back to the first argument.
  const Case cases[] = {
      {"a do", "((do (sys.2 lit.46) a=(st.10 (+ ld.10 lit.1)) t=(sys.2 lit.43)))", "",
       [](const Tree& t) { memory[t["t"] + 1] = t["a"]; }},
      {"a while body", "((while lit.1 (do a=(st.10 (+ ld.10 lit.1)) t=(sys.2 lit.43))))", "",
       [](const Tree& t) { memory[t["t"] + 1] = t["a"]; }},
      {"a call", "((call.0 a=lit.1 t=(+ lit.2 lit.3)))", OVERFLOW,
       [](const Tree& t) { memory[t["t"] + 1] = t["a"]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vm_fresh();
    frame();
    const Tree t = place_tree(c.text, 200);
    c.setup(t);
    MachineImage image = machine_image();
    if (c.output.empty()) image.step_count = STEP_LIMIT - 1000;  // the do runs to the limit
    const ImageRun fast = expect_agreement(image, memory[t.root], "");
    EXPECT_FALSE(fast.returned);
    const std::string& out = fast.outcome.output;
    if (c.output.empty()) {
      ASSERT_GE(out.size(), LOOP.size());
      EXPECT_EQ(out.substr(out.size() - LOOP.size()), LOOP);
    } else {
      EXPECT_EQ(out, c.output);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Calls inside the bodies of functions: the limit on every step, also deep inside nested
// calls, errors in callees, and every store a callee can make into what its callers run

// f(x) = x + 1 and g(x) = 2x, for the cases below.
#define F_AND_G " f:(fun.1.2 (+ get.1 lit.1)) g:(fun.1.2 (* get.1 lit.2))"

std::vector<Case> call_cases() {
  const auto sub_at_4000 = [](const Tree&) { memory[4000] = make_atom(OP_SUB, 0); };
  const auto add_at_4000 = [](const Tree&) { memory[4000] = make_atom(OP_ADD, 0); };
  return {
      {"fib(6): two calls in the operands of an operator, in an if's branch",
       "((sys.1 (call.^fib lit.6)) fib:(fun.1.2 (if (< get.1 lit.2) get.1"
       " (+ (call.^fib (- get.1 lit.1)) (call.^fib (- get.1 lit.2))))))",
       "8"},
      {"calls in every operand position",
       "((do (sys.1 (+ (call.^f lit.1) (* (call.^f lit.2) (call.^g (call.^f lit.3)))))"
       " (sys.2 lit.32) (put.1 (call.^g lit.4)) (sys.1 get.1) (sys.2 lit.32)"
       " (stx.2 (call.^f lit.0) (call.^g lit.5)) (sys.1 (ldx.2 (call.^f lit.0))) (sys.2 lit.32)"
       " (if (call.^g lit.0) (sys.1 lit.1) (sys.1 (call.^f lit.7))) (sys.2 lit.32)"
       " (st.11 (call.^f (call.^f lit.1))) (sys.1 (ldy.12 (call.^g ld.11)))"
       " (sys.2 (+ lit.48 (call.^g lit.1))) (sys.1 (new (call.^f lit.1)))"
       " (sty.12 (call.^f lit.0) (call.^g lit.3)) (sys.1 (ldy.12 lit.1))"
       " (sys.1 (call.^f (call.^g lit.1) (call.^f lit.2) (+ (call.^g lit.3) lit.1))))" F_AND_G ")",
       "26 8 10 8 026008068"},
      {"calls in a while's condition and body",
       "((while (< (call.^f ld.10) lit.4) (do (sys.1 (call.^g ld.10)) (st.10 (call.^f "
       "ld.10))))" F_AND_G ")",
       "024"},
      {"a callee with a local and a loop of calls",
       "((sys.1 (call.^sum lit.4)) sum:(fun.2.3 (do (put.1 lit.0) (while (> get.2 lit.0)"
       " (do (put.1 (+ get.1 (call.^sq get.2))) (put.2 (- get.2 lit.1)))) get.1))"
       " sq:(fun.1.2 (* get.1 get.1)))",
       "30"},
      {"a call of no Cell, and of a Node that is no fun",
       "((do (sys.1 (call.0 lit.1)) (sys.1 (call.^n lit.2 lit.3)) (sys.1 get.1))"
       " n:(+ lit.4 lit.5))",
       "090"},
      {"callees whose bodies are a leaf, nil, a Cell left to the plain walk and no Cell",
       "((do (sys.1 (+ lit.1 (call.^a lit.5))) (sys.1 (+ lit.1 (call.^b lit.5)))"
       " (sys.1 (+ lit.1 (call.^p lit.0))) (sys.1 (+ lit.2 (call.^p lit.0)))"
       " (sys.1 (+ lit.1 (call.^c lit.2))))"
       " a:(fun.1.2 get.1) b:(fun.1.2 nil) p:(fun.1.2 (do lit.2 (while (call.^g lit.1) lit.1)))"
       " c:(fun.1.2 100000) g:(fun.1.2 lit.0))",
       "6112" + BOUND},
      {"division by zero in a nested callee after a print",
       "((sys.1 (+ lit.1 (call.^f lit.0))) f:(fun.1.2 (do (sys.1 lit.7) (call.^g get.1)))"
       " g:(fun.1.2 (/ lit.1 get.1)))",
       "7" + DIVISION},
      {"a bound error in a callee's operand",
       "((sys.1 (call.^f lit.200000)) f:(fun.1.2 (+ lit.1 (ldx.2 get.1))))", BOUND},
      {"stack overflow deep in a recursion",
       "((sys.1 (call.^d lit.100)) d:(fun.1.2 (if get.1 (+ lit.1 (call.^d (- get.1 lit.1)))"
       " lit.0)))",
       OVERFLOW, [](const Tree&) { sp = 109900; }},
      {"an unknown opcode in a callee", "((call.^f lit.1) f:(fun.1.2 (do (sys.1 get.1) (#21))))",
       "121 error: " + std::string(MSG_UNKNOWN_OP) + "\n"},
      {"a callee rewritten between two calls",
       "((do (sys.1 (call.^f lit.1)) (st.^b ld.4000) (sys.1 (call.^f lit.1)))"
       " f:(fun.1.2 b:(+ get.1 lit.1)))",
       "20", sub_at_4000},
      {"a callee rewriting itself during its run",
       "((do (call.^f lit.5) (call.^f lit.5)) f:(fun.1.2 (do (sys.1 b:(+ get.1 lit.1))"
       " (st.^b ld.4000) (sys.1 ^b))))",
       "6444", sub_at_4000},
      {"a recursion whose deepest call rewrites the code its callers go on with",
       "((do (sys.1 (call.^r lit.3)) (sys.1 (call.^r lit.3))) r:(fun.1.2 (if get.1"
       " (+ (call.^r (- get.1 lit.1)) c:(* get.1 lit.10)) (do (st.^c ld.4000) lit.0))))",
       "3636", add_at_4000},
      {"a callee rewriting the operator and an operand its caller waits with",
       "((do (sys.1 p:(+ (call.^f lit.1) q=lit.5)) (sys.2 lit.32) (sys.1 ^p))"
       " f:(fun.1.2 (do (st.^p ld.4000) (st.^q ld.4001) get.1)))",
       "1 0",
       [](const Tree&) {
         memory[4000] = make_atom(OP_MUL, 0);
         memory[4001] = make_atom(OP_LIT, 0);
       }},
      {"a callee rewriting the next argument of its own call",
       "((sys.1 (call.^g (call.^f lit.1) a=lit.2)) f:(fun.1.2 (do (st.^a ld.4000) get.1))"
       " g:(fun.1.3 (+ (* get.2 lit.10) get.1)))",
       "10", [](const Tree&) { memory[4000] = make_atom(OP_LIT, 0); }},
      {"a callee rewriting the body of the loop that calls it",
       "((while (< ld.10 lit.3) b=(do (st.10 (+ ld.10 lit.1)) (sys.1 (call.^f ld.10))))"
       " f:(fun.1.2 (do (st.^b lit.^alt) get.1)) alt:(do (st.10 (+ ld.10 lit.1)) (sys.1 lit.9)))",
       "199"},
      {"a callee overwriting its saved fp with a frame inside memory",
       "((do (sys.1 (call.^f lit.1)) (sys.1 get.2) (sys.1 (+ get.2 (call.^f lit.2))))"
       " f:(fun.1.2 (do (put.0 lit.600) get.1)))",
       "102"},
      {"a callee overwriting its saved fp with a frame outside memory",
       "((do (sys.1 (call.^f lit.1)) (sys.1 get.2)) f:(fun.1.2 (do (put.0 lit.200000) get.1)))",
       "1" + BOUND},
      {"a while read as a value after a callee moved its caller's frame outside memory",
       "((do (sys.1 (while (< ld.10 lit.3) (st.10 (+ ld.10 lit.1)))) (call.^f lit.1)"
       " (sys.1 (while (< ld.10 lit.2) lit.5))) f:(fun.1.2 (do (put.0 lit.200000) get.1)))",
       "30"},
      {"a callee overwriting its saved fp in the middle of its caller's operator",
       "((sys.1 (+ (call.^f lit.1) get.2)) f:(fun.1.2 (do (put.0 lit.1) get.1)))", BOUND},
      {"a callee writing its caller's frame slots through its saved fp",
       "((while (< get.1 lit.3) (do (sys.1 get.1) (call.^f lit.0)))"
       " f:(fun.1.2 (stx.0 (- lit.0 lit.1) (+ (ldx.0 (- lit.0 lit.1)) lit.1))))",
       "012"},
      {"arguments pushed over the callee's body",
       "((sys.1 (call.^f lit.3 lit.4)) f:(fun.1.3 x=(+ get.1 get.2)))",
       "0 error: " + std::string(MSG_UNKNOWN_OP) + "\n", [](const Tree& t) { sp = t["x"] - 1; }},
      {"a callee's frame over the Cells of the call that waits for it",
       "((sys.1 (+ (call.^f lit.3) x=lit.4)) f:(fun.1.2 (sys.1 get.1)))", "30",
       [](const Tree& t) { sp = t["x"] - 2; }},
      // Statements with work of their own around their calls, decoded whatever the threshold
      {"a division after a call, in the same block",
       "((sys.1 (+ (* (call.^f lit.1) lit.2) (/ lit.1 ld.10)))" F_AND_G ")", DIVISION},
      {"a division in the arguments of a second call",
       "((sys.1 (- (+ get.1 (call.^f lit.1)) (call.^f (/ lit.1 ld.10))))" F_AND_G ")", DIVISION},
      {"a frame slot read before a call that writes it",
       "((do (sys.1 (+ get.1 (* lit.1 (call.^w lit.0)))) (sys.1 get.1))"
       " w:(fun.1.2 (do (stx.0 (- lit.0 lit.1) lit.50) lit.7)))",
       "750"},
      {"a global read before a call that writes it",
       "((do (sys.1 (- ld.10 (* lit.1 (call.^w lit.0)))) (sys.1 ld.10))"
       " w:(fun.1.2 (do (st.10 lit.50) lit.7)))",
       "-750"},
      {"a callee rewriting an operand that its caller's statement reads after it",
       "((do (sys.1 s:(+ (* (call.^f lit.1) lit.2) q=lit.3)) (sys.2 lit.32) (sys.1 ^s))"
       " f:(fun.1.2 (do (st.^q ld.4000) get.1)))",
       "2 2", [](const Tree&) { memory[4000] = make_atom(OP_LIT, 0); }},
      {"a callee moving its caller's frame inside memory",
       "((sys.1 (+ (* (call.^f lit.1) lit.2) get.2)) f:(fun.1.2 (do (put.0 lit.600) get.1)))", "2"},
      {"a callee moving its caller's frame outside memory",
       "((sys.1 (+ (* (call.^f lit.1) lit.2) get.2)) f:(fun.1.2 (do (put.0 lit.1) get.1)))", BOUND},
      {"calls nested in the arguments of calls",
       "((sys.1 (+ (call.^f (+ (call.^g lit.1) (call.^g lit.2))) (* lit.2 (call.^f "
       "lit.3))))" F_AND_G ")",
       "15"},
      {"the tree walk's statement",
       "((sys.1 (call.^walk lit.300)) walk:(fun.1.2 (if get.1 (+ (ldx.1 lit.0) (+ (call.^walk"
       " (ldx.1 lit.1)) (call.^walk (ldx.1 lit.2)))) lit.0)))",
       "6",
       [](const Tree&) {
         memory[300] = 1, memory[301] = 303, memory[302] = 306;
         memory[303] = 2, memory[304] = 0, memory[305] = 0;
         memory[306] = 3, memory[307] = 0, memory[308] = 0;
       }},
      // Whole bodies as one program: do, if and statements, with calls inside
      {"nested ifs and dos in the branches, an empty do and a missing else",
       "((do (sys.1 (call.^h lit.0)) (sys.1 (call.^h lit.1)) (sys.1 (call.^h lit.2))"
       " (sys.1 (call.^h lit.3))) h:(fun.1.2 (if (= get.1 lit.0) (do) (if (= get.1 lit.1)"
       " (do (sys.1 lit.9) (+ lit.1 (call.^f get.1))) (if (= get.1 lit.2) (do (put.1 (call.^g"
       " get.1)) (* get.1 lit.3))))))" F_AND_G ")",
       "093120"},
      {"a call in an if's condition inside a body",
       "((sys.1 (call.^h lit.2)) h:(fun.1.2 (if (> (call.^g get.1) lit.3) (+ get.1 lit.1)"
       " (- get.1 lit.1)))" F_AND_G ")",
       "3"},
      {"a store into the do list of the body running it",
       "((call.^f lit.1) f:(fun.1.2 (do (sys.1 get.1) x=(st.^x+1 lit.^more) (sys.1 lit.5)))"
       " more:((sys.1 lit.7) (sys.1 lit.8)))",
       "178"},
      {"a store into an if's branch of the body running it, then a call",
       "((do (sys.1 (call.^k lit.1)) (sys.1 (call.^k lit.1))) k:(fun.1.2 (if get.1"
       " (do (st.^e lit.^alt) (sys.1 (call.^g get.1)) e=(+ get.1 (call.^k lit.0))) lit.4))"
       " alt:(* lit.3 (call.^g lit.3))" F_AND_G ")",
       "218218"},
      {"a callee rewriting the statement its caller's body goes on with",
       "((do (call.^r lit.0) (call.^r lit.0)) r:(fun.1.2 (do (sys.1 (+ lit.1 (* lit.1 (call.^w"
       " lit.0)))) e=(sys.1 lit.1))) w:(fun.1.2 (do (st.^e ld.4000) lit.5)) alt:(sys.1 lit.2))",
       "6262", [](const Tree& t) { memory[4000] = t["alt"]; }},
      {"an error in a body after stores in its earlier statements",
       "((sys.1 (call.^k lit.0)) k:(fun.1.2 (do (st.10 lit.5) (put.1 (+ get.1 ld.10))"
       " (sys.1 get.1) (sys.1 (+ lit.1 (call.^g (/ lit.1 ld.11))))))" F_AND_G ")",
       "5" + DIVISION},
      {"an if inside a body that is not its last statement",
       "((sys.1 (call.^k lit.1)) k:(fun.1.2 (do (if get.1 (sys.1 lit.1) (sys.1 lit.2))"
       " (+ lit.1 (* lit.2 (call.^g get.1)))))" F_AND_G ")",
       "15"},
      {"a while in a body, calls in its body, its value the last pass's",
       "((sys.1 (call.^k lit.3)) k:(fun.1.2 (do (sys.1 lit.9) (while (> get.1 lit.0)"
       " (do (sys.1 get.1) (put.1 (- get.1 lit.1)) (call.^f get.1)))))" F_AND_G ")",
       "93211"},
      {"a while in a body whose body never runs",
       "((sys.1 (call.^k lit.0)) k:(fun.1.2 (do (sys.1 get.1) (while get.1 (call.^f "
       "lit.5))))" F_AND_G ")",
       "00"},
      {"whiles nested in a body, a division by zero in the inner condition",
       "((call.^k lit.0) k:(fun.1.2 (do (put.1 lit.2) (while get.1 (do (put.1 (- get.1 lit.1))"
       " (st.10 lit.2) (while (/ lit.4 ld.10) (do (st.10 (- ld.10 lit.1))"
       " (sys.1 (call.^f ld.10))))))))" F_AND_G ")",
       "21" + DIVISION},
      {"a while's body rewriting the condition of the loop it runs in",
       "((call.^k lit.0) k:(fun.1.2 (do (while c=(< ld.10 lit.3) (do (st.10 (+ ld.10 lit.1))"
       " (sys.1 (call.^f ld.10)) (st.^c lit.^alt))) (sys.1 ld.10))) alt:(< ld.10 lit.6)" F_AND_G
       ")",
       "2345676"},
      {"a callee rewriting the body of the loop in its caller's body",
       "((call.^k lit.0) k:(fun.1.2 (do (while (< ld.10 lit.3) b=(do (st.10 (+ ld.10 lit.1))"
       " (sys.1 (call.^w ld.10)))) (sys.1 ld.10)))"
       " w:(fun.1.2 (do (st.^b lit.^alt) get.1)) alt:(do (st.10 (+ ld.10 lit.1)) (sys.1 lit.9)))",
       "1993"},
      {"ifs in the middle of a body joining again, in a loop of calls",
       "((sys.1 (call.^k lit.4)) k:(fun.1.2 (do (while get.1 (do (if (& get.1 lit.1)"
       " (sys.1 (call.^f get.1)) (sys.1 (call.^g get.1))) (put.1 (- get.1 lit.1))))"
       " (if get.1 lit.5) lit.7))" F_AND_G ")",
       "84427"},
      {"a while's value from the if that is its body",
       "((sys.1 (call.^k lit.2)) k:(fun.1.2 (do (sys.1 get.1) (while get.1 (if (= get.1 lit.1)"
       " (do (put.1 lit.0) (call.^f lit.8)) (put.1 (- get.1 lit.1))))))" F_AND_G ")",
       "29"},
      {"a store into the do list behind an if that joins",
       "((call.^k lit.1) k:(fun.1.2 (do (if get.1 (st.^x+1 lit.^more) (call.^f lit.0))"
       " x=(sys.1 lit.5))) more:((sys.1 (call.^g lit.7)))" F_AND_G ")",
       "514"},
      {"a callee's saved fp stored over its own fun's list, then read as its body",
       "((sys.1 (+ (* lit.1 (call.^f)) lit.4)) f:(fun.2.3 b=(+ lit.5 lit.1)))", BOUND,
       [](const Tree& t) { sp = t["b"] - 2; }},
      {"pushes inside a statement over its own Cells",
       "((sys.1 x=(+ (* lit.1 (call.^g lit.3 lit.4)) (- lit.5 lit.1))) g:(fun.1.3 (+ get.1 "
       "get.2)))",
       "11", [](const Tree& t) { sp = t["x"] - 1; }},
      // Ifs inside the expressions of a body: each branch a block, the if's value a temporary
      {"ifs inside an assignment and an operator, in a loop of calls",
       "((do (put.1 lit.3) (st.10 lit.97) (while get.1 (do (st.10 (if (= ld.10 lit.98) lit.97"
       " (+ ld.10 lit.1))) (sys.2 ld.10) (sys.1 (+ get.1 (if (& get.1 lit.1) (call.^f get.1)"
       " lit.0))) (put.1 (- get.1 lit.1)))))" F_AND_G ")",
       "b7a2b3"},
      {"a frame slot read before an if whose branch calls what writes it",
       "((do (sys.1 (+ get.1 (if lit.1 (call.^w lit.0) lit.2))) (sys.1 get.1))"
       " w:(fun.1.2 (do (stx.0 (- lit.0 lit.1) lit.50) lit.7)))",
       "750"},
      {"a frame slot and a global read before ifs, the limit in the block after each",
       "((do (put.1 lit.2) (st.10 lit.3) (sys.1 (- (+ get.1 (if get.1 lit.5 lit.6)) (* ld.10"
       " (if ld.10 lit.7 lit.8)))) (sys.2 lit.32) (sys.1 (+ lit.1 lit.2))))",
       "-14 3"},
      {"a division by zero after an if inside an expression",
       "((do (sys.1 (/ lit.6 (if get.1 lit.0 lit.3))) (sys.1 (/ lit.6 (if get.1 lit.2 lit.0)))))",
       "2" + DIVISION},
      {"a division by zero in an if's branch inside an expression",
       "((do (sys.1 lit.4) (sys.1 (+ lit.1 (if get.1 lit.2 (/ lit.1 get.1))))))", "4" + DIVISION},
      {"ifs inside a call's argument and a while's condition",
       "((do (put.1 lit.0) (while (if (< get.1 lit.3) lit.1 (= get.1 lit.3)) (do (sys.1 (call.^f"
       " (if (& get.1 lit.1) (call.^g get.1) get.1))) (put.1 (+ get.1 lit.1)))) (sys.1 "
       "get.1))" F_AND_G ")",
       "13374"},
      {"ifs inside an if's condition and nested in a branch",
       "((sys.1 (if (if get.1 lit.0 lit.1) (+ lit.1 (if ld.10 lit.5 (call.^g (if get.2 lit.6"
       " lit.7)))) lit.9))" F_AND_G ")",
       "13"},
      {"an if's value stored into the do list of the body running it",
       "((do (st.^x+1 (if get.1 lit.0 lit.^more)) x=(sys.1 lit.5)) more:((sys.1 lit.7) (sys.1 "
       "lit.8)))",
       "578"},
      {"each operator on a frame slot and a literal, with each delivery in a body",
       "((do (put.1 lit.7) (sys.1 (+ get.1 lit.2)) (sys.1 (- get.1 lit.9)) (put.3 (= get.1 lit.7))"
       " (st.10 (< get.1 lit.8)) (sys.1 (call.^f (> get.1 lit.3))) (sys.1 get.3) (sys.1 ld.10)"
       " (if (< get.1 lit.7) (sys.1 lit.1) (sys.1 lit.2)) (if (> get.1 lit.6) (sys.1 lit.3))"
       " (if (= get.1 lit.7) (sys.1 lit.4)) (put.1 (+ get.1 lit.1)) (- get.1 lit.5))" F_AND_G ")",
       "9-2211234"},
      // Calls in the condition of a while whose value is dropped
      {"calls in a while's condition inside a body",
       "((do (put.1 lit.0) (while (< (call.^f get.1) (call.^g lit.2)) (do (sys.1 get.1) (put.1"
       " (call.^f get.1)))) (sys.1 get.1))" F_AND_G ")",
       "0123"},
      {"a call in a while's condition after an if, the while nested in a loop",
       "((do (put.1 lit.2) (while get.1 (do (st.10 lit.0) (while (if get.1 (< (call.^f ld.10)"
       " lit.3) lit.0) (do (sys.1 ld.10) (st.10 (+ ld.10 lit.1)))) (put.1 (- get.1 lit.1))))"
       " (sys.1 ld.10))" F_AND_G ")",
       "01012"},
      {"a division by zero in a callee of a while's condition on its third pass",
       "((do (st.10 lit.2) (while (call.^d ld.10) (st.10 (- ld.10 lit.1))) (sys.1 lit.9))"
       " d:(fun.1.2 (do (sys.1 get.1) (/ lit.4 get.1))))",
       "210" + DIVISION},
      {"a callee rewriting the condition of the while that calls it",
       "((do (st.10 lit.0) (while c=(< (call.^w ld.10) lit.5) (st.10 (+ ld.10 lit.1)))"
       " (sys.1 ld.10)) w:(fun.1.2 (do (st.^c lit.^alt) get.1)) alt:(< (call.^w ld.10) lit.3))",
       "3"},
      {"a callee rewriting the branch of an if its caller's expression waits in",
       "((do (sys.1 (+ lit.1 (if lit.1 b:(* lit.1 (call.^w lit.0)) lit.2))) (sys.1 (+ lit.1"
       " (if lit.1 ^b lit.2)))) w:(fun.1.2 (do (st.^b ld.4000) lit.5)))",
       "67", [](const Tree&) { memory[4000] = make_atom(OP_ADD, 0); }},
  };
}
#undef F_AND_G

TEST(FastPaths, CallsInsideBodiesWithTheLimitAtEachOfTheirSteps) {
  for (const Case& c : call_cases()) check_case(c);
}

TEST(FastPaths, EveryStatementWithCallsInsideDecoded) {
  // The same with no work around the calls asked for: every statement with calls inside
  // waits on them in its Shape.
  const Word saved = call_work_around;
  call_work_around = 0;
  for (const Case& c : call_cases()) check_case(c);
  call_work_around = saved;
}

TEST(FastPaths, BodiesDecodedAsOneProgramWhereTheyCanBe) {
  // The Shape each body is left with by a run: one program for a whole body of do, if and
  // statements, while and ifs anywhere included, ifs inside expressions too (a while at a
  // body's root is a while's Shape), and a while with a call in its condition when its value is
  // dropped; an if whose value is such a while's as its condition alone; a do whose value is
  // such a while's to the plain walk.
  const struct {
    const char* text;
    ShapeKind kind;
  } cases[] = {
      {"((sys.1 (call.^fib lit.6)) fib:(fun.1.2 b:(if (< get.1 lit.2) get.1"
       " (+ (call.^fib (- get.1 lit.1)) (call.^fib (- get.1 lit.2))))))",
       SHAPE_SIMPLE},
      {"((call.^f lit.1) f:(fun.1.2 b:(do (put.1 (+ get.1 lit.1)) (sys.1 get.1) (if get.1 (do)"
       " lit.3))))",
       SHAPE_SIMPLE},
      {"((call.^f lit.1) f:(fun.1.2 b:(if get.1 (do (if get.1 lit.1) lit.3) lit.2)))",
       SHAPE_SIMPLE},
      {"((call.^f lit.1) f:(fun.1.2 b:(if get.1 (while (call.^g lit.1) lit.1) lit.2))"
       " g:(fun.1.2 lit.0))",
       SHAPE_IF},
      {"((call.^f lit.1) f:(fun.1.2 b:(do (while lit.0 lit.1) lit.2)))", SHAPE_SIMPLE},
      {"((call.^f lit.1) f:(fun.1.2 b:(do (put.1 (if get.1 lit.2 lit.3)) (while (if get.1"
       " lit.0 lit.1) lit.1) (+ get.1 (if (if get.1 lit.0 lit.1) lit.4 lit.5)))))",
       SHAPE_SIMPLE},
      {"((call.^f lit.0) f:(fun.1.2 b:(do (while (call.^g lit.1) lit.1) lit.2))"
       " g:(fun.1.2 lit.0))",
       SHAPE_SIMPLE},
      {"((call.^f lit.0) f:(fun.1.2 b:(do lit.2 (while (call.^g lit.1) lit.1)))"
       " g:(fun.1.2 lit.0))",
       SHAPE_PLAIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    vm_fresh();
    frame();
    const Tree t = place_tree(c.text, 200);
    expect_agreement(machine_image(), memory[t.root], "");
    eval_run(memory[t.root]);
    EXPECT_EQ(shape_kinds[t["b"]], c.kind);
  }
}

// ---------------------------------------------------------------------------------------
// Stores of a literal or an operator over the Words a Shape used them from: patched into the
// Shape where nothing between the plain walk's read of the Word and the micro-op's use of it can
// store, decoded again otherwise, and exact either way

// memory[4000] holds lit.0 (for lit.k as ld.4000 + k) and 4001, 4002 the operators a case
// stores over its own.
std::function<void(const Tree&)> operators_at_4001(Word first, Word second) {
  return [first, second](const Tree&) {
    memory[4000] = make_atom(OP_LIT, 0);
    memory[4001] = make_atom(first, 0);
    memory[4002] = make_atom(second, 0);
  };
}

// Six passes, each storing lit.k over l and the operator at 4001 or 4002 over o, then calling
// f with 10; and g(k), which stores lit.10k over l and the operator at 4001 over o.
#define REWRITE_BEFORE_EACH_CALL                                                  \
  "((while (< ld.10 lit.6) (do (st.10 (+ ld.10 lit.1)) (st.^l (+ ld.4000 ld.10))" \
  " (st.^o (if (& ld.10 lit.1) ld.4001 ld.4002)) (sys.1 (call.^f lit.10)) (sys.2 lit.32)))"
#define G_REWRITES " g:(fun.1.2 (do (st.^l (+ ld.4000 (* get.1 lit.10))) (st.^o ld.4001) get.1))"

std::vector<Case> patch_cases() {
  return {
      {"a callee's operator and its fused literal rewritten before each call",
       REWRITE_BEFORE_EACH_CALL " f:(fun.1.2 o:(+ get.1 l=lit.777)))", "9 12 7 14 5 16 ",
       operators_at_4001(OP_SUB, OP_ADD)},
      {"an operator no slot-literal micro-op computes, and its literal, rewritten before each call",
       REWRITE_BEFORE_EACH_CALL " f:(fun.1.2 o:(* get.1 l=lit.777)))", "5 20 1 40 0 60 ",
       operators_at_4001(OP_SHR, OP_MUL)},
      {"a first operand's literal rewritten before each call",
       REWRITE_BEFORE_EACH_CALL " f:(fun.1.2 o:(- l=lit.777 get.1)))", "-9 12 -7 14 -5 16 ",
       operators_at_4001(OP_SUB, OP_ADD)},
      {"a callee's loop rewriting the statement it prints on its next pass",
       "((do (call.^f lit.4) (call.^f lit.4)) f:(fun.1.2 (while (> get.1 lit.0)"
       " (do (sys.1 o:(* get.1 l=lit.3)) (sys.2 lit.32) (st.^l (+ ld.4000 get.1))"
       " (st.^o (if (& get.1 lit.1) ld.4001 ld.4002)) (put.1 (- get.1 lit.1))))))",
       "12 12 5 2 5 12 5 2 ", operators_at_4001(OP_ADD, OP_MUL)},
      // Stores through a base (ld.13 is 0) and into a global above the trees: its code starts.
      // The store into ld.10 first has f decoded with its Words noted from its first call.
      {"a callee's loop of stores rewriting the operator and literal it adds with",
       "((do (st.10 lit.0) (call.^f lit.4) (sys.1 ld.5011) (sys.2 lit.32) (call.^f lit.4)"
       " (sys.1 ld.5011))"
       " f:(fun.1.2 (while (> get.1 lit.0) (do (st.5011 (+ ld.5011 o:(* get.1 l=lit.3)))"
       " (sty.13 lit.^l (+ ld.4000 get.1)) (sty.13 lit.^o (if (& get.1 lit.1) ld.4001 ld.4002))"
       " (put.1 (- get.1 lit.1))))))",
       "31 55", operators_at_4001(OP_ADD, OP_MUL)},
      {"a while rewriting the operator and the literal it runs on",
       "((while (< ld.10 lit.4) (do (sys.1 o:(+ ld.10 l=lit.100)) (sys.2 lit.32)"
       " (st.^l (+ ld.4000 (* ld.10 lit.10))) (st.^o ld.4001) (st.10 (+ ld.10 lit.1)))))",
       "100 1 -8 -17 ", operators_at_4001(OP_SUB, OP_ADD)},
      {"a literal read before the call that rewrites it and its operator",
       "((while (< ld.10 lit.3) (do (st.10 (+ ld.10 lit.1)) (sys.1 o:(+ l=lit.7 (call.^g ld.10)))"
       " (sys.2 lit.32))) " G_REWRITES ")",
       "8 20 60 ", operators_at_4001(OP_MUL, OP_ADD)},
      {"an operator read before the call that rewrites it and the literal read after",
       "((while (< ld.10 lit.3) (do (st.10 (+ ld.10 lit.1)) (sys.1 o:(- (call.^g ld.10) l=lit.7))"
       " (sys.2 lit.32))) " G_REWRITES ")",
       "-9 22 33 ", operators_at_4001(OP_ADD, OP_ADD)},
      {"an operand held in the frames of two operators across the call that rewrites them",
       "((while (< ld.10 lit.3) (do (st.10 (+ ld.10 lit.1))"
       " (sys.1 p:(* lit.2 o:(- l=lit.7 (call.^g ld.10)))) (sys.2 lit.32)))"
       " g:(fun.1.2 (do (st.^l (+ ld.4000 (* get.1 lit.10))) (st.^o ld.4001) (st.^p ld.4002)"
       " get.1)))",
       "12 14 25 ", operators_at_4001(OP_ADD, OP_ADD)},
      {"a waiting statement whose callee rewrites its loop's Words before and after the call",
       "((call.^f lit.3) f:(fun.1.2 (while (> get.1 lit.0) (do (sys.1 o:(+ get.1 l=lit.10))"
       " (sys.2 lit.32) (sys.1 (* (- get.1 m=lit.1) (call.^g get.1))) (sys.2 lit.32)"
       " (put.1 (- get.1 lit.1)))))"
       " g:(fun.1.2 (do (st.^l (+ ld.4000 (* get.1 lit.100))) (st.^o ld.4001)"
       " (st.^m (+ ld.4000 get.1)) get.1)))",
       "13 6 600 -2 200 -1 ", operators_at_4001(OP_MUL, OP_ADD)},
      {"an operator rewritten into a literal, a load, an operator again and a Cell index",
       "((while (< ld.10 lit.5) (do (sys.1 (call.^f ld.10)) (sys.2 lit.32)"
       " (st.^o (ldy.12 ld.10)) (st.10 (+ ld.10 lit.1)))) f:(fun.1.2 o:(+ get.1 lit.5)))",
       "5 9 0 -2 0 error: " + std::string(MSG_UNKNOWN_OP) + "\n",
       [](const Tree& t) {
         memory[600] = make_atom(OP_LIT, 9);
         memory[601] = make_atom(OP_LDX, 2);
         memory[602] = make_atom(OP_SUB, 0);
         memory[603] = t["o"];
       }},
      {"a literal rewritten into an operator, a Node and a literal again",
       "((while (< ld.10 lit.4) (do (sys.1 (call.^f ld.10)) (sys.2 lit.32)"
       " (st.^l (ldy.12 ld.10)) (st.10 (+ ld.10 lit.1)))) f:(fun.1.2 (+ get.1 l=lit.5))"
       " n:(+ lit.20 lit.3))",
       "5 1 25 3 ",
       [](const Tree& t) {
         memory[600] = make_atom(OP_ADD, 0);
         memory[601] = t["n"];
         memory[602] = make_atom(OP_LIT, 0);
       }},
      {"a callee's Words that its caller's loop also reads as an expression",
       "((while (< ld.10 lit.3) (do (st.10 (+ ld.10 lit.1)) (sys.1 (call.^f ld.10)) (sys.2 lit.32)"
       " (sys.1 ^o) (sys.2 lit.32) (st.^l (+ ld.4000 ld.10)) (st.^o ld.4001)))"
       " f:(fun.1.2 o:(+ get.1 l=lit.7)))",
       "8 7 1 -1 1 -2 ", operators_at_4001(OP_SUB, OP_ADD)},
      {"an expression its statement reads twice",
       "((while (< ld.10 lit.3) (do (st.10 (+ ld.10 lit.1)) (sys.1 (* ^s (+ ^s lit.0)))"
       " (sys.2 lit.32) (st.^l (+ ld.4000 ld.10)))) s:(+ ld.10 l=lit.1))",
       "4 9 25 ", operators_at_4001(OP_ADD, OP_ADD)},
      {"a literal's Cell that is also the argument list of a load",
       "((while (< ld.10 lit.3) (do (st.10 (+ ld.10 lit.1)) (sys.1 (+ ld.10 l=lit.5))"
       " (sys.2 lit.32) (sys.1 e:(ldx.2 lit.0)) (sys.2 lit.32)"
       " (st.^l (+ ld.4000 (* ld.10 lit.5))))))",
       "6 55 7 55 13 110 ",
       [](const Tree& t) {
         memory[4000] = make_atom(OP_LIT, 0);
         memory[t["e"] + 1] = t["l"];
         memory[505] = 55;
         memory[510] = 110;
       }},
  };
}

TEST(FastPaths, LiteralsAndOperatorsRewrittenWhileTheyRun) {
  for (const Case& c : patch_cases()) check_case(c);
}

TEST(FastPaths, ALoopRewritingItsCalleeOnEveryPassKeepsItDecoded) {
  // Each pass stores a new literal and operator into f: each store is patched, none makes a
  // Shape stale, and f is not given up however many passes there are.
  vm_fresh();
  frame();
  const Tree t = place_tree(
      "((while (< ld.10 lit.200) (do (st.10 (+ ld.10 lit.1)) (st.^l (+ ld.4000 ld.10))"
      " (st.^o (if (& ld.10 lit.1) ld.4001 ld.4002)) (st.11 (call.^f ld.11))))"
      " f:(fun.1.2 o:(+ get.1 l=lit.777)))",
      200);
  operators_at_4001(OP_SUB, OP_ADD)(t);
  const MachineImage image = machine_image();
  expect_agreement(image, memory[t.root], "");
  restore_image(image);
  const std::uint32_t before = shape_invalidations;
  eval_run(memory[t.root]);
  // The run's own start makes every Shape stale once.
  EXPECT_EQ(shape_invalidations - before, 1u) << "a store decoded again instead of patching";
  EXPECT_EQ(shape_kinds[t["o"]], SHAPE_SIMPLE) << "f was given up";
  EXPECT_EQ(memory[11], 100) << "200 passes, each adding one and taking one away in turn";
}

// ---------------------------------------------------------------------------------------
// Many runs in one process: what the decoded state carries from one run to the next

// The first run of c, with both evaluators, from the state c sets up; returns the reference's
// output.
std::string agree_once(const Case& c) {
  vm_fresh();
  frame();
  const Tree t = place_tree(c.text, 200);
  if (c.setup) c.setup(t);
  ImageRun slow;
  expect_agreement(machine_image(), memory[t.root], c.input, &slow);
  return slow.outcome.output;
}

std::vector<Case> rewriting_cases() {
  std::vector<Case> all = call_cases();
  for (const Case& c : patch_cases()) all.push_back(c);
  all.push_back({"a statement rewriting itself on every pass",
                 "((while (< ld.10 lit.40) (do (sys.1 o=lit.0) (sys.2 lit.32)"
                 " (st.^o (+ ld.4000 ld.10)) (st.10 (+ ld.10 lit.1)))))",
                 [] {
                   std::string out = "0 ";
                   for (int i = 0; i < 39; ++i) out += str(i) + " ";
                   return out;
                 }(),
                 lit0_at_4000});
  // Stores into a Word that two Shapes read start a new generation in the middle of a run,
  // also halfway through a call's arguments and in a while's body.
  all.push_back({"a store into a Word two Shapes read, inside a call's arguments",
                 "((do (sys.1 s:(+ lit.1 lit.2)) (sys.1 ^s) (sys.1 (call.^f (st.^s ld.4000)"
                 " lit.5)) (sys.1 ^s) (sys.1 (call.^f lit.1 lit.2))) f:(fun.1.3 (+ get.1 get.2)))",
                 "33-187904817893", [](const Tree&) { memory[4000] = make_atom(OP_LIT, 9); }});
  all.push_back({"a store into a Word two Shapes read, inside a while's body",
                 "((do (sys.1 s:(+ lit.1 lit.2)) (while (< ld.10 lit.3) (do (st.10 (+ ld.10 lit.1))"
                 " (st.^s ld.4000) (sys.1 ^s)))))",
                 "3999", [](const Tree&) { memory[4000] = make_atom(OP_LIT, 9); }});
  return all;
}

TEST(FastPaths, ManyRunsInOneProcessAgreeEachTime) {
  // Each case three times in a row, then all of them again in reverse order: a run must not
  // take anything decoded, given up or counted from the runs before it.
  const std::vector<Case> cases = rewriting_cases();
  std::vector<std::string> outputs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outputs.push_back(agree_once(c));
    EXPECT_EQ(agree_once(c), outputs.back());
    EXPECT_EQ(agree_once(c), outputs.back());
  }
  for (std::size_t i = cases.size(); i-- > 0;) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(agree_once(cases[i]), outputs[i]);
  }
}

TEST(FastPaths, TheGenerationCounterWrappingAtEveryPointOfARun) {
  // The wrap clears every mark and Shape: forced at the start of a run, and at each of the
  // first generations that the stores of a run begin, wherever the run is then.
  for (const Case& c : rewriting_cases()) {
    SCOPED_TRACE(c.name);
    for (std::uint32_t before = 1; before <= 8; ++before) {
      SCOPED_TRACE(before);
      for (const Word work : {CALL_WORK_AROUND, 0}) {
        call_work_around = work;
        // Forward only, as in a real run: a generation's number used twice would leave the
        // Shapes of its first use unlisted for clearing.
        ASSERT_LT(shape_generation, GENERATION_WRAP - before);
        shape_generation = GENERATION_WRAP - before;
        agree_once(c);
        // and the runs after it, until the counter has wrapped
        while (shape_generation > GENERATION_WRAP / 2) agree_once(c);
      }
    }
    call_work_around = CALL_WORK_AROUND;
  }
}

TEST(FastPaths, PoolsReleasedAtEveryDecoding) {
  // With pools too small for a second Shape, every decoding starts a new generation, also
  // while callers wait on their callees; the state is restored for the other tests.
  const Word saved = shape_pool_size;
  const Word saved_work = call_work_around;
  shape_pool_size = 1;
  for (const Word work : {saved_work, Word{0}}) {
    call_work_around = work;
    for (const Case& c : rewriting_cases()) check_case(c);
  }
  shape_pool_size = saved;
  call_work_around = saved_work;
}

// ---------------------------------------------------------------------------------------
// The micro-op list: every operator maps to its own operation, whose meaning is the plain
// walk's (both read it from vm/micro_ops.h), and every code names one micro-op

TEST(FastPaths, TheMicroOpListGivesEachOperatorOneOperation) {
  const Word operators[] = {OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_EQ,
                            OP_LT,  OP_GT,  OP_AND, OP_SHR, OP_SHL};
  std::vector<bool> seen(OPERATION_COUNT, false);
  for (const Word opcode : operators) {
    const Operation op = operation_of(opcode);
    ASSERT_LT(op, OPERATION_COUNT) << opcode;
    EXPECT_FALSE(seen[op]) << opcode;
    seen[op] = true;
  }
  EXPECT_EQ(operation_of(OP_LDX), F_LDX);
  EXPECT_EQ(operation_of(OP_LDY), F_LDY);
  for (const Word opcode : std::vector<Word>{OP_LIT, OP_GET, OP_CALL, OP_FUN, OP_DO, 0, 21}) {
    EXPECT_EQ(operation_of(opcode), OPERATION_COUNT) << opcode;
  }
  EXPECT_FALSE(seen[F_MOVE]);
  EXPECT_EQ(computing(F_DIV, D_PUT) / DELIVERY_COUNT, F_DIV);
  EXPECT_EQ(computing(F_DIV, D_PUT) % DELIVERY_COUNT, D_PUT);
  EXPECT_EQ(M_STX, M_FIRST_OTHER);
  EXPECT_EQ(M_FIRST_SLOT_LITERAL, M_RESUME + 1);
  EXPECT_EQ(slot_literal(S_GT, D_PUSH) + 1, MICRO_CODE_COUNT);
  EXPECT_EQ(slot_literal_of(F_SUB), S_SUB);
  EXPECT_EQ(slot_literal_of(F_MUL), SLOT_LITERAL_COUNT);
  // Each operator on a few operands, through the list's functions and through both layers
  // of the evaluator (a Shape and the plain walk) on the same tree.
  const char* names[] = {"+", "-", "*", "/", "=", "<", ">", "&", ">>", "<<"};
  const Word operands[][2] = {{7, 2}, {-7, 2}, {INT32_MIN, -1}, {5, 0}, {1, 33}, {-1, 31}};
  for (const char* name : names) {
    for (const auto& ab : operands) {
      const std::string text = "((sys.1 (" + std::string(name) + " ld.10 ld.11)))";
      SCOPED_TRACE(text + " on " + str(ab[0]) + ", " + str(ab[1]));
      vm_fresh();
      frame();
      const Tree t = place_tree(text, 200);
      memory[10] = ab[0];
      memory[11] = ab[1];
      expect_agreement(machine_image(), memory[t.root], "");
    }
  }
}

}  // namespace
