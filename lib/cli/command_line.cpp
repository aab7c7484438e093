/*
 * Scans a tool's arguments from left to right and stops at the first that settles the outcome, so
 * an unknown option before --version still ends in EXIT_USAGE. *status is written only when the
 * result is -1.
 */
#include "lib/cli/command_line.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lib/cli/exit_status.h"

void restore_closed_output_signal() { std::signal(SIGPIPE, SIG_DFL); }

bool version_asked(const char* name, const char* arg) {
  if (std::strcmp(arg, "--version") != 0) return false;
  std::printf("%s %s\n", name, TREEVM_VERSION);
  return true;
}

const char* command_name(int argc, char** argv, const char* own) {
  if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return own;
  const char* slash = std::strrchr(argv[0], '/');
  const char* name = slash == nullptr ? argv[0] : slash + 1;
  // A path that ends in a slash, such as "bin/", leaves nothing after it, so own is used.
  return name[0] == '\0' ? own : name;
}

int read_options(int argc, char** argv, const char* name, bool (*option)(const char* arg),
                 void (*usage)(), int* status) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (version_asked(name, arg)) {
      *status = EXIT_OK;
      return -1;
    }
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      usage();
      *status = EXIT_OK;
      return -1;
    }
    if (std::strcmp(arg, "--") == 0) return i + 1;
    // A lone "-" counts as a FILE, not an option.
    if (arg[0] != '-' || arg[1] == '\0') return i;
    if (!option(arg)) {
      std::fprintf(stderr, "%s: unknown option '%s'\n", name, arg);
      usage();
      *status = EXIT_USAGE;
      return -1;
    }
  }
  return argc;
}

bool read_whole_file(const std::string& path, std::string& into) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  // An empty file inserts nothing, which sets failbit on text but not on in, so it still yields an
  // empty string and true.
  text << in.rdbuf();
  if (in.bad()) return false;
  into = text.str();
  return true;
}
