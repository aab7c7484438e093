// Checks of the runner's own comparison and case handling, so that a broken runner cannot
// pass every case by accident.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/byte_diff.h"
#include "tests/e2e/case_files.h"

namespace fs = std::filesystem;

TEST(RunnerSelfTest, EscapesControlAndHighBytes) {
  // Control bytes without a short escape and bytes from 0x7F up become \x and two uppercase hex
  // digits, while the space stays as it is.
  EXPECT_EQ(escape_bytes(std::string("a\n\r\t\\\x7f\xe9\x01 z", 10)),
            "a\\n\\r\\t\\\\\\x7F\\xE9\\x01 z");
}

TEST(RunnerSelfTest, EqualTextsGiveNoMessage) {
  EXPECT_EQ(describe_mismatch("x", "", ""), "");
  // The explicit length of 3 keeps the bytes after the NUL; built from a plain literal, both
  // strings would end at "a" and the rest would go uncompared.
  EXPECT_EQ(describe_mismatch("x", std::string("a\0b", 3), std::string("a\0b", 3)), "");
}

TEST(RunnerSelfTest, MismatchNamesOffsetLineAndBothExcerpts) {
  EXPECT_EQ(
      describe_mismatch("listing", "main\n(fun.0.0 (lit.5 ))\n", "main\n(fun.0.0 (lit.6 ))\n"),
      "listing differs at byte 19 (line 2, column 15); expected 24 bytes, got 24\n"
      "  expected: main\\n(fun.0.0 (lit.[*]5 ))\\n<end>\n"
      "  actual:   main\\n(fun.0.0 (lit.[*]6 ))\\n<end>\n");
}

// When one text runs out first, the offset equals the shorter length, here 2, and the [*] mark
// stands directly before <end> in that text's excerpt.
TEST(RunnerSelfTest, MismatchWhenOneSideIsAPrefix) {
  // Sizes differ only: the difference lies at the end of the shorter text.
  EXPECT_EQ(describe_mismatch("output", "42", "42\r"),
            "output differs at byte 2 (line 1, column 3); expected 2 bytes, got 3\n"
            "  expected: 42[*]<end>\n"
            "  actual:   42[*]\\r<end>\n");
}

TEST(RunnerSelfTest, LongTextsAreCutAroundTheDifference) {
  // The excerpt keeps 24 bytes before the difference and 40 from it onwards. With the difference
  // at byte 50 of 100 that is bytes 26 to 89, so both ends are cut and both show "...".
  const std::string expected(100, 'a');
  std::string actual = expected;
  actual[50] = 'b';
  const std::string m = describe_mismatch("a.obj", expected, actual);
  EXPECT_NE(m.find("  expected: ..." + std::string(24, 'a') + "[*]" + std::string(40, 'a') + "..."),
            std::string::npos)
      << m;
  EXPECT_NE(
      m.find("  actual:   ..." + std::string(24, 'a') + "[*]b" + std::string(39, 'a') + "..."),
      std::string::npos)
      << m;
}

namespace {

// A temporary directory that lives as long as the test. If mkdtemp fails, root stays empty and put
// would write relative to the current directory, so each test asserts that root is not empty
// before it adds files. The destructor passes an error_code so that a failed removal does not
// throw.
struct TempTree {
  fs::path root;
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "treevm-e2e-self-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root = pattern;
  }
  ~TempTree() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  // Creates the parent folders as needed, so putting one file is enough to make a case folder. The
  // stream is a temporary that closes at the end of the statement, so the bytes are written out
  // before a program is run on them.
  void put(const std::string& rel, const std::string& bytes = "") const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << bytes;
  }
};

}  // namespace

TEST(RunnerSelfTest, DiscoversEveryFolderWithASourceAndSkipsMissingRoots) {
  TempTree t;
  ASSERT_FALSE(t.root.empty());
  // The folder b is created before a to show that the result is sorted. The folder a is a case and
  // also contains one, notes has no *.src file and must not appear, and the missing root adds
  // nothing between r1 and r2.
  t.put("r1/b/prog.src");
  t.put("r1/a/prog.src");
  t.put("r1/a/deeper/x.src");
  t.put("r1/notes/readme.md");
  t.put("r2/one/p.src");
  const auto cases = discover_cases(t.root.string(), {"r1", "missing", "r2"});
  ASSERT_EQ(cases.size(), 4u);
  EXPECT_EQ(cases[0].suite, "r1");
  EXPECT_EQ(cases[0].name, "a");
  EXPECT_EQ(cases[1].name, "a/deeper");
  EXPECT_EQ(cases[2].name, "b");
  EXPECT_EQ(cases[3].suite, "r2");
  EXPECT_EQ(cases[3].name, "one");

  CaseFolder named;
  ASSERT_TRUE(name_case(t.root.string(), {"r1", "r2"}, (t.root / "r2/one").string(), named));
  EXPECT_EQ(named.suite, "r2");
  EXPECT_EQ(named.name, "one");
  // The same folder is refused once r2 is no longer among the roots, although it exists and holds
  // a source.
  EXPECT_FALSE(name_case(t.root.string(), {"r1"}, (t.root / "r2/one").string(), named));
}

TEST(RunnerSelfTest, MalformedFoldersFailBeforeAnythingRuns) {
  TempTree t;
  ASSERT_FALSE(t.root.empty());
  // Each folder breaks one rule: two sources, a misspelled expected file, no expected file at all,
  // and an input in a case that expects no output and so never runs the vm.
  t.put("two/a.src");
  t.put("two/b.src");
  t.put("two/output");
  t.put("typo/p.src");
  t.put("typo/ouput");
  t.put("nothing/p.src");
  t.put("unread/p.src");
  t.put("unread/listing");
  t.put("unread/input", "abc");
  // The programs are never started for these, so their paths do not matter.
  const auto two =
      run_case((t.root / "two").string(), "/nonexistent", "/nonexistent", "/nonexistent");
  // The exact counts also show that nothing was started, since a compiler that cannot start adds a
  // message of its own.
  ASSERT_EQ(two.size(), 1u);
  EXPECT_NE(two[0].find("holds 2"), std::string::npos) << two[0];
  const auto typo =
      run_case((t.root / "typo").string(), "/nonexistent", "/nonexistent", "/nonexistent");
  // The misspelled file is reported twice over: as an unknown name, and because without it the
  // folder has no expected file left.
  ASSERT_EQ(typo.size(), 2u);
  EXPECT_NE(typo[0].find("unknown file in case folder: ouput"), std::string::npos) << typo[0];
  EXPECT_NE(typo[1].find("expects nothing"), std::string::npos) << typo[1];
  const auto nothing =
      run_case((t.root / "nothing").string(), "/nonexistent", "/nonexistent", "/nonexistent");
  ASSERT_EQ(nothing.size(), 1u);
  EXPECT_NE(nothing[0].find("expects nothing"), std::string::npos);
  const auto unread =
      run_case((t.root / "unread").string(), "/nonexistent", "/nonexistent", "/nonexistent");
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_NE(unread[0].find("never reads it"), std::string::npos) << unread[0];
}

TEST(RunnerSelfTest, AProgramThatCannotStartFailsTheCase) {
  TempTree t;
  ASSERT_FALSE(t.root.empty());
  // This folder is well formed, with one source and one expected file, so run_case gets as far as
  // starting the compiler. The exec fails in the child, which run_process reports as exit 127.
  t.put("c/p.src", "(def main () () (sys 1 1))");
  t.put("c/listing", "");
  const auto failures =
      run_case((t.root / "c").string(), "/nonexistent", "/nonexistent", "/nonexistent");
  ASSERT_FALSE(failures.empty());
  EXPECT_NE(failures[0].find("compiler did not end cleanly: exit 127"), std::string::npos)
      << failures[0];
}

// The vm standing in for vm-debug: same output, but status 0 after a vm error and nothing on
// standard error, which the vm-debug checks must notice.
TEST(RunnerSelfTest, VmDebugChecksCatchAWrongStatusAndStandardError) {
  TempTree t;
  ASSERT_FALSE(t.root.empty());
  t.put("clean/p.src", "(def main () () (sys 1 5))");
  t.put("clean/output", "5");
  t.put("failing/p.src", "(def main () () (sys 1 (/ 1 0)))");
  t.put("failing/output", "error: division by zero\n");
  t.put("golden/p.src", "(def main () () (sys 1 5))");
  t.put("golden/output", "5");
  t.put("golden/stderr", "a report\n");
  EXPECT_TRUE(run_case((t.root / "clean").string(), TREEVM_COMPILER_PATH, TREEVM_VM_PATH, "",
                       TREEVM_VM_PATH)
                  .empty());
  const auto failing = run_case((t.root / "failing").string(), TREEVM_COMPILER_PATH, TREEVM_VM_PATH,
                                "", TREEVM_VM_PATH);
  // Both runs, without and with --source, are checked.
  ASSERT_EQ(failing.size(), 2u);
  EXPECT_NE(failing[0].find("vm-debug: exit 0, expected exit 2"), std::string::npos) << failing[0];
  EXPECT_NE(failing[1].find("vm-debug --source: exit 0, expected exit 2"), std::string::npos)
      << failing[1];
  const auto golden = run_case((t.root / "golden").string(), TREEVM_COMPILER_PATH, TREEVM_VM_PATH,
                               "", TREEVM_VM_PATH);
  // One message although vm-debug runs twice: the stderr file is compared for one of the runs, not
  // for both.
  ASSERT_EQ(golden.size(), 1u);
  EXPECT_NE(golden[0].find("vm-debug standard error differs"), std::string::npos) << golden[0];
  // A program that prints something else fails the comparison of the outputs.
  const auto echo =
      run_case((t.root / "clean").string(), TREEVM_COMPILER_PATH, TREEVM_VM_PATH, "", "/bin/echo");
  // echo exits with 0 and prints its arguments, so each run fails only on its output, and the
  // excerpt in the message shows the arguments that the run was given.
  ASSERT_EQ(echo.size(), 2u);
  EXPECT_NE(echo[0].find("vm-debug output (against vm's) differs"), std::string::npos) << echo[0];
  // The second run is given the source by its name, beside a.obj.
  EXPECT_NE(echo[1].find("vm-debug --source output (against vm's) differs"), std::string::npos)
      << echo[1];
  EXPECT_NE(echo[1].find("--source p.src"), std::string::npos) << echo[1];
}

// check's exit status must be the one its expected output's summary line calls for: stand-ins
// that print the expected output with the other status fail the case.
TEST(RunnerSelfTest, CheckStatusFollowsTheExpectedSummary) {
  TempTree t;
  ASSERT_FALSE(t.root.empty());
  t.put("error/p.src", "(def main () ()\n");
  t.put("error/check", "<stdin>: 1 error, 0 warnings\n");
  t.put("warning/p.src", "(def main () () (sys 1 x))\n");
  t.put("warning/check", "<stdin>: 0 errors, 1 warning\n");
  t.put("clean/p.src", "(def main () () (sys 1 5))\n");
  t.put("clean/check", "");
  t.put("unfinished/p.src", "(def main () () (sys 1 5))\n");
  t.put("unfinished/check", "<stdin>:1:1: error: something\n");
  // Each stand-in prints the expected output of its folder.
  t.put("says_error_exits_0", "#!/bin/sh\necho '<stdin>: 1 error, 0 warnings'\n");
  // The script above ends with echo's own status, 0, while this one sets 1. In both, echo adds the
  // newline that ends the check file, so the output matches and only the status is wrong.
  t.put("says_warning_exits_1", "#!/bin/sh\necho '<stdin>: 0 errors, 1 warning'\nexit 1\n");
  t.put("silent_exits_1", "#!/bin/sh\nexit 1\n");
  for (const char* script : {"says_error_exits_0", "says_warning_exits_1", "silent_exits_1"}) {
    // Files written through a stream are not executable, and without this execv would fail with
    // exit 127 instead of the status under test.
    fs::permissions(t.root / script, fs::perms::owner_all);
  }
  // A check path that starts with '/' is used as it stands, as for the real checker; any other
  // name is a script in the tree.
  const auto run = [&](const char* folder, const char* check) {
    return run_case((t.root / folder).string(), TREEVM_COMPILER_PATH, TREEVM_VM_PATH,
                    check[0] == '/' ? std::string(check) : (t.root / check).string());
  };
  const auto error = run("error", "says_error_exits_0");
  // A summary with 1 error calls for exit 1; one with 0 errors, even with warnings, and an empty
  // check file both call for exit 0. A single message in each case shows that the output itself
  // matched.
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(error[0], "check: exit 0, expected exit 1, standard error: \"\"\n");
  const auto warning = run("warning", "says_warning_exits_1");
  ASSERT_EQ(warning.size(), 1u);
  EXPECT_EQ(warning[0], "check: exit 1, expected exit 0, standard error: \"\"\n");
  const auto clean = run("clean", "silent_exits_1");
  ASSERT_EQ(clean.size(), 1u);
  EXPECT_EQ(clean[0], "check: exit 1, expected exit 0, standard error: \"\"\n");
  const auto unfinished = run("unfinished", TREEVM_CHECK_PATH);
  // The expected text has a diagnostic but no summary line to derive a status from, and that is
  // reported first, ahead of the other failure.
  ASSERT_EQ(unfinished.size(), 2u);
  EXPECT_NE(unfinished[0].find("ends with no \"<stdin>: N errors, M warnings\" line"),
            std::string::npos)
      << unfinished[0];
  // The real checker on the clean folder: status 0 and no output, as expected.
  EXPECT_TRUE(run("clean", TREEVM_CHECK_PATH).empty());
}
