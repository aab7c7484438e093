#include "lib/cli/command_line.h"

#include <csignal>

void restore_closed_output_signal() { std::signal(SIGPIPE, SIG_DFL); }
