/*
 * Starts a program with fork and exec, its three standard streams redirected to files, waits for
 * it to end and turns the wait status into text. Because output goes to files and not to pipes,
 * the parent has nothing to drain while the child runs, so a large output cannot block it. The
 * parent reads the two files back only after the child has been reaped.
 */
#include "tests/e2e/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/harness.h"

ProcessResult run_process(const std::string& program, const std::string& working_dir,
                          const std::string& stdin_path, const std::string& scratch_dir,
                          unsigned timeout_seconds, const std::vector<std::string>& args) {
  // The argument vector is built before fork: the child only calls async-signal-safe functions.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string out_path = scratch_dir + "/stdout";
  const std::string err_path = scratch_dir + "/stderr";
  ProcessResult result;
  const pid_t child = ::fork();
  if (child < 0) {
    result.status = std::string("fork failed: ") + std::strerror(errno);
    return result;
  }
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int in = ::open(stdin_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed setup step ends the child with status 126 and a failed exec with 127, so the caller
    // sees either as an "exit N" status. The files are opened before chdir: relative stdin and
    // scratch paths resolve against the caller's directory, but a relative program path resolves
    // against working_dir.
    if (in < 0 || out < 0 || err < 0 || ::chdir(working_dir.c_str()) != 0) ::_exit(126);
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    ::close(in);
    ::close(out);
    ::close(err);
    ::alarm(timeout_seconds);  // survives exec: SIGALRM ends a child that hangs
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int wait_status = 0;
  // A signal handled in the parent can interrupt the wait with EINTR; waiting again keeps the
  // child from being left unreaped.
  while (::waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) {
      result.status = std::string("waitpid failed: ") + std::strerror(errno);
      return result;
    }
  }
  if (WIFEXITED(wait_status)) {
    result.status = exited_with(WEXITSTATUS(wait_status));
  } else if (WIFSIGNALED(wait_status)) {
    result.status = "signal " + std::to_string(WTERMSIG(wait_status));
    if (WTERMSIG(wait_status) == SIGALRM) result.status += " (timed out)";
  } else {
    result.status = "stopped";
  }
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

std::string exited_with(int status) { return "exit " + std::to_string(status); }
