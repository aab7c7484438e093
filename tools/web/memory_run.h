// One in-process run of the compiler or the vm for the page, with standard input and output
// held in fixed buffers of the module. The page writes the input bytes into the input buffer,
// the run reads them through the io input hook, and what it prints collects in the output
// buffer. Output past the cap is not kept: the run ends there, since within its step limit a
// program can print far more than a page can show.
#pragma once

#include <cstddef>

inline constexpr std::size_t WEB_INPUT_BYTES = 1 << 20;  // room of the input box
inline constexpr std::size_t WEB_OUTPUT_CAP = 1 << 20;   // output kept of one run

// Runs body as the programs' main does (run_program), reading the first input_size bytes of
// the input buffer as standard input. Returns true when body returned by itself, false when
// the run ended early (an error line, system call 13, the output cap).
bool memory_run(void (*body)(), std::size_t input_size);

// The output sink of the run in progress: a tool that sets its own sink for the program's
// bytes hands them on here, to be kept under the cap as memory_run keeps them.
void memory_output(const char* bytes, std::size_t n);

// The page's view of the buffers, exported from both modules.
extern "C" {
unsigned char* web_input_buffer();
std::size_t web_input_capacity();
const char* web_output();
std::size_t web_output_size();
int web_output_cut();  // 1 when the last run printed more than the cap
}
