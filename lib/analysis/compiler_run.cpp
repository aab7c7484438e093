/*
 * Runs the compiler once over the source with the walker's hooks attached and turns how it ended
 * into a CompilerVerdict. Output passes through keep_tail, which saves only the last bytes; after
 * a failure the message and line are read from them, while position and token come from the
 * tokenizer's globals.
 */
#include "lib/analysis/compiler_run.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "compiler/driver.h"
#include "compiler/hooks.h"
#include "compiler/symbol_table.h"
#include "core/io.h"
#include "core/tokenizer.h"
#include "lib/analysis/source.h"
#include "lib/analysis/walker.h"

namespace {

// The end of what the compiler printed: its error line is the last one.
constexpr std::size_t TAIL_SIZE = 256;
char tail[TAIL_SIZE];
std::size_t tail_used = 0;

void keep_tail(const char* bytes, std::size_t n) {
  if (n >= TAIL_SIZE) {
    std::memcpy(tail, bytes + n - TAIL_SIZE, TAIL_SIZE);
    tail_used = TAIL_SIZE;
    return;
  }
  // With 200 bytes kept and 100 new ones, keep is 156: the oldest 44 drop out and the tail is full
  // at 256.
  const std::size_t keep = tail_used + n > TAIL_SIZE ? TAIL_SIZE - n : tail_used;
  std::memmove(tail, tail + tail_used - keep, keep);
  std::memcpy(tail + keep, bytes, n);
  tail_used = keep + n;
}

// "error: MESSAGE at line N\n" at the end of the tail.
void read_error_line(CompilerVerdict& v) {
  const std::string_view text(tail, tail_used);
  // Searched from the end, because the listing before the error line may contain the same words.
  const std::size_t marker = text.rfind(" at line ");
  const std::size_t start = text.rfind("error: ", marker);
  if (marker == std::string_view::npos || start == std::string_view::npos) return;
  const std::string_view message = text.substr(start + 7, marker - start - 7);
  const std::size_t n = message.size() < sizeof v.message ? message.size() : sizeof v.message - 1;
  std::memcpy(v.message, message.data(), n);
  v.message[n] = '\0';
  v.line = static_cast<Word>(std::strtol(tail + marker + 9, nullptr, 10));
}

}  // namespace

CompilerVerdict run_compiler() {
  CompilerVerdict v{};
  tail_used = 0;
  serve_source();
  set_output_sink(keep_tail);
  set_compiler_hooks(walk_begin());
  try {
    compile_forms();
    // Stays true if intern throws, which tells a failure there from an error in the forms.
    v.looking_up_main = true;
    intern("main");
    v.looking_up_main = false;
  } catch (const ProgramExit&) {
    v.failed = true;
  }
  set_compiler_hooks(nullptr);
  // Flushed while keep_tail is still the sink, so that buffered output reaches the tail before it
  // is read.
  out_flush();
  set_output_sink(nullptr);
  set_input_source(nullptr);
  if (v.failed) {
    read_error_line(v);
    v.position = token_start;
    std::memcpy(v.token, token, sizeof v.token - 1);
    v.token[sizeof v.token - 1] = '\0';
  }
  return v;
}
