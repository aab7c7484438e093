// lsp: the language server, speaking the protocol on standard input and output until the
// client says exit. Exit status (lib/cli/exit_status.h): EXIT_OK after shutdown and exit,
// EXIT_FOUND when the session ended otherwise (exit without shutdown, or the input closed),
// EXIT_USAGE for an argument other than --version.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "lib/cli/command_line.h"
#include "lib/cli/exit_status.h"
#include "tools/lsp/message_stream.h"
#include "tools/lsp/server.h"

namespace {

bool output_open = true;

void send_to_client(const std::string& body) {
  if (output_open) output_open = write_message(STDOUT_FILENO, body);
}

}  // namespace

int main(int argc, char** argv) {
  restore_closed_output_signal();
  if (argc == 2 && version_asked("lsp", argv[1])) return EXIT_OK;
  if (argc > 1) {
    std::fputs("usage: lsp    (the language server, on standard input and output)\n", stderr);
    return EXIT_USAGE;
  }
  server_reset(send_to_client);
  std::string body;
  for (;;) {
    const ReadResult r = read_message(STDIN_FILENO, body);
    if (r == READ_END) return EXIT_FOUND;
    if (r == READ_BAD_HEADER) {
      server_handle("");  // answered as a message that is not JSON
      continue;
    }
    server_handle(body);
    if (server_exit_asked()) return server_shut_down() ? EXIT_OK : EXIT_FOUND;
  }
}
