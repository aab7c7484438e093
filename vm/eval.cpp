// The tree is walked in place, always as memory holds it at that moment (programs may write
// into their own Cells). Instead of native recursion the walk keeps an explicit stack of
// resume frames, one per evaluation in progress, so that the deepest nesting a run can reach
// needs no native stack. Leaves (nil, lit, str, get, ld) are evaluated where they stand,
// without a frame; each still counts one step, in the same order as a recursive walk.
//
// The registers sp, fp and step_count live in locals while the walk runs and are written
// back when it returns or a run ends inside it.
#include "vm/eval.h"

#include <climits>
#include <cstdint>

#include "core/atom.h"
#include "core/io.h"
#include "vm/machine.h"
#include "vm/messages.h"
#include "vm/system_call.h"

namespace {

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
// it began; a run stops after STEP_LIMIT + 1 steps, so this many frames always suffice.
Frame frames[STEP_LIMIT + 3];

Word divide(Word a, Word b) {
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

}  // namespace

Word eval(Word w) {
  Word sp_ = sp;
  Word fp_ = fp;
  Word steps = step_count;
  Frame* top = frames;
  top->resume = R_HALT;

  Word v = 0;  // the value of the evaluation that finished last
  Word head = 0, args = 0, opcode = 0, operand = 0;
  Word x = 0, a = 0, b = 0, base = 0, index = 0, list = 0, callee = 0;

  auto write_back = [&]() __attribute__((always_inline)) {
    sp = sp_;
    fp = fp_;
    step_count = steps;
  };

#define STEP() \
  if (steps++ > STEP_LIMIT) fatal(MSG_INFINITE_LOOP)
#define PUSH_FRAME(r, fa, fb) (++top, top->resume = (r), top->a = (fa), top->b = (fb))

  // Evaluates e in place when it is a leaf, storing its value in out.
  auto leaf = [&](Word e, Word & out) __attribute__((always_inline))->bool {
    if (e > 0) return false;
    if (e == 0) {
      STEP();
      out = 0;
      return true;
    }
    const auto [op, n] = split_atom(e);
    switch (op) {
      case OP_LIT:
      case OP_STR:
        STEP();
        out = n;
        return true;
      case OP_GET:
        STEP();
        out = memory_at(wrap_sub(fp_, n));
        return true;
      case OP_LD:
        STEP();
        out = memory_at(n);
        return true;
      default:
        return false;
    }
  };

  // One pushed argument Word, as push does it, on the local sp.
  auto push_word = [&](Word value) __attribute__((always_inline)) {
    sp_ = wrap_add(sp_, 1);
    if (sp_ >= MEMORY_WORDS) fatal(MSG_STACK_OVERFLOW);
    memory_at(sp_) = value;
  };

  try {
  evaluate:
    STEP();
    if (is_cell(w)) {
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
          memory_at(wrap_sub(fp_, operand)) = v;
          goto resume;
        }
        PUSH_FRAME(R_PUT, 0, operand);
        w = x;
        goto evaluate;
      case OP_LDX:
        x = car(args);
        if (leaf(x, index)) {
          base = memory_at(wrap_sub(fp_, operand));
          v = memory_at(wrap_add(base, index));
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

      case OP_FUN: {
        const Word frame_base = wrap_add(sp_, operand >> 8);
        if (frame_base >= MEMORY_WORDS) fatal(MSG_STACK_OVERFLOW);
        memory_at(frame_base) = fp_;
        fp_ = frame_base;
        sp_ = frame_base;
        PUSH_FRAME(R_FUN, 0, operand & 0xFF);
        w = car(args);
        goto evaluate;
      }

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
          memory_at(operand) = v;
          goto resume;
        }
        PUSH_FRAME(R_ST, 0, operand);
        w = x;
        goto evaluate;
      case OP_LDY:
        x = car(args);
        if (leaf(x, index)) {
          base = memory_at(operand);
          v = memory_at(wrap_add(base, index));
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
  // evaluated in the call's place; its fun restores sp.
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
    w = callee;
    goto evaluate;

  // stx and sty with the index in index: evaluate the value, then read the base.
  stx_value:
    x = car(tail_of(args));
    if (leaf(x, v)) {
      base = memory_at(wrap_sub(fp_, operand));
      memory_at(wrap_add(base, index)) = v;
      goto resume;
    }
    PUSH_FRAME(R_STX_VALUE, index, operand);
    w = x;
    goto evaluate;
  sty_value:
    x = car(tail_of(args));
    if (leaf(x, v)) {
      base = memory_at(operand);
      memory_at(wrap_add(base, index)) = v;
      goto resume;
    }
    PUSH_FRAME(R_STY_VALUE, index, operand);
    w = x;
    goto evaluate;

  resume:
    switch (top->resume) {
      case R_HALT:
        write_back();
        return v;
      case R_IF:  // the branch is evaluated in the if's place
        args = top->a;
        --top;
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
        --top;
        goto resume;
      case R_PUT:
        memory_at(wrap_sub(fp_, top->b)) = v;
        --top;
        goto resume;
      case R_LDX:
        base = memory_at(wrap_sub(fp_, top->b));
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
        base = memory_at(wrap_sub(fp_, top->b));
        memory_at(wrap_add(base, top->a)) = v;
        --top;
        goto resume;
      case R_ST:
        memory_at(top->b) = v;
        --top;
        goto resume;
      case R_LDY:
        base = memory_at(top->b);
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
        base = memory_at(top->b);
        memory_at(wrap_add(base, top->a)) = v;
        --top;
        goto resume;
      case R_SYS:
        operand = top->b;
        --top;
        v = system_call(operand, v);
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
    throw;
  }
#undef STEP
#undef PUSH_FRAME
}
