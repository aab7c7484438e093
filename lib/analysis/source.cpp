/*
 * Keeps two equally long copies of the source, one as read and one to be blanked, and answers
 * questions about positions in them. set_source or read_source must come first, as they set the
 * size and build the line table that the position functions use. Blanking replaces bytes one for
 * one and keeps line feeds, so a position means the same place in both copies.
 */
#include "lib/analysis/source.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/io.h"
#include "core/source_place.h"

unsigned char source_original[INPUT_LIMIT];
unsigned char source_working[INPUT_LIMIT];
int source_size = 0;
long source_length = 0;

namespace {

LineTable lines;  // of source_original

// source_size itself is allowed: it is the position of the end of the input.
int clamp(int position) {
  if (position < 0) return 0;
  return position > source_size ? source_size : position;
}

}  // namespace

void set_source(const unsigned char* bytes, std::size_t n, long length) {
  source_size = static_cast<int>(n < INPUT_LIMIT ? n : INPUT_LIMIT);
  std::memcpy(source_original, bytes, static_cast<std::size_t>(source_size));
  std::memcpy(source_working, bytes, static_cast<std::size_t>(source_size));
  source_length = length;
  build_line_table(lines, source_original, source_size);
}

bool read_source(int fd) {
  int kept = 0;
  long total = 0;
  static unsigned char rest[1 << 16];  // bytes past the compiler's limit: counted, not kept
  for (;;) {
    unsigned char* into = kept < INPUT_LIMIT ? source_original + kept : rest;
    // Once the source is full, reading goes on into rest. A read with no room would return 0 and
    // look like the end of the file, and total would miss the remaining bytes.
    const std::size_t room = kept < INPUT_LIMIT ? INPUT_LIMIT - kept : sizeof rest;
    const ssize_t n = ::read(fd, into, room);
    // A read interrupted by a signal is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (kept < INPUT_LIMIT) kept += static_cast<int>(n);
    total += n;
  }
  source_size = kept;
  std::memcpy(source_working, source_original, static_cast<std::size_t>(kept));
  source_length = total;
  build_line_table(lines, source_original, source_size);
  return true;
}

void blank_source(int from, int to) {
  // Out-of-range ends are clamped, and a range with from at or past to changes nothing.
  for (int i = clamp(from); i < clamp(to); ++i) {
    if (source_working[i] != '\n') source_working[i] = ' ';
  }
}

int line_start_of(int position) { return line_start(lines, place_at(lines, position).line); }

int line_end_of(int position) { return line_end(lines, place_at(lines, position).line); }

SourcePlace place_of(int position) { return place_at(lines, position); }

int token_length_at(int position, bool original) {
  // One byte is reported outside the text so that a span built from the length is never empty.
  if (position < 0 || position >= source_size) return 1;
  const unsigned char* text = original ? source_original : source_working;
  const unsigned char first = text[position];
  if (first == '(' || first == ')') return 1;
  int end = position + 1;
  if (first == '"') {
    while (end < source_size && text[end] != '"' && text[end] != 0) ++end;
    // The opening quote is counted: "abc" in quotes gives 4. An unclosed string runs to a zero
    // byte or the end of the source.
    return end - position;
  }
  // Neither a quote nor a semicolon ends a word once it has begun.
  const auto delimiter = [](unsigned char c) {
    return c == '(' || c == ')' || c == ' ' || c == '\t' || c == '\n' || c == 0;
  };
  while (end < source_size && !delimiter(text[end])) ++end;
  return end - position;
}

void serve_source(bool original) {
  set_input_bytes(original ? source_original : source_working,
                  static_cast<std::size_t>(source_size));
}
