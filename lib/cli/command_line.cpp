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
