// Buffered output and block input over the process's standard streams.
#include "core/io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t OUTPUT_BUFFER_SIZE = 1 << 16;
char output_buffer[OUTPUT_BUFFER_SIZE];
std::size_t output_used = 0;
OutputSink output_sink = nullptr;
InputSource input_source = nullptr;

void write_all(int fd, const char* bytes, std::size_t n) {
  while (n > 0) {
    ssize_t done = ::write(fd, bytes, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;  // nowhere to report a broken output stream
    bytes += done;
    n -= static_cast<std::size_t>(done);
  }
}

void write_stdout(const char* bytes, std::size_t n) { write_all(1, bytes, n); }

std::size_t read_stdin(unsigned char* into, std::size_t max) {
  std::size_t got = 0;
  while (got < max) {
    ssize_t n = ::read(0, into + got, max - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

void end_program() { throw ProgramExit{}; }

int run_program(void (*body)()) {
  try {
    body();
  } catch (const ProgramExit&) {
  }
  out_flush();
  return 0;
}

void out_flush() {
  if (output_used == 0) return;
  (output_sink ? output_sink : write_stdout)(output_buffer, output_used);
  output_used = 0;
}

void out_bytes(const char* bytes, std::size_t n) {
  if (n > OUTPUT_BUFFER_SIZE - output_used) {
    out_flush();
    if (n > OUTPUT_BUFFER_SIZE) {
      (output_sink ? output_sink : write_stdout)(bytes, n);
      return;
    }
  }
  std::memcpy(output_buffer + output_used, bytes, n);
  output_used += n;
}

void out_char(char c) {
  if (output_used == OUTPUT_BUFFER_SIZE) out_flush();
  output_buffer[output_used++] = c;
}

void out_text(const char* text) { out_bytes(text, std::strlen(text)); }

void out_int(Word value) {
  char digits[12];
  char* p = digits + sizeof digits;
  // Work on the magnitude as unsigned so that the most negative Word needs no special case.
  auto magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) magnitude = 0u - magnitude;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  out_bytes(p, static_cast<std::size_t>(digits + sizeof digits - p));
}

void set_output_sink(OutputSink sink) {
  out_flush();
  output_sink = sink;
}

OutputSink current_output_sink() { return output_sink; }

void write_stderr(const char* bytes, std::size_t n) { write_all(2, bytes, n); }

std::size_t read_input_block(unsigned char* into, std::size_t max) {
  return (input_source ? input_source : read_stdin)(into, max);
}

void set_input_source(InputSource source) { input_source = source; }
