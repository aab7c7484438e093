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

// BINARY(opcode, value of a and b)
#define BINARY_OPERATIONS(BINARY)   \
  BINARY(OP_ADD, wrap_add(a, b))    \
  BINARY(OP_SUB, wrap_sub(a, b))    \
  BINARY(OP_MUL, wrap_mul(a, b))    \
  BINARY(OP_DIV, divide(a, b))      \
  BINARY(OP_EQ, a == b ? 1 : 0)     \
  BINARY(OP_LT, a < b ? 1 : 0)      \
  BINARY(OP_GT, a > b ? 1 : 0)      \
  BINARY(OP_AND, a& b)              \
  BINARY(OP_SHR, shift_right(a, b)) \
  BINARY(OP_SHL, shift_left(a, b))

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
#define BINARY_RESUME_ENUM(op, value) R_LEFT_##op, R_RIGHT_##op,
  BINARY_OPERATIONS(BINARY_RESUME_ENUM)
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

inline Word divide(Word a, Word b) {
  if (b == 0) fatal(MSG_DIVISION_BY_ZERO);
  if (a == INT_MIN && b == -1) return INT_MIN;  // the quotient 2^31 wraps, as * and - do
  return a / b;
}

constexpr Word wrap_mul(Word a, Word b) {
  return static_cast<Word>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
constexpr Word shift_left(Word a, Word b) {
  return static_cast<Word>(static_cast<std::uint32_t>(a) << (b & 31));
}
constexpr Word shift_right(Word a, Word b) { return a >> (b & 31); }  // arithmetic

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

#define BINARY_START(op, value)       \
  case op:                            \
    x = car(args);                    \
    if (leaf(x, a)) {                 \
      x = car(tail_of(args));         \
      if (leaf(x, b)) {               \
        v = value;                    \
        goto resume;                  \
      }                               \
      PUSH_FRAME(R_RIGHT_##op, a, 0); \
      w = x;                          \
      goto evaluate;                  \
    }                                 \
    PUSH_FRAME(R_LEFT_##op, args, 0); \
    w = x;                            \
    goto evaluate;
        BINARY_OPERATIONS(BINARY_START)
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
      if (!frame_window(fp_, *shape) || steps + shape->entry_cost > STEP_LIMIT + 1) {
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
#define COMPUTE_ADD r = wrap_add(OPERAND_A, OPERAND_B)
#define COMPUTE_SUB r = wrap_sub(OPERAND_A, OPERAND_B)
#define COMPUTE_MUL r = wrap_mul(OPERAND_A, OPERAND_B)
#define COMPUTE_DIV           \
  b = OPERAND_B;              \
  if (b == 0) goto fast_bail; \
  a = OPERAND_A;              \
  r = a == INT_MIN && b == -1 ? INT_MIN : a / b
#define COMPUTE_EQ r = OPERAND_A == OPERAND_B ? 1 : 0
#define COMPUTE_LT r = OPERAND_A < OPERAND_B ? 1 : 0
#define COMPUTE_GT r = OPERAND_A > OPERAND_B ? 1 : 0
#define COMPUTE_AND r = OPERAND_A & OPERAND_B
#define COMPUTE_SHR r = shift_right(OPERAND_A, OPERAND_B)
#define COMPUTE_SHL r = shift_left(OPERAND_A, OPERAND_B)
#define COMPUTE_MOVE r = OPERAND_A
#define COMPUTE_INDEXED(slot)             \
  at = wrap_add(memory[slot], OPERAND_A); \
  if (!in_memory(at)) goto fast_bail;     \
  r = memory[at]
#define COMPUTE_LDX COMPUTE_INDEXED(fp_ - m->b)
#define COMPUTE_LDY COMPUTE_INDEXED(m->b)
// Each operation with each delivery of its result.
#define DELIVERIES(op)             \
  op##_TEMP : COMPUTE_##op;        \
  temp[m->d] = r;                  \
  NEXT;                            \
  op##_VALUE : COMPUTE_##op;       \
  v = r;                           \
  NEXT;                            \
  op##_PUT : COMPUTE_##op;         \
  at = fp_ - m->d;                 \
  goto fast_store;                 \
  op##_ST : COMPUTE_##op;          \
  at = m->d;                       \
  goto fast_store;                 \
  op##_TEST : COMPUTE_##op;        \
  if (r == 0) goto fast_while_end; \
  NEXT;                            \
  op##_BRANCH : COMPUTE_##op;      \
  goto fast_branch;

      // Each micro-op jumps to the next through this table, in MicroCode order.
      static const void* const dispatch[] = {
#define DELIVERY_LABELS(op) \
  &&op##_TEMP, &&op##_VALUE, &&op##_PUT, &&op##_ST, &&op##_TEST, &&op##_BRANCH,
          DELIVERY_LABELS(ADD) DELIVERY_LABELS(SUB) DELIVERY_LABELS(MUL) DELIVERY_LABELS(DIV)
                  DELIVERY_LABELS(EQ) DELIVERY_LABELS(LT) DELIVERY_LABELS(GT) DELIVERY_LABELS(AND)
                      DELIVERY_LABELS(SHR) DELIVERY_LABELS(SHL) DELIVERY_LABELS(MOVE)
                          DELIVERY_LABELS(LDX) DELIVERY_LABELS(LDY)
#undef DELIVERY_LABELS
              && X_STX,
          &&X_STY,
          &&X_SYS,
          &&X_NEW,
          &&X_PASS,
          &&X_LOOP,
          &&X_PUSH,
          &&X_CALL,
          &&X_RESUME};
      static_assert(sizeof dispatch / sizeof dispatch[0] == M_RESUME + 1);
    fast_dispatch:
      goto* dispatch[m->code];
      {
        DELIVERIES(ADD)
        DELIVERIES(SUB)
        DELIVERIES(MUL)
        DELIVERIES(DIV)
        DELIVERIES(EQ)
        DELIVERIES(LT)
        DELIVERIES(GT)
        DELIVERIES(AND)
        DELIVERIES(SHR)
        DELIVERIES(SHL)
        DELIVERIES(MOVE)
        DELIVERIES(LDX)
        DELIVERIES(LDY)
      X_STX:
      X_STY:
        at = wrap_add(memory[m->code == M_STX ? fp_ - m->d : m->d], OPERAND_A);
        if (!in_memory(at)) goto fast_bail;
        r = OPERAND_B;
        goto fast_store;
      X_SYS:
        steps = fast_base + m->b;
        v = system_call(m->d, OPERAND_A);
        if (shape_invalidations != generation) goto fast_stale;  // call 3 stored the token
        NEXT;
      X_NEW:
        steps = fast_base + m->b;
        v = heap_alloc(OPERAND_A);
        NEXT;
      X_PASS:  // a whole pass must fit under the limit, or the plain walk takes it
        if (steps + shape->pass_cost > STEP_LIMIT + 1) goto fast_plain;
        fast_base = steps;
        NEXT;
      X_LOOP:  // the next pass begins here, without a dispatch of its M_PASS
        steps = fast_base + shape->pass_cost;
        result = v;
        if (steps + shape->pass_cost > STEP_LIMIT + 1) goto fast_plain;
        fast_base = steps;
        m = shape->program + 1;
        goto fast_dispatch;
      X_PUSH:
        steps = fast_base + m->d;
        push_word(v);
        if (shape_invalidations != generation) {  // the push overwrote a decoded Word
          list = tail_of(shape_statements[shape->statements + m->statement].list);
          callee = shape->first;
          goto call_arguments;
        }
        NEXT;
      X_CALL:
        w = shape->first;
        goto evaluate_callee;
      X_RESUME:
        steps = fast_base + m->d;
        goto resume;
      }
#undef DELIVERIES
#undef COMPUTE_INDEXED
#undef NEXT

    // r into memory[at], which is inside memory: a statement's assignment and value.
    fast_store:
      memory[at] = r;
      v = r;
      ++m;
      if (at >= watched_below) goto fast_dispatch;
      watched_store(at);
      if (shape_invalidations == generation) goto fast_dispatch;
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

#define BINARY_RESUME(op, value) \
  case R_LEFT_##op:              \
    a = v;                       \
    x = car(tail_of(top->a));    \
    if (leaf(x, b)) {            \
      --top;                     \
      v = value;                 \
      goto resume;               \
    }                            \
    top->resume = R_RIGHT_##op;  \
    top->a = a;                  \
    w = x;                       \
    goto evaluate;               \
  case R_RIGHT_##op:             \
    a = top->a;                  \
    b = v;                       \
    --top;                       \
    v = value;                   \
    goto resume;
        BINARY_OPERATIONS(BINARY_RESUME)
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
