/*
 * Prepares a fuzz process and runs the compiler and the evaluators inside it. Paths on the command
 * line are made absolute first, because enter_private_dir later changes the working directory that
 * relative ones depend on. A mismatch between evaluators goes to finding, which ends the process.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "compiler/driver.h"
#include "core/io.h"
#include "tests/support/harness.h"
#include "tests/support/reference_eval.h"
#include "vm/jit.h"

namespace {

// Empty until enter_private_dir has succeeded, so it also marks that the move was made.
std::string private_dir;

void remove_private_dir() {
  // The process leaves the directory before deleting it, and the error_code overloads keep a
  // failure from throwing inside an exit handler.
  std::error_code ignored;
  std::filesystem::current_path("/", ignored);
  std::filesystem::remove_all(private_dir, ignored);
}

}  // namespace

void absolute_fuzzer_paths(int* argc, char*** argv) {
  // Static, since libFuzzer goes on using the pointers in argv after this returns.
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  const std::filesystem::path here = std::filesystem::current_path();
  const auto absolute = [&](const std::string& path) {
    return path.empty() || path[0] == '/' ? path : (here / path).string();
  };
  static const char* const path_flags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                           "-merge_control_file=", "-features_dir="};
  bool have_prefix = false;
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    if (i == 0) {
      // libFuzzer refuses a changed program name; a -jobs parent runs its workers from
      // where it was started, as it never runs an input itself.
    } else if (arg[0] != '-') {
      arg = absolute(arg);
    } else {
      for (const char* flag : path_flags) {
        const std::string name = flag;
        if (arg.compare(0, name.size(), name) == 0) {
          // Started in /w, "-dict=d.txt" becomes "-dict=/w/d.txt"; an empty value stays empty.
          arg = name + absolute(arg.substr(name.size()));
          if (name == "-artifact_prefix=") have_prefix = true;
        }
      }
    }
    args.push_back(arg);
  }
  if (!have_prefix) args.push_back("-artifact_prefix=" + here.string() + "/");
  // Pointers are taken only once args is complete: a push_back can move the strings and leave
  // earlier pointers dangling. The closing null is not counted in argc.
  for (auto& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();
}

void enter_private_dir() {
  if (!private_dir.empty()) return;
  char pattern[] = "/tmp/treevm-fuzz-XXXXXX";
  // mkdtemp writes the chosen name into pattern, so the chdir after it gets the real path.
  if (::mkdtemp(pattern) == nullptr || ::chdir(pattern) != 0) {
    std::perror("treevm fuzz: cannot make a private directory");
    std::abort();
  }
  private_dir = pattern;
  std::atexit(remove_private_dir);
}

std::string compile_in_process(const std::string& source, bool* stopped) {
  // Static so that the lambda can set it without a capture, and reset because it outlives the
  // call.
  static bool compile_stopped;
  compile_stopped = false;
  const std::string listing = capture_run(
      [] {
        try {
          compile_main();
        } catch (const ProgramExit&) {
          compile_stopped = true;
          throw;
        }
      },
      source);
  if (stopped != nullptr) *stopped = compile_stopped;
  return listing;
}

std::string compare_evaluators(const std::string& input, Word start_steps,
                               const std::string& source) {
#if TREEVM_JIT
  // Every loop and body compiled from its first pass or run, then the interpreter alone: each
  // run decodes afresh, so the second starts without the first's code.
  jit_threshold = 1;
  const VmOutcome fast = run_vm_outcome(input, false, start_steps);
  jit_threshold = JIT_NEVER;
  const VmOutcome interpreted = run_vm_outcome(input, false, start_steps);
  jit_threshold = 1;
#else
  const VmOutcome fast = run_vm_outcome(input, false, start_steps);
#endif
  // The reference outcome is the yardstick: each vm run is compared with it, not with the other vm
  // run.
  const VmOutcome slow = run_vm_outcome(input, true, start_steps);
  const auto check = [&](const VmOutcome& run, const char* which) {
    if (slow.too_deep) return;
    const std::string difference = outcome_difference(run, slow);
    if (difference.empty()) return;
    std::string detail = std::string(which) + ": " + difference + "\nboth runs started at step " +
                         std::to_string(start_steps);
    if (!source.empty()) detail += "\nthe source:\n" + source;
    finding("the evaluators disagree", detail);
  };
  check(fast, "the vm");
#if TREEVM_JIT
  check(interpreted, "the vm without its compiler");
#endif
  return fast.output;
}

void finding(const std::string& what, const std::string& detail) {
  std::fprintf(stderr, "\n==== treevm fuzz finding: %s\n%s\n", what.c_str(), detail.c_str());
  std::abort();
}

// The explicit length keeps zero bytes, at which some targets split their input.
std::string as_string(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}
