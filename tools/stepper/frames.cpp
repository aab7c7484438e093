/*
 * Rebuilds the call frames of a recorded position by walking the chain of evaluations outwards
 * while following saved fps, and finds slots from the counts in each fun's operand.
 */
#include "tools/stepper/frames.h"

#include "core/atom.h"
#include "lib/replay/replay.h"
#include "vm/machine.h"

namespace {

const ReplayState& state() { return replay_state(); }
Word word_at(Word index) { return in_memory(index) ? state().words[index] : 0; }

}  // namespace

namespace recorded {

bool runs_fun(Word w) {
  const Word head = is_cell(w) ? state().words[w] : (w < 0 ? w : NIL);
  return head < 0 && split_atom(head).opcode == OP_FUN;
}

std::vector<Frame> frames() {
  std::vector<Frame> out;
  Word fp_now = state().words[MEMORY_WORDS + REG_FP];
  // Starts below the innermost evaluation: a fun there has not saved fp yet, so fp still belongs
  // to its caller.
  for (int d = state().depth - 2; d >= 0; --d) {
    if (!runs_fun(state().chain[static_cast<std::size_t>(d)])) continue;
    out.push_back({d, fp_now});
    fp_now = word_at(fp_now);
  }
  return out;
}

Word fun_at(int depth) { return state().chain[static_cast<std::size_t>(depth)]; }
// With low 4 and high 2 there are 3 slots, 2 of them parameters.
Word slot_count(Word node) { return fun_low(split_atom(word_at(node)).operand) - 1; }
Word param_count(Word node) {
  const Word operand = split_atom(word_at(node)).operand;
  return fun_low(operand) - fun_high(operand);
}

Word slot_address(Word node, Word frame_fp, Word slot) {
  // With 3 slots and fp 100, slot 1 is at 97 and slot 3 at 99.
  return frame_fp - slot_count(node) - 1 + slot;
}

Word frame_expression(const std::vector<Frame>& f, std::size_t k) {
  const int below = k == 0 ? state().depth : f[k - 1].depth;
  return state().chain[static_cast<std::size_t>(below - 1)];
}

}  // namespace recorded
