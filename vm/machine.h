// The virtual machine's whole state: one flat memory of Words and four registers. The loaded
// Cells, the data area, the heap and the call stack all live in memory at fixed regions.
// Every index computed at run time is checked here before memory is touched; fatal is the
// vm's only error exit.
#pragma once

#include <cstdint>

#include "core/atom.h"
#include "core/limits.h"
#include "vm/messages.h"

extern Word memory[MEMORY_WORDS];
extern Word sp;          // top stack Word; a push increments it first
extern Word fp;          // the current frame's saved-fp Word
extern Word heap_top;    // next free heap index
extern Word step_count;  // evaluations begun

// Writes "error: %s\n" with the message and ends the run with exit status 0.
[[noreturn]] void fatal(const char* message);
extern const char* fatal_message;  // the message of the fatal that ended the run, or nullptr

// Word arithmetic wraps modulo 2^32; indices are computed the same way, then checked.
constexpr Word wrap_add(Word a, Word b) {
  return static_cast<Word>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr Word wrap_sub(Word a, Word b) {
  return static_cast<Word>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// Whether a computed index lies inside memory, 0..109999: one unsigned comparison.
constexpr bool in_memory(Word index) {
  return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(MEMORY_WORDS);
}

// The Word at a computed index; outside 0..109999 the run stops.
inline Word& memory_at(Word index) {
  if (!in_memory(index)) {
    fatal(MSG_OUT_OF_BOUND);
  }
  return memory[index];
}

// The write barrier. No Word at or above watched_below was read to decode a Shape (vm/decode.h);
// a store below it may overwrite one, and watched_store then makes the Shapes that read it stale.
extern Word watched_below;
void watched_store(Word index);

// Stores at a computed index; outside 0..109999 the run stops. Every store of a running
// program goes through here.
inline void store_word(Word index, Word value) {
  if (!in_memory(index)) {
    fatal(MSG_OUT_OF_BOUND);
  }
  memory[index] = value;
  if (index < watched_below) watched_store(index);
}

// Cells are read only below the stack base; nil reads as nil without touching memory.
inline Word car(Word n) {
  if (is_cell(n)) return memory[n];
  if (n != 0) fatal(MSG_OUT_OF_BOUND);
  return 0;
}

inline Word cdr(Word n) {
  if (is_cell(n)) return memory[n + 1];
  if (n != 0) fatal(MSG_OUT_OF_BOUND);
  return 0;
}

inline Word first_arg(Word list) { return car(list); }
inline Word second_arg(Word list) { return car(cdr(list)); }
inline Word third_arg(Word list) { return car(cdr(cdr(list))); }

// Pushes w on the stack whose top is top: sp itself, or the evaluator's local copy of it,
// which stays in a register only where the push is inlined.
__attribute__((always_inline)) inline void push(Word& top, Word w) {
  top = wrap_add(top, 1);
  if (top >= MEMORY_WORDS) fatal(MSG_STACK_OVERFLOW);
  store_word(top, w);
}

Word heap_alloc(Word n);

// memory all 0, registers at their initial values.
void machine_reset();
