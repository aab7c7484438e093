// The formatter on arbitrary source bytes, in-process. Besides the sanitizers it checks that a
// source it formats compiles, with the plain compiler, to the listing and "a.obj" of the
// original, that formatting it again changes nothing, that every byte other than a blank stays
// in its order, and that it never refuses a source through a fault of its layout.
#include "fuzz/fuzz_support.h"
#include "tests/support/format_check.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  absolute_fuzzer_paths(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_private_dir();
  const std::string source = as_string(data, size);
  const std::string fault = format_fault(source);
  if (!fault.empty()) finding("the formatter does not hold", fault + "\n-- source --\n" + source);
  return 0;
}
