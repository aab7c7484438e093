// The compiler on arbitrary source bytes, in-process. Besides the sanitizers it checks what
// every run must show: a run that stops through compile_error ends its output with one line
// in the form "error: ... at line N" and writes no "a.obj"; every other run writes "a.obj";
// and the same listing and file come when the same source is compiled again in the same
// process (except after "out of heap memory"). Whether a run stopped is taken from the
// ProgramExit it throws, not from the text: a let may list a string token, which can hold
// "error: " and line feeds of its own.
#include <unistd.h>

#include <cctype>

#include "fuzz/fuzz_support.h"
#include "tests/support/harness.h"

namespace {

bool stopped = false;  // the last run ended through compile_error

std::string compile_watched(const std::string& source) {
  return compile_in_process(source, &stopped);
}

// The last line of out, starting at at, is "error: MESSAGE at line N".
bool well_formed_error(const std::string& out, std::size_t at) {
  if (out.compare(at, 7, "error: ") != 0) return false;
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
  const std::string listing = compile_watched(source);
  const bool have_object = file_exists("a.obj");
  const std::string object = read_file("a.obj");

  if (!stopped) {
    if (!have_object) finding("no error line, but no a.obj either", listing);
  } else {
    if (listing.empty() || listing.back() != '\n') finding("no error line at the end", listing);
    const std::size_t last_line = listing.rfind('\n', listing.size() - 2);
    if (!well_formed_error(listing, last_line == std::string::npos ? 0 : last_line + 1)) {
      finding("malformed error line", listing);
    }
    if (have_object) finding("a.obj written although the compile failed", listing);
  }

  // A source that runs the node heap full takes long and says little the second time.
  if (listing.find("error: out of heap memory") != std::string::npos) return 0;
  const std::string again = compile_watched(source);
  if (again != listing) finding("a second compile in the same process prints otherwise", again);
  if (read_file("a.obj") != object) finding("a second compile writes another a.obj", again);
  return 0;
}
