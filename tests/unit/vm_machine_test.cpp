// Memory accessors, push, heap_alloc and fatal at the edges of their regions.
#include <gtest/gtest.h>

#include <string>

#include "core/io.h"
#include "tests/support/harness.h"
#include "vm/driver.h"
#include "vm/machine.h"

namespace {

Word probe = 0;           // what the access under test returned
bool probe_done = false;  // false when the access ended the run
Word local_top = 0;       // a stack top other than sp, as the evaluator keeps one

struct AccessCase {
  const char* name;
  void (*access)();
  const char* output;
  Word value;  // meaningful when output is empty
};

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vm_reset();
    // Distinct marks around the region edges, so a read from the wrong index shows.
    memory[0] = 1000;
    memory[1] = 1001;
    memory[99998] = 9998;
    memory[99999] = 9999;
    memory[100000] = 10000;
    memory[100001] = 10001;
    probe = -12345;
    probe_done = false;
  }

  static std::string run(void (*access)()) { return capture_run(access, ""); }
};

#define ACCESS(expr)   \
  [] {                 \
    probe = (expr);    \
    probe_done = true; \
  }

TEST_F(MachineTest, CellAccessorsCheckTheirIndexBelowTheStackBase) {
  const std::string bound = "error: access memory out of bound\n";
  const AccessCase cases[] = {
      {"car(0) is nil, memory[0] unread", ACCESS(car(0)), "", 0},
      {"cdr(0) is nil, memory[1] unread", ACCESS(cdr(0)), "", 0},
      {"car(99999)", ACCESS(car(99999)), "", 9999},
      {"cdr(99999) reads the stack base", ACCESS(cdr(99999)), "", 10000},
      {"car(99998)", ACCESS(car(99998)), "", 9998},
      {"cdr(99998)", ACCESS(cdr(99998)), "", 9999},
      {"car(100000)", ACCESS(car(100000)), bound.c_str(), 0},
      {"cdr(100000)", ACCESS(cdr(100000)), bound.c_str(), 0},
      {"car(-1)", ACCESS(car(-1)), bound.c_str(), 0},
      {"cdr(-1)", ACCESS(cdr(-1)), bound.c_str(), 0},
      {"car(most negative)", ACCESS(car(-2147483647 - 1)), bound.c_str(), 0},
      {"first_arg(0)", ACCESS(first_arg(0)), "", 0},
      {"second_arg(0)", ACCESS(second_arg(0)), "", 0},
      {"third_arg(0)", ACCESS(third_arg(0)), "", 0},
      {"first_arg(99999)", ACCESS(first_arg(99999)), "", 9999},
      // cdr(99999) is 10000, a valid index below the stack base: car(10000) is memory[10000].
      {"second_arg(99999)", ACCESS(second_arg(99999)), "", 0},
      {"first_arg(100000)", ACCESS(first_arg(100000)), bound.c_str(), 0},
      {"second_arg(100000)", ACCESS(second_arg(100000)), bound.c_str(), 0},
      {"third_arg(-1)", ACCESS(third_arg(-1)), bound.c_str(), 0},
      {"first_arg(-1)", ACCESS(first_arg(-1)), bound.c_str(), 0},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(run(c.access), c.output);
    EXPECT_EQ(probe_done, c.output[0] == '\0');
    if (probe_done) {
      EXPECT_EQ(probe, c.value);
    }
  }
}

TEST_F(MachineTest, ArgumentAccessorsWalkTailsThenTakeTheHead) {
  // The list (7 8 9) at Cells 10, 12, 14, and a one-element list (5) at 20.
  memory[10] = 7;
  memory[11] = 12;
  memory[12] = 8;
  memory[13] = 14;
  memory[14] = 9;
  memory[15] = 0;
  memory[20] = 5;
  memory[21] = 0;
  struct {
    void (*access)();
    Word value;
  } const cases[] = {
      {ACCESS(first_arg(10)), 7}, {ACCESS(second_arg(10)), 8}, {ACCESS(third_arg(10)), 9},
      {ACCESS(first_arg(20)), 5}, {ACCESS(second_arg(20)), 0}, {ACCESS(third_arg(20)), 0},
      {ACCESS(third_arg(12)), 0},
  };
  for (const auto& c : cases) {
    probe_done = false;
    EXPECT_EQ(run(c.access), "");
    EXPECT_TRUE(probe_done);
    EXPECT_EQ(probe, c.value);
  }
  // A tail that leads to the stack is caught when the walk reaches it.
  memory[21] = 100000;
  probe_done = false;
  EXPECT_EQ(run(ACCESS(second_arg(20))), "error: access memory out of bound\n");
  EXPECT_FALSE(probe_done);
}

TEST_F(MachineTest, PushFillsTheLastStackWordThenOverflows) {
  EXPECT_EQ(sp, STACK_BASE);
  EXPECT_EQ(fp, STACK_BASE);
  EXPECT_EQ(run([] { push(sp, 31); }), "");
  EXPECT_EQ(sp, 100001);  // the stack base itself never receives a pushed Word
  EXPECT_EQ(memory[100001], 31);
  EXPECT_EQ(memory[100000], 10000);

  sp = 109998;
  EXPECT_EQ(run([] {
              push(sp, -7);
              probe_done = true;
            }),
            "");
  EXPECT_TRUE(probe_done);
  EXPECT_EQ(sp, 109999);
  EXPECT_EQ(memory[109999], -7);

  probe_done = false;
  EXPECT_EQ(run([] {
              push(sp, 8);
              probe_done = true;
            }),
            "error: stack overflow\n");
  EXPECT_FALSE(probe_done);
  EXPECT_EQ(memory[109999], -7);
}

TEST_F(MachineTest, PushMovesTheTopItIsGivenAndLeavesSpAlone) {
  local_top = 100010;
  EXPECT_EQ(run([] { push(local_top, 12); }), "");
  EXPECT_EQ(local_top, 100011);
  EXPECT_EQ(memory[100011], 12);
  EXPECT_EQ(sp, STACK_BASE);

  local_top = 109999;
  EXPECT_EQ(run([] { push(local_top, 3); }), "error: stack overflow\n");
  EXPECT_EQ(sp, STACK_BASE);
}

TEST_F(MachineTest, PushWithANegativeStackPointerIsOutOfBound) {
  sp = -5;
  EXPECT_EQ(run([] { push(sp, 1); }), "error: access memory out of bound\n");
}

TEST_F(MachineTest, HeapAllocTestsOnlyTheTopBeforeTheAllocation) {
  EXPECT_EQ(heap_top, FIRST_CELL);

  heap_top = 99994;
  EXPECT_EQ(run(ACCESS(heap_alloc(1000))), "");
  EXPECT_EQ(probe, 99994);
  EXPECT_EQ(heap_top, 100994);  // the block runs into the stack region
  probe_done = false;
  EXPECT_EQ(run(ACCESS(heap_alloc(0))), "error: out of memory\n");
  EXPECT_FALSE(probe_done);
  EXPECT_EQ(heap_top, 100994);

  heap_top = 99995;
  EXPECT_EQ(run(ACCESS(heap_alloc(0))), "error: out of memory\n");
  EXPECT_FALSE(probe_done);
  EXPECT_EQ(heap_top, 99995);

  heap_top = 500;
  EXPECT_EQ(run(ACCESS(heap_alloc(0))), "");
  EXPECT_EQ(probe, 500);
  EXPECT_EQ(heap_top, 500);

  EXPECT_EQ(run(ACCESS(heap_alloc(-300))), "");
  EXPECT_EQ(probe, 500);
  EXPECT_EQ(heap_top, 200);  // a negative size lowers the top
  EXPECT_EQ(run(ACCESS(heap_alloc(7))), "");
  EXPECT_EQ(probe, 200);
  EXPECT_EQ(heap_top, 207);

  // A top lowered below 0 still passes the test and is returned as it is.
  heap_top = 3;
  EXPECT_EQ(run(ACCESS(heap_alloc(-10))), "");
  EXPECT_EQ(probe, 3);
  EXPECT_EQ(heap_top, -7);
  EXPECT_EQ(run(ACCESS(heap_alloc(1))), "");
  EXPECT_EQ(probe, -7);
}

TEST_F(MachineTest, FatalWritesOneLineAfterEverythingPrintedAndEndsTheRun) {
  EXPECT_EQ(run([] {
              out_text("partial");
              fatal("some message");
              probe_done = true;
            }),
            "partialerror: some message\n");
  EXPECT_FALSE(probe_done);
  EXPECT_EQ(run([] { fatal("infinite loop\n"); }), "error: infinite loop\n\n");
}

TEST_F(MachineTest, ResetClearsMemoryAndRegisters) {
  sp = 1;
  fp = 2;
  heap_top = 3;
  step_count = 4;
  memory[109999] = 5;
  vm_reset();
  EXPECT_EQ(sp, STACK_BASE);
  EXPECT_EQ(fp, STACK_BASE);
  EXPECT_EQ(heap_top, FIRST_CELL);
  EXPECT_EQ(step_count, 0);
  for (Word i : {0, 1, 99999, 100000, 109999}) EXPECT_EQ(memory[i], 0) << i;
}

}  // namespace
