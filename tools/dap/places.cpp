/*
 * Answers questions about source lines from the replay's chain of evaluations, outermost at index
 * 0, and the source map. span_at does the placing; begins_line and current_line turn its spans
 * into lines. Nothing is cached, so each answer follows the replay's current position.
 */
#include "tools/dap/places.h"

#include "core/atom.h"
#include "lib/replay/replay.h"
#include "lib/sourcemap/source_map.h"
#include "tools/stepper/frames.h"

namespace {

using namespace recorded;

// Operands looked at to place a leaf: a longer list places it where its evaluation stands.
constexpr int OPERAND_SEARCH_LIMIT = 1024;

const ReplayState& state() { return replay_state(); }
Word chain_word(int depth) { return state().chain[static_cast<std::size_t>(depth)]; }

}  // namespace

SourceSpan span_at(int depth) {
  for (; depth >= 0; --depth) {
    const Word w = chain_word(depth);
    const CellSource* own = is_cell(w) ? cell_source(w) : nullptr;
    if (own != nullptr) return own->span;
    if (depth == 0) break;
    const Word around = chain_word(depth - 1);
    if (!is_cell(around)) continue;
    int seen = 0;
    // The search starts after the head and compares words, so equal operands all match the first.
    // If that list cell has no source, the walk goes on outwards.
    for (Word c = state().words[around + 1]; is_cell(c) && seen < OPERAND_SEARCH_LIMIT;
         c = state().words[c + 1], ++seen) {
      if (state().words[c] != w) continue;
      const CellSource* holder = cell_source(c);
      if (holder != nullptr) return holder->car_span;
      break;
    }
  }
  return NOWHERE;
}

bool loops_back() {
  const int top = state().depth - 1;
  if (top < 1) return false;
  const Word around = chain_word(top - 1);
  const Word head = is_cell(around) ? state().words[around] : NIL;
  return head < 0 && split_atom(head).opcode == OP_WHILE;
}

bool begins_line() {
  const int top = state().depth - 1;
  if (top < 0 || runs_fun(chain_word(top))) return false;
  const int line = span_line(span_at(top));
  if (line == 0) return false;
  // A loop's test or body counts even on the line of the loop itself, where the comparison below
  // would find equal lines and miss every pass.
  if (top == 0 || runs_fun(chain_word(top - 1)) || loops_back()) return true;
  return span_line(span_at(top - 1)) != line;
}

int current_line() { return state().depth == 0 ? 0 : span_line(span_at(state().depth - 1)); }

int function_depth() {
  int n = 0;
  for (int d = 0; d < state().depth; ++d) n += runs_fun(chain_word(d)) ? 1 : 0;
  return n;
}

bool line_has_code(int line) {
  for (int v = FIRST_CELL; v < NODE_LIMIT; v += 2) {
    const CellSource* c = cell_source(v);
    if (c == nullptr) continue;
    // An atom alone on its line is placed only by the car_span of the list cell holding it, so
    // both spans are looked at.
    if (span_line(c->span) == line || span_line(c->car_span) == line) return true;
  }
  return false;
}
