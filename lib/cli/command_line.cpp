#include "lib/cli/command_line.h"

#include <csignal>
#include <cstdio>
#include <cstring>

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
  return name[0] == '\0' ? own : name;
}
