// A section of walk() in vm/eval_walk_shapes.h, included where a loop's next pass begins (m
// its first micro-op, the pass's steps known to fit), with JIT_LOOP_CODE defined as the loop's
// code or nullptr (vm/jit.h): when the loop has code, the code runs the passes instead, from
// the runner's state, and the runner goes on at the label and micro-op where the code left.
// Without TREEVM_JIT it is empty. No include guard: it is included where each kind of loop
// begins its passes, in the middle of a function.
// clang-format off
#if TREEVM_JIT
        if constexpr (fast) {
          if (const JitCode code = JIT_LOOP_CODE; __builtin_expect(code != nullptr, 0)) {
            JitState state{bases[K_GET], temp, fp_, steps, fast_base, v, result, 0, 0, 0};
            const JitExit exit = jit_call(code, state);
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
        }
#endif
#undef JIT_LOOP_CODE
// clang-format on
