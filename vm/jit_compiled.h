// A section of walk() in vm/eval_walk_shapes.h, reached from the hooks of vm/jit_run.h: the
// compiled loop jit_code runs the passes from the runner's state, and the runner goes on at the
// label and micro-op where the code left. One copy for every kind of loop, so that the walk
// holds one call of compiled code. Without TREEVM_JIT it is empty. No include guard: it is
// included once, in the middle of a function.
// clang-format off
#if TREEVM_JIT
    fast_compiled:
      __attribute__((unused));  // reached only in walk<false>
    {
      JitState state{bases[K_GET], fp_, steps, fast_base, v, result, 0, 0, 0, 0, 0, {}, {}};
      std::copy(temp, temp + SHAPE_TEMPORARIES, state.temp);
      jit_exit = jit_run(jit_code, state);
      if (jit_exit == JIT_STORE) jit_left_for_store(static_cast<Word>(shape - shapes) * 2, shapes[shape - shapes], state.steps - steps);
      std::copy(state.temp, state.temp + SHAPE_TEMPORARIES, temp);
      steps = state.steps;
      fast_base = state.fast_base;
      v = state.v;
      result = state.result;
      m = shape->program + state.op;
      r = state.r;
      at = state.at;
    }
    fast_compiled_left:  // in: jit_exit, and the runner's state as the code left it
      switch (jit_exit) {
        case JIT_STORE: goto fast_store;
        case JIT_BAIL: goto fast_bail;
        case JIT_PLAIN: goto fast_plain;
        case JIT_WHILE_END: goto fast_while_end;
        default: goto fast_dispatch;  // JIT_GO_ON
      }

    // A compiled body (a fun's, its step counted, entered from evaluate_body), or a body's loop
    // with calls (entered at its head), and the compiled bodies its calls enter: the walk goes on
    // where the innermost left, with the frames of every call still waiting. A body whose code
    // does not start (fp outside its frame window, or its entry's steps past the limit) is
    // started as the Shape it is.
    fast_body_compiled:
      __attribute__((unused));  // reached only in walk<false>
    {
      static_assert(sizeof(Frame) == 3 * sizeof(Word), "compiled calls push frames of three Words");
      // Only what the code reads is set: the rest, the temporaries among it, is written by the
      // code where it leaves with it.
      JitState state;
      state.fp = fp_;
      state.steps = steps;
      state.v = v;
      state.calls = {sp_, waiting, returned, top, nullptr};
      // A body's loop with calls, entered at its head, takes the temporaries as a loop's code.
      std::copy(temp, temp + SHAPE_TEMPORARIES, state.temp);
      jit_exit = jit_run(jit_code, state);
      if (jit_exit == JIT_STORE) jit_left_for_store(state.node, shapes[state.node >> 1], state.steps - steps);
      sp_ = state.calls.sp;
      fp_ = state.fp;
      top = static_cast<Frame*>(state.calls.top);
      waiting = state.calls.waiting;
      returned = state.calls.returned;
      steps = state.steps;
      v = state.v;
      if (jit_exit == JIT_RESUME) goto resume;
      // The body as the Shape it is, through the walk's look at its kind: a jump from here into
      // the runner (as the one below, to where the body left, still does) costs the runner's
      // registers in programs whose bodies never compile.
      if (jit_exit == JIT_NOT_ENTERED) goto evaluate_cell;
      if (jit_exit == JIT_EVALUATE) {  // a fun's body, not begun
        w = state.w;
        goto evaluate_body;
      }
      w = state.node;
      shape = &shapes[w >> 1];
      generation = shape_invalidations;
      bases[K_GET] = memory + fp_;
      std::copy(state.temp, state.temp + SHAPE_TEMPORARIES, temp);
      fast_base = state.fast_base;
      m = shape->program + state.op;
      r = state.r;
      at = state.at;
      goto fast_compiled_left;
    }
#endif
// clang-format on
