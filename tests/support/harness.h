// In-process runs of the compiler and the vm for tests: standard input comes from a string,
// standard output goes into a string, and a run that ends early (an error line, system call
// 13) returns to the test like one that ends normally.
#pragma once

#include <cstddef>
#include <string>

// Runs body with the given standard input and returns everything it printed.
std::string capture_run(void (*body)(), const std::string& input);

// Output past the cap is not kept: the run ends at its first byte beyond it, as at system call
// 13, since a program can print without end (a structure that shares its way to 2^40 Atoms
// within a few Cells prints them all through system call 10). No cap by default.
void set_capture_cap(std::size_t cap);
bool capture_was_cut();  // the last capture_run ended at the cap

// A fresh temporary directory that is the current directory while the object lives.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

std::string read_file(const std::string& path);  // "" when missing
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// The whole compiler on source, in the current directory: returns the listing (and error line).
std::string compile_source(const std::string& source);
// The whole vm on "a.obj" in the current directory: returns the program's output.
std::string run_vm(const std::string& input = "");
