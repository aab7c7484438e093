// The evaluator's walk, written once and instantiated twice: walk<false> is eval, with the
// fast paths; walk<true> is eval_hooked (vm/eval_hooks.cpp), the plain walk alone with every
// event reported to the hooks. See vm/eval.cpp for the design and why it is exact.
#pragma once

#include <climits>
#include <cstdint>

#include "core/atom.h"
#include "core/io.h"
#include "vm/decode.h"
#include "vm/machine.h"
#include "vm/messages.h"
#include "vm/system_call.h"

namespace eval_walk {

// What a frame does once the evaluation it waits for has finished. A binary operation has
// two: R_LEFT_op after its left operand, R_RIGHT_op after its right one.
enum Resume : Word {
  R_HALT,
  R_IF,
  R_WHILE_COND,
  R_WHILE_BODY,
  R_DO,
  R_NEW,
  R_CALL,
  R_FUN,
  R_PUT,
  R_LDX,
  R_STX_INDEX,
  R_STX_VALUE,
  R_ST,
  R_LDY,
  R_STY_INDEX,
  R_STY_VALUE,
  R_SYS,
  R_TAIL,  // hooked walk only: the evaluation that handed its place to a branch or a callee
#define BINARY_RESUME_ENUM(name, ...) R_LEFT_##name, R_RIGHT_##name,
  BINARY_OPERATORS(BINARY_RESUME_ENUM)
#undef BINARY_RESUME_ENUM
};

struct Frame {
  Word resume;
  Word a;
  Word b;
};

// Each frame belongs to one evaluation in progress, and each evaluation counted a step when
// it began; a run stops after STEP_LIMIT + 1 steps, so this many frames always suffice:
// 10000003 of 12 bytes, 120 MB of zero-initialised memory that only a run as deep touches.
inline constexpr Word FRAME_COUNT = STEP_LIMIT + 3;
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
  Word temp[SHAPE_TEMPORARIES];
  const Word* bases[OPERAND_KINDS] = {shape_constants, memory, memory, temp};

  // The fast paths' guards. A Shape's steps are taken only when they all fit under the limit;
  // a fast path that stored, pushed or made a system call goes on with its Shape only while no
  // Shape was made stale since it started.
  auto fits_step_limit = [&](Word cost) __attribute__((always_inline)) {
    return steps + cost <= STEP_LIMIT + 1;
  };
  auto shape_still_current = [&]() __attribute__((always_inline)) {
    return shape_invalidations == generation;
  };

  auto write_back = [&]() __attribute__((always_inline)) {
    sp = sp_;
    fp = fp_;
    step_count = steps;
  };

    // Every evaluation counts one step when it begins.
#define BEGIN(word)                                     \
  do {                                                  \
    if (steps++ > STEP_LIMIT) fatal(MSG_INFINITE_LOOP); \
    if constexpr (Hooked) hook_begin(word);             \
  } while (false)
#define PUSH_FRAME(r, fa, fb) (++top, top->resume = (r), top->a = (fa), top->b = (fb))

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

  // One pushed argument Word, as push does it, on the local sp.
  auto push_word = [&](Word value) __attribute__((always_inline)) {
    sp_ = wrap_add(sp_, 1);
    if (sp_ >= MEMORY_WORDS) fatal(MSG_STACK_OVERFLOW);
    store_word(sp_, value);
  };

  try {
  evaluate:
    BEGIN(w);
    if (is_cell(w)) {
      if constexpr (fast) {
        // A Cell may have a decoded Shape; its own step is counted already.
        switch (shape_kinds[w]) {
          case SHAPE_PLAIN:
            break;
          case SHAPE_UNDECODED:
            shape = &decode_shape(w);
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
          store_word(wrap_sub(fp_, operand), v);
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

      case OP_FUN:
      enter_fun:  // w is the fun's Node, operand and args its Atom's operand and its list
        __attribute__((unused));  // the hooked walk enters every fun here from the switch
        at = wrap_add(sp_, fun_high(operand));  // header_offset: where the saved fp goes
        if (at >= MEMORY_WORDS) fatal(MSG_STACK_OVERFLOW);
        store_word(at, fp_);
        fp_ = at;
        sp_ = at;
        PUSH_FRAME(R_FUN, w, fun_low(operand));  // frame_size
        if constexpr (Hooked) hook_enter(w, sp_, fp_);
        w = car(args);
        goto evaluate;

      case OP_SYS:
        x = car(args);
        if (leaf(x, v)) {
          v = system_call(operand, v);
          goto resume;
        }
        PUSH_FRAME(R_SYS, 0, operand);
        w = x;
        goto evaluate;

      case OP_ST:
        x = car(args);
        if (leaf(x, v)) {
          store_word(operand, v);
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
      push_word(v);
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

  // stx and sty with the index in index: evaluate the value, then read the base.
  stx_value:
    x = car(tail_of(args));
    if (leaf(x, v)) {
      store_word(wrap_add(frame_base(fp_, operand), index), v);
      goto resume;
    }
    PUSH_FRAME(R_STX_VALUE, index, operand);
    w = x;
    goto evaluate;
  sty_value:
    x = car(tail_of(args));
    if (leaf(x, v)) {
      store_word(wrap_add(global_base(operand), index), v);
      goto resume;
    }
    PUSH_FRAME(R_STY_VALUE, index, operand);
    w = x;
    goto evaluate;

  // The fast paths. On entry shape is the Shape of w, whose own step is counted. Its micro-ops
  // run from fast_dispatch, several steps each. Steps are added where something could stop the
  // run or the Shape is left (fast_base, the steps counted when the Shape or its current pass
  // began, plus the steps up to that point): until then nothing of a statement is committed,
  // so a micro-op that cannot be done goes to fast_bail, which hands its statement to the plain
  // walk at its first step. A store that makes the Shape stale goes to fast_stale, which hands
  // the plain walk the point right after its statement. Either pushes the frames the plain
  // walk would hold there.
  fast_shape:
    __attribute__((unused));  // the hooked walk takes no fast path
    if constexpr (fast) {
      result = 0;
      if (!frame_window(fp_, *shape) || !fits_step_limit(shape->entry_cost)) {
        goto fast_plain;
      }
      bases[K_GET] = memory + fp_;
      generation = shape_invalidations;
      fast_base = steps;
      m = shape->program;

#define OPERAND_A bases[m->ka][m->a]
#define OPERAND_B bases[m->kb][m->b]
#define NEXT \
  ++m;       \
  goto* dispatch[m->code]
// r from the micro-op's operands: an operator (a division by zero goes to the plain walk)...
#define COMPUTE_BINARY(name)                              \
  if (fails_##name(OPERAND_A, OPERAND_B)) goto fast_bail; \
  r = value_of_##name(OPERAND_A, OPERAND_B)
// ... or one of the other computations.
#define COMPUTE_MOVE r = OPERAND_A
#define COMPUTE_INDEXED(slot)             \
  at = wrap_add(memory[slot], OPERAND_A); \
  if (!in_memory(at)) goto fast_bail;     \
  r = memory[at]
#define COMPUTE_LDX COMPUTE_INDEXED(fp_ - m->b)
#define COMPUTE_LDY COMPUTE_INDEXED(m->b)
// r to where the micro-op delivers it.
#define DELIVER_TEMP \
  temp[m->d] = r;    \
  NEXT
#define DELIVER_VALUE \
  v = r;              \
  NEXT
#define DELIVER_PUT \
  at = fp_ - m->d;  \
  goto fast_store
#define DELIVER_ST \
  at = m->d;       \
  goto fast_store
#define DELIVER_TEST               \
  if (r == 0) goto fast_while_end; \
  NEXT
#define DELIVER_BRANCH goto fast_branch
#define DELIVER_PUSH            \
  steps = fast_base + m->d;     \
  push_word(r);                 \
  if (!shape_still_current()) { \
    v = r;                      \
    goto fast_pushed_stale;     \
  }                             \
  NEXT
// The label of each computation with each delivery, and its handler.
#define HANDLER_LABEL(name, delivery) &&name##_##delivery,
#define LABELS(name, ...) DELIVERIES(HANDLER_LABEL, name)
#define MICRO_LABEL(name) &&X_##name,
#define BINARY_HANDLER(name, delivery)      \
  name##_##delivery : COMPUTE_BINARY(name); \
  DELIVER_##delivery;
#define OTHER_HANDLER(name, delivery) \
  name##_##delivery : COMPUTE_##name; \
  DELIVER_##delivery;
#define BINARY_HANDLERS(name, ...) DELIVERIES(BINARY_HANDLER, name)
#define OTHER_HANDLERS(name, ...) DELIVERIES(OTHER_HANDLER, name)
      // Each micro-op jumps to the next through this table, generated from the same lists as
      // MicroCode and in its order.
      static const void* const dispatch[] = {COMPUTATIONS(LABELS, LABELS)
                                                 OTHER_MICRO_OPS(MICRO_LABEL)};
      static_assert(sizeof dispatch / sizeof dispatch[0] == MICRO_CODE_COUNT);
    fast_dispatch:  // in: m the micro-op to run
      goto* dispatch[m->code];
      {
        // in: m the micro-op; a computation, then its delivery
        COMPUTATIONS(BINARY_HANDLERS, OTHER_HANDLERS)
      X_STX:
      X_STY:
        at = wrap_add(memory[m->code == M_STX ? fp_ - m->d : m->d], OPERAND_A);
        if (!in_memory(at)) goto fast_bail;
        r = OPERAND_B;
        goto fast_store;
      X_SYS:
        steps = fast_base + m->b;
        v = system_call(m->d, OPERAND_A);
        if (!shape_still_current()) goto fast_stale;  // call 3 stored the token
        NEXT;
      X_NEW:
        steps = fast_base + m->b;
        v = heap_alloc(OPERAND_A);
        NEXT;
      X_PASS:  // a whole pass must fit under the limit, or the plain walk takes it
        if (!fits_step_limit(shape->pass_cost)) goto fast_plain;
        fast_base = steps;
        NEXT;
      X_LOOP:  // the next pass begins here, without a dispatch of its M_PASS
        steps = fast_base + shape->pass_cost;
        result = v;
        if (!fits_step_limit(shape->pass_cost)) goto fast_plain;
        fast_base = steps;
        m = shape->program + 1;
        goto fast_dispatch;
      X_PUSH:  // in: v the argument
        steps = fast_base + m->d;
        push_word(v);
        if (!shape_still_current()) goto fast_pushed_stale;
        NEXT;
      fast_pushed_stale:  // the push of m's argument overwrote a decoded Word
        list = tail_of(shape_statements[shape->statements + m->statement].list);
        callee = shape->first;
        goto call_arguments;
      X_CALL:
        w = shape->first;
        goto evaluate_callee;
      X_RESUME:  // in: v the statement's value
        steps = fast_base + m->d;
        goto resume;
      }
#undef OTHER_HANDLERS
#undef BINARY_HANDLERS
#undef OTHER_HANDLER
#undef BINARY_HANDLER
#undef MICRO_LABEL
#undef LABELS
#undef HANDLER_LABEL
#undef DELIVER_PUSH
#undef DELIVER_BRANCH
#undef DELIVER_TEST
#undef DELIVER_ST
#undef DELIVER_PUT
#undef DELIVER_VALUE
#undef DELIVER_TEMP
#undef COMPUTE_LDY
#undef COMPUTE_LDX
#undef COMPUTE_INDEXED
#undef COMPUTE_MOVE
#undef COMPUTE_BINARY
#undef NEXT
#undef OPERAND_B
#undef OPERAND_A

    // r into memory[at], which is inside memory: a statement's assignment and value.
    fast_store:
      memory[at] = r;
      v = r;
      ++m;
      if (at >= watched_below) goto fast_dispatch;
      watched_store(at);
      if (shape_still_current()) goto fast_dispatch;
      --m;
      goto fast_stale;

    fast_branch:  // the if's condition is r: the branch takes the if's place
      steps = fast_base + shape->cost;
      w = r != 0 ? shape->first : shape->second;
      goto evaluate;

    fast_while_end:  // the condition is 0: the while's value is the last body's
      steps = fast_base + shape->cost;
      v = result;
      goto resume;

    // The Shape cannot start (fp leaves a frame offset outside memory, or the steps do not
    // fit): the plain walk takes it from its beginning, a while from its next pass.
    fast_plain:
      switch (shape->kind) {
        case SHAPE_CALL:
          list = shape->second;
          callee = shape->first;
          goto call_arguments;
        case SHAPE_WHILE:
          PUSH_FRAME(R_WHILE_COND, shape->first, result);
          w = car(shape->first);
          goto evaluate;
        default:
          goto evaluate_plain;
      }

    fast_bail:  // m cannot be done: the plain walk takes its statement from its first step
      info = &shape_statements[shape->statements + m->statement];
      steps = fast_base + info->before;
      switch (shape->kind) {
        case SHAPE_CALL:
          list = info->list;
          callee = shape->first;
          goto call_arguments;
        case SHAPE_WHILE:
          if (m->statement == 0) goto fast_plain;  // the condition: the pass from its start
          PUSH_FRAME(R_WHILE_BODY, shape->first, result);
          if (shape->body_is_do) PUSH_FRAME(R_DO, info->list, 0);
          w = memory[info->list];
          goto evaluate;
        default:
          goto evaluate_plain;
      }

    fast_stale:  // m's statement is done, but a store made the Shape stale
      info = &shape_statements[shape->statements + m->statement];
      steps = fast_base + info->before + info->cost;
      switch (shape->kind) {
        case SHAPE_CALL:
          push_word(v);
          list = tail_of(info->list);
          callee = shape->first;
          goto call_arguments;
        case SHAPE_WHILE:
          PUSH_FRAME(R_WHILE_BODY, shape->first, result);
          if (shape->body_is_do) PUSH_FRAME(R_DO, info->list, 0);
          goto resume;
        default:
          goto resume;  // a simple statement is all done; a condition never stores
      }
    }

  resume:
    if constexpr (Hooked) hook_end(v);
    switch (top->resume) {
      case R_HALT:
        write_back();
        return v;
      case R_IF:  // the branch is evaluated in the if's place
        args = top->a;
        if constexpr (Hooked) {
          top->resume = R_TAIL;
        } else {
          --top;
        }
        w = v != 0 ? car(tail_of(args)) : car(cdr(tail_of(args)));
        goto evaluate;
      case R_WHILE_COND:
        if (v == 0) {
          v = top->b;
          --top;
          goto resume;
        }
        top->resume = R_WHILE_BODY;
        w = car(tail_of(top->a));
        goto evaluate;
      case R_WHILE_BODY:
        top->b = v;
        top->resume = R_WHILE_COND;
        w = car(top->a);
        goto evaluate;
      case R_DO:  // the tail is read after the element ran, which may have changed it
        list = tail_of(top->a);
        if (list == 0) {
          --top;
          goto resume;
        }
        top->a = list;
        w = car(list);
        goto evaluate;
      case R_NEW:
        --top;
        v = heap_alloc(v);
        goto resume;
      case R_CALL:
        list = top->a;
        callee = top->b;
        --top;
        push_word(v);
        list = tail_of(list);
        goto call_arguments;
      case R_FUN:
        sp_ = wrap_sub(fp_, top->b);
        fp_ = memory_at(fp_);
        if constexpr (Hooked) hook_leave(top->a, sp_, fp_, v);
        --top;
        goto resume;
      case R_PUT:
        store_word(wrap_sub(fp_, top->b), v);
        --top;
        goto resume;
      case R_LDX:
        base = frame_base(fp_, top->b);
        --top;
        v = memory_at(wrap_add(base, v));
        goto resume;
      case R_STX_INDEX:
        index = v;
        args = top->a;
        operand = top->b;
        --top;
        goto stx_value;
      case R_STX_VALUE:
        store_word(wrap_add(frame_base(fp_, top->b), top->a), v);
        --top;
        goto resume;
      case R_ST:
        store_word(top->b, v);
        --top;
        goto resume;
      case R_LDY:
        base = global_base(top->b);
        --top;
        v = memory_at(wrap_add(base, v));
        goto resume;
      case R_STY_INDEX:
        index = v;
        args = top->a;
        operand = top->b;
        --top;
        goto sty_value;
      case R_STY_VALUE:
        store_word(wrap_add(global_base(top->b), top->a), v);
        --top;
        goto resume;
      case R_SYS:
        operand = top->b;
        --top;
        v = system_call(operand, v);
        goto resume;
      case R_TAIL:
        --top;
        goto resume;

#define BINARY_RESUME(name, opcode, value, fails) \
  case R_LEFT_##name:                             \
    a = v;                                        \
    x = car(tail_of(top->a));                     \
    if (leaf(x, b)) {                             \
      --top;                                      \
      if (fails) fatal(MSG_DIVISION_BY_ZERO);     \
      v = value;                                  \
      goto resume;                                \
    }                                             \
    top->resume = R_RIGHT_##name;                 \
    top->a = a;                                   \
    w = x;                                        \
    goto evaluate;                                \
  case R_RIGHT_##name:                            \
    a = top->a;                                   \
    b = v;                                        \
    --top;                                        \
    if (fails) fatal(MSG_DIVISION_BY_ZERO);       \
    v = value;                                    \
    goto resume;
        BINARY_OPERATORS(BINARY_RESUME)
#undef BINARY_RESUME
      default:
        __builtin_unreachable();  // every frame was pushed with one of the cases above
    }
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
