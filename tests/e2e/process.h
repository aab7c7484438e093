// Runs one of the toolchain's programs as a child process.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
  std::string out;     // everything the child wrote to standard output
  std::string err;     // everything it wrote to standard error
  std::string status;  // "exit 0", "exit 3", "signal 11", ... or why it could not start
  bool clean() const { return status == "exit 0" && err.empty(); }
};

// Runs program with the given arguments (none by default) in working_dir, its standard input
// read from the file stdin_path. scratch_dir (not working_dir, so the program sees no extra
// files) receives the files that collect its output. A child still running after
// timeout_seconds is killed.
ProcessResult run_process(const std::string& program, const std::string& working_dir,
                          const std::string& stdin_path, const std::string& scratch_dir,
                          unsigned timeout_seconds, const std::vector<std::string>& args = {});

// The status of a ProcessResult whose program exited with status: "exit N".
std::string exited_with(int status);
