// vm-debug [--profile] [--trace N]: runs "a.obj" exactly as vm does, with the same standard
// output, through the evaluator's hook interface, and writes on standard error what vm cannot
// show: a backtrace when the run stops with a vm error (the loader's position when it stops
// while loading), with --profile a step profile, with --trace N the first N evaluations.
// Function names come from the symbol section of "a.obj", which the reader of lib/objview/ reads
// before the run.
//
// Exit status (lib/cli/exit_status.h): EXIT_OK the run ended normally or through system call
// 13; EXIT_VM_ERROR it stopped with a vm error; EXIT_NO_INPUT "a.obj" cannot be opened;
// EXIT_USAGE.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "lib/cli/command_line.h"
#include "lib/cli/exit_status.h"
#include "tools/debug/debug_run.h"

namespace {

const char* me = "vm-debug";  // the name this run was started by (command_name)

void usage() {
  std::fprintf(
      stderr,
      "usage: %s [--profile] [--trace N]\n"
      "       %s --version\n"
      "  runs a.obj as vm does; on standard error: a backtrace when the run stops with a vm\n"
      "  error, --profile the steps per function, --trace N the first N evaluations\n",
      me, me);
}

// N of --trace: a decimal count of at least 0; larger counts than a run has steps are fine.
bool trace_count(const char* text, Word& n) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) return false;
  n = value > MAX_STEPS ? MAX_STEPS : static_cast<Word>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  restore_closed_output_signal();
  me = command_name(argc, argv, "vm-debug");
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
    } else if (version_asked("vm-debug", arg)) {
      return EXIT_OK;
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      usage();
      return EXIT_OK;
    } else {
      std::fprintf(stderr, "%s: bad argument '%s'\n", me, arg);
      usage();
      return EXIT_USAGE;
    }
  }
  const int status = debug_run(profile, trace);
  out_flush();
  return status;
}
