#include <gtest/gtest.h>

#include "tests/support/harness.h"

// The worked example of the whole road: one global, main printing 42.
TEST(Smoke, GlobalAndMainPrint42) {
  TempDir dir;
  EXPECT_EQ(compile_source("(let g)\n(def main () () (sys 1 42))"),
            "g\nmain\n(fun.0.0 (sys.1 lit.42 ))\n");
  EXPECT_EQ(read_file("a.obj"),
            "8 8\n2 1 16 42 0\n4 1 20 1 2\n6 0 0 4 0\n8 1 19 0 6\n1\n0 \n\n2\n"
            "18 g 8 0 0 0\n19 main 3 8 0 0\n");
  EXPECT_EQ(run_vm(), "42");
}
