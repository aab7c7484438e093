// Shared pieces of the fuzz targets: a private working directory for "a.obj", in-process runs
// whose output is kept in memory (never written to the terminal), the comparison of the two
// evaluators, and the one way a target reports a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/limits.h"

// For LLVMFuzzerInitialize: turns the paths among libFuzzer's arguments (corpus directories,
// files, artifact and dictionary paths) into absolute ones and gives the
// artifacts an absolute prefix, so that they still point where they were meant to once the
// target works in its private directory.
void absolute_fuzzer_paths(int* argc, char*** argv);

// Makes a fresh temporary directory current, once per process (on the first run, so that a
// -jobs parent that runs nothing stays where it is), and removes it at exit.
void enter_private_dir();

// What a target that runs programs keeps of one run's output (set_capture_cap in
// LLVMFuzzerInitialize): a run ends at the first byte past it. A program can print without end
// within its steps, and a structure that shares its way to 2^40 Atoms prints them all in one system
// call 10.
inline constexpr std::size_t FUZZ_OUTPUT_CAP = 1 << 20;

// The whole compiler on source, in-process; returns its listing (and error line). stopped, when
// given, tells whether the run ended through compile_error, by the ProgramExit it threw: the
// listing cannot tell, since a let may list a string token that holds "error: ".
std::string compile_in_process(const std::string& source, bool* stopped = nullptr);

// Runs "a.obj" with the vm's evaluator and the reference evaluator on input, each starting from
// step count start_steps (where the vm has its compiler, the vm's runs twice: with every loop
// and body compiled from its first pass or run, and with the compiler never used), and aborts
// when an output, the registers or memory differ (skipped when the reference evaluator hits its
// depth limit), printing the difference and the source given, if any. Returns what the vm
// printed.
std::string compare_evaluators(const std::string& input, Word start_steps = 0,
                               const std::string& source = "");

// Prints what went wrong to standard error and aborts, which libFuzzer records as a finding.
[[noreturn]] void finding(const std::string& what, const std::string& detail);

std::string as_string(const std::uint8_t* data, std::size_t size);
