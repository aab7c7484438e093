// Going back on every case: one forward run under the recording keeps, at every step, a digest
// of the state made from the run's own events (each store changes it, nothing is recomputed),
// and a copy of the whole state every CHECKPOINT_STEPS steps. Then the recording goes back one
// step at a time to the start, and its state must match the digest at every step and the
// copy at every checkpoint; then forwards again to the end, where the evaluations that ended
// between two positions must be the ones the run's end events reported there.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/tokenizer.h"
#include "lib/replay/replay.h"
#include "tests/e2e/case_files.h"
#include "tests/e2e/case_params.h"
#include "tests/support/harness.h"
#include "vm/driver.h"
#include "vm/hooks.h"
#include "vm/machine.h"
#include "vm/system_call.h"

namespace {

constexpr Word NOTHING_TO_RUN = -2;
constexpr Word STOPS_LOADING = -3;
constexpr Word CHECKPOINT_STEPS = 1 << 18;
// Every step of the longest run fits: about three entries a step.
constexpr std::size_t FULL_LOG = std::size_t{40} << 20;

struct Snapshot {
  Word step;
  std::vector<Word> words;  // memory, then the registers
  std::vector<Word> chain;
};

// The run as its events show it, apart from the recording.
struct Oracle {
  std::uint64_t memory_digest;
  std::uint64_t chain_digest;
  std::vector<Word> chain;
  Word token_shadow[TOKEN_AREA_WORDS];
  Word sp, fp, steps, value, load;
  std::string block;
  std::uint64_t output;
  std::vector<std::uint64_t> digests;  // per step, from step 0
  std::vector<std::uint64_t> ends;     // per step: the evaluations that ended after it began
  std::vector<Snapshot> snapshots;
};
Oracle oracle;
std::string output_text;

std::uint64_t term(std::uint64_t key, Word value) {
  return replay_mix(key, value) - replay_mix(key, 0);
}

Word register_value(int r) {
  switch (r) {
    case REG_SP:
      return oracle.sp;
    case REG_FP:
      return oracle.fp;
    case REG_HEAP_TOP:
      return heap_top;
    case REG_STEPS:
      return oracle.steps;
    case REG_VALUE:
      return oracle.value;
    case REG_CURSOR:
      return cursor;
    case REG_LINE:
      return line_number;
    case REG_LOAD:
      return oracle.load;
    case REG_OUTPUT_LOW:
      return static_cast<Word>(oracle.output & 0xFFFFFFFFu);
    default:
      return static_cast<Word>(oracle.output >> 32);
  }
}

std::uint64_t live_digest() {
  std::uint64_t d = oracle.memory_digest + oracle.chain_digest;
  for (int r = 0; r < REGISTER_COUNT; ++r) d += term(MEMORY_WORDS + r, register_value(r));
  return d;
}

void take_snapshot() {
  Snapshot s{oracle.steps, std::vector<Word>(memory, memory + MEMORY_WORDS), oracle.chain};
  for (int r = 0; r < REGISTER_COUNT; ++r) s.words.push_back(register_value(r));
  oracle.snapshots.push_back(std::move(s));
}

void note_step() {
  oracle.digests.push_back(live_digest());
  oracle.ends.push_back(0);
  if (oracle.steps % CHECKPOINT_STEPS == 1) take_snapshot();
}

// The evaluations that ended, in order, folded into one number.
std::uint64_t end_term(std::uint64_t sum, Word w, Word value, Word parent) {
  return replay_mix(replay_mix(replay_mix(sum, w), value), parent);
}

std::uint64_t visited_ends = 0;
void visit_end(Word w, Word value, Word parent) {
  visited_ends = end_term(visited_ends, w, value, parent);
}

// The ends the recording visits between the position before and the current one.
std::uint64_t ends_before_here() {
  visited_ends = 0;
  replay_each_end(visit_end);
  return visited_ends;
}

void set_memory(Word index, Word value) {
  oracle.memory_digest += term(static_cast<std::uint64_t>(index), value) -
                          term(static_cast<std::uint64_t>(index), memory[index]);
}

const EvalHooks oracle_hooks = {
    [](Word w, int depth) {
      ASSERT_EQ(static_cast<std::size_t>(depth), oracle.chain.size());
      oracle.chain_digest += replay_mix(STATE_WORDS + static_cast<std::uint64_t>(depth), w);
      oracle.chain.push_back(w);
      ++oracle.steps;
      note_step();
    },
    [](Word, int, Word value) {
      const Word w = oracle.chain.back();
      oracle.chain.pop_back();
      oracle.ends.back() =
          end_term(oracle.ends.back(), w, value, oracle.chain.empty() ? NIL : oracle.chain.back());
      oracle.chain_digest -= replay_mix(STATE_WORDS + oracle.chain.size(), w);
      oracle.value = value;
    },
    [](Word, Word sp_now, Word fp_now) { oracle.sp = sp_now, oracle.fp = fp_now; },
    [](Word, Word sp_now, Word fp_now, Word) { oracle.sp = sp_now, oracle.fp = fp_now; },
    nullptr,
    nullptr,
    [](Word index, Word value, bool pushed) {
      if (!in_memory(index)) return;
      set_memory(index, value);
      const Word offset = wrap_sub(index, token_area);
      if (offset >= 0 && offset < TOKEN_AREA_WORDS) oracle.token_shadow[offset] = value;
      if (pushed) oracle.sp = index;
    },
    [](Word number, Word) {
      if (number == SYS_READ_TOKEN) {
        for (Word i = 0; i < TOKEN_AREA_WORDS; ++i) {
          const Word index = wrap_add(token_area, i);
          if (!in_memory(index)) continue;
          const Word old = oracle.token_shadow[i];
          oracle.memory_digest += term(static_cast<std::uint64_t>(index), memory[index]) -
                                  term(static_cast<std::uint64_t>(index), old);
          oracle.token_shadow[i] = memory[index];
        }
      } else if (number == SYS_LOAD_INPUT) {
        const std::string block(reinterpret_cast<const char*>(input_buffer),
                                static_cast<std::size_t>(input_size()));
        if (block != oracle.block) ++oracle.load, oracle.block = block;
      }
    }};

void collect(const char* bytes, std::size_t n) {
  output_text.append(bytes, n);
  oracle.output += n;
}

// The recording's state against a snapshot, word by word.
void expect_state(const Snapshot& s) {
  const ReplayState& r = replay_state();
  for (Word i = 0; i < STATE_WORDS; ++i) {
    if (r.words[i] != s.words[static_cast<std::size_t>(i)]) {
      ADD_FAILURE() << "step " << s.step << ": word " << i << " is " << r.words[i] << ", was "
                    << s.words[static_cast<std::size_t>(i)];
      return;
    }
  }
  ASSERT_EQ(static_cast<std::size_t>(r.depth), s.chain.size()) << "step " << s.step;
  for (std::size_t d = 0; d < s.chain.size(); ++d)
    ASSERT_EQ(r.chain[d], s.chain[d]) << "step " << s.step;
}

// Records the case's run in a log of log_entries, checks the end, goes back as far as the log
// reaches and forwards again; returns the step it went back to, NOTHING_TO_RUN for a source that
// does not compile and STOPS_LOADING for a program the loader refuses.
Word go_back_and_forth(const CaseFolder& c, std::size_t log_entries) {
  TempDir dir;
  for (const auto& f : std::filesystem::directory_iterator(c.dir)) {
    if (f.path().extension() == ".src") compile_source(read_file(f.path().string()));
  }
  if (!file_exists("a.obj") && file_exists(c.dir + "/a.obj.before")) {
    write_file("a.obj", read_file(c.dir + "/a.obj.before"));
  }
  if (!file_exists("a.obj")) return NOTHING_TO_RUN;
  const std::string input = read_file(c.dir + "/input");

  oracle = Oracle{};
  output_text.clear();
  set_input_bytes(reinterpret_cast<const unsigned char*>(input.data()), input.size());
  set_output_sink(collect);
  vm_reset();
  Word root = 0;
  try {
    root = vm_load();
  } catch (const ProgramExit&) {
    out_flush();
    set_output_sink(nullptr);
    set_input_source(nullptr);
    return STOPS_LOADING;
  }
  oracle.sp = sp;
  oracle.fp = fp;
  for (Word i = 0; i < MEMORY_WORDS; ++i)
    oracle.memory_digest += term(static_cast<std::uint64_t>(i), memory[i]);
  for (Word i = 0; i < TOKEN_AREA_WORDS; ++i) oracle.token_shadow[i] = memory[token_area + i];
  note_step();
  take_snapshot();

  replay_start(log_entries, &oracle_hooks, collect);
  try {
    eval_hooked(root);
  } catch (const ProgramExit&) {
  }
  replay_finish();
  set_output_sink(nullptr);
  set_input_source(nullptr);

  if (file_exists(c.dir + "/output")) {
    EXPECT_EQ(output_text, read_file(c.dir + "/output"));
  }

  // The end: the recording holds the run's own final state.
  EXPECT_TRUE(replay_at_latest());
  oracle.sp = sp;
  oracle.fp = fp;
  oracle.steps = step_count;
  EXPECT_EQ(replay_step(), step_count);
  EXPECT_EQ(0, std::memcmp(replay_state().words, memory, sizeof memory));
  EXPECT_EQ(replay_state().words[MEMORY_WORDS + REG_SP], sp);
  EXPECT_EQ(replay_state().words[MEMORY_WORDS + REG_FP], fp);
  EXPECT_EQ(replay_state().words[MEMORY_WORDS + REG_HEAP_TOP], heap_top);
  EXPECT_EQ(replay_state().digest, live_digest());

  // Back, one step at a time.
  const Word begun = static_cast<Word>(oracle.digests.size()) - 1;
  std::size_t snapshot = oracle.snapshots.size();
  Word expected = begun;
  while (replay_back()) {
    if (replay_step() != expected ||
        replay_state().digest != oracle.digests[static_cast<std::size_t>(expected)]) {
      ADD_FAILURE() << "step " << expected << ": the recording is at step " << replay_step()
                    << " with another state";
      return -1;
    }
    while (snapshot > 0 && oracle.snapshots[snapshot - 1].step > expected) --snapshot;
    if (snapshot > 0 && oracle.snapshots[snapshot - 1].step == expected) {
      expect_state(oracle.snapshots[snapshot - 1]);
      if (testing::Test::HasFailure()) return -1;
    }
    --expected;
  }
  const Word earliest = expected + 1;
  EXPECT_EQ(replay_earliest_step(), earliest);
  // And forwards again to the end.
  while (replay_forward() && !replay_at_latest()) {
    ++expected;
    EXPECT_EQ(replay_state().digest, oracle.digests[static_cast<std::size_t>(expected + 1)]);
    if (ends_before_here() != oracle.ends[static_cast<std::size_t>(expected)]) {
      ADD_FAILURE() << "step " << expected + 1 << ": other evaluations ended since step "
                    << expected;
      return -1;
    }
  }
  EXPECT_TRUE(replay_at_latest());
  EXPECT_EQ(ends_before_here(), oracle.ends.back()) << "the ends after the last step";
  EXPECT_EQ(0, std::memcmp(replay_state().words, memory, sizeof memory));
  return earliest;
}

class ReplayCase : public testing::TestWithParam<CaseFolder> {};

TEST_P(ReplayCase, GoesBackToTheStartExactly) {
  const CaseFolder& c = GetParam();
  const Word earliest = go_back_and_forth(c, FULL_LOG);
  if (earliest == NOTHING_TO_RUN) GTEST_SKIP() << "does not compile";
  if (earliest == STOPS_LOADING) GTEST_SKIP() << "stops while loading";
  EXPECT_EQ(earliest, 0);
  EXPECT_FALSE(replay_forgot());
}

// A log too small for the run keeps the latest steps, exactly, and says where it begins.
TEST(ReplayWindow, KeepsTheLatestStepsExactly) {
  const std::string dir = std::string(TREEVM_SOURCE_DIR) + "/examples/sieve";
  const Word earliest = go_back_and_forth(CaseFolder{"examples", "sieve", dir}, 5000);
  EXPECT_TRUE(replay_forgot());
  EXPECT_GT(earliest, 1000);
  EXPECT_LT(replay_step(), replay_state().words[MEMORY_WORDS + REG_STEPS] + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplayCase, testing::ValuesIn(all_case_folders()), case_test_name);

}  // namespace
