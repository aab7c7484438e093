// The vm module hands on its output while a run goes on. The page can stop a run only by ending
// its worker, which loses what the vm still holds in its output buffer (up to 64 KiB); so the
// module's link wraps the vm's system_call (-Wl,--wrap, tools/web/CMakeLists.txt): after every
// so many calls the wrapper reads the clock, and once OUTPUT_DELAY_MS have passed since the last
// flush it flushes the buffer, whose pieces the worker posts as they come. The calls between two
// readings of the clock follow their speed, so that a reading comes about every CHECK_EVERY_MS
// both when each call prints a byte and when each prints a large tree. Output leaves through
// system calls only, so a stretch of a run without them has nothing new to hand on; the vm's
// own code is not changed.
#include "tools/web/output_flush.h"

#include <emscripten/emscripten.h>

#include <algorithm>

#include "core/io.h"
#include "core/limits.h"

namespace {

constexpr int FIRST_STRIDE = 16;
constexpr int MAX_STRIDE = 1 << 16;
constexpr double CHECK_EVERY_MS = 2;
constexpr double OUTPUT_DELAY_MS = 10;  // of output held back at most, after a system call

int stride = FIRST_STRIDE;
int calls_to_check = FIRST_STRIDE;
double last_check = 0;
double last_flush = 0;

void check_output() {
  const double now = emscripten_get_now();
  if (now - last_check < CHECK_EVERY_MS / 2) {
    stride = std::min(stride * 2, MAX_STRIDE);
  } else if (now - last_check > CHECK_EVERY_MS * 2) {
    stride = std::max(stride / 2, 1);
  }
  last_check = now;
  calls_to_check = stride;
  if (now - last_flush >= OUTPUT_DELAY_MS) {
    last_flush = now;
    out_flush();
  }
}

}  // namespace

// The vm's system_call and its wrapper, by their linker names: Word system_call(Word, Word).
extern "C" Word __real__Z11system_callii(Word number, Word v);

extern "C" Word __wrap__Z11system_callii(Word number, Word v) {
  const Word result = __real__Z11system_callii(number, v);
  if (--calls_to_check == 0) check_output();
  return result;
}

void start_output_flush() {
  stride = calls_to_check = FIRST_STRIDE;
  last_check = last_flush = emscripten_get_now();
}
