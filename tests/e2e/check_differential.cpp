// The checker never disagrees with the compiler: on every source of the cases, the examples,
// the guide's samples and the compiler's fuzz corpus, the real `check` reports an error exactly
// when the real `compiler` does, its first error with the compiler's message and line (the header's
// line, or the note that names the compiler's count where it differs from the file's), exits
// with 1 exactly then, and leaves no file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "lib/cli/exit_status.h"
#include "tests/e2e/byte_diff.h"
#include "tests/e2e/process.h"
#include "tests/support/check_harness.h"
#include "tests/support/harness.h"
#include "tests/support/project_files.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kTimeoutSeconds = 120;

TEST(CheckDifferential, AgreesWithTheCompilerOnEverySource) {
  TempDir scratch;
  fs::create_directory("compile");
  fs::create_directory("check");
  const std::regex first_error(
      R"(^<stdin>:(-?[0-9]+):[0-9]+: error: (.*?)( \((at|when) .*\))? \[compile-error\]$)");
  const std::regex compiler_line(R"(note: the compiler's message says line (-?[0-9]+):)");
  int errors = 0;
  int clean = 0;
  for (const fs::path& source : project_sources(TREEVM_SOURCE_DIR)) {
    SCOPED_TRACE(source.string());
    fs::remove("compile/a.obj");
    const ProcessResult compiled =
        run_process(TREEVM_COMPILER_PATH, "compile", source.string(), ".", kTimeoutSeconds);
    ASSERT_EQ(compiled.status, "exit 0");
    const ProcessResult checked =
        run_process(TREEVM_CHECK_PATH, "check", source.string(), ".", kTimeoutSeconds);
    EXPECT_TRUE(fs::is_empty("check")) << "check left a file behind";
    EXPECT_EQ(checked.err, "");
    const CompilerError e = compiler_error_of(compiled.out);
    // The compiler's error is the first error; the warning that explains it may come before.
    const std::size_t error = checked.out.find(": error: ");
    const std::size_t before =
        error == std::string::npos ? std::string::npos : checked.out.rfind('\n', error);
    const std::size_t at = before == std::string::npos ? 0 : before + 1;
    const std::string first_line = checked.out.substr(at, checked.out.find('\n', at) - at);
    std::smatch m;
    const bool has_error = std::regex_match(first_line, m, first_error);
    if (e.message.empty()) {
      ++clean;
      EXPECT_EQ(checked.status, exited_with(EXIT_OK)) << escape_bytes(checked.out);
      EXPECT_EQ(checked.out.find(": error: "), std::string::npos) << escape_bytes(checked.out);
    } else {
      ++errors;
      EXPECT_EQ(checked.status, exited_with(EXIT_FOUND)) << escape_bytes(checked.out);
      ASSERT_TRUE(has_error) << "first line: " << escape_bytes(first_line);
      EXPECT_EQ(m[2].str(), e.message);
      // The header names the file's line; where the compiler's count differs, a note says so.
      std::smatch note;
      const bool differs = std::regex_search(checked.out, note, compiler_line);
      EXPECT_EQ(std::stol(differs ? note[1].str() : m[1].str()), e.line)
          << escape_bytes(checked.out);
    }
  }
  // Both kinds must be there, or the comparison proves little.
  EXPECT_GT(errors, 20);
  EXPECT_GT(clean, 50);
}

}  // namespace
