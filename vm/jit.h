// Machine code for decoded loops and fun bodies: a cache beside the Shapes, one entry per even
// Node for while Shapes and bodies (vm/jit_emit.h says what a compiled body does) and one per
// micro-op of the pool for the whiles inside bodies (keyed by the first
// micro-op of the condition). A loop whose passes have run JIT_COMPILE_THRESHOLD times, and
// whose every micro-op has a template (vm/jit_emit.h), is translated once; from then on, where
// the Shape runner begins a pass of it (after a while Shape's M_LOOP, after a body's M_AGAIN),
// it calls its code, which runs the passes that follow (a body's loop with calls makes them as
// a compiled body does, and leaves as one); a loop whose translation is refused
// has that head rewritten into its variant that looks for no code (M_LOOP_I, M_AGAIN_I) while
// its Shape lasts. The code does exactly what the micro-ops do, step for step, and hands
// everything it does not do itself (a store into decoded Words, a failing division or index,
// the step limit, the end of the loop) back to the runner at the micro-op where the
// interpreter would have been, with the runner's state, so that the runner's own labels go on
// from there. A Node decoded again forgets its code, and a
// while decoded into a body forgets the code of the micro-op its condition begins at, so code
// never outlives its Shape.
//
// Built only where it can run (TREEVM_JIT: x86-64 Linux); elsewhere jit_forget is all there
// is, and the Shape runner has no hook.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/limits.h"
#include "vm/decode.h"

#if TREEVM_JIT

// What compiled code reads on entry and writes back on leaving: the Shape runner's locals of
// the same names (frame is memory + fp, the runner's base of K_GET; op is the index in the
// Shape's program of the micro-op at which the runner goes on). The temporaries are a copy of
// the runner's, made before the code runs and copied back after, so that the address of the
// runner's own array never leaves the walk (with it in the state, the walk's code around the
// temporaries was compiled differently from the walk without the compiler, and the call
// programs ran more instructions).
//
// A compiled body also runs the calls inside it and the compiled bodies they enter: for it the
// state holds the walk's sp, its top frame, the count of waiting statements and the value of the
// last call returned (calls), and on leaving the Node of the body it left (node) or the Word the
// walk evaluates next (w). calls.stack_limit is the lowest the machine stack may reach at a
// compiled call, set by the code's entry from the runner.
struct JitCalls {
  Word sp;
  Word waiting;
  Word returned;
  void* top;  // the walk's top frame
  const void* stack_limit;
};
struct JitState {
  const Word* frame;
  Word fp;
  Word steps;
  Word fast_base;
  Word v;
  Word result;
  Word r;
  Word at;
  Word op;
  Word node;
  Word w;
  JitCalls calls;
  Word temp[SHAPE_TEMPORARIES];
};

// Where the Shape runner goes on when compiled code returns: each names the runner's label.
enum JitExit : std::uint32_t {
  JIT_STORE,      // fast_store: r into memory[at], a Word below watched_below
  JIT_BAIL,       // fast_bail: the micro-op op cannot be done
  JIT_PLAIN,      // fast_plain: the plain walk takes the loop from its next pass
  JIT_WHILE_END,  // fast_while_end: the while's condition is 0
  JIT_GO_ON,      // fast_dispatch: the runner runs the micro-op op (a body's loop left)
  JIT_RESUME,     // resume: a compiled body returned v, or a call's return is left to the walk
  JIT_EVALUATE,   // evaluate: the walk evaluates w, the body of a fun a compiled call entered
  // Inside compiled code only: a compiled body returned to its compiled caller, or refused to
  // start (its frame window or its entry's steps; the runner then runs it from its first
  // micro-op).
  JIT_RETURNED,
  JIT_NOT_ENTERED,
};

// The bytes of machine stack that compiled calls may take below the entry from the runner (each
// takes about 150): past them a call is left to the runner, so that no recursion can overflow
// the native stack. Half of the stack's limit, set at the first compile (0 until then); a test
// setting, so that a test's recursion can reach it.
extern std::size_t jit_stack_bytes;

// Compiled code takes its JitState in rdi and returns its JitExit in eax, as a function of
// the platform's calling convention does.
using JitCode = JitExit (*)(JitState*);

// Runs code on state. Out of line: the walk then holds a plain call of a function, which
// leaves its register allocation and code layout as they are without the compiler (a call
// inlined into the walk as an asm statement cost the call programs up to a third of their
// wall time, with the same instructions).
__attribute__((noinline)) JitExit jit_run(JitCode code, JitState& state);

struct JitEntry {
  JitCode code;        // the Shape's code, or nullptr
  std::uint32_t runs;  // passes (a body: runs) of the Shape while it had no code, to the threshold
  bool refused;        // a micro-op has no template: no code while the Shape lasts
  bool calls;          // a body's loop with calls, run as a compiled body is
  std::uint8_t dropped;  // times its code was dropped by a patch of its Shape, to JIT_DROP_LIMIT
  // A compiled body's entry for compiled callers: it keeps the caller's registers and
  // returns JIT_RETURNED when the body is done.
  const void* inner;
};
extern JitEntry jit_entries[STACK_BASE / 2];
extern JitEntry jit_loop_entries[PROGRAM_POOL];  // by the pool index of a condition's start

// Passes of one while Shape after which it is compiled: enough that a loop has shown it is
// hot, so that a program's start-up and its short loops do not pay for compiling.
inline constexpr std::uint32_t JIT_COMPILE_THRESHOLD = 64;
// The threshold in use: JIT_COMPILE_THRESHOLD, 1 in tests that force compiling from the first
// pass of each loop, or JIT_NEVER for a run on the interpreter alone.
inline constexpr std::uint32_t JIT_NEVER = UINT32_MAX;
extern std::uint32_t jit_threshold;
// Loops compiled since the process began, and those of them inside bodies, for tests that
// must know code ran.
extern std::uint64_t jit_compiled_count;
extern std::uint64_t jit_body_compiled_count;
// The jumps of ifs and of inner whiles in the code of the body loops compiled so far.
extern std::uint64_t jit_inner_jumps_compiled;
// Whole fun bodies compiled, and the runs of compiled bodies that started (entered by the runner,
// which counts in jit_code_started too, or by a compiled call).
extern std::uint64_t jit_bodies_compiled;
// Times the code buffer was full and all its code dropped.
extern std::uint64_t jit_buffer_releases;
extern std::uint64_t jit_body_runs;
// Calls of compiled code that ran its first micro-op (its entry found no store of the loop
// below watched_below), and compiled bodies the runner entered; counted only by code compiled
// while jit_count_starts is set: a test setting, off by default, so that the code of other runs
// pays nothing for the count.
extern std::uint64_t jit_code_started;
extern bool jit_count_starts;

// Translates the loop of s whose code begins at the micro-op first (1 in a while Shape, after
// its M_PASS; a condition's first in a body), or the whole body s when first is 0, into code and
// keeps it in e; nullptr when the translation is refused (e.refused: a micro-op has no template,
// so the loop or body stays interpreted until it is decoded again) or the code buffer has no
// room (its passes count again from 0).
JitCode jit_compile(const Shape& s, Word first, JitEntry& e);

// The code of the loop e at the start of a pass from its head (an M_LOOP or an M_AGAIN), once
// it has code; otherwise jit_look counts the pass. Out of line, so that the walk around the
// look holds a call alone.
__attribute__((noinline)) JitCode jit_look(JitEntry& e, const Shape& s, Word first,
                                           const MicroOp* head, MicroCode plain);
inline JitCode jit_code_in(JitEntry& e, const Shape& s, Word first, const MicroOp* head,
                           MicroCode plain) {
  if (e.code != nullptr) return e.code;
  return jit_look(e, s, first, head, plain);
}
// The body s of a fun, where the runner starts it: compiled when its runs make it hot. Inline
// and without a head to rewrite (a body has none): a refused body costs a test of its entry.
inline JitCode jit_body_code_of(const Shape& s) {
  JitEntry& e = jit_entries[&s - shapes];
  if (e.code != nullptr) return e.code;
  if (e.refused || e.runs >= jit_threshold || ++e.runs < jit_threshold) return nullptr;
  return jit_compile(s, 0, e);
}
// The entry of the while of the body s whose head is the M_AGAIN head.
inline JitEntry& jit_loop_entry_of(const Shape& s, const MicroOp* head) {
  return jit_loop_entries[s.program + head->b - shape_program];
}

// The current while Shape s, at its M_LOOP head.
inline JitCode jit_code_of(const Shape& s, const MicroOp* head) {
  return jit_code_in(jit_entries[&s - shapes], s, 1, head, M_LOOP_I);
}
// The while of the body s whose head is the M_AGAIN head (its condition begins at head->b).
inline JitCode jit_loop_code_of(const Shape& s, const MicroOp* head) {
  return jit_code_in(jit_loop_entry_of(s, head), s, head->b, head, M_AGAIN_I);
}

// The Node n is decoded afresh: its old code, if any, is for a Shape that is gone.
inline void jit_forget(Word n) { jit_entries[n >> 1] = {}; }

// Patches of a Shape after which it is no longer compiled while it lasts: a Shape that keeps
// being patched runs interpreted instead of being compiled again and again.
inline constexpr std::uint8_t JIT_DROP_LIMIT = 16;
// A patch rewrote a micro-op of the Shape e belongs to: its code is for the old micro-ops, and
// its runs count again from 0, so that a Shape patched at each run is not compiled.
inline void jit_drop(JitEntry& e) {
  if (e.refused) return;
  e.runs = 0;
  e.code = nullptr;
  e.inner = nullptr;
  if (++e.dropped >= JIT_DROP_LIMIT) e.refused = true;
}
// Each entry of the Shape s of the Node n: its own, and those of the loops in it (a body's).
template <typename Each>
void jit_each_entry(Word n, const Shape& s, Each each) {
  each(jit_entries[n >> 1]);
  if (!s.loops) return;
  for (Word i = 0; i < s.ops; ++i) {
    if (s.program[i].code == M_AGAIN) each(jit_loop_entry_of(s, &s.program[i]));
  }
}
// The Shape s of the Node n was patched: the code of the Shape and of each loop in it is dropped.
// Once none of them is compiled again while the Shape lasts, s is settled, and later patches of
// it need not look. Out of line, the write barrier's last call.
__attribute__((noinline)) void jit_patched(Word n, Shape& s);

// Code that keeps leaving for a store below watched_below (a program rewriting its own Cells)
// costs its entry and its exit at each run, more than the interpreter: after JIT_SHORT_RUNS
// runs in a row that each ran fewer than JIT_SHORT_RUN steps before such a store, the Shape s
// whose code left is no longer compiled while it lasts. Only the runner calls it, when every
// compiled call has returned to it.
inline constexpr Word JIT_SHORT_RUN = 256;
inline constexpr std::uint8_t JIT_SHORT_RUNS = 16;
inline void jit_left_for_store(Word n, Shape& s, Word ran) {
  if (ran >= JIT_SHORT_RUN) {
    s.short_runs = 0;
  } else if (++s.short_runs >= JIT_SHORT_RUNS) {
    jit_each_entry(n, s, [](JitEntry& e) {
      e.code = nullptr;
      e.inner = nullptr;
      e.refused = true;
    });
  }
}
// A body's while is decoded with its condition from the pool's micro-op op on: whatever code
// that micro-op had is for a program that is gone.
inline void jit_forget_loop(Word op) { jit_loop_entries[op] = {}; }

#else

inline void jit_forget(Word) {}
inline void jit_forget_loop(Word) {}
inline void jit_patched(Word, Shape& s) { s.settled = true; }

#endif
