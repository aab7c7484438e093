// Commands on the recording after the session has returned (session_command, as the playground
// uses it): each says what the same command says when it is typed after the run has ended, and
// leaves the session's state where that command leaves it; run and quit are refused.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tools/stepper/session.h"
#include "tools/stepper/where.h"

namespace {

std::vector<std::string> said;
std::vector<std::string> script;
std::size_t next_line = 0;

void keep_line(const std::string& line) { said.push_back(line); }
void drop_bytes(const char*, std::size_t) {}
bool read_script(std::string& line) {
  if (next_line >= script.size()) return false;
  line = script[next_line++];
  return true;
}

const std::string SOURCE =
    read_file(std::string(TREEVM_SOURCE_DIR) + "/tests/stepper/breakpoints/prog.src");

// What the session says to lines, each typed after a run to the end, and its state then.
std::vector<std::string> typed_after_run(const std::vector<std::string>& lines,
                                         SessionState& state) {
  script = {"run"};
  script.insert(script.end(), lines.begin(), lines.end());
  next_line = 0;
  said.clear();
  run_session(read_script, "");
  state = session_state();
  return said;
}

struct Row {
  const char* what;
  std::vector<std::string> lines;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

class AfterRun : public testing::TestWithParam<Row> {};

TEST_P(AfterRun, SaysWhatTheTypedCommandsSay) {
  TempDir dir;
  set_session_output(keep_line, drop_bytes);
  ASSERT_EQ(where_prepare(SOURCE, "prog.src"), "");
  SessionState typed_state{};
  const std::vector<std::string> typed = typed_after_run(GetParam().lines, typed_state);

  SessionState ignored{};
  const std::vector<std::string> run_only = typed_after_run({}, ignored);
  std::vector<std::string> after = run_only;
  for (const std::string& line : GetParam().lines) {
    said.clear();
    EXPECT_TRUE(session_command(line)) << line;
    after.insert(after.end(), said.begin(), said.end());
  }
  set_session_output(nullptr, nullptr);
  EXPECT_EQ(after, typed);
  const SessionState s = session_state();
  EXPECT_EQ(s.step, typed_state.step);
  EXPECT_EQ(s.phase, typed_state.phase);
  EXPECT_EQ(s.word, typed_state.word);
  EXPECT_EQ(s.holder, typed_state.holder);
  EXPECT_EQ(s.span.first, typed_state.span.first);
  ASSERT_EQ(s.frames.size(), typed_state.frames.size());
  for (std::size_t k = 0; k < s.frames.size(); ++k) {
    EXPECT_EQ(s.frames[k].expression, typed_state.frames[k].expression);
    EXPECT_EQ(s.frames[k].span.first, typed_state.frames[k].span.first);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, AfterRun,
    testing::Values(Row{"goto", {"goto 40", "backtrace", "info locals"}},
                    Row{"back", {"reverse-step", "reverse-step", "info frame"}},
                    Row{"breakpoint", {"break fib", "reverse-continue", "reverse-continue", "bt"}},
                    Row{"forward", {"goto 3", "step", "next", "finish", "tree"}},
                    Row{"print", {"goto 60", "print n", "info globals", "list"}}),
    [](const testing::TestParamInfo<Row>& row) { return std::string(row.param.what); });

TEST(AfterRun, RefusesRunAndQuitAndEveryCommandBeforeARun) {
  TempDir dir;
  set_session_output(keep_line, drop_bytes);
  ASSERT_EQ(where_prepare(SOURCE, "prog.src"), "");
  script = {"quit"};
  next_line = 0;
  run_session(read_script, "");  // ended before any run
  EXPECT_FALSE(session_command("goto 3"));
  SessionState state{};
  typed_after_run({}, state);
  EXPECT_FALSE(session_command("run"));
  EXPECT_FALSE(session_command("r"));
  EXPECT_FALSE(session_command("quit"));
  EXPECT_TRUE(session_command("goto 3"));
  EXPECT_EQ(session_state().step, 3);
  set_session_output(nullptr, nullptr);
}

}  // namespace
