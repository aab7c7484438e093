#include "tools/web/memory_run.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstring>

#include "core/io.h"

namespace {

unsigned char input_bytes[WEB_INPUT_BYTES];
std::size_t input_size_ = 0;
std::size_t input_offset = 0;

char output_bytes[WEB_OUTPUT_CAP];
std::size_t output_size = 0;
bool output_cut = false;
bool body_returned = false;
bool body_running = false;
void (*current_body)() = nullptr;

std::size_t memory_source(unsigned char* into, std::size_t max) {
  const std::size_t n = std::min(max, input_size_ - input_offset);
  std::memcpy(into, input_bytes + input_offset, n);
  input_offset += n;
  return n;
}

// The page's hook for output as it is kept, when it set one.
EM_JS(void, output_piece, (const char* at, std::size_t n), {
  if (Module.onOutput) Module.onOutput(at, n);
});

// Keeps what fits under the cap; the first byte beyond it ends the run like an exit call.
// Once the cap is passed, later flushes are dropped. run_program flushes once more after the
// run ended, outside its catch: a cap passed there only cuts the output. Each piece kept is
// also handed to Module.onOutput(address, size) when the page set one, so that a worker can
// pass the output on while the run goes on: the pieces make up the kept output exactly.
void memory_sink(const char* bytes, std::size_t n) {
  if (output_cut) return;
  const std::size_t room = WEB_OUTPUT_CAP - output_size;
  const std::size_t kept = std::min(n, room);
  std::memcpy(output_bytes + output_size, bytes, kept);
  if (kept > 0) {
    output_piece(output_bytes + output_size, kept);
  }
  output_size += kept;
  if (n > room) {
    output_cut = true;
    if (body_running) end_program();
  }
}

void tracked_body() {
  body_running = true;
  try {
    current_body();
  } catch (...) {
    body_running = false;
    throw;
  }
  body_running = false;
  body_returned = true;
}

}  // namespace

void memory_output(const char* bytes, std::size_t n) { memory_sink(bytes, n); }

bool memory_run(void (*body)(), std::size_t input_size) {
  input_size_ = std::min(input_size, WEB_INPUT_BYTES);
  input_offset = 0;
  output_size = 0;
  output_cut = false;
  body_returned = false;
  current_body = body;
  set_input_source(memory_source);
  set_output_sink(memory_sink);
  run_program(tracked_body);
  set_output_sink(nullptr);
  set_input_source(nullptr);
  return body_returned;
}

extern "C" {

EMSCRIPTEN_KEEPALIVE unsigned char* web_input_buffer() { return input_bytes; }
EMSCRIPTEN_KEEPALIVE std::size_t web_input_capacity() { return WEB_INPUT_BYTES; }
EMSCRIPTEN_KEEPALIVE const char* web_output() { return output_bytes; }
EMSCRIPTEN_KEEPALIVE std::size_t web_output_size() { return output_size; }
EMSCRIPTEN_KEEPALIVE int web_output_cut() { return output_cut ? 1 : 0; }

}  // extern "C"
