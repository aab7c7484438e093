// vm-dap: the debug adapter (adapter.h) on standard input and output. A thread of its own reads
// standard input and frames the messages into a queue; the session takes them from there,
// blocking while the program is stopped and, while it runs, looking at one flag between two
// steps, so that a pause request is seen at the next step. Exit status: 0 after a disconnect or
// the end of the input, 64 a bad argument, 70 an internal failure.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "lib/cli/command_line.h"
#include "lib/cli/exit_status.h"
#include "tools/dap/adapter.h"
#include "tools/dap/framing.h"

namespace {

constexpr std::size_t READ_BLOCK = 1 << 16;

// Shared by the reader and the session. Never destroyed: the reader may still be blocked in
// read when the session ends and the process exits.
struct Inbox {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<Incoming> messages;
  bool ended = false;
  std::atomic<bool> waiting{false};  // messages or the end, without taking the lock
};
Inbox* inbox = new Inbox;

void deliver(Incoming message, bool end) {
  const std::lock_guard<std::mutex> hold(inbox->lock);
  if (end) {
    inbox->ended = true;
  } else {
    inbox->messages.push_back(std::move(message));
  }
  inbox->waiting = true;
  inbox->arrived.notify_one();
}

void read_input() {
  Framer framer;
  static char block[READ_BLOCK];
  while (true) {
    const ssize_t n = read(0, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    frame_feed(framer, block, static_cast<std::size_t>(n));
    std::string text;
    for (FrameResult r; (r = frame_next(framer, text)) != FRAME_NONE;) {
      deliver({r == FRAME_BAD, std::move(text)}, false);
    }
  }
  deliver({}, true);
}

NextResult next(Incoming& message, bool wait) {
  if (!wait && !inbox->waiting.load(std::memory_order_acquire)) return NEXT_NONE;
  std::unique_lock<std::mutex> hold(inbox->lock);
  if (wait) inbox->arrived.wait(hold, [] { return !inbox->messages.empty() || inbox->ended; });
  if (inbox->messages.empty()) return inbox->ended ? NEXT_END : NEXT_NONE;
  message = std::move(inbox->messages.front());
  inbox->messages.pop_front();
  inbox->waiting = !inbox->messages.empty() || inbox->ended;
  return NEXT_MESSAGE;
}

void write_out(const std::string& framed) {
  std::fwrite(framed.data(), 1, framed.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  restore_closed_output_signal();
  const char* name = command_name(argc, argv, "vm-dap");
  if (argc == 2 && version_asked("vm-dap", argv[1])) return EXIT_OK;
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s (the Debug Adapter Protocol on standard input and output)\n",
                 name);
    return EXIT_USAGE;
  }
  std::error_code error;
  const std::string folder = std::filesystem::current_path(error).string();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vm-dap-XXXXXX";
  if (error || mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
    std::perror("vm-dap: temporary folder");
    return EXIT_INTERNAL;
  }
  std::thread(read_input).detach();
  int status = EXIT_OK;
  try {
    status = dap_serve(next, write_out, folder);
  } catch (...) {
    std::fputs("vm-dap: internal failure\n", stderr);
    status = EXIT_INTERNAL;
  }
  std::remove("a.obj");
  if (chdir("/") != 0 || rmdir(pattern.c_str()) != 0) std::perror("vm-dap: temporary folder");
  return status;
}
