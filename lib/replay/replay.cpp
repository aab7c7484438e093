// The log is a ring of entries, each a tag and key in 32 bits and an exclusive-or delta: the
// same entry undoes and redoes its change. A WORD entry changes one word of the state; BEGIN
// pushes a Word on the chain (its delta against the Word that stood there) and counts the step;
// END pops one and changes the value returned last; MARK is the end of the run. A position is
// the start of the log when nothing was dropped, or just after a BEGIN or the MARK.
#include "lib/replay/replay.h"

#include "core/tokenizer.h"
#include "vm/machine.h"
#include "vm/system_call.h"

namespace {

enum Tag : std::uint32_t {
  TAG_WORD = 0,
  TAG_BEGIN = 1u << 30,
  TAG_END = 2u << 30,
  TAG_MARK = 3u << 30
};
constexpr std::uint32_t TAG_MASK = 3u << 30;

struct Entry {
  std::uint32_t key;  // tag | word index
  Word delta;
};

std::vector<Entry> ring;
std::size_t oldest = 0;  // ring index of the oldest entry
std::size_t count = 0;   // entries held
std::size_t at = 0;      // entries of the window applied to the current state
bool dropped = false;
bool ended = false;
ReplayState base;     // the state before the window's first entry
ReplayState current;  // the state after `at` entries
std::vector<std::string> inputs;

Word live_sp = 0, live_fp = 0;
std::uint64_t output_bytes = 0;
const EvalHooks* next_hooks = nullptr;
OutputSink program_sink = nullptr;
OutputSink sink_before = nullptr;

const Entry& entry(std::size_t i) { return ring[(oldest + i) % ring.size()]; }

void set_word(ReplayState& s, std::uint32_t key, Word value) {
  s.digest += replay_mix(key, value) - replay_mix(key, s.words[key]);
  s.words[key] = value;
}

// Applies e to s, forwards (redo) or backwards (undo).
void apply(ReplayState& s, const Entry& e, bool forwards) {
  const std::uint32_t key = e.key & ~TAG_MASK;
  switch (e.key & TAG_MASK) {
    case TAG_WORD:
      set_word(s, key, s.words[key] ^ e.delta);
      break;
    case TAG_BEGIN: {
      if (!forwards) --s.depth;
      const auto d = static_cast<std::size_t>(s.depth);
      if (d >= s.chain.size()) s.chain.resize(d + 1 + d / 2);
      const std::uint64_t chain_key = STATE_WORDS + d;
      if (!forwards) s.digest -= replay_mix(chain_key, s.chain[d]);
      s.chain[d] ^= e.delta;
      if (forwards) {
        s.digest += replay_mix(chain_key, s.chain[d]);
        ++s.depth;
      }
      set_word(s, MEMORY_WORDS + REG_STEPS,
               wrap_add(s.words[MEMORY_WORDS + REG_STEPS], forwards ? 1 : -1));
      break;
    }
    case TAG_END: {
      const auto d = static_cast<std::size_t>(forwards ? s.depth - 1 : s.depth);
      const std::uint64_t term = replay_mix(STATE_WORDS + d, s.chain[d]);
      s.depth += forwards ? -1 : 1;
      s.digest += forwards ? -term : term;
      set_word(s, MEMORY_WORDS + REG_VALUE, s.words[MEMORY_WORDS + REG_VALUE] ^ e.delta);
      break;
    }
    default:
      break;
  }
}

bool is_position(std::size_t i) {
  if (i == 0) return !dropped;
  const std::uint32_t tag = entry(i - 1).key & TAG_MASK;
  return tag == TAG_BEGIN || tag == TAG_MARK;
}

void append(std::uint32_t key, Word delta) {
  if (count == ring.size()) {  // full: fold the oldest entry into the base
    apply(base, ring[oldest], true);
    oldest = (oldest + 1) % ring.size();
    --count;
    --at;
    dropped = true;
  }
  const Entry e{key, delta};
  ring[(oldest + count) % ring.size()] = e;
  ++count;
  ++at;
  apply(current, e, true);
}

void log_word(std::uint32_t key, Word value) {
  const Word delta = current.words[key] ^ value;
  if (delta != 0) append(TAG_WORD | key, delta);
}

void log_registers() {
  log_word(MEMORY_WORDS + REG_SP, live_sp);
  log_word(MEMORY_WORDS + REG_FP, live_fp);
  log_word(MEMORY_WORDS + REG_HEAP_TOP, heap_top);
  log_word(MEMORY_WORDS + REG_CURSOR, cursor);
  log_word(MEMORY_WORDS + REG_LINE, line_number);
  log_word(MEMORY_WORDS + REG_OUTPUT_LOW, static_cast<Word>(output_bytes & 0xFFFFFFFFu));
  log_word(MEMORY_WORDS + REG_OUTPUT_HIGH, static_cast<Word>(output_bytes >> 32));
}

void count_output(const char* bytes, std::size_t n) {
  output_bytes += n;
  if (program_sink != nullptr) program_sink(bytes, n);
}

// Events arrive only while the run goes on, and the run goes on only from the latest position.
void on_begin(Word w, int depth) {
  replay_to_latest();
  log_registers();
  const auto d = static_cast<std::size_t>(depth);
  const Word old = d < current.chain.size() ? current.chain[d] : 0;
  append(TAG_BEGIN, old ^ w);
  if (next_hooks != nullptr && next_hooks->begin != nullptr) next_hooks->begin(w, depth);
}

void on_end(Word w, int depth, Word value) {
  replay_to_latest();
  append(TAG_END, current.words[MEMORY_WORDS + REG_VALUE] ^ value);
  if (next_hooks != nullptr && next_hooks->end != nullptr) next_hooks->end(w, depth, value);
}

void on_enter(Word fun_node, Word sp_now, Word fp_now) {
  live_sp = sp_now;
  live_fp = fp_now;
  if (next_hooks != nullptr && next_hooks->enter != nullptr)
    next_hooks->enter(fun_node, sp_now, fp_now);
}

void on_leave(Word fun_node, Word sp_now, Word fp_now, Word value) {
  live_sp = sp_now;
  live_fp = fp_now;
  if (next_hooks != nullptr && next_hooks->leave != nullptr) {
    next_hooks->leave(fun_node, sp_now, fp_now, value);
  }
}

void on_stopped(const char* message, const Word* chain, int depth) {
  if (next_hooks != nullptr && next_hooks->stopped != nullptr)
    next_hooks->stopped(message, chain, depth);
}

void on_store(Word index, Word value, bool pushed) {
  replay_to_latest();
  if (in_memory(index)) log_word(static_cast<std::uint32_t>(index), value);
  if (pushed) live_sp = index;
  if (next_hooks != nullptr && next_hooks->store != nullptr)
    next_hooks->store(index, value, pushed);
}

// System call 3 stores the token without the store event; 11 loads a new block of input.
void on_system_called(Word number, Word result) {
  replay_to_latest();
  out_flush();
  if (number == SYS_READ_TOKEN) {
    for (Word i = 0; i < TOKEN_AREA_WORDS; ++i) {
      const Word index = wrap_add(token_area, i);
      if (in_memory(index)) log_word(static_cast<std::uint32_t>(index), memory[index]);
    }
  } else if (number == SYS_LOAD_INPUT) {
    const std::string block(reinterpret_cast<const char*>(input_buffer),
                            static_cast<std::size_t>(input_size()));
    if (block != inputs.back()) inputs.push_back(block);
    log_word(MEMORY_WORDS + REG_LOAD, static_cast<Word>(inputs.size() - 1));
  }
  if (next_hooks != nullptr && next_hooks->system_called != nullptr) {
    next_hooks->system_called(number, result);
  }
}

void on_refused(Word w, int depth) {
  if (next_hooks != nullptr && next_hooks->refused != nullptr) next_hooks->refused(w, depth);
}

const EvalHooks recording_hooks = {.begin = on_begin,
                                   .end = on_end,
                                   .enter = on_enter,
                                   .leave = on_leave,
                                   .stopped = on_stopped,
                                   .refused = on_refused,
                                   .store = on_store,
                                   .system_called = on_system_called};

// The nearest position after (forwards) or before i; false when there is none.
bool find_position(std::size_t i, bool forwards, std::size_t& found) {
  while (forwards ? i < count : i > 0) {
    i += forwards ? 1 : -1;
    if (is_position(i)) {
      found = i;
      return true;
    }
  }
  return false;
}

void move_to(std::size_t target) {
  while (at < target) apply(current, entry(at++), true);
  while (at > target) apply(current, entry(--at), false);
}

void capture(ReplayState& s) {
  s.digest = 0;
  for (Word i = 0; i < STATE_WORDS; ++i) s.words[i] = 0;
  for (Word i = 0; i < MEMORY_WORDS; ++i) set_word(s, static_cast<std::uint32_t>(i), memory[i]);
  set_word(s, MEMORY_WORDS + REG_SP, sp);
  set_word(s, MEMORY_WORDS + REG_FP, fp);
  set_word(s, MEMORY_WORDS + REG_HEAP_TOP, heap_top);
  set_word(s, MEMORY_WORDS + REG_STEPS, step_count);
  set_word(s, MEMORY_WORDS + REG_CURSOR, cursor);
  set_word(s, MEMORY_WORDS + REG_LINE, line_number);
  s.chain.clear();
  s.depth = 0;
}

}  // namespace

std::uint64_t replay_mix(std::uint64_t key, Word value) {
  std::uint64_t z = (key << 32 | static_cast<std::uint32_t>(value)) + 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

void replay_start(std::size_t log_entries, const EvalHooks* next, OutputSink program_output) {
  ring.assign(log_entries < 1 ? 1 : log_entries, Entry{});
  oldest = count = at = 0;
  dropped = ended = false;
  inputs.assign(1, std::string());
  live_sp = sp;
  live_fp = fp;
  output_bytes = 0;
  capture(current);
  base = current;
  next_hooks = next;
  program_sink = program_output;
  out_flush();
  sink_before = current_output_sink();
  set_output_sink(count_output);
  set_eval_hooks(&recording_hooks);
}

void replay_finish() {
  out_flush();
  set_output_sink(sink_before);
  set_eval_hooks(nullptr);
  replay_to_latest();
  live_sp = sp;  // as the walk wrote them back
  live_fp = fp;
  log_registers();
  log_word(MEMORY_WORDS + REG_STEPS, step_count);
  append(TAG_MARK, 0);
  ended = true;
}

const ReplayState& replay_state() { return current; }
Word replay_step() { return current.words[MEMORY_WORDS + REG_STEPS]; }
bool replay_at_latest() { return at == count; }
bool replay_ended() { return ended; }
bool replay_forgot() { return dropped; }

Word replay_earliest_step() {
  std::size_t first = 0;
  if (!is_position(0) && !find_position(0, true, first)) return replay_step();
  // Steps grow by one per BEGIN from the base: count them up to the first position.
  Word steps = base.words[MEMORY_WORDS + REG_STEPS];
  for (std::size_t i = 0; i < first; ++i) {
    const Entry& e = entry(i);
    if ((e.key & TAG_MASK) == TAG_BEGIN) ++steps;
    if (e.key == (TAG_WORD | (MEMORY_WORDS + REG_STEPS))) steps ^= e.delta;
  }
  return steps;
}

std::size_t replay_memory_bytes() {
  return ring.size() * sizeof(Entry) + 2 * sizeof(ReplayState) +
         (base.chain.capacity() + current.chain.capacity()) * sizeof(Word);
}

bool replay_back() {
  std::size_t p = 0;
  if (!find_position(at, false, p)) return false;
  move_to(p);
  return true;
}

bool replay_forward() {
  std::size_t p = 0;
  if (!find_position(at, true, p)) return false;
  move_to(p);
  return true;
}

void replay_to_latest() {
  if (at != count) move_to(count);
}

bool replay_goto(Word step) {
  while (replay_step() > step) {
    if (!replay_back()) return false;
  }
  while (replay_step() < step) {
    if (!replay_forward()) return false;
  }
  return replay_step() == step;
}

void replay_each_end(void (*visit)(Word w, Word value, Word parent)) {
  const std::size_t here = at;
  std::size_t from = 0;
  if (!find_position(here, false, from)) return;
  move_to(from);
  while (at < here) {
    const Entry& e = entry(at);
    const bool ends = (e.key & TAG_MASK) == TAG_END;
    const auto d = static_cast<std::size_t>(current.depth);
    const Word w = ends ? current.chain[d - 1] : NIL;
    const Word parent = ends && d >= 2 ? current.chain[d - 2] : NIL;
    apply(current, e, true);
    ++at;
    if (ends) visit(w, current.words[MEMORY_WORDS + REG_VALUE], parent);
  }
}

void replay_each_value(int r, void (*visit)(Word value)) {
  const auto key = static_cast<std::uint32_t>(MEMORY_WORDS + r);
  Word value = base.words[key];
  visit(value);
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& e = entry(i);
    if (e.key != (TAG_WORD | key)) continue;
    value ^= e.delta;
    visit(value);
  }
}

const std::string& replay_input(Word load) {
  static const std::string none;
  return load >= 0 && static_cast<std::size_t>(load) < inputs.size()
             ? inputs[static_cast<std::size_t>(load)]
             : none;
}
