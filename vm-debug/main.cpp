// vm-debug [--profile] [--trace N]: runs "a.obj" exactly as vm does, with the same standard
// output, through the evaluator's hook interface, and writes on standard error what vm cannot
// show: a backtrace when the run stops with a vm error (the loader's position when it stops
// while loading), with --profile a step profile, with --trace N the first N evaluations.
// Function names come from the symbol section of "a.obj", which the reader of objview/ reads
// before the run.
//
// Exit status: 0 the run ended normally or through system call 13; 2 it stopped with a vm
// error; 64 usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/object_file.h"
#include "objview/object_reader.h"
#include "vm-debug/backtrace.h"
#include "vm-debug/profile.h"
#include "vm-debug/report_text.h"
#include "vm-debug/watch.h"
#include "vm/driver.h"
#include "vm/hooks.h"
#include "vm/machine.h"

namespace {

constexpr int EXIT_VM_ERROR = 2;
constexpr int EXIT_USAGE = 64;

void usage() {
  std::fputs(
      "usage: vm-debug [--profile] [--trace N]\n"
      "  runs a.obj as vm does; on standard error: a backtrace when the run stops with a vm\n"
      "  error, --profile the steps per function, --trace N the first N evaluations\n",
      stderr);
}

// N of --trace: a decimal count of at least 0; larger counts than a run has steps are fine.
bool trace_count(const char* text, Word& n) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) return false;
  n = value > STEP_LIMIT + 1 ? STEP_LIMIT + 1 : static_cast<Word>(value);
  return true;
}

void run_hooked() { vm_run(eval_hooked); }

}  // namespace

int main(int argc, char** argv) {
  bool profile = false;
  Word trace = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--profile") == 0) {
      profile = true;
    } else if (std::strcmp(arg, "--trace") == 0 && i + 1 < argc &&
               trace_count(argv[i + 1], trace)) {
      ++i;
    } else if (std::strncmp(arg, "--trace=", 8) == 0 && trace_count(arg + 8, trace)) {
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      usage();
      return 0;
    } else {
      std::fprintf(stderr, "vm-debug: bad argument '%s'\n", arg);
      usage();
      return EXIT_USAGE;
    }
  }

  read_object(OBJECT_FILE_NAME);  // for the names; the vm's loader decides whether it runs
  watch_run(trace);
  run_program(run_hooked);
  finish_watch();

  report_to_stderr();
  const bool vm_error = fatal_message != nullptr;
  if (vm_error && !run_watch.began) print_load_problem();
  if (vm_error && run_watch.began) print_backtrace();
  if (profile) print_profile();
  out_flush();
  return vm_error ? EXIT_VM_ERROR : 0;
}
