// A place in generated code that jumps may name before it is written, with storage of fixed
// size: where it is once bound, and the jumps still waiting for it, each by the end of its
// 32-bit displacement (an x86-64 near jump counts from its own end), written when it is bound.
// A label takes at most JIT_LABEL_JUMPS waiting jumps; the translation that wants one more is
// refused.
#pragma once

#include <cstdint>

inline constexpr int JIT_LABEL_JUMPS = 4;

struct JitLabel {
  std::uint8_t* at = nullptr;  // where it is bound, or nullptr
  std::uint8_t* waiting[JIT_LABEL_JUMPS] = {};
  int waiting_count = 0;
};

// The jump whose displacement ends at end goes to l: written now if l is bound, else when it
// is. False when JIT_LABEL_JUMPS jumps wait for l already.
bool jit_label_jump(JitLabel& l, std::uint8_t* end);

// l is at `at` from now on, and every jump waiting for it goes there. False when l was bound
// already.
bool jit_label_bind(JitLabel& l, std::uint8_t* at);
