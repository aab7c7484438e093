// The tools on arbitrary bytes: everything before the first zero byte becomes "a.obj", the rest
// is the running program's standard input. The reader of lib/objview/ must reach the vm loader's
// verdict on the file and, when it loads, build the loader's memory image (linked here by the
// loader's own link pass); the inspector's report must be written without fault; and vm-debug
// must print what the vm prints and tell a vm error by its exit status.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/io.h"
#include "fuzz/fuzz_support.h"
#include "lib/objview/object_reader.h"
#include "tests/support/harness.h"
#include "tools/debug/debug_run.h"
#include "tools/debug/report_text.h"
#include "tools/inspect/inspect.h"
#include "vm/driver.h"
#include "vm/loader.h"
#include "vm/machine.h"

namespace {

Word loaded_memory[MEMORY_WORDS];
int debug_status = 0;

void load_only() {
  vm_reset();
  vm_load();
}

void report() { print_report("a.obj"); }

void discard(const char*, std::size_t) {}

void debug_with_reports() {
  debug_status =
      debug_run({.profile = true, .trace_limit = 20, .annotate = false, .folded_fd = NO_FILE});
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// After vm_load: the same memory, heap_top and placement as the reader's image once linked.
void compare_images() {
  std::memcpy(loaded_memory, memory, sizeof memory);
  const Word loaded_heap_top = heap_top;
  if (first_cell != object_info.first_cell || data_base != object_info.data_base ||
      loaded_heap_top != object_info.loaded_heap_top) {
    finding("the reader places the file elsewhere than the loader",
            "first_cell " + std::to_string(first_cell) + " / " +
                std::to_string(object_info.first_cell) + ", data_base " +
                std::to_string(data_base) + " / " + std::to_string(object_info.data_base) +
                ", heap_top " + std::to_string(loaded_heap_top) + " / " +
                std::to_string(object_info.loaded_heap_top));
  }
  std::memcpy(memory, object_image, sizeof memory);
  link_object(object_info.first_cell, object_info.last_cell);
  for (Word i = 0; i < MEMORY_WORDS; ++i) {
    if (memory[i] != loaded_memory[i]) {
      finding("the reader's image differs from the loader's memory",
              "at index " + std::to_string(i) + ": loader " + std::to_string(loaded_memory[i]) +
                  ", reader (linked) " + std::to_string(memory[i]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  absolute_fuzzer_paths(argc, argv);
  set_capture_cap(FUZZ_OUTPUT_CAP);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_private_dir();
  const std::uint8_t* split = std::find(data, data + size, 0);
  write_file("a.obj", as_string(data, static_cast<std::size_t>(split - data)));
  const std::string input =
      split == data + size
          ? ""
          : as_string(split + 1, static_cast<std::size_t>(data + size - split - 1));

  const bool read = read_object("a.obj");
  const char* const message = read ? nullptr : object_info.problem.vm_message;
  const std::string verdict = capture_run(load_only, "");
  const std::string expected = message == nullptr ? "" : "error: " + std::string(message) + "\n";
  if (verdict != expected) {
    finding("the reader and the loader disagree", "loader: \"" + verdict + "\", reader: \"" +
                                                      expected + "\" (" + object_info.problem.text +
                                                      ")");
  }
  if (message != nullptr) return 0;  // inspect writes no report for a file the vm cannot load
  compare_images();
  capture_run(report, "");

  const std::string vm_output = capture_run(vm_main, input);
  const bool cut = capture_was_cut();
  set_report_sink(discard);
  const std::string debug_output = capture_run(debug_with_reports, input);
  set_report_sink(nullptr);
  if (debug_output != vm_output) {
    finding("vm-debug prints other than vm",
            "vm: \"" + vm_output + "\"\nvm-debug: \"" + debug_output + "\"");
  }
  if (cut) return 0;  // the error line, if any, lies past the cap
  bool vm_error = false;
#define VM_MESSAGE_END(name, text) vm_error = vm_error || ends_with(vm_output, "error: " text "\n");
  VM_MESSAGES(VM_MESSAGE_END)
#undef VM_MESSAGE_END
  if (debug_status != (vm_error ? EXIT_VM_ERROR : EXIT_OK)) {
    finding("vm-debug's exit status does not tell the vm error",
            "status " + std::to_string(debug_status) + " after \"" + vm_output + "\"");
  }
  return 0;
}
