// The hook of the Shape runner (vm/eval_walk_shapes.h) where a loop's next pass begins (m its
// head, an M_LOOP or an M_AGAIN, the pass's steps known to fit): JIT_LOOK_FOR_CODE(code), with
// code the loop's code or nullptr (vm/jit.h), goes to fast_compiled (vm/jit_compiled.h), one
// section for every kind of loop, which runs it. Without TREEVM_JIT it is empty, and so is it
// at the heads of loops the compiler refused, which are their own micro-ops.
#pragma once

#if TREEVM_JIT
#define JIT_LOOK_FOR_CODE(code)                                       \
  if constexpr (fast) {                                               \
    jit_code = (code);                                                \
    if (__builtin_expect(jit_code != nullptr, 0)) goto fast_compiled; \
  }
// A body's loop: its code, when it holds calls, is run as a compiled body's (fast_body_compiled).
#define JIT_LOOK_FOR_LOOP_CODE(code, entry)         \
  if constexpr (fast) {                             \
    jit_code = (code);                              \
    if (__builtin_expect(jit_code != nullptr, 0)) { \
      if ((entry).calls) goto fast_body_compiled;   \
      goto fast_compiled;                           \
    }                                               \
  }
#else
#define JIT_LOOK_FOR_CODE(code)
#define JIT_LOOK_FOR_LOOP_CODE(code, entry)
#endif
