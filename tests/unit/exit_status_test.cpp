// The exit-status table of lib/cli/exit_status.h is written twice more, where C++ cannot reach:
// as variables of the front-end scripts (tools/treevm/treevm, ./run) and as the README's table.
// Both must say the header's numbers.
#include "lib/cli/exit_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

const std::filesystem::path source_dir(TREEVM_SOURCE_DIR);

const std::map<std::string, int> kTable = {
    {"EXIT_OK", EXIT_OK},
    {"EXIT_FOUND", EXIT_FOUND},
    {"EXIT_VM_ERROR", EXIT_VM_ERROR},
    {"EXIT_USAGE", EXIT_USAGE},
    {"EXIT_NO_INPUT", EXIT_NO_INPUT},
    {"EXIT_INTERNAL", EXIT_INTERNAL},
    {"EXIT_CLOSED_OUTPUT", EXIT_CLOSED_OUTPUT},
};

// The script's lines "EXIT_NAME=N", by name.
std::map<std::string, int> script_statuses(const char* script) {
  std::map<std::string, int> found;
  std::istringstream in(read_file((source_dir / script).string()));
  const std::regex assignment(R"(^(EXIT_[A-Z_]+)=([0-9]+)$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, assignment)) found[m[1].str()] = std::stoi(m[2].str());
  }
  return found;
}

TEST(ExitStatus, TheFrontEndNamesEveryStatusOfTheHeader) {
  EXPECT_EQ(script_statuses("tools/treevm/treevm"), kTable);
}

TEST(ExitStatus, RunNamesOnlyStatusesOfTheHeader) {
  const std::map<std::string, int> found = script_statuses("run");
  EXPECT_FALSE(found.empty());
  for (const auto& [name, value] : found) {
    ASSERT_EQ(kTable.count(name), 1u) << name;
    EXPECT_EQ(value, kTable.at(name)) << name;
  }
}

// The first column of the table under the README's "## Exit status" heading.
TEST(ExitStatus, TheReadmeTableHoldsTheHeadersNumbers) {
  std::istringstream in(read_file((source_dir / "README.md").string()));
  std::string line;
  while (std::getline(in, line) && line != "## Exit status") {
  }
  ASSERT_EQ(line, "## Exit status");
  std::vector<int> rows;
  const std::regex row(R"(^\| ([0-9]+) \|.*)");
  while (std::getline(in, line) && line.rfind("## ", 0) != 0) {
    std::smatch m;
    if (std::regex_match(line, m, row)) rows.push_back(std::stoi(m[1].str()));
  }
  std::vector<int> want;
  for (const auto& entry : kTable) want.push_back(entry.second);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(rows, want);
}

}  // namespace
