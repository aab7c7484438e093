// The hook interface for tools that watch a run: eval_hooked reports the begin and end of
// every evaluation, every function's entry and return, and the chain of evaluations in
// progress when a run stops; otherwise it runs exactly like eval.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/atom.h"
#include "tests/support/cells.h"
#include "tests/support/reference_eval.h"
#include "vm/eval.h"
#include "vm/hooks.h"
#include "vm/machine.h"
#include "vm/messages.h"

namespace {

// What the hooks saw, checked as it arrives against what the recorder itself keeps.
struct Recorder {
  struct Entry {
    Word fun_node;
    Word fp;          // the callee's
    Word frame_size;  // of its fun Atom
  };
  Word initial_fp = 0;     // fp when the run began
  std::vector<Word> open;  // evaluations begun and not ended, outermost first
  std::vector<Entry> funs;
  long begins = 0, ends = 0, enters = 0, leaves = 0;
  Word root_value = 0;
  bool root_ended = false;
  bool stopped = false;
  const char* stop_message = nullptr;
  std::vector<Word> stop_chain;
  std::vector<Word> open_at_stop;
  bool refused = false;  // the step limit refused refused_word at refused_depth
  Word refused_word = 0;
  int refused_depth = 0;
};
Recorder rec;

void on_begin(Word w, int depth) {
  EXPECT_EQ(depth, static_cast<int>(rec.open.size()));
  rec.open.push_back(w);
  ++rec.begins;
}

void on_end(Word w, int depth, Word value) {
  ASSERT_FALSE(rec.open.empty()) << "an end without a begin";
  EXPECT_EQ(w, rec.open.back());
  EXPECT_EQ(depth, static_cast<int>(rec.open.size()) - 1);
  rec.open.pop_back();
  ++rec.ends;
  if (rec.open.empty()) {
    rec.root_ended = true;
    rec.root_value = value;
  }
}

void on_enter(Word fun_node, Word sp_now, Word fp_now) {
  ASSERT_FALSE(rec.open.empty());
  EXPECT_EQ(fun_node, rec.open.back()) << "enter reports the fun being evaluated";
  EXPECT_EQ(sp_now, fp_now);
  // the saved fp is the caller's: that of the fun entered last and not left, or the first
  EXPECT_EQ(memory[fp_now], rec.funs.empty() ? rec.initial_fp : rec.funs.back().fp);
  rec.funs.push_back({fun_node, fp_now, fun_low(split_atom(memory[fun_node]).operand)});
  ++rec.enters;
}

void on_leave(Word fun_node, Word sp_now, Word fp_now, Word value) {
  ASSERT_FALSE(rec.funs.empty()) << "a leave without an enter";
  const Recorder::Entry e = rec.funs.back();
  rec.funs.pop_back();
  EXPECT_EQ(fun_node, e.fun_node);
  EXPECT_EQ(fp_now, rec.funs.empty() ? rec.initial_fp : rec.funs.back().fp);
  EXPECT_EQ(sp_now, e.fp - e.frame_size);
  EXPECT_EQ(fun_node, rec.open.back()) << "the fun ends after it leaves";
  (void)value;
  ++rec.leaves;
}

void on_refused(Word w, int depth) {
  EXPECT_FALSE(rec.stopped) << "refused comes before stopped";
  rec.refused = true;
  rec.refused_word = w;
  rec.refused_depth = depth;
}

void on_stopped(const char* message, const Word* chain, int depth) {
  rec.stopped = true;
  rec.stop_message = message;
  rec.stop_chain.assign(chain, chain + depth);
  rec.open_at_stop = rec.open;
}

const EvalHooks ALL_HOOKS = {on_begin,   on_end,     on_enter, on_leave,
                             on_stopped, on_refused, nullptr,  nullptr};

class HooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vm_fresh();
    rec = Recorder{};
    set_eval_hooks(&ALL_HOOKS);
  }
  void TearDown() override { set_eval_hooks(nullptr); }

  // Runs root with eval_hooked and with eval from the same state; they must agree, and the
  // hooked run must agree with the reference evaluator's step count. Returns the hooked run.
  ImageRun run_all_ways(Word root, const std::string& input = "") {
    const MachineImage image = machine_image();
    const ImageRun plain = run_image(image, eval, root, input);
    EXPECT_EQ(rec.begins, 0) << "eval reports nothing";
    const ImageRun slow = run_image(image, reference_eval_deep, root, input);
    rec = Recorder{};
    rec.initial_fp = image.fp;
    const ImageRun hooked = run_image(image, eval_hooked, root, input);
    EXPECT_EQ(run_difference(plain, hooked), "");
    EXPECT_EQ(run_difference(slow, hooked), "");
    // Every step is seen exactly once; the step that the limit refuses is counted, but its
    // evaluation never begins.
    const bool refused = rec.stopped && rec.stop_message != nullptr &&
                         std::strcmp(rec.stop_message, MSG_INFINITE_LOOP) == 0;
    EXPECT_EQ(rec.begins, hooked.outcome.step_count - image.step_count - (refused ? 1 : 0));
    return hooked;
  }
};

// A recursive function, a loop, a do, an if and a print: every kind of event.
const char* PROGRAM =
    "(m:(do (sys.1 (call.^f lit.6)) (sys.2 lit.32) (while (< ld.10 lit.3) (do (st.10 (+ ld.10 "
    "lit.1))"
    " (sys.1 (call.^g ld.10 lit.5)))) (call.^g lit.1))"
    " f:(fun.1.2 (if (< get.1 lit.2) get.1 (+ (call.^f (- get.1 lit.1)) (call.^f (- get.1 "
    "lit.2)))))"
    " g:(fun.2.4 (do (put.1 (* get.3 get.2)) get.1)))";

TEST_F(HooksTest, EveryEvaluationBeginsAndEndsOnceAndCallsPairUp) {
  const Tree t = place_tree(PROGRAM, 200);
  const ImageRun run = run_all_ways(t["m"]);
  EXPECT_EQ(run.outcome.output, "8 51015");
  EXPECT_TRUE(run.returned);
  EXPECT_TRUE(rec.open.empty());
  EXPECT_EQ(rec.ends, rec.begins);
  EXPECT_TRUE(rec.root_ended);
  EXPECT_EQ(rec.root_value, run.value);
  // fib(6) enters f 25 times; g is entered 4 times
  EXPECT_EQ(rec.enters, 25 + 4);
  EXPECT_EQ(rec.leaves, rec.enters);
  EXPECT_TRUE(rec.funs.empty());
  EXPECT_FALSE(rec.stopped);
}

TEST_F(HooksTest, AFatalStopShowsTheChainInProgress) {
  // f counts down to 0 and then divides by it: the stop happens three calls deep.
  const Tree t = place_tree(
      "(m:(do (sys.1 lit.1) d:(+ lit.1 c:(call.^f lit.2)))"
      " f:(fun.1.2 i:(if get.1 n:(call.^f (- get.1 lit.1)) v:(/ lit.1 get.1))))",
      200);
  const ImageRun run = run_all_ways(t["m"]);
  EXPECT_EQ(run.outcome.output, "1error: " + std::string(MSG_DIVISION_BY_ZERO) + "\n");
  ASSERT_TRUE(rec.stopped);
  ASSERT_NE(rec.stop_message, nullptr);
  EXPECT_STREQ(rec.stop_message, MSG_DIVISION_BY_ZERO);
  EXPECT_EQ(rec.stop_chain, rec.open_at_stop);
  // m, d, c, then for each of the three entries of f its Node and its if, the inner call
  // between them, and last the division
  const Word f = t["f"], i = t["i"], n = t["n"];
  const std::vector<Word> expected = {t["m"], t["d"], t["c"], f, i, n, f, i, n, f, i, t["v"]};
  EXPECT_EQ(rec.stop_chain, expected);
  EXPECT_EQ(rec.enters, 3);
  EXPECT_EQ(rec.leaves, 0);
  EXPECT_FALSE(rec.refused) << "only the step limit refuses a step";
}

TEST_F(HooksTest, TheStepLimitAndTheEndOfTheRunStopTooWithTheirChains) {
  // An endless loop, started near the limit.
  Tree t = place_tree("(m:(while lit.1 b:(do (st.10 lit.1))))", 200);
  step_count = STEP_LIMIT - 100;
  const ImageRun loop = run_all_ways(t["m"]);
  EXPECT_EQ(loop.outcome.output, "error: " + std::string(MSG_INFINITE_LOOP) + "\n");
  ASSERT_TRUE(rec.stopped);
  EXPECT_STREQ(rec.stop_message, MSG_INFINITE_LOOP);
  EXPECT_EQ(rec.stop_chain, rec.open_at_stop);
  ASSERT_FALSE(rec.stop_chain.empty());
  EXPECT_EQ(rec.stop_chain.front(), t["m"]);
  // The refused Word would have begun under the innermost evaluation: one of its operands.
  ASSERT_TRUE(rec.refused);
  EXPECT_EQ(rec.refused_depth, static_cast<int>(rec.stop_chain.size()));
  bool among_operands = false;
  for (Word c = memory[rec.stop_chain.back() + 1]; c != 0; c = memory[c + 1]) {
    among_operands = among_operands || memory[c] == rec.refused_word;
  }
  EXPECT_TRUE(among_operands) << rec.refused_word;

  // System call 13 inside a call: the message is null.
  vm_fresh();
  rec = Recorder{};
  t = place_tree("(m:(do (call.^f lit.4) (sys.1 lit.2)) f:(fun.1.2 (do (sys.1 get.1) e:(sys.13))))",
                 200);
  const ImageRun end = run_all_ways(t["m"]);
  EXPECT_EQ(end.outcome.output, "4");
  ASSERT_TRUE(rec.stopped);
  EXPECT_EQ(rec.stop_message, nullptr);
  EXPECT_EQ(rec.stop_chain, rec.open_at_stop);
  ASSERT_EQ(rec.stop_chain.size(), 5u);  // m, the call, f, its do, the sys
  EXPECT_EQ(rec.stop_chain.back(), t["e"]);
}

TEST_F(HooksTest, MissingHooksAreSkipped) {
  const Tree t = place_tree(PROGRAM, 200);
  const MachineImage image = machine_image();
  rec.initial_fp = image.fp;
  const ImageRun with_all = run_image(image, eval_hooked, t["m"]);
  EXPECT_EQ(rec.begins, with_all.outcome.step_count);
  static long begins = 0;
  const EvalHooks only_begin = {
      [](Word, int) { ++begins; }, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  set_eval_hooks(&only_begin);
  const ImageRun with_one = run_image(image, eval_hooked, t["m"]);
  EXPECT_EQ(begins, with_one.outcome.step_count);
  set_eval_hooks(nullptr);
  const ImageRun with_none = run_image(image, eval_hooked, t["m"]);
  EXPECT_EQ(run_difference(with_all, with_one), "");
  EXPECT_EQ(run_difference(with_all, with_none), "");
}

}  // namespace
