// A section of walk() in vm/eval_walk.h, included inside the function where it stands: the
// resume of frames, what each evaluation in progress does once the one it waits for has
// finished. It uses the walk's locals and labels; on entry v is the value of the evaluation
// that finished last and top its waiting frame. No include guard: it is included once, in the
// middle of a function.
// clang-format off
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
        push_argument<Hooked>(sp_, v);
        list = tail_of(list);
        goto call_arguments;
      case R_FUN:
        sp_ = wrap_sub(fp_, top->b);
        fp_ = memory_at(fp_);
        if constexpr (Hooked) hook_leave(top->a, sp_, fp_, v);
        --top;
        if constexpr (fast) {
          if (top->resume == R_SHAPE) goto shape_return;  // into the caller's waiting micro-op
        }
        goto resume;
      case R_PUT:
        store<Hooked>(wrap_sub(fp_, top->b), v);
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
        store<Hooked>(wrap_add(frame_base(fp_, top->b), top->a), v);
        --top;
        goto resume;
      case R_ST:
        store<Hooked>(top->b, v);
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
        store<Hooked>(wrap_add(global_base(top->b), top->a), v);
        --top;
        goto resume;
      case R_SYS:
        operand = top->b;
        --top;
        v = sys<Hooked>(operand, v);
        goto resume;
      case R_SHAPE:  // a statement's call inside it returned v; the frame below holds the
                     // statement's Node and the temporaries that waited
      shape_return:
        __attribute__((unused));  // also from R_FUN, in walk<false> only
        if constexpr (fast) {
          m = shape_program + top->a;  // its M_CALL_IN: ka the result's temporary, kb the
                                       // steps of the block that follows
          w = top[-1].resume;
          shape = &shapes[w >> 1];
          // The two temporaries that waited, a and b of the frame, copied as one.
          std::memcpy(temp, &top[-1].a, CALL_LIVE_TEMPORARIES * sizeof(Word));
          generation = top->b;
          top -= 2;
          --waiting;
          returned = v;
          // Nothing made stale since the call, or the Node's Shape still the one that waits.
          if ((generation == shape_invalidations ||
               (shape_kinds[w] == SHAPE_SIMPLE && shape->program <= m)) &&
              frame_window(fp_, *shape) && fits_step_limit(m->kb)) {
            temp[m->ka] = v;
            bases[K_GET] = memory + fp_;
            generation = shape_invalidations;
            fast_base = steps;
            ++m;
            goto fast_dispatch;
          }
          // Stale, or the callee moved fp, or the block does not fit: the plain walk goes on.
          kept[0] = temp[0];
          kept[1] = temp[1];
          push_frames(shape_calls[m->b], kept);
          goto resume;
        }
        __builtin_unreachable();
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
// clang-format on
