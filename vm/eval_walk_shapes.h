// A section of walk() in vm/eval_walk.h, included inside the function where it stands: the
// Shape runner, the fast paths that run a decoded Shape's micro-ops. It uses the walk's locals
// and labels; on leaving it goes to evaluate, evaluate_plain, evaluate_callee, call_arguments
// or resume. No include guard: it is included once, in the middle of a function.
// clang-format off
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
    {  // compiled in both walks, reached only in walk<false>
      if (!frame_window(fp_, *shape) || !fits_step_limit(shape->entry_cost)) {
        result = 0;
        goto fast_plain;
      }
      bases[K_GET] = memory + fp_;
      generation = shape_invalidations;
      fast_base = steps;
      m = shape->program;

#include "vm/jit_run.h"  // NOLINT: the hook's macro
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
#define DELIVER_JUMP goto fast_jump
#define DELIVER_PUSH                                           \
  steps = fast_base + m->d;                                    \
  push_argument<Hooked>(sp_, r);                                                \
  if (!shape_still_current()) {                                \
    info = &shape_statements[shape->statements + m->statement]; \
    goto fast_pushed_stale;                                    \
  }                                                            \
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
// An operator on a frame slot and a literal (none of them fails).
#define SLOT_LITERAL_LABEL(name, delivery) &&SL_##name##_##delivery,
#define SLOT_LITERAL_LABELS(name) DELIVERIES(SLOT_LITERAL_LABEL, name)
#define SLOT_LITERAL_HANDLER(name, delivery)                  \
  SL_##name##_##delivery : r = value_of_##name(SLOT_A, m->b); \
  DELIVER_##delivery;
#define SLOT_LITERAL_HANDLERS(name) DELIVERIES(SLOT_LITERAL_HANDLER, name)
#define SLOT_A bases[K_GET][m->a]
      // Each micro-op jumps to the next through this table, generated from the same lists as
      // MicroCode and in its order.
      static const void* const dispatch[] = {COMPUTATIONS(LABELS, LABELS)
                                                 OTHER_MICRO_OPS(MICRO_LABEL)
                                                     SLOT_LITERAL_OPERATORS(SLOT_LITERAL_LABELS)};
      static_assert(sizeof dispatch / sizeof dispatch[0] == MICRO_CODE_COUNT);
    fast_dispatch:  // in: m the micro-op to run
      goto* dispatch[m->code];
      {
        // in: m the micro-op; a computation, then its delivery
        COMPUTATIONS(BINARY_HANDLERS, OTHER_HANDLERS)
        SLOT_LITERAL_OPERATORS(SLOT_LITERAL_HANDLERS)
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
        result = 0;
        if (!fits_step_limit(shape->pass_cost)) goto fast_plain;
        fast_base = steps;
        NEXT;
// A while's next pass begins here, without a dispatch of its M_PASS; M_LOOP looks for its code.
#define NEXT_PASS(look_for_code)                           \
  steps = fast_base + shape->pass_cost;                    \
  result = v;                                              \
  if (!fits_step_limit(shape->pass_cost)) goto fast_plain; \
  fast_base = steps;                                       \
  look_for_code;                                           \
  m = shape->program + 1;                                  \
  goto fast_dispatch
      X_LOOP:
        NEXT_PASS(JIT_LOOK_FOR_CODE(jit_code_of(*shape, m)));
      X_LOOP_I:
        NEXT_PASS();
      X_PUSH:  // in: v the argument
        steps = fast_base + m->d;
        push_argument<Hooked>(sp_, v);
        if (!shape_still_current()) {
          info = &shape_statements[m->b];
          goto fast_pushed_stale;
        }
        NEXT;
      fast_pushed_stale:  // the push of info's argument overwrote a decoded Word
        list = tail_of(info->list);
        if (info->call < 0) {
          callee = shape->first;
        } else {  // a call inside a statement: the frames around it first
          push_frames(shape_calls[info->call], temp);
          callee = shape_calls[info->call].callee;
        }
        goto call_arguments;
      X_CALL_IN:  // the arguments are pushed: the statement waits while the callee runs
        steps = fast_base + m->d;
        PUSH_FRAME(w, temp[0], temp[1]);
        PUSH_FRAME(R_SHAPE, m - shape_program, shape_invalidations);
        ++waiting;
        w = m->a;
        if (shape_calls[m->b].fun_list == 0) goto evaluate_callee;
        // The callee's fun as the caller's Shape read it, its step counted already.
        operand = shape_calls[m->b].fun_operand;
        x = shape_calls[m->b].fun_list;
        goto enter_decoded_fun;
      X_CALL:
        w = shape->first;
        goto evaluate_callee;
// A block ends: the block at m->b begins if its `limit` steps fit, or the plain walk takes over
// there. M_AGAIN looks for its loop's code.
#define BLOCK_END(limit, look_for_code)                          \
  steps = fast_base + m->d;                                      \
  fast_base = steps;                                             \
  if (fits_step_limit(limit)) {                                  \
    look_for_code;                                               \
    m = shape->program + m->b;                                   \
    goto fast_dispatch;                                          \
  }                                                              \
  info = &shape_statements[shape->statements + m->statement];    \
  goto fast_take_over
      X_AGAIN:  // a while's head: its condition's block must fit, or the plain walk takes the pass
        BLOCK_END(m->a, JIT_LOOK_FOR_LOOP_CODE(jit_loop_code_of(*shape, m),
                                               jit_loop_entry_of(*shape, m)));
      X_AGAIN_I:
        BLOCK_END(m->a, );
      X_JOIN:  // the block after an if must fit, or the plain walk goes on after the if
        BLOCK_END(shape->program[m->b - 1].a, );
      X_BRANCHES:  // read by fast_jump, never dispatched
        __builtin_unreachable();
      X_RESUME:  // in: v the statement's value
        steps = fast_base + m->d;
        goto resume;
      }
#undef BLOCK_END
#undef NEXT_PASS
#undef SLOT_A
#undef SLOT_LITERAL_HANDLERS
#undef SLOT_LITERAL_HANDLER
#undef SLOT_LITERAL_LABELS
#undef SLOT_LITERAL_LABEL
#undef OTHER_HANDLERS
#undef BINARY_HANDLERS
#undef OTHER_HANDLER
#undef BINARY_HANDLER
#undef MICRO_LABEL
#undef LABELS
#undef HANDLER_LABEL
#undef DELIVER_PUSH
#undef DELIVER_JUMP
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

    fast_jump:  // in: r the condition of an if or a while in a body, m its micro-op, m[1] its
                // M_BRANCHES
      // The block before it tested the steps of either branch's first block too.
      steps = fast_base + m->d;
      fast_base = steps;
      m = r != 0 ? m + 2 : shape->program + m[1].d;
      goto fast_dispatch;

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
        case SHAPE_SIMPLE:
          goto fast_take_over;
        default:
          goto evaluate_plain;
      }

    // The plain walk takes a simple statement or a body over where info says, at steps.
    fast_take_over:
      switch (info->how) {
        case EXIT_START:
          goto evaluate_plain;
        case EXIT_ARGUMENTS:  // in call k's arguments: the plain walk from this one on
          push_frames(shape_calls[info->call], temp);
          list = info->list;
          callee = shape_calls[info->call].callee;
          goto call_arguments;
        case EXIT_RETURN:
          goto fast_after_call;
        case EXIT_EVALUATE:  // a part of a body from its first step
          push_frames(shape_calls[info->call], temp);
          w = shape_calls[info->call].callee;
          goto evaluate;
        case EXIT_AFTER:  // the statement or loop just done returns v
          push_frames(shape_calls[info->call], temp);
          goto resume;
        case EXIT_VALUE:  // the if inside an expression just done returns its temporary
          push_frames(shape_calls[info->call], temp);
          v = temp[info->list];
          goto resume;
      }
      __builtin_unreachable();

    // The plain walk goes on from the return of the call that info names (its value in
    // returned, the temporaries that waited across it in kept), at the steps of that return.
    fast_after_call:
      kept[0] = top[1].a;  // the frame that held them lies just above top until a push
      kept[1] = top[1].b;
      push_frames(shape_calls[info->call], kept);
      v = returned;
      goto resume;

#include "vm/jit_compiled.h"  // NOLINT: a section of this function

    fast_stale:  // m's statement is done, but a store made the Shape stale
      if (shape->kind == SHAPE_SIMPLE) {  // the plain walk goes on after the statement
        info = &shape_statements[shape->statements + m->statement + 1];
        steps = fast_base + info->before;
        goto fast_take_over;
      }
      info = &shape_statements[shape->statements + m->statement];
      steps = fast_base + info->before + info->cost;
      switch (shape->kind) {
        case SHAPE_CALL:
          push_argument<Hooked>(sp_, v);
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
// clang-format on
