// A section of walk() in vm/eval_walk_shapes.h, included where a loop's next pass begins (m
// its first micro-op, the pass's steps known to fit), with JIT_LOOP_CODE defined as the loop's
// code or nullptr (vm/jit.h): when the loop has code, the runner goes to fast_compiled
// (vm/jit_compiled.h), one section for every kind of loop, which runs it. Without TREEVM_JIT it
// is empty. No include guard: it is included where each kind of loop begins its passes, in the
// middle of a function.
// clang-format off
#if TREEVM_JIT
        if constexpr (fast) {
          jit_code = JIT_LOOP_CODE;
          if (__builtin_expect(jit_code != nullptr, 0)) goto fast_compiled;
        }
#endif
#undef JIT_LOOP_CODE
// clang-format on
