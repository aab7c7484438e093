// Buffered output and block input over the process's standard streams, and block reads of
// a named file.
#include "core/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t OUTPUT_BUFFER_SIZE = 1 << 16;
char output_buffer[OUTPUT_BUFFER_SIZE];
std::size_t output_used = 0;
OutputSink output_sink = nullptr;
InputSource input_source = nullptr;
int output_file = -1;        // while out_begin_file is in force: where the buffer goes
bool output_failed = false;  // a write into output_file failed
int held_byte = -1;          // read ahead from a FIFO by open_input_file, not yet delivered

// One read, repeated only when a signal interrupts it.
ssize_t read_once(int fd, void* into, std::size_t max) {
  ssize_t n = 0;
  do {
    n = ::read(fd, into, max);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Writes all n bytes unless the descriptor refuses them.
bool write_all(int fd, const char* bytes, std::size_t n) {
  while (n > 0) {
    ssize_t done = ::write(fd, bytes, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

// Standard output has nowhere to report a failed write; a file records it.
void deliver(const char* bytes, std::size_t n) {
  if (output_file >= 0) {
    if (!output_failed && !write_all(output_file, bytes, n)) output_failed = true;
  } else if (output_sink != nullptr) {
    output_sink(bytes, n);
  } else {
    write_all(1, bytes, n);
  }
}

std::size_t read_stdin(unsigned char* into, std::size_t max) {
  std::size_t got = 0;
  while (got < max) {
    const ssize_t n = read_once(0, into + got, max - got);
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
  deliver(output_buffer, output_used);
  output_used = 0;
}

void out_begin_file(int fd) {
  out_flush();
  output_file = fd;
  output_failed = false;
}

bool out_end_file() {
  out_flush();
  output_file = -1;
  return !output_failed;
}

void out_bytes(const char* bytes, std::size_t n) {
  if (n > OUTPUT_BUFFER_SIZE - output_used) {
    out_flush();
    if (n > OUTPUT_BUFFER_SIZE) {
      deliver(bytes, n);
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

namespace {

// "00", "01", ..., "99": two digits per division.
constexpr struct DigitPairs {
  char text[200]{};
  constexpr DigitPairs() {
    for (int k = 0; k < 100; ++k) {
      text[2 * k] = static_cast<char>('0' + k / 10);
      text[2 * k + 1] = static_cast<char>('0' + k % 10);
    }
  }
} digit_pairs;

constexpr std::uint32_t POWERS_OF_TEN[10] = {1,      10,      100,      1000,      10000,
                                             100000, 1000000, 10000000, 100000000, 1000000000};

}  // namespace

char* put_int(char* into, Word value) {
  // Work on the magnitude as unsigned so that the most negative Word needs no special case.
  auto magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) {
    *into++ = '-';
    magnitude = 0u - magnitude;
  }
  if (magnitude < 10) {  // most Words in a listing and in "a.obj" are this small
    *into = static_cast<char>('0' + magnitude);
    return into + 1;
  }
  int digits = 2;
  while (digits < 10 && magnitude >= POWERS_OF_TEN[digits]) ++digits;
  char* p = into + digits;
  while (magnitude >= 100) {
    const std::uint32_t pair = magnitude % 100;
    magnitude /= 100;
    p -= 2;
    p[0] = digit_pairs.text[2 * pair];
    p[1] = digit_pairs.text[2 * pair + 1];
  }
  if (magnitude >= 10) {
    p[-2] = digit_pairs.text[2 * magnitude];
    p[-1] = digit_pairs.text[2 * magnitude + 1];
  } else {
    p[-1] = static_cast<char>('0' + magnitude);
  }
  return into + digits;
}

char* out_reserve(std::size_t n) {
  if (n > OUTPUT_BUFFER_SIZE - output_used) out_flush();
  return output_buffer + output_used;
}

void out_commit(const char* end) { output_used = static_cast<std::size_t>(end - output_buffer); }

void out_int(Word value) { out_commit(put_int(out_reserve(INT_TEXT_SIZE), value)); }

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

namespace {

const unsigned char* input_bytes = nullptr;
std::size_t input_bytes_left = 0;

std::size_t serve_input_bytes(unsigned char* into, std::size_t max) {
  const std::size_t n = input_bytes_left < max ? input_bytes_left : max;
  std::memcpy(into, input_bytes, n);
  input_bytes_left = 0;
  return n;
}

}  // namespace

void set_input_bytes(const unsigned char* bytes, std::size_t n) {
  input_bytes = bytes;
  input_bytes_left = n;
  set_input_source(serve_input_bytes);
}

int open_input_file(const char* name) {
  held_byte = -1;
  // Without O_NONBLOCK, opening a FIFO waits until some process opens it for writing.
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return -1;
  }
  if (S_ISREG(info.st_mode)) return fd;  // reads of a plain file never wait anyway
  if (S_ISFIFO(info.st_mode)) {
    // Opened this way, a read tells the cases apart: 0 when no writer holds the FIFO open,
    // an error (EAGAIN) when one does but has written nothing yet, else the first byte.
    unsigned char first = 0;
    const ssize_t n = read_once(fd, &first, 1);
    if (n == 0) {
      ::close(fd);
      return -1;
    }
    if (n == 1) held_byte = first;
  }
  // From here on a read waits for data as after a plain open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::size_t read_file_block(int fd, unsigned char* into, std::size_t max) {
  if (max == 0) return 0;
  if (held_byte >= 0) {
    into[0] = static_cast<unsigned char>(held_byte);
    held_byte = -1;
    return 1;
  }
  const ssize_t n = read_once(fd, into, max);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void close_input_file(int fd) {
  held_byte = -1;
  ::close(fd);
}
