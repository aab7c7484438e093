// The vm with one addition for bench/compare: it runs "a.obj" from the current directory
// through the same start-up function as vm (load, link, token area, evaluate main), with the
// program's output on standard output as vm writes it, then writes the number of evaluation
// steps that the run took to standard error, so that timings can be read per step.
#include <cstdio>

#include "core/io.h"
#include "vm/driver.h"
#include "vm/machine.h"

int main() {
  run_program(vm_main);
  std::fprintf(stderr, "%d\n", step_count);
  return 0;
}
