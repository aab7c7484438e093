// Standard input and output as both programs use them, and the one way a run ends early.
// Output collects in a fixed buffer and leaves through a sink (standard output by default),
// so that error lines stay in order with everything printed before them. Tests and fuzz
// targets swap the sink and the input source to run a whole program in the same process.
// The same buffered writer also writes a file ("a.obj") between out_begin_file and
// out_end_file.
#pragma once

#include <cstddef>

#include "core/limits.h"

// Thrown by fatal, compile_error and system call 13; run_program turns it into exit status 0.
struct ProgramExit {};

[[noreturn]] void end_program();

// Runs body, flushes the output and returns 0, whether body returned or ended the run.
int run_program(void (*body)());

void out_bytes(const char* bytes, std::size_t n);
void out_char(char c);
void out_text(const char* text);  // zero-terminated
void out_int(Word value);         // signed decimal, "-" before negative values
void out_flush();

// For writers that put a whole line of numbers at once: out_reserve returns room for n bytes
// (at most the buffer's size) at the end of the buffer, put_int writes a Word there as out_int
// does and returns where it ends, and out_commit takes everything up to end.
inline constexpr std::size_t INT_TEXT_SIZE = 11;  // "-2147483648"
char* out_reserve(std::size_t n);
char* put_int(char* into, Word value);
void out_commit(const char* end);

// From here on, out_* write into the open file fd instead of standard output (flushed first).
void out_begin_file(int fd);
// Flushes into the file and returns to standard output; false when any write into it failed.
bool out_end_file();

using OutputSink = void (*)(const char* bytes, std::size_t n);
void set_output_sink(OutputSink sink);                // nullptr: standard output again
OutputSink current_output_sink();                     // nullptr while it is standard output
void write_stderr(const char* bytes, std::size_t n);  // a sink: standard error, unbuffered

// Reads up to max bytes with one block read: as many as arrive before the end of input.
std::size_t read_input_block(unsigned char* into, std::size_t max);

using InputSource = std::size_t (*)(unsigned char* into, std::size_t max);
void set_input_source(InputSource source);  // nullptr: standard input again
// An input source that delivers the n bytes (kept by the caller) in one block, then nothing.
void set_input_bytes(const unsigned char* bytes, std::size_t n);

// A named file read in blocks ("a.obj"). open_input_file never waits: it returns -1 when the
// file cannot be opened, and also for a FIFO that no writer holds open, where a plain open
// would wait for one forever. A FIFO with a writer, a directory or a device opens and reads
// as after a plain open.
int open_input_file(const char* name);
// One read: up to max bytes, as many as the file delivers at once; 0 at its end or on an error.
std::size_t read_file_block(int fd, unsigned char* into, std::size_t max);
void close_input_file(int fd);
