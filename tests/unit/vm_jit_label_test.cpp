// The labels of generated code (vm/jit_label.h) on a buffer of bytes: each jump's 32-bit
// displacement, counted from the jump's end, is written when its label is bound or at once
// when it is bound already, and a label refuses a jump past its room and a second binding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#if TREEVM_JIT

#include "vm/jit_label.h"

namespace {

std::int32_t displacement_before(const std::uint8_t* end) {
  std::int32_t d = 0;
  std::memcpy(&d, end - sizeof d, sizeof d);
  return d;
}

TEST(JitLabel, JumpsForwardAndBackwardGetTheirDistance) {
  std::uint8_t code[256];
  std::memset(code, 0xCC, sizeof code);
  JitLabel forward;
  // Two jumps wait (their displacements end at 10 and 40), then the label is bound at 100.
  ASSERT_TRUE(jit_label_jump(forward, code + 10));
  ASSERT_TRUE(jit_label_jump(forward, code + 40));
  EXPECT_EQ(code[9], 0xCC) << "nothing is written before the label is bound";
  ASSERT_TRUE(jit_label_bind(forward, code + 100));
  EXPECT_EQ(displacement_before(code + 10), 90);
  EXPECT_EQ(displacement_before(code + 40), 60);
  EXPECT_EQ(code[5], 0xCC) << "only the four bytes before the jump's end are written";
  // A jump after the binding goes back: a negative distance, written at once.
  ASSERT_TRUE(jit_label_jump(forward, code + 200));
  EXPECT_EQ(displacement_before(code + 200), -100);
  // Jumps after the binding take no room: as many as wanted.
  for (int i = 0; i < 2 * JIT_LABEL_JUMPS; ++i) {
    ASSERT_TRUE(jit_label_jump(forward, code + 150 + i));
  }
  EXPECT_EQ(displacement_before(code + 150 + 2 * JIT_LABEL_JUMPS - 1),
            100 - (150 + 2 * JIT_LABEL_JUMPS - 1));
}

TEST(JitLabel, ALabelRefusesAJumpPastItsRoomAndASecondBinding) {
  std::uint8_t code[64] = {};
  JitLabel l;
  for (int i = 0; i < JIT_LABEL_JUMPS; ++i) ASSERT_TRUE(jit_label_jump(l, code + 8 + 4 * i));
  EXPECT_FALSE(jit_label_jump(l, code + 40)) << "one waiting jump more than the label holds";
  ASSERT_TRUE(jit_label_bind(l, code + 60));
  for (int i = 0; i < JIT_LABEL_JUMPS; ++i) {
    EXPECT_EQ(displacement_before(code + 8 + 4 * i), 52 - 4 * i) << i;
  }
  EXPECT_FALSE(jit_label_bind(l, code + 50)) << "a label is bound once";
  EXPECT_EQ(l.at, code + 60);
}

}  // namespace

#endif
