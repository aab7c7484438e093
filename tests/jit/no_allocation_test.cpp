// The vm allocates nothing while a program runs, its compiling of hot loops included: this
// program replaces the global operator new and delete with ones that count, and each case
// compiles a program, then checks that the whole in-process run (reset, load and evaluation)
// added no allocation and no free. A program of its own, since the replacement holds for
// every test linked with it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/io.h"
#include "tests/support/harness.h"
#include "vm/driver.h"
#include "vm/jit.h"

namespace {

bool counting = false;
std::size_t allocations = 0;  // operator new while counting
std::size_t frees = 0;        // operator delete while counting

void* counted_new(std::size_t n, std::size_t alignment) {
  if (counting) ++allocations;
  const std::size_t size = n == 0 ? 1 : n;
  void* p = alignment <= alignof(std::max_align_t)
                ? std::malloc(size)
                : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void counted_delete(void* p) {
  if (counting && p != nullptr) ++frees;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_new(n, 0); }
void* operator new[](std::size_t n) { return counted_new(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
  return counted_new(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return counted_new(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }

#if TREEVM_JIT

namespace {

// The run's output, kept in a fixed buffer: a sink that grew a string would allocate itself.
char output[1 << 16];
std::size_t output_size = 0;

void fixed_sink(const char* bytes, std::size_t n) {
  const std::size_t room = sizeof output - output_size;
  const std::size_t kept = n < room ? n : room;
  std::memcpy(output + output_size, bytes, kept);
  output_size += kept;
}

struct Counted {
  std::size_t allocations;
  std::size_t frees;
  std::string output;
};

// One run of the vm on the "a.obj" in the current directory, counting allocations from its
// start to its end.
Counted counted_run() {
  output_size = 0;
  set_output_sink(fixed_sink);
  allocations = 0;
  frees = 0;
  counting = true;
  run_program(vm_main);
  counting = false;
  set_output_sink(nullptr);
  return {allocations, frees, std::string(output, output_size)};
}

// Loops with ifs and whiles inside, in a body with a call (compiled as a body's loop) and as
// a while of their own (compiled as a while Shape).
const char* const PROGRAM =
    "(def f (x) () (+ x 1))\n"
    "(def k (n) (i j s)\n"
    "  (do (set i (f 0)) (set s 0)\n"
    "      (while (< i n)\n"
    "        (do (if (= (& i 1) 0) (set s (+ s i)) (set s (- s 1)))\n"
    "            (set j 0)\n"
    "            (while (< j 3) (set j (+ j 1)))\n"
    "            (set s (+ s j))\n"
    "            (set i (+ i 1))))\n"
    "      (f s)))\n"
    "(def main () (i t)\n"
    "  (do (set i 0) (set t 0)\n"
    "      (while (< i 300) (do (set t (+ t (* i i))) (set i (+ i 1))))\n"
    "      (sys 1 t) (sys 2 32) (sys 1 (k 200))))\n";
const std::string PROGRAM_OUTPUT = "8955050 10398";

class NoAllocation : public ::testing::Test {
 protected:
  void SetUp() override {
    jit_count_starts = true;
    ASSERT_NE(compile_source(PROGRAM).find("main"), std::string::npos);
  }
  void TearDown() override {
    jit_count_starts = false;
    jit_threshold = JIT_COMPILE_THRESHOLD;
  }

  TempDir dir_;
};

TEST_F(NoAllocation, RunsThatCompileLoopsAllocateNothing) {
  for (const std::uint32_t threshold : {std::uint32_t{1}, JIT_COMPILE_THRESHOLD}) {
    SCOPED_TRACE(threshold);
    jit_threshold = threshold;
    const std::uint64_t compiled = jit_compiled_count;
    const std::uint64_t bodies = jit_body_compiled_count;
    const std::uint64_t started = jit_code_started;
    const Counted run = counted_run();
    EXPECT_EQ(run.output, PROGRAM_OUTPUT);
    EXPECT_EQ(run.allocations, 0u);
    EXPECT_EQ(run.frees, 0u);
    EXPECT_GT(jit_compiled_count, compiled) << "no loop was compiled";
    EXPECT_GT(jit_body_compiled_count, bodies) << "no body's loop was compiled";
    EXPECT_GT(jit_code_started, started) << "no compiled code ran";
  }
}

// Runs enough to fill the code buffer, one page or more for each compiled loop, so that it is
// released and filled again within the counted runs.
TEST_F(NoAllocation, FillingAndReleasingTheCodeBufferAllocatesNothing) {
  jit_threshold = 1;
  const std::uint64_t compiled = jit_compiled_count;
  constexpr int RUNS = 1100;  // two loops a run: more than the buffer's 2048 pages
  for (int i = 0; i < RUNS; ++i) {
    const Counted run = counted_run();
    ASSERT_EQ(run.output, PROGRAM_OUTPUT) << "run " << i;
    ASSERT_EQ(run.allocations, 0u) << "run " << i;
    ASSERT_EQ(run.frees, 0u) << "run " << i;
  }
  EXPECT_GE(jit_compiled_count - compiled, std::uint64_t{2} * RUNS);
}

}  // namespace

#endif
