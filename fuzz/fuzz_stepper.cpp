// The debugger's session on arbitrary command sequences, in-process. The input is a program's
// source, a zero byte, then the commands one a line (a line of only "input" makes the lines
// after it the program's standard input). Besides the sanitizers it checks that a command the
// debugger does not know gets exactly one line and that the session goes on to the end of the
// commands, and it caps the commands so that one input stays short.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/stepper/session.h"
#include "tools/stepper/where.h"

namespace {

constexpr std::size_t COMMAND_LIMIT = 64;
// Commands that may run a program on to its end or back to its start: a program can take ten
// million steps, seconds each way under the sanitizers, so an input keeps only a few of them.
constexpr int LONG_MOTION_LIMIT = 2;
constexpr const char* LONG_MOTIONS[] = {
    "run", "r",    "continue",      "c", "until", "finish", "reverse-continue",
    "rc",  "goto", "reverse-finish"};
// The commands the debugger knows, by their first word; any other gets one line.
constexpr const char* KNOWN[] = {"quit",
                                 "q",
                                 "break",
                                 "b",
                                 "delete",
                                 "d",
                                 "info",
                                 "watch",
                                 "print",
                                 "p",
                                 "memory",
                                 "run",
                                 "r",
                                 "backtrace",
                                 "bt",
                                 "frame",
                                 "tree",
                                 "list",
                                 "l",
                                 "step",
                                 "s",
                                 "next",
                                 "n",
                                 "continue",
                                 "c",
                                 "finish",
                                 "reverse-finish",
                                 "reverse-step",
                                 "rs",
                                 "reverse-continue",
                                 "rc",
                                 "reverse-next",
                                 "rn",
                                 "until",
                                 "goto"};

std::vector<std::string> commands;
std::size_t next_command = 0;
std::size_t lines_said = 0;
std::string pending;  // the command whose lines are being counted, when it is unknown

std::string first_word(const std::string& line) {
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  return line.substr(start, line.find_first_of(" \t", start) - start);
}

bool known(const std::string& line) {
  const std::string word = first_word(line);
  if (word.empty()) return true;
  for (const char* name : KNOWN) {
    if (word == name) return true;
  }
  return false;
}

void check_pending() {
  if (!pending.empty() && lines_said != 1) {
    finding("an unknown command did not get one line",
            pending + " got " + std::to_string(lines_said) + " lines");
  }
  pending.clear();
}

bool long_motion(const std::string& line) {
  const std::string word = first_word(line);
  for (const char* name : LONG_MOTIONS) {
    if (word == name) return true;
  }
  return false;
}

bool read_command(std::string& line) {
  check_pending();
  if (next_command == commands.size()) return false;
  line = commands[next_command++];
  lines_said = 0;
  if (!known(line)) pending = line;
  return true;
}

void count_line(const std::string&) { ++lines_said; }
void drop_output(const char*, std::size_t) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  absolute_fuzzer_paths(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_private_dir();
  const std::string text = as_string(data, size);
  const std::size_t split = text.find('\0');
  if (split == std::string::npos) return 0;
  commands.clear();
  std::string input;
  bool in_input = false;
  int long_motions = 0;
  for (std::size_t at = split + 1; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (in_input) {
      input += line + "\n";
    } else if (line == "input") {
      in_input = true;
    } else if (commands.size() < COMMAND_LIMIT &&
               (!long_motion(line) || ++long_motions <= LONG_MOTION_LIMIT)) {
      commands.push_back(line);
    }
  }
  if (!where_prepare(text.substr(0, split), "prog.src").empty()) return 0;
  next_command = 0;
  pending.clear();
  set_session_output(count_line, drop_output);
  run_session(read_command, input);
  check_pending();
  if (next_command != commands.size()) {
    // Only quit ends a session early.
    const std::string word = first_word(commands[next_command - 1]);
    if (word != "quit" && word != "q")
      finding("the session ended early", commands[next_command - 1]);
  }
  return 0;
}
