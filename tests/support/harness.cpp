/*
 * Runs a compiler or vm body in-process with its input and output tied to file-local strings, and
 * gives tests temporary directories and small file helpers. capture_run clears the capture state,
 * installs sink and source, runs the body and takes both out again. The capture state is shared by
 * all runs, so one run has to end before the next begins.
 */
#include "tests/support/harness.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "compiler/driver.h"
#include "core/io.h"
#include "vm/driver.h"

namespace {

std::string captured;
std::size_t capture_cap = SIZE_MAX;
bool capture_cut = false;
std::string pending_input;
std::size_t input_offset = 0;

// Keeps what fits under the cap; the first byte beyond it ends the run.
void capture_sink(const char* bytes, std::size_t n) {
  if (capture_cut) return;
  // Cannot wrap below zero during a run: the text starts empty and never grows past the cap. With
  // a cap of 10 and 8 bytes kept, 5 new bytes leave room for 2 and end the run.
  const std::size_t room = capture_cap - captured.size();
  captured.append(bytes, std::min(n, room));
  if (n > room) {
    // Set before the run is ended, so that bytes flushed afterwards are dropped at the top of this
    // function.
    capture_cut = true;
    end_program();
  }
}

// Hands out the input in pieces of at most max bytes; once it is used up, the result is 0.
std::size_t string_source(unsigned char* into, std::size_t max) {
  const std::size_t n = std::min(max, pending_input.size() - input_offset);
  std::memcpy(into, pending_input.data() + input_offset, n);
  input_offset += n;
  return n;
}

}  // namespace

std::string capture_run(void (*body)(), const std::string& input) {
  captured.clear();
  capture_cut = false;
  pending_input = input;
  input_offset = 0;
  set_output_sink(capture_sink);
  set_input_source(string_source);
  try {
    run_program(body);
  } catch (const ProgramExit&) {
    out_flush();  // the cap was passed in the run's last flush: the rest is dropped
  }
  set_output_sink(nullptr);
  set_input_source(nullptr);
  return captured;
}

// The cap stays in force for later runs until it is set again.
void set_capture_cap(std::size_t cap) { capture_cap = cap; }

bool capture_was_cut() { return capture_cut; }

TempDir::TempDir() {
  char pattern[] = "/tmp/treevm-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

// Goes back to the previous directory before deleting this one. The error_code overloads keep a
// failure from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::string compile_source(const std::string& source) { return capture_run(compile_main, source); }

std::string run_vm(const std::string& input) { return capture_run(vm_main, input); }
