// The debugger's program output is vm's, byte for byte, on every case: each case's source is
// prepared as vm-step prepares it and run to its end with `run`, the program's bytes going to
// their own sink, apart from the debugger's lines, and compared with the case's recorded output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/case_files.h"
#include "tests/e2e/case_params.h"
#include "tests/support/harness.h"
#include "tools/stepper/session.h"
#include "tools/stepper/where.h"

namespace {

std::string program_bytes;
std::vector<std::string> debugger_lines;
std::vector<std::string> commands;
std::size_t next_command = 0;

void keep_program_bytes(const char* bytes, std::size_t n) { program_bytes.append(bytes, n); }
void keep_debugger_line(const std::string& line) { debugger_lines.push_back(line); }
bool read_command(std::string& line) {
  if (next_command >= commands.size()) return false;
  line = commands[next_command++];
  return true;
}

class StepperOutput : public testing::TestWithParam<CaseFolder> {};

TEST_P(StepperOutput, IsTheVmsOutput) {
  const CaseFolder& c = GetParam();
  std::string source;
  for (const auto& f : std::filesystem::directory_iterator(c.dir)) {
    if (f.path().extension() == ".src") source = read_file(f.path().string());
  }
  if (!file_exists(c.dir + "/output") || file_exists(c.dir + "/a.obj.before")) {
    GTEST_SKIP() << "no output of its own source to compare";
  }
  TempDir dir;
  if (!where_prepare(source, "case.src").empty()) GTEST_SKIP() << "the source does not compile";
  program_bytes.clear();
  debugger_lines.clear();
  commands = {"run", "quit"};
  next_command = 0;
  set_session_output(keep_debugger_line, keep_program_bytes);
  run_session(read_command, read_file(c.dir + "/input"));
  set_session_output(nullptr, nullptr);
  EXPECT_EQ(program_bytes, read_file(c.dir + "/output"));
  EXPECT_FALSE(debugger_lines.empty());  // the debugger said where the run ended
}

INSTANTIATE_TEST_SUITE_P(Cases, StepperOutput, testing::ValuesIn(all_case_folders()),
                         case_test_name);

}  // namespace
