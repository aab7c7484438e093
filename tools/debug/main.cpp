// vm-debug [--profile] [--trace N] [--source FILE [--source-name NAME]] [--annotate]
//          [--folded FILE]: runs "a.obj" exactly as vm does, with the same standard output,
// through the evaluator's hook interface, and writes on standard error what vm cannot show: a
// backtrace when the run stops with a vm error (the loader's position when it stops while
// loading), with --profile a step profile, with --trace N the first N evaluations. Function
// names come from the symbol section of "a.obj", which the reader of lib/objview/ reads before
// the run. With --source FILE, the source "a.obj" was compiled from, the reports name its lines
// (source_view.h), and --annotate shows the steps per line; --folded writes the steps per
// call path into FILE.
//
// Exit status (lib/cli/exit_status.h): EXIT_OK the run ended normally or through system call
// 13; EXIT_VM_ERROR it stopped with a vm error; EXIT_NO_INPUT "a.obj" or the source cannot be
// opened, or the folded file cannot be written; EXIT_USAGE.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "lib/cli/command_line.h"
#include "lib/cli/exit_status.h"
#include "tools/debug/debug_run.h"
#include "tools/debug/source_view.h"

namespace {

const char* me = "vm-debug";  // the name this run was started by (command_name)

void usage() {
  std::fprintf(
      stderr,
      "usage: %s [--profile] [--trace N] [--source FILE [--source-name NAME]] [--annotate]\n"
      "                [--folded FILE]\n"
      "       %s --version\n"
      "  runs a.obj as vm does; on standard error: a backtrace when the run stops with a vm\n"
      "  error, --profile the steps per function, --trace N the first N evaluations;\n"
      "  --source FILE names the lines of FILE, the source a.obj was compiled from (as NAME),\n"
      "  --annotate (with --source) prints FILE with the steps per line, --folded FILE writes\n"
      "  the steps per call path\n",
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

// The value of option name at argv[i], given as "name VALUE" (i moves past it) or
// "name=VALUE"; nullptr when argv[i] is not that option.
const char* option_value(int argc, char** argv, int& i, const char* name) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(argv[i], name, n) != 0) return nullptr;
  if (argv[i][n] == '=') return argv[i] + n + 1;
  if (argv[i][n] != '\0' || i + 1 >= argc) return nullptr;
  return argv[++i];
}

}  // namespace

int main(int argc, char** argv) {
  restore_closed_output_signal();
  me = command_name(argc, argv, "vm-debug");
  DebugOptions options = {
      .profile = false, .trace_limit = 0, .annotate = false, .folded_fd = NO_FILE};
  const char* source = nullptr;
  const char* source_shown = nullptr;
  const char* folded = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = nullptr;
    if (std::strcmp(arg, "--profile") == 0) {
      options.profile = true;
    } else if (std::strcmp(arg, "--annotate") == 0) {
      options.annotate = true;
    } else if ((value = option_value(argc, argv, i, "--trace")) != nullptr &&
               trace_count(value, options.trace_limit)) {
    } else if ((value = option_value(argc, argv, i, "--source")) != nullptr) {
      source = value;
    } else if ((value = option_value(argc, argv, i, "--source-name")) != nullptr) {
      source_shown = value;
    } else if ((value = option_value(argc, argv, i, "--folded")) != nullptr) {
      folded = value;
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
  if (source == nullptr && (options.annotate || source_shown != nullptr)) {
    std::fprintf(stderr, "%s: %s needs --source FILE\n", me,
                 options.annotate ? "--annotate" : "--source-name");
    usage();
    return EXIT_USAGE;
  }
  if (source != nullptr &&
      open_source(source, source_shown != nullptr ? source_shown : source) == SOURCE_UNREADABLE) {
    std::fprintf(stderr, "%s: cannot read %s\n", me, source);
    return EXIT_NO_INPUT;
  }
  if (folded != nullptr) {
    options.folded_fd = ::open(folded, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (options.folded_fd < 0) {
      std::fprintf(stderr, "%s: cannot write %s\n", me, folded);
      return EXIT_NO_INPUT;
    }
  }
  const int status = debug_run(options);
  out_flush();
  if (options.folded_fd != NO_FILE) ::close(options.folded_fd);
  return status;
}
