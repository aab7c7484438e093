// The checker on arbitrary source bytes, in-process. Besides the sanitizers it checks that it
// never disagrees with the compiler: an error exactly when the compiler reports one, and then
// first the compiler's message and line; and that the findings print.
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "tests/support/check_harness.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  absolute_fuzzer_paths(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_private_dir();
  const std::string source = as_string(data, size);
  ::unlink("a.obj");
  const CompilerError e = compiler_error_of(compile_in_process(source));

  CheckResult r;
  const std::string out = check_text(source, &r);
  if (r.first.failed != !e.message.empty()) {
    finding(e.message.empty() ? "the checker reports an error the compiler does not"
                              : "the checker misses the compiler's error",
            e.message + "\n" + out);
  }
  if ((r.errors > 0) != r.first.failed) finding("errors counted without the compiler's", out);
  if (r.first.failed && (r.first.message != e.message || r.first.line != e.line)) {
    finding("the checker's first error is not the compiler's",
            e.message + " at line " + std::to_string(e.line) + "\n" + out);
  }
  if (r.first.failed && out.find(": error: ") == std::string::npos) {
    finding("the compiler's error is not printed", out);
  }
  return 0;
}
