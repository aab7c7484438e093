// The compiler on arbitrary source bytes, in-process. Besides the sanitizers it checks what
// every run must show: at most one error line, last in the output and in the form
// "error: ... at line N"; "a.obj" written exactly when there is no error; and the same
// listing and file when the same source is compiled again in the same process (except after
// "out of heap memory").
#include <unistd.h>

#include <cctype>

#include "fuzz/fuzz_support.h"
#include "tests/support/harness.h"

namespace {

bool well_formed_error(const std::string& out, std::size_t at) {
  if (at != 0 && out[at - 1] != '\n') return false;
  if (out.back() != '\n' || out.find('\n', at) != out.size() - 1) return false;
  const std::size_t marker = out.rfind(" at line ");
  if (marker == std::string::npos || marker < at) return false;
  std::size_t i = marker + 9;
  if (i < out.size() && out[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < out.size() && std::isdigit(static_cast<unsigned char>(out[i]))) ++i;
  return i > digits && i == out.size() - 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  absolute_fuzzer_paths(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_private_dir();
  const std::string source = as_string(data, size);
  ::unlink("a.obj");
  const std::string listing = compile_in_process(source);
  const bool have_object = file_exists("a.obj");
  const std::string object = read_file("a.obj");

  const std::size_t error = listing.find("error: ");
  if (error == std::string::npos) {
    if (!have_object) finding("no error line, but no a.obj either", listing);
  } else {
    if (!well_formed_error(listing, error)) finding("malformed error line", listing);
    if (have_object) finding("a.obj written although the compile failed", listing);
  }

  // A source that runs the node heap full takes long and says little the second time.
  if (listing.find("error: out of heap memory") != std::string::npos) return 0;
  const std::string again = compile_in_process(source);
  if (again != listing) finding("a second compile in the same process prints otherwise", again);
  if (read_file("a.obj") != object) finding("a second compile writes another a.obj", again);
  return 0;
}
