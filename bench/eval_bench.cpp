// Evaluator speed on small real programs. Each program is compiled once; every iteration
// restores the loaded memory image and evaluates main, with output discarded. The counter
// "steps" is the number of evaluations per run, so items/s reads as evaluations per second.
// Each program also runs under the plain recursive reference evaluator of the tests, so that
// one run of this binary shows the ratio between the two side by side.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "core/io.h"
#include "core/object_file.h"
#include "tests/support/harness.h"
#include "tests/support/reference_eval.h"
#include "vm/driver.h"
#include "vm/eval.h"
#include "vm/loader.h"
#include "vm/machine.h"
#include "vm/system_call.h"

namespace {

const char* const FIB = R"(
(def fib (n) () (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))
(def main () () (sys 1 (fib 25)))
)";

const char* const LOOP = R"(
(let i sum)
(def main () ()
  (do (set i 0) (set sum 0)
      (while (< i 500000) (do (set sum (+ sum (& i 255))) (set i (+ i 1))))
      (sys 1 sum)))
)";

const char* const SIEVE = R"(
(let flags)
(def sieve (n) (i j count)
  (do (set flags (new n)) (set i 2) (set count 0)
      (while (< i n) (do (setv flags i 1) (set i (+ i 1))))
      (set i 2)
      (while (< i n)
        (do (if (vec flags i)
              (do (set count (+ count 1))
                  (set j (* i i))
                  (while (< j n) (do (setv flags j 0) (set j (+ j i))))))
            (set i (+ i 1))))
      count))
(def main () () (sys 1 (sieve 46000)))
)";

const char* const CALLS = R"(
(def add3 (a b c) () (+ a (+ b c)))
(def loop (n) (acc)
  (do (set acc 0)
      (while (> n 0) (do (set acc (add3 acc n 1)) (set n (- n 1))))
      acc))
(def main () () (sys 1 (loop 300000)))
)";

void discard(const char*, std::size_t) {}

struct LoadedProgram {
  Word memory_image[MEMORY_WORDS];
  Word root;
  Word heap;
  Word area;
};

LoadedProgram loaded;

void load_program(const char* source) {
  TempDir dir;
  compile_source(source);
  vm_reset();
  loaded.root = vm_load();
  loaded.area = token_area;
  loaded.heap = heap_top;
  std::memcpy(loaded.memory_image, memory, sizeof memory);
}

using Evaluator = Word (*)(Word);

void run_loaded(Evaluator evaluate) {
  std::memcpy(memory, loaded.memory_image, sizeof memory);
  sp = fp = STACK_BASE;
  step_count = 0;
  heap_top = loaded.heap;
  token_area = loaded.area;
  evaluate(loaded.root);
}

void bench_program(benchmark::State& state, const char* source, Evaluator evaluate) {
  load_program(source);
  set_output_sink(discard);
  for (auto _ : state) {
    try {
      run_loaded(evaluate);
    } catch (const ProgramExit&) {
      state.SkipWithError("the program stopped early");
      break;
    }
  }
  out_flush();
  set_output_sink(nullptr);
  state.counters["steps"] = step_count;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * step_count);
}

}  // namespace

#define PROGRAM_BENCHMARKS(name, source)                                               \
  BENCHMARK_CAPTURE(bench_program, name, source, eval)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(bench_program, name##_reference, source, reference_eval)           \
      ->Unit(benchmark::kMillisecond)

PROGRAM_BENCHMARKS(fib25, FIB);
PROGRAM_BENCHMARKS(while_loop, LOOP);
PROGRAM_BENCHMARKS(sieve, SIEVE);
PROGRAM_BENCHMARKS(calls, CALLS);

BENCHMARK_MAIN();
