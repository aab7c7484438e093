// The recording behind going back in a run: every change a hooked run makes to its state is
// logged as it happens, so that the whole state can be restored at any earlier step by undoing
// the log, and brought forward again by redoing it. The state is memory, sp, fp, heap_top,
// step_count, the evaluations in progress, the value returned last, the input (the position
// in it, the line, and which block system call 11 loaded) and the count of output bytes.
//
// Positions are the steps: the state at step N is the state when evaluation N has just begun
// (step 0 is the loaded program before the first); after the run ends there is one more, the
// end, with the registers as the run left them. The log is a ring of a fixed number of
// entries (one per step begun, one per evaluation ended, one per store or register change):
// when it is full the oldest entries are folded into a base state and the earliest steps can no
// longer be reached. Nothing here touches a terminal, a file or the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/limits.h"
#include "vm/hooks.h"

enum ReplayRegister {
  REG_SP,
  REG_FP,
  REG_HEAP_TOP,
  REG_STEPS,
  REG_VALUE,  // the value of the evaluation that ended last (0 before any)
  REG_CURSOR,
  REG_LINE,
  REG_LOAD,  // which input block is loaded (replay_input): 0 for the empty one, as before any
  REG_OUTPUT_LOW,
  REG_OUTPUT_HIGH,  // the bytes printed so far, 64 bits in two Words
  REGISTER_COUNT
};
inline constexpr Word STATE_WORDS = MEMORY_WORDS + REGISTER_COUNT;

struct ReplayState {
  Word words[STATE_WORDS];  // memory, then the registers
  std::vector<Word> chain;  // the evaluations in progress, outermost first: depth of them
  int depth;
  // The sum of replay_mix(key, word) - replay_mix(key, 0) over the words and of
  // replay_mix(STATE_WORDS + d, chain[d]) over the chain, kept by each change.
  std::uint64_t digest;
};

// The default size of the log: 8 bytes an entry, 16 million entries (128 MB), several million
// steps of a typical run.
inline constexpr std::size_t REPLAY_DEFAULT_ENTRIES = std::size_t{1} << 24;

// Starts recording a run whose program is loaded (vm_load has returned): the state as it is
// now is step 0. Installs the evaluator's hooks, forwarding every event to next (may be null),
// and an output sink that counts the program's bytes and hands them to program_output.
void replay_start(std::size_t log_entries, const EvalHooks* next, OutputSink program_output);
// After eval_hooked returned or the run stopped inside it: the end position. Removes the hooks
// and the sink.
void replay_finish();

// The state at the current position. At the latest position it is the run's own.
const ReplayState& replay_state();
Word replay_step();                 // step_count at the current position
bool replay_at_latest();            // no later position is recorded
bool replay_ended();                // the run is over: the latest position is its end
Word replay_earliest_step();        // the earliest step the window still reaches
bool replay_forgot();               // the window dropped steps at the start of the run
std::size_t replay_memory_bytes();  // what the recording holds: the log and both states

// One position back or forward; false, without moving, when there is none.
bool replay_back();
bool replay_forward();
// To the latest position, or to the one of step (the nearest reachable one when step lies
// outside the window or beyond the latest; false then).
void replay_to_latest();
bool replay_goto(Word step);

// The evaluations that ended between the position before the current one and the current one,
// in the order they ended: visit(w, value, parent) for each, parent being the Word of the
// evaluation around it (NIL for the root). None at the earliest position.
void replay_each_end(void (*visit)(Word w, Word value, Word parent));

// Each value that register r (a ReplayRegister) held in the window, in the order it held them,
// the base state's first: visit(value). The current position does not matter.
void replay_each_value(int r, void (*visit)(Word value));

// The input block with the given index (REG_LOAD), the bytes system call 11 read: each block
// that differs from the one before is kept once.
const std::string& replay_input(Word load);

// The digest's term for key (a word's index, or STATE_WORDS + d for the chain's Word at depth
// d) holding value.
std::uint64_t replay_mix(std::uint64_t key, Word value);
