// check [--werror] [--werror=ID] [--disable=ID] [--name NAME] [FILE...]: explains what is wrong
// with each source, or with standard input when no FILE is given ("-" names it too); check
// --list-findings prints the table of every finding. The findings name a source by its FILE as
// given, standard input "<stdin>"; --name NAME names the one source NAME instead, so that a copy
// reads as the file it was made from (treevm run checks its private copy of SOURCE so). Exit
// status (lib/cli/exit_status.h): EXIT_FOUND when a source has an error (or, with --werror, a
// warning), EXIT_NO_INPUT when a FILE cannot be read (the others are still checked), EXIT_USAGE
// for an unknown option or ID, --name without a NAME or with more than one FILE, else EXIT_OK.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/io.h"
#include "lib/analysis/check.h"
#include "lib/analysis/findings.h"
#include "lib/analysis/source.h"
#include "lib/cli/command_line.h"
#include "lib/cli/exit_status.h"

namespace {

const char* me = "check";  // the name this run was started by (command_name)

void usage() {
  std::fprintf(
      stderr,
      "usage: %s [--werror] [--werror=ID] [--disable=ID] [--name NAME] [FILE...]\n"
      "       %s --list-findings\n"
      "       %s --version\n"
      "  explains the errors and the likely mistakes in each source FILE (standard input\n"
      "  when no FILE is given, or for -); with --werror a warning fails as an error does,\n"
      "  with --werror=ID the warnings of that ID; --disable=ID leaves that warning out;\n"
      "  --name NAME names the one source NAME in the findings, instead of FILE or <stdin>;\n"
      "  --list-findings prints every ID with what it finds\n",
      me, me, me);
}

// --werror=ID or --disable=ID: sets the kind's flag in table; false for an unknown ID or, for
// --disable, the compiler's error, which is never left out.
bool set_kind_option(const char* option, const char* id, bool* table) {
  const int kind = finding_kind_of(id);
  if (kind < 0 || (table == finding_disabled && kind == F_COMPILE_ERROR)) {
    std::fprintf(stderr, "%s: %s: no warning has the ID '%s' (check --list-findings)\n", me, option,
                 id);
    return false;
  }
  table[kind] = true;
  return true;
}

// Checks one source, named name in the findings (nullptr: its path, or <stdin>); returns
// whether it counts as failed.
bool check_one(const char* path, const char* name, bool werror, bool* unreadable) {
  const bool standard_input = std::strcmp(path, "-") == 0;
  if (name == nullptr) name = standard_input ? "<stdin>" : path;
  const int fd = standard_input ? 0 : ::open(path, O_RDONLY);
  if (fd < 0 || !read_source(fd)) {
    std::fprintf(stderr, "%s: %s: cannot be read: %s\n", me, name, std::strerror(errno));
    if (fd > 0) ::close(fd);
    *unreadable = true;
    return false;
  }
  if (!standard_input) ::close(fd);
  const CheckResult r = check_source();
  print_findings(name, r.first_error, r.cause);
  out_flush();
  return r.errors > 0 || (werror && r.warnings > 0);
}

}  // namespace

int main(int argc, char** argv) {
  restore_closed_output_signal();
  me = command_name(argc, argv, "check");
  bool werror = false;
  const char* name = nullptr;
  int first_file = argc;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--werror") == 0) {
      werror = true;
    } else if (std::strncmp(argv[i], "--werror=", 9) == 0) {
      if (!set_kind_option("--werror", argv[i] + 9, finding_promoted)) return EXIT_USAGE;
    } else if (std::strncmp(argv[i], "--disable=", 10) == 0) {
      if (!set_kind_option("--disable", argv[i] + 10, finding_disabled)) return EXIT_USAGE;
    } else if (std::strcmp(argv[i], "--list-findings") == 0) {
      print_finding_table();
      out_flush();
      return EXIT_OK;
    } else if (std::strcmp(argv[i], "--name") == 0 || std::strncmp(argv[i], "--name=", 7) == 0) {
      if (argv[i][6] == '=') {
        name = argv[i] + 7;
      } else if (i + 1 < argc) {
        name = argv[++i];
      } else {
        std::fprintf(stderr, "%s: --name needs a NAME\n", me);
        usage();
        return EXIT_USAGE;
      }
    } else if (version_asked("check", argv[i])) {
      return EXIT_OK;
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      usage();
      return EXIT_OK;
    } else if (std::strcmp(argv[i], "--") == 0) {
      first_file = i + 1;
      break;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "%s: unknown option '%s'\n", me, argv[i]);
      usage();
      return EXIT_USAGE;
    } else {
      first_file = i;
      break;
    }
  }
  bool failed = false;
  bool unreadable = false;
  if (name != nullptr && argc - first_file > 1) {
    std::fprintf(stderr, "%s: --name names one source, not %d\n", me, argc - first_file);
    usage();
    return EXIT_USAGE;
  }
  if (first_file >= argc) {
    failed = check_one("-", name, werror, &unreadable);
  } else {
    for (int i = first_file; i < argc; ++i) {
      failed |= check_one(argv[i], name, werror, &unreadable);
    }
  }
  if (unreadable) return EXIT_NO_INPUT;
  return failed ? EXIT_FOUND : EXIT_OK;
}
