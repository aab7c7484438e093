// The source map on arbitrary source bytes, in-process. Besides the sanitizers it checks that
// the hooked compiler prints and writes the same bytes as the plain one, and, for a source
// that compiles, the map's invariants: every Cell has a span, lists from "(" to ")", leaves
// their tokens, spans nested as the tree nests.
#include "fuzz/fuzz_support.h"
#include "tests/support/source_map_check.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  absolute_fuzzer_paths(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_private_dir();
  const std::string source = as_string(data, size);
  const std::string fault = source_map_fault(source);
  if (!fault.empty()) finding("the source map does not hold", fault);
  return 0;
}
