// The labels of generated code: jumps written when their label is bound.
#include "vm/jit_label.h"

#include <cstring>

namespace {

// The displacement that ends at end is made the distance from end to to.
void patch(std::uint8_t* end, const std::uint8_t* to) {
  const auto distance = static_cast<std::int32_t>(to - end);
  std::memcpy(end - sizeof distance, &distance, sizeof distance);
}

}  // namespace

bool jit_label_jump(JitLabel& l, std::uint8_t* end) {
  if (l.at != nullptr) {
    patch(end, l.at);
    return true;
  }
  if (l.waiting_count == JIT_LABEL_JUMPS) return false;
  l.waiting[l.waiting_count++] = end;
  return true;
}

bool jit_label_bind(JitLabel& l, std::uint8_t* at) {
  if (l.at != nullptr) return false;
  l.at = at;
  for (int i = 0; i < l.waiting_count; ++i) patch(l.waiting[i], at);
  l.waiting_count = 0;
  return true;
}
