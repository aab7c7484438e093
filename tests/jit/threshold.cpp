// The evaluator's tests run again with the compiler of hot Shapes (vm/jit.h) at the threshold
// JIT_TEST_THRESHOLD, set by the test program's build: 1 compiles every loop from the end of its
// first pass and every body from its first run, so that each case also holds for compiled code;
// JIT_NEVER compiles nothing, so that each holds for the interpreter alone.
#include <gtest/gtest.h>

#include "vm/jit.h"

namespace {

class Threshold : public ::testing::Environment {
 public:
  void SetUp() override { jit_threshold = JIT_TEST_THRESHOLD; }
  void TearDown() override {
    jit_threshold = JIT_COMPILE_THRESHOLD;
    if (JIT_TEST_THRESHOLD == JIT_NEVER) {  // the interpreter alone ran every case
      EXPECT_EQ(jit_compiled_count + jit_bodies_compiled, 0u) << "code was compiled";
    }
  }
};

[[maybe_unused]] ::testing::Environment* const threshold =
    ::testing::AddGlobalTestEnvironment(new Threshold);

}  // namespace
