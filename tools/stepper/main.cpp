// vm-step [--input FILE] SOURCE: compiles SOURCE in-process into a private temporary folder and
// debugs the run of its "a.obj" (session.h). Commands come from the terminal through libedit's
// line editing and history, or one a line from standard input when it is not a terminal; the
// program's standard input is FILE, or empty. Exit status: 0, 1 a compile error, 2 the run
// stopped with a vm error, 64 a bad option, 66 a file that cannot be read, 70 internal failure.
#include <editline/readline.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "lib/cli/command_line.h"
#include "lib/cli/exit_status.h"
#include "tools/stepper/session.h"
#include "tools/stepper/where.h"

namespace {

constexpr const char* PROMPT = "(step) ";

bool read_terminal(std::string& line) {
  char* text = readline(PROMPT);
  if (text == nullptr) return false;
  line = text;
  if (!line.empty()) add_history(text);
  std::free(text);
  return true;
}

// A scripted session: each command is echoed after the prompt, so a transcript reads as typed.
bool read_script(std::string& line) {
  line.clear();
  int c = 0;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  if (c == EOF && line.empty()) return false;
  std::printf("%s%s\n", PROMPT, line.c_str());
  return true;
}

int usage() {
  std::fputs("usage: vm-step [--input FILE] SOURCE\n       vm-step --version\n", stderr);
  return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
  restore_closed_output_signal();
  const char* input_path = nullptr;
  const char* source_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (version_asked("vm-step", argv[i])) return EXIT_OK;
    if (arg == "--input" && i + 1 < argc) {
      input_path = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage();
    } else if (source_path == nullptr) {
      source_path = argv[i];
    } else {
      return usage();
    }
  }
  if (source_path == nullptr) return usage();
  std::string source, input;
  for (const auto& [path, into] :
       {std::pair{source_path, &source}, std::pair{input_path, &input}}) {
    if (path != nullptr && !read_whole_file(path, *into)) {
      std::fprintf(stderr, "vm-step: %s: cannot be read\n", path);
      return EXIT_NO_INPUT;
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vm-step-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
    std::perror("vm-step: temporary folder");
    return EXIT_INTERNAL;
  }
  int status = 0;
  try {
    const std::string error = where_prepare(source, source_path);
    if (!error.empty()) {
      std::fputs(error.c_str(), stderr);
      status = EXIT_FOUND;
    } else {
      status = run_session(isatty(0) ? read_terminal : read_script, input);
    }
  } catch (...) {
    std::fputs("vm-step: internal failure\n", stderr);
    status = EXIT_INTERNAL;
  }
  std::remove("a.obj");
  if (chdir("/") != 0 || rmdir(pattern.c_str()) != 0) std::perror("vm-step: temporary folder");
  return status;
}
