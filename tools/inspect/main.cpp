// inspect [FILE]: reads a compiled program ("a.obj" by default) as the vm's loader does and
// writes what it holds in readable form, or names the first problem with its line and field.
//
// Exit status (lib/cli/exit_status.h): EXIT_OK the file loads and its symbol section reads well;
// EXIT_FOUND a problem, named on standard error (for a problem the vm stops at, nothing else is
// written; for one in the symbol section, which the vm never reads, the report follows as far
// as names are known); EXIT_USAGE; EXIT_NO_INPUT the file cannot be opened.
#include <cstdio>
#include <cstring>

#include "core/io.h"
#include "core/object_file.h"
#include "lib/cli/command_line.h"
#include "lib/cli/exit_status.h"
#include "lib/objview/object_reader.h"
#include "tools/inspect/inspect.h"

namespace {

const char* me = "inspect";  // the name this run was started by (command_name)

void usage() {
  std::fprintf(
      stderr,
      "usage: %s [FILE]\n"
      "       %s --version\n"
      "  shows the compiled program in FILE (a.obj by default): header, functions in listing\n"
      "  form, data area and symbol section; names the first problem with its line and field\n",
      me, me);
}

}  // namespace

int main(int argc, char** argv) {
  restore_closed_output_signal();
  me = command_name(argc, argv, "inspect");
  const char* path = OBJECT_FILE_NAME;
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    if (version_asked("inspect", argv[i])) return EXIT_OK;
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      usage();
      return EXIT_OK;
    }
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "%s: unknown option '%s'\n", me, argv[i]);
      usage();
      return EXIT_USAGE;
    }
    path = argv[i];
    ++files;
  }
  if (files > 1) {
    usage();
    return EXIT_USAGE;
  }

  const bool read = read_object(path);
  const ObjectProblem& p = object_info.problem;
  if (read || p.vm_message == nullptr) {
    print_report(path);
    out_flush();
  }
  if (read) return EXIT_OK;
  char text[PROBLEM_TEXT_SIZE + 128];
  format_problem(path, text, sizeof text);
  std::fputs(text, stderr);
  return p.line == 0 ? EXIT_NO_INPUT : EXIT_FOUND;
}
