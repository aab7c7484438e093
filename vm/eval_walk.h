// The evaluator's walk, written once and instantiated twice: walk<false> is eval, with the
// fast paths; walk<true> is eval_hooked (vm/eval_hooks.cpp), the plain walk alone with every
// event reported to the hooks. See vm/eval.cpp for the design and why it is exact. walk() is
// one function (its locals stay in registers across its parts) in three sections: the plain
// walk here, the Shape runner in vm/eval_walk_shapes.h and the resume of frames in
// vm/eval_walk_resume.h, each included where it stands.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/atom.h"
#include "core/io.h"
#include "vm/decode.h"
#include "vm/jit.h"
#include "vm/machine.h"
#include "vm/messages.h"
#include "vm/system_call.h"

namespace eval_walk {

struct Frame {
  Word resume;
  Word a;
  Word b;
};
static_assert(offsetof(Frame, b) == offsetof(Frame, a) + sizeof(Word), "a and b copied as one");

// Each frame belongs to one evaluation in progress, so this many always suffice: 10000003 of
// 12 bytes, 120 MB of zero-initialised memory that only a run as deep touches.
inline constexpr Word FRAME_COUNT = MAX_NESTED_EVALUATIONS;
extern Frame frames[FRAME_COUNT];

// The tail of a list that car has already accepted (nil or a Cell index), so that it needs
// no second check.
inline Word tail_of(Word list) { return list == 0 ? 0 : memory[list + 1]; }

// The base of an indexed access: the Word in the frame slot or the global that holds it.
// ldx and stx name a frame offset, ldy and sty a memory index.
inline Word frame_base(Word fp, Word offset) { return memory_at(wrap_sub(fp, offset)); }
inline Word global_base(Word index) { return memory_at(index); }

// Whether fp - k lies inside memory for every frame offset k of the Shape (0 to frame_high).
// fp does not change while a Shape runs: nothing in one calls.
inline bool frame_window(Word fp, const Shape& s) {
  return static_cast<std::uint32_t>(wrap_sub(fp, s.frame_high)) <
         static_cast<std::uint32_t>(MEMORY_WORDS - s.frame_high);
}

// The hooked walk's events (vm/eval_hooks.cpp); walk<false> never calls them.
void hook_begin(Word w);
void hook_end(Word value);
void hook_enter(Word fun_node, Word sp, Word fp);
void hook_leave(Word fun_node, Word sp, Word fp, Word value);
void hook_stopped();
void hook_store(Word index, Word value, bool pushed);
void hook_system_called(Word number, Word value);
void hook_refused(Word w);

// Every store and system call of the walk; the hooked walk reports each store before it is
// made (pushed: an argument pushed at the new sp) and each system call that returned.
template <bool Hooked>
__attribute__((always_inline)) inline void store(Word index, Word value, bool pushed = false) {
  if constexpr (Hooked) hook_store(index, value, pushed);
  store_word(index, value);
}
// A call's argument pushed on the walk's sp, as push does it; the hooked walk reports the store
// first, at the new sp (which may lie past memory: the push then stops the run).
template <bool Hooked>
__attribute__((always_inline)) inline void push_argument(Word& top, Word value) {
  if constexpr (Hooked) hook_store(wrap_add(top, 1), value, true);
  push(top, value);
}
template <bool Hooked>
__attribute__((always_inline)) inline Word sys(Word number, Word value) {
  const Word result = system_call(number, value);
  if constexpr (Hooked) hook_system_called(number, result);
  return result;
}

// The fast paths jump from micro-op to micro-op through a table of label addresses, an
// extension of GNU C++ that g++ and clang++ both have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
template <bool Hooked>
Word walk(Word w) {
  constexpr bool fast = !Hooked;
  Word sp_ = sp;
  Word fp_ = fp;
  Word steps = step_count;
  Frame* top = frames;
  top->resume = R_HALT;
  if constexpr (fast) begin_shape_run();

  Word v = 0;  // the value of the evaluation that finished last
  Word head = 0, args = 0, opcode = 0, operand = 0;
  Word x = 0, a = 0, b = 0, base = 0, index = 0, list = 0, callee = 0;
  // The fast paths' state: the Shape running and its micro-op, the invalidation count when it
  // started, the steps counted when it (or its current pass) began, a while's value so far,
  // the operand bases (K_GET's set per Shape) and the temporaries.
  const Shape* shape = nullptr;
  const MicroOp* m = nullptr;
  const StatementInfo* info = nullptr;
  std::uint32_t generation = 0;  // shape_invalidations when the Shape started
  Word fast_base = 0, result = 0, r = 0, at = 0;
#if TREEVM_JIT
  JitCode jit_code = nullptr;    // the loop that fast_compiled runs
  JitExit jit_exit = JIT_GO_ON;  // where the runner goes on after it
#endif
  Word temp[SHAPE_TEMPORARIES];
  const Word* bases[OPERAND_KINDS] = {shape_constants, memory, memory, temp};

  // The fast paths' guards. A Shape's steps are taken only when they all fit under the limit;
  // a fast path that stored, pushed or made a system call goes on with its Shape only while no
  // Shape was made stale since it started.
  auto fits_step_limit = [&](Word cost) __attribute__((always_inline)) {
    return steps + cost <= MAX_STEPS;
  };
  auto shape_still_current = [&]() __attribute__((always_inline)) {
    return shape_invalidations == generation;
  };

  // A statement that waited on a call inside it: the call's value and the temporaries that
  // waited, for the plain walk to go on with if the statement cannot.
  Word returned = 0;
  Word kept[CALL_LIVE_TEMPORARIES] = {0, 0};
  Word waiting = 0;  // statements waiting on a call inside them, each with an R_SHAPE frame
  static_assert(CALL_LIVE_TEMPORARIES == 2, "one frame holds them beside the Node");

  auto write_back = [&]() __attribute__((always_inline)) {
    sp = sp_;
    fp = fp_;
    step_count = steps;
  };

    // Every evaluation counts one step when it begins.
#define BEGIN(word)                             \
  do {                                          \
    if (steps++ > STEP_LIMIT) {                 \
      if constexpr (Hooked) hook_refused(word); \
      fatal(MSG_INFINITE_LOOP);                 \
    }                                           \
    if constexpr (Hooked) hook_begin(word);     \
  } while (false)
#define PUSH_FRAME(r, fa, fb) (++top, top->resume = (r), top->a = (fa), top->b = (fb))

  // The frames the plain walk holds around a call inside a statement, their temporaries from
  // temps.
  auto push_frames = [&](const CallRecord& call, const Word* temps) {
    for (Word i = 0; i < call.frame_count; ++i) {
      const FrameTemplate& f = shape_frames[call.frames + i];
      PUSH_FRAME(f.resume, f.a_is_temp ? temps[f.a] : f.a, f.b_is_value ? v : f.b);
    }
  };

  // Evaluates e in place when it is a leaf, storing its value in out.
  auto leaf = [&](Word e, Word & out) __attribute__((always_inline))->bool {
    if (e > 0) return false;
    if (e == 0) {
      BEGIN(e);
      out = 0;
    } else {
      const auto [op, n] = split_atom(e);
      switch (op) {
        case OP_LIT:
        case OP_STR:
          BEGIN(e);
          out = n;
          break;
        case OP_GET:
          BEGIN(e);
          out = memory_at(wrap_sub(fp_, n));
          break;
        case OP_LD:
          BEGIN(e);
          out = memory_at(n);
          break;
        default:
          return false;
      }
    }
    if constexpr (Hooked) hook_end(out);
    return true;
  };

  try {
  evaluate:
    BEGIN(w);
    if (is_cell(w)) {
      if (fast) {  // not constexpr: a decoded fun's body jumps in
        // A Cell may have a decoded Shape; its own step is counted already.
      evaluate_cell:
        __attribute__((unused));  // the hooked walk has no fast path
        switch (shape_kinds[w]) {
          case SHAPE_PLAIN:
            break;
          case SHAPE_UNDECODED:
            shape = &decode_shape(w, waiting == 0);
            if (shape->kind != SHAPE_PLAIN) goto fast_shape;
            break;
          default:
            shape = &shapes[w >> 1];
            goto fast_shape;
        }
      }
    evaluate_plain:
      __attribute__((unused));  // the hooked walk has no fast path to leave
      const Word* const cell = memory + w;
      head = cell[0];
      args = cell[1];
    } else if (w < 0) {
      head = w;  // a bare Atom: its argument list is nil
      args = 0;
    } else if (w == 0) {
      v = 0;
      goto resume;
    } else {
      fatal(MSG_OUT_OF_BOUND);
    }
    opcode = split_atom(head).opcode;
    operand = split_atom(head).operand;

    switch (opcode) {
      case OP_LIT:
      case OP_STR:
        v = operand;
        goto resume;
      case OP_GET:
        v = memory_at(wrap_sub(fp_, operand));
        goto resume;
      case OP_LD:
        v = memory_at(operand);
        goto resume;

      case OP_IF:
        PUSH_FRAME(R_IF, args, 0);
        w = car(args);
        goto evaluate;
      case OP_WHILE:
        PUSH_FRAME(R_WHILE_COND, args, 0);
        w = car(args);
        goto evaluate;
      case OP_DO:
        if (args == 0) {
          v = 0;
          goto resume;
        }
        PUSH_FRAME(R_DO, args, 0);
        w = car(args);
        goto evaluate;
      case OP_NEW:
        x = car(args);
        if (leaf(x, v)) {
          v = heap_alloc(v);
          goto resume;
        }
        PUSH_FRAME(R_NEW, 0, 0);
        w = x;
        goto evaluate;

#define BINARY_START(name, opcode, value, fails) \
  case opcode:                                   \
    x = car(args);                               \
    if (leaf(x, a)) {                            \
      x = car(tail_of(args));                    \
      if (leaf(x, b)) {                          \
        if (fails) fatal(MSG_DIVISION_BY_ZERO);  \
        v = value;                               \
        goto resume;                             \
      }                                          \
      PUSH_FRAME(R_RIGHT_##name, a, 0);          \
      w = x;                                     \
      goto evaluate;                             \
    }                                            \
    PUSH_FRAME(R_LEFT_##name, args, 0);          \
    w = x;                                       \
    goto evaluate;
        BINARY_OPERATORS(BINARY_START)
#undef BINARY_START

      case OP_CALL:
        list = args;
        callee = operand;
        goto call_arguments;

      case OP_PUT:
        x = car(args);
        if (leaf(x, v)) {
          store<Hooked>(wrap_sub(fp_, operand), v);
          goto resume;
        }
        PUSH_FRAME(R_PUT, 0, operand);
        w = x;
        goto evaluate;
      case OP_LDX:
        x = car(args);
        if (leaf(x, index)) {
          v = memory_at(wrap_add(frame_base(fp_, operand), index));
          goto resume;
        }
        PUSH_FRAME(R_LDX, 0, operand);
        w = x;
        goto evaluate;
      case OP_STX:
        x = car(args);
        if (leaf(x, index)) goto stx_value;
        PUSH_FRAME(R_STX_INDEX, args, operand);
        w = x;
        goto evaluate;

        // w is the fun's Node, operand its Atom's operand; its body is car(args), read after the
        // saved fp is stored (which may overwrite it), or memory[x] when a Shape read the fun
        // with its caller and x is its list, a Cell.
#define ENTER_FUN(body, then)                                                         \
  at = wrap_add(sp_, fun_high(operand)); /* header_offset: where the saved fp goes */ \
  if (at >= MEMORY_WORDS) fatal(MSG_STACK_OVERFLOW);                                  \
  store<Hooked>(at, fp_);                                                             \
  fp_ = at;                                                                           \
  sp_ = at;                                                                           \
  PUSH_FRAME(R_FUN, w, fun_low(operand)); /* frame_size */                            \
  if constexpr (Hooked) hook_enter(w, sp_, fp_);                                      \
  w = body;                                                                           \
  goto then
      case OP_FUN:
      enter_fun:
        __attribute__((unused));  // the hooked walk enters every fun here from the switch
        ENTER_FUN(car(args), evaluate);
      enter_decoded_fun:
        __attribute__((unused));  // reached only from the Shape runner
        ENTER_FUN(memory[x], evaluate_body);
#undef ENTER_FUN

      case OP_SYS:
        x = car(args);
        if (leaf(x, v)) {
          v = sys<Hooked>(operand, v);
          goto resume;
        }
        PUSH_FRAME(R_SYS, 0, operand);
        w = x;
        goto evaluate;

      case OP_ST:
        x = car(args);
        if (leaf(x, v)) {
          store<Hooked>(operand, v);
          goto resume;
        }
        PUSH_FRAME(R_ST, 0, operand);
        w = x;
        goto evaluate;
      case OP_LDY:
        x = car(args);
        if (leaf(x, index)) {
          v = memory_at(wrap_add(global_base(operand), index));
          goto resume;
        }
        PUSH_FRAME(R_LDY, 0, operand);
        w = x;
        goto evaluate;
      case OP_STY:
        x = car(args);
        if (leaf(x, index)) goto sty_value;
        PUSH_FRAME(R_STY_INDEX, args, operand);
        w = x;
        goto evaluate;

      default:
        out_int(opcode);
        out_char(' ');
        fatal(MSG_UNKNOWN_OP);
    }

  // call: each argument is pushed as soon as it is evaluated, then the callee's Node is
  // evaluated in the call's place; its fun restores sp. On entry list is the Cell of the
  // next argument and callee the call's operand.
  call_arguments:
    while (list != 0) {
      x = car(list);
      if (!leaf(x, v)) {
        PUSH_FRAME(R_CALL, list, callee);
        w = x;
        goto evaluate;
      }
      push_argument<Hooked>(sp_, v);
      list = tail_of(list);
    }
    if constexpr (Hooked) PUSH_FRAME(R_TAIL, 0, 0);
    w = callee;
  // The callee of a call: the fun it normally is begins here without a look for a Shape.
  evaluate_callee:
    __attribute__((unused));  // the hooked walk evaluates the callee like any Word
    if constexpr (fast) {
      if (is_cell(w) && split_atom(memory[w]).opcode == OP_FUN) {
        BEGIN(w);
        operand = split_atom(memory[w]).operand;
        args = memory[w + 1];
        goto enter_fun;
      }
    }
    goto evaluate;

  // A fun's body w, its step not yet counted: straight into its Shape when it has a body's (one
  // test of its kind), and into the Shape's code when it has been compiled (the calls inside
  // included); else as any Word.
  evaluate_body:
    if constexpr (fast) {
      if (is_cell(w)) {
        BEGIN(w);
        if (shape_kinds[w] == SHAPE_SIMPLE) {
          shape = &shapes[w >> 1];
#if TREEVM_JIT
          jit_code = jit_body_code_of(*shape);
          if (__builtin_expect(jit_code != nullptr, 0)) goto fast_body_compiled;
#endif
          goto fast_shape;
        }
        goto evaluate_cell;
      }
    }
    goto evaluate;

  // stx and sty with the index in index: evaluate the value, then read the base.
  stx_value:
    x = car(tail_of(args));
    if (leaf(x, v)) {
      store<Hooked>(wrap_add(frame_base(fp_, operand), index), v);
      goto resume;
    }
    PUSH_FRAME(R_STX_VALUE, index, operand);
    w = x;
    goto evaluate;
  sty_value:
    x = car(tail_of(args));
    if (leaf(x, v)) {
      store<Hooked>(wrap_add(global_base(operand), index), v);
      goto resume;
    }
    PUSH_FRAME(R_STY_VALUE, index, operand);
    w = x;
    goto evaluate;

    // The Shape runner: the fast paths (walk<false> only).
#include "vm/eval_walk_shapes.h"  // NOLINT: a section of this function

    // The resume of frames.
#include "vm/eval_walk_resume.h"  // NOLINT: a section of this function
  } catch (...) {
    write_back();
    if constexpr (Hooked) hook_stopped();
    throw;
  }
#undef BEGIN
#undef PUSH_FRAME
}

#pragma GCC diagnostic pop

}  // namespace eval_walk
