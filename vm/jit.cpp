// The cache of compiled Shapes: when a Shape is compiled, and what happens to its code when
// the buffer is full.
#include "vm/jit.h"

#include <sys/resource.h>

#include <algorithm>

#include "vm/jit_buffer.h"
#include "vm/jit_emit.h"

JitEntry jit_entries[STACK_BASE / 2];
JitEntry jit_loop_entries[PROGRAM_POOL];
std::uint32_t jit_threshold = JIT_COMPILE_THRESHOLD;
std::uint64_t jit_compiled_count = 0;
std::uint64_t jit_body_compiled_count = 0;
std::uint64_t jit_inner_jumps_compiled = 0;
std::uint64_t jit_code_started = 0;
bool jit_count_starts = false;
std::uint64_t jit_bodies_compiled = 0;
std::uint64_t jit_buffer_releases = 0;
std::uint64_t jit_body_runs = 0;
std::size_t jit_stack_bytes = 0;

namespace {

// The entries holding code in the buffer, to be cleared when it is released: each compiled
// Shape takes one page at least, so there are never more of them than pages.
constexpr std::size_t CODE_SLOTS = JIT_BUFFER_BYTES / JIT_PAGE_BYTES;
JitEntry* with_code[CODE_SLOTS];
std::size_t with_code_count = 0;

// All compiled code is dropped and the buffer is empty again: its Shapes are interpreted
// until they are hot once more. Code is compiled only by the runner, after every compiled call
// has returned to it (the statements that wait on them are resumed by the walk), so none of it
// is running here.
void release_all() {
  for (std::size_t i = 0; i < with_code_count; ++i) *with_code[i] = {};
  with_code_count = 0;
  jit_buffer_release();
  ++jit_buffer_releases;
}

// Half of the machine stack's limit (the usual 8 MB where it has none), so that the walk and
// whatever runs below it keep the other half; at most a displacement of 32 bits.
std::size_t stack_budget() {
  constexpr std::size_t USUAL = std::size_t{8} << 20;
  constexpr std::size_t MOST = std::size_t{1} << 30;
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return USUAL / 2;
  return std::min<std::size_t>(limit.rlim_cur, MOST) / 2;
}

}  // namespace

JitCode jit_compile(const Shape& s, Word first, JitEntry& e) {
  const bool body = s.kind == SHAPE_SIMPLE && first == 0;
  const std::size_t bound = jit_code_bound(s, first);
  if (bound == 0) {
    e.refused = true;
    return nullptr;
  }
  if (jit_stack_bytes == 0) jit_stack_bytes = stack_budget();
  // Room for one template more than the bound: a template that outgrows its share is found
  // after it is written, inside the writable pages, and the code is refused.
  const std::size_t room = bound + JIT_PAGE_BYTES;
  if (with_code_count == CODE_SLOTS) release_all();
  std::uint8_t* start = jit_buffer_open(room);
  if (start == nullptr && with_code_count > 0) {
    release_all();
    start = jit_buffer_open(room);
  }
  if (start == nullptr) {  // no room, not even in an empty buffer: tried again later
    e.runs = 0;
    return nullptr;
  }
  std::size_t used = 0;
  std::uint64_t inner_jumps = 0;
  const void* inner = nullptr;
  bool calls = false;
  const JitCode code = jit_emit(s, first, start, bound, used, inner_jumps, inner, calls);
  e.refused = code == nullptr;
  if (!jit_buffer_seal(code == nullptr ? 0 : used) || code == nullptr) return nullptr;
  with_code[with_code_count++] = &e;
  e.code = code;
  e.inner = inner;
  e.calls = calls;
  if (body) {
    ++jit_bodies_compiled;
  } else {
    ++jit_compiled_count;
    if (s.kind == SHAPE_SIMPLE) ++jit_body_compiled_count;
  }
  jit_inner_jumps_compiled += inner_jumps;
  return code;
}

JitCode jit_look(JitEntry& e, const Shape& s, Word first, const MicroOp* head, MicroCode plain) {
  if (!e.refused) {
    if (e.runs >= jit_threshold || ++e.runs < jit_threshold) return nullptr;
    const JitCode code = jit_compile(s, first, e);
    if (!e.refused) return code;
  }
  // The loop has no code while its Shape lasts: its head stops looking (a decoding writes its
  // micro-ops afresh, so a Shape decoded again looks again).
  shape_program[head - shape_program].code = plain;
  return nullptr;
}

JitExit jit_run(JitCode code, JitState& state) { return code(&state); }

void jit_patched(Word n, Shape& s) {
  bool settled = true;
  jit_each_entry(n, s, [&](JitEntry& e) {
    jit_drop(e);
    settled = settled && e.refused;
  });
  s.settled = settled;
}
