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
      JitState state{bases[K_GET], fp_, steps, fast_base, v, result, 0, 0, 0, {}};
      std::copy(temp, temp + SHAPE_TEMPORARIES, state.temp);
      const JitExit exit = jit_run(jit_code, state);
      std::copy(state.temp, state.temp + SHAPE_TEMPORARIES, temp);
      steps = state.steps;
      fast_base = state.fast_base;
      v = state.v;
      result = state.result;
      m = shape->program + state.op;
      switch (exit) {
        case JIT_STORE:
          r = state.r;
          at = state.at;
          goto fast_store;
        case JIT_BAIL: goto fast_bail;
        case JIT_PLAIN: goto fast_plain;
        case JIT_GO_ON: goto fast_dispatch;
        default: goto fast_while_end;  // JIT_WHILE_END
      }
    }
#endif
// clang-format on
