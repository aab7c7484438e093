// The evaluator's tests run again with every loop compiled from the end of its first pass
// (vm/jit.h), so that each of their cases also holds for the compiled code.
#include <gtest/gtest.h>

#include "vm/jit.h"

namespace {

class ForceCompiling : public ::testing::Environment {
 public:
  void SetUp() override { jit_threshold = 1; }
  void TearDown() override { jit_threshold = JIT_COMPILE_THRESHOLD; }
};

[[maybe_unused]] ::testing::Environment* const force =
    ::testing::AddGlobalTestEnvironment(new ForceCompiling);

}  // namespace
