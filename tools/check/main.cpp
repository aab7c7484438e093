// check [--werror] [FILE...]: explains what is wrong with each source, or with standard input
// when no FILE is given ("-" names it too). Exit status (lib/cli/exit_status.h): EXIT_FOUND when
// a source has an error (or, with --werror, a warning), EXIT_NO_INPUT when a FILE cannot be read
// (the others are still checked), EXIT_USAGE for an unknown option, else EXIT_OK.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/io.h"
#include "lib/analysis/check.h"
#include "lib/analysis/findings.h"
#include "lib/analysis/source.h"
#include "lib/cli/command_line.h"
#include "lib/cli/exit_status.h"

namespace {

void usage() {
  std::fputs(
      "usage: check [--werror] [FILE...]\n"
      "       check --version\n"
      "  explains the errors and the likely mistakes in each source FILE (standard input\n"
      "  when no FILE is given, or for -); with --werror a warning fails as an error does\n",
      stderr);
}

// Checks one source; returns whether it counts as failed.
bool check_one(const char* path, bool werror, bool* unreadable) {
  const bool standard_input = std::strcmp(path, "-") == 0;
  const int fd = standard_input ? 0 : ::open(path, O_RDONLY);
  if (fd < 0 || !read_source(fd)) {
    std::fprintf(stderr, "check: %s: cannot be read\n", path);
    if (fd > 0) ::close(fd);
    *unreadable = true;
    return false;
  }
  if (!standard_input) ::close(fd);
  const CheckResult r = check_source();
  print_findings(standard_input ? "<stdin>" : path, r.first_error);
  out_flush();
  return r.errors > 0 || (werror && r.warnings > 0);
}

bool werror = false;

bool check_option(const char* arg) {
  if (std::strcmp(arg, "--werror") != 0) return false;
  werror = true;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  restore_closed_output_signal();
  int status = EXIT_OK;
  const int first_file = read_options(argc, argv, "check", check_option, usage, &status);
  if (first_file < 0) return status;
  bool failed = false;
  bool unreadable = false;
  if (first_file >= argc) {
    failed = check_one("-", werror, &unreadable);
  } else {
    for (int i = first_file; i < argc; ++i) failed |= check_one(argv[i], werror, &unreadable);
  }
  if (unreadable) return EXIT_NO_INPUT;
  return failed ? EXIT_FOUND : EXIT_OK;
}
