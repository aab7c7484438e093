// The checker in-process: what it says for the mistakes a learner makes, that its first error
// is the compiler's on every program of the project.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "compiler/driver.h"
#include "core/io.h"
#include "lib/analysis/finding_table.h"
#include "lib/analysis/findings.h"
#include "lib/analysis/source.h"
#include "tests/support/check_harness.h"
#include "tests/support/harness.h"
#include "tests/support/project_files.h"

namespace {

namespace fs = std::filesystem;

// The counts are exact while says is a selection: a finding that no string names still shows up as
// a wrong number of errors or warnings. With both counts 0 the output itself must be empty, so
// such a case leaves says empty, as `clean` does.
struct Case {
  const char* name;
  std::string source;
  std::vector<std::string> says;  // each must appear in the output, in this order
  int errors;
  int warnings;
};

// clang-format off
const Case cases[] = {
    {"missing_close_before_next_def",
     "(def helper (x) ()\n  (* x 2))\n\n(def main () ()\n  (do (sys 1 (helper 2)\n"
     "      (sys 2 10)))\n\n(def other () ()\n  (sys 1 5))\n",
     {"prog.src:8:2: error: expect ( (at `def`)",
      "hint: the def of `main` lacks a `)`",
      "prog.src:8:1: note: the def of `main` at 4:1 ends here",
      "prog.src:4:1: note: this `(` is never closed before the next form",
      "prog.src:5:7: note: the indentation suggests that this list ends before line 6",
      "prog.src:8:1: note: after this error the checker reads on here"},
     1, 1},
    {"missing_close_swallows_the_rest",
     "(def helper (x) ()\n  (do (sys 1 (+ x 1)\n      (sys 2 10))\n\n(def main () ()\n"
     "  (do (helper 2)\n      (sys 2 10)))\n",
     {"prog.src:8:1: error: out of heap memory (at the end of the input)",
      "hint: out of heap memory at the end of the input nearly always means a missing `)`",
      "prog.src:2:3: note: this `(` is never closed before the end of the input",
      "prog.src:2:7: note: the indentation suggests that this list ends before line 3"},
     1, 1},
    {"parameter_takes_a_global_over",
     "(let g)(def f (g) () g)(def main () () (set g 4))\n",
     {"prog.src:1:45: error: local not in frame (at `g`)",
      "hint: `g` is slot 1 of `f` (declared at 1:16), and `main` has only 0 slots",
      "prog.src:1:16: note: before this declaration, `g` was the global `g` (declared at 1:6)",
      "prog.src:1:16: warning: this parameter or local takes the name `g` over from the global"},
     1, 1},
    {"def_without_body",
     "(def main () ())\n",
     {"prog.src:2:1: error: expect ( (at the end of the input)",
      "hint: the def of `main` at 1:1 has no body"},
     1, 0},
    {"second_body_expression",
     "(def f () () (sys 1 1) (sys 1 2))\n",
     {"error: expect ( (at `sys`)", "hint: a def holds one body expression and then its `)`",
      "note: the def of `f` at 1:1 ends here"},
     1, 0},
    {"stray_close",
     "(def f () () 1))\n(def main () () (f))\n",
     {"prog.src:1:16: error: expect ( (at `)`)", "hint: this `)` closes nothing",
      "prog.src:1:15: note: the form that starts at 1:1 is closed here already"},
     1, 0},
    {"misspelt_keyword", "(dfe main () () 1)\n",
     {"error: unknown keyword (at `dfe`)", "did you mean def?"}, 1, 0},
    {"byte_order_mark", "\xEF\xBB\xBF(def main () () (sys 1 1))\n",
     {"prog.src:1:1: warning: the file starts with a UTF-8 byte-order mark",
      "hint: save the file as UTF-8 without a byte-order mark",
      "prog.src:1:1: note: this is why the compiler stops here, at line 1: expect (",
      "prog.src:1:1: error: expect ("},
     1, 1},
    {"crlf_line_ends", "(def main () ()\r\n  (sys 1 1))\r\n",
     {"prog.src:1:16: warning: the source has CRLF line ends (2 lines)",
      "prog.src:2:4: error: expect ( (at `sys`)",
      "note: the body of `main` is only the word `\\x0D`"},
     1, 1},
    {"error_after_a_string_across_lines",
     "(def main () ()\n  (do (sys 1 \"two\nlines\")\n      0))\n  (sys 2 1)\n",
     {"prog.src:5:4: error: unknown keyword (at `sys`)", "     5 |   (sys 2 1)",
      "prog.src:5:4: note: the compiler's message says line 4: it does not count the line "
      "feeds inside strings"},
     1, 1},
    {"string_runs_to_the_end", "(def main () () (sys 1 \"abc))\n",
     {"prog.src:1:24: warning: this string has no closing double quote",
      "error: out of heap memory (at the end of the input)",
      "note: the compiler's message says line 1"},
     1, 1},
    {"two_errors_in_two_defs",
     "(def f () ()\n  (+ 1 2)\n(def g (a) () (let))\n(def main () ()\n  (sys 1 (f))\n",
     {"prog.src:3:2: error: expect ( (at `def`)", "note: after this error the checker reads on",
      "prog.src:6:1: error: expect ( (at the end of the input)",
      "note: the def of `main` is cut off by the end of the input"},
     2, 0},
    {"mistakes_that_compile",
     "(def f (a) () a)\n(def main () ()\n  (do (sys 1 (f 1 2))\n      (sys x 1)\n"
     "      (sys 7 2)\n      (later 3)\n      (+ 1 2 3)\n      (sys 1 undeclared)\n"
     "      (sys 1 (- 5))\n      (sys 1 -5)))\n(def later (y) () y)\n",
     {"prog.src:3:14: warning: `f` takes 1 argument, this call passes 2",
      "hint: every argument is evaluated, and the parameters take the last 1 of them",
      "prog.src:4:12: warning: sys takes the number of a system call right after it; `x` is read "
      "as 0", "prog.src:5:12: warning: there is no system call 7",
      "prog.src:6:8: warning: `later` is called before its def at 11:6",
      "prog.src:7:7: warning: `+` evaluates only its first 2 operands: the operand after them is "
      "never evaluated",
      "prog.src:8:14: warning: `undeclared` is not declared: it reads as 0",
      "prog.src:9:14: warning: (- x) is x minus 0",
      "prog.src:10:14: warning: the literal `-5` keeps only its low 24 bits: it is 16777211"},
     0, 8},
    {"misspelt_main", "(def mian () () (sys 1 1))\n",
     {"prog.src:1:6: warning: there is no def of `main`, only of `mian`"}, 0, 1},
    {"leftover_slot",
     "(def twice (x) () (* 2 x))\n(def add-one (y z) () (+ x 1))\n(def main () () (add-one 1 2))\n",
     {"prog.src:2:26: warning: `x` is not a parameter or local of `add-one`: it is slot 1 of "
      "`twice` (declared at 1:13), left over",
      "hint: here it reads slot 1 of `add-one`, which is `y`"},
     0, 1},
    {"misspelt_name", "(let counter)\n(def main () () (sys 1 countr))\n",
     {"warning: `countr` is not declared: it reads as 0",
      "hint: did you mean the global `counter` (declared at 1:6)?"},
     0, 1},
    {"list_and_paren_heads",
     "(def f () () 1)\n(def g () () (do ((f) 1) 2)\n(def main () () (sys 1 ())))\n",
     {"prog.src:2:27: error: expect ( (at `)`)",
      "prog.src:2:19: warning: a list at the head of a list",
      "prog.src:3:24: warning: `()` inside an expression"},
     1, 2},
    {"sys_without_number", "(def main () () (do (sys) (sys 1 2)))\n",
     {"prog.src:1:25: warning: sys takes the number of a system call right after it; `)` is read "
      "as 0", "hint: the `)` is taken as the number, so this list does not end here"},
     1, 1},
    {"clean", "(let g)\n(def main () () (do (set g 5) (sys 1 g)))\n", {}, 0, 0},
};
// clang-format on

TEST(Checker, ExplainsEachMistake) {
  for (const Case& c : cases) {
    // The table row's name goes into each failure message, since the expectations below are shared
    // by the whole table.
    SCOPED_TRACE(c.name);
    CheckResult r;
    const std::string out = check_text(c.source, &r);
    // Search position in out. It moves past each match, so the next string must begin after the
    // previous one ends; that is what enforces the order of says, and two entries cannot be
    // satisfied by the same piece of text.
    std::size_t at = 0;
    for (const std::string& s : c.says) {
      const std::size_t found = out.find(s, at);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << s << "\n" << out;
      // After a miss the position stays where it was. Adding to npos would wrap round, and keeping
      // the old place lets the remaining strings still be looked for, so one missing line does not
      // make the later ones fail as well.
      if (found != std::string::npos) at = found + s.size();
    }
    EXPECT_EQ(r.errors, c.errors) << out;
    EXPECT_EQ(r.warnings, c.warnings) << out;
    // A source without findings must print nothing at all, not even the summary line with two
    // zeros.
    if (c.errors == 0 && c.warnings == 0) {
      EXPECT_EQ(out, "");
    }
  }
}

// Compares the complete output, so the layout of header, source line, caret line and summary is
// fixed here to the byte. A tab counts as one column: the tab is column 1, `(` is 2, and `nothing`
// starts at 9. The caret line repeats the tab and adds seven spaces, which keeps the caret under
// the `n` whatever width a terminal gives to tabs.
TEST(Checker, ShowsTheLineWithACaretUnderTheSpot) {
  EXPECT_EQ(check_text("(def main () ()\n\t(sys 1 nothing))\n"),
            "prog.src:2:9: warning: `nothing` is not declared: it reads as 0 [undeclared]\n"
            "     2 | \t(sys 1 nothing))\n"
            "       | \t       ^\n"
            "prog.src: 0 errors, 1 warning\n");
}

TEST(Checker, ShowsTheErrorFirstHoweverManyWarningsComeBeforeIt) {
  std::string source = "(def main () () (do\n";
  for (int i = 0; i < 150; ++i) source += "  (sys 1 -5)\n";
  source += ")\n";  // the def's ")" is missing
  CheckResult r;
  const std::string out = check_text(source, &r);
  // rfind with position 0 can match nowhere but at the start, so this is a starts-with test: the
  // result is 0 when the error is the first line of the output and npos otherwise.
  EXPECT_EQ(
      out.rfind("prog.src:153:1: error: expect ( (at the end of the input) [compile-error]\n", 0),
      0u)
      << out.substr(0, 300);
  EXPECT_EQ(r.errors, 1);
  // The totals cover findings that are not printed too: there are 151 here, and the note below
  // says that 50 of them were held back, which leaves 101 shown.
  EXPECT_EQ(r.warnings, 150);
  EXPECT_NE(out.find("prog.src: note: 50 more findings not shown\n"), std::string::npos);
}

// Each broken def is one compiler run; the checker runs the compiler at most 20 times, so of
// 20 or more errors it reports the first 20 and says that it stopped.
TEST(Checker, StopsAfterTwentyCompilerRunsAndSaysSo) {
  struct Row {
    int broken_defs;
    int errors;
    // Whether the note about stopping must appear. The test compares both ways, so with 19 broken
    // defs the note must be absent.
    bool stopped;
  };
  // The rows stand on both sides of the limit. With exactly 20 broken defs the note is already
  // due, although nothing but the good main follows: the checker has used up its runs and cannot
  // tell that the rest compiles.
  for (const Row& row :
       {Row{19, 19, false}, Row{20, 20, true}, Row{21, 20, true}, Row{30, 20, true}}) {
    SCOPED_TRACE(row.broken_defs);
    std::string source;
    for (int i = 1; i <= row.broken_defs; ++i) {
      // The `2` is a second body expression, which a def does not accept. Each def takes one line
      // and the count starts at 1, so the error of def number i is on line i; the check of the
      // last error's line below depends on this.
      source += "(def f" + std::to_string(i) + " () () (sys 1 1) 2)\n";
    }
    // A correct main at the end keeps the warning count at 0, since a source without a def of main
    // can draw a warning of its own, as the case `misspelt_main` shows.
    source += "(def main () () (sys 1 1))\n";
    CheckResult r;
    const std::string out = check_text(source, &r);
    EXPECT_EQ(r.errors, row.errors) << out;
    EXPECT_EQ(
        out.find("prog.src: note: the checker stopped after 20 errors\n") != std::string::npos,
        row.stopped)
        << out;
    // One error line for each def the compiler was run on, the last at the last of those defs.
    int error_lines = 0;
    // Offset of the header that holds the latest error line found. It stays npos when there is
    // none, and the ASSERT_NE after the loop stops the test then, because substr throws on a start
    // beyond the end of the string.
    std::size_t last = std::string::npos;
    for (std::size_t at = out.find(": error: "); at != std::string::npos;
         at = out.find(": error: ", at + 1)) {
      ++error_lines;
      // Searches backwards from the error mark to the `prog.src:` that opens the same header line.
      last = out.rfind("prog.src:", at);
    }
    EXPECT_EQ(error_lines, row.errors) << out;
    ASSERT_NE(last, std::string::npos) << out;
    EXPECT_EQ(out.substr(last, out.find(':', last + 9) - last + 1),
              "prog.src:" + std::to_string(row.errors) + ":")
        << out;
    EXPECT_NE(out.find("prog.src: " + std::to_string(row.errors) + " errors, 0 warnings\n"),
              std::string::npos)
        << out;
  }
}

// Takes the expected message and line from the compiler itself instead of writing them down, so
// the test holds the two to the same cut even if the wording of the error changes.
TEST(Checker, JudgesOnlyWhatTheCompilerReads) {
  // A def that the cut at 49998 bytes leaves open: an error for the compiler and the checker.
  std::string source = "(def main () () (do\n";
  while (source.size() < 49990) source += "(sys 1 1)\n";
  source += "(sys 1 2)))\n";
  ASSERT_GT(source.size(), 49998u);
  TempDir dir;
  const CompilerError e = compiler_error_of(compile_source(source));
  CheckResult r;
  const std::string out = check_text(source, &r);
  // Makes the two comparisons below mean something: if neither side had failed, two empty messages
  // would be equal as well.
  ASSERT_TRUE(r.first.failed);
  EXPECT_EQ(e.message, r.first.message);
  EXPECT_EQ(e.line, r.first.line);
  EXPECT_NE(out.find("warning: the file has " + std::to_string(source.size()) +
                     " bytes, but the compiler reads only the first 49998"),
            std::string::npos)
      << out;
}

// Uses the compiler as the reference for the project's own sources. Both read the same text; they
// must agree on whether it compiles and, if it does not, on the message and the line of the first
// error. Warnings do not matter here.
TEST(Checker, FirstErrorIsTheCompilers) {
  TempDir dir;
  const std::vector<fs::path> sources = project_sources(TREEVM_SOURCE_DIR);
  // Guards against a wrong directory or an empty listing, with which the loop would check little
  // or nothing and the test would still pass.
  ASSERT_GT(sources.size(), 100u);
  int failing = 0;
  for (const fs::path& path : sources) {
    SCOPED_TRACE(path.string());
    const std::string source = read_file(path.string());
    const CompilerError e = compiler_error_of(compile_source(source));
    CheckResult r;
    const std::string out = check_text(source, &r);
    EXPECT_EQ(r.first.failed, !e.message.empty()) << out;
    // An empty message stands for a successful compile. A source that compiles may have warnings
    // but no errors, so no finding kind may still be promoted to an error when this test runs.
    EXPECT_EQ(r.errors > 0, !e.message.empty()) << out;
    if (!e.message.empty()) {
      ++failing;
      EXPECT_EQ(r.first.message, e.message);
      EXPECT_EQ(r.first.line, e.line);
    }
  }
  // Ensures that the comparison of messages and lines above really ran on a fair number of
  // sources, not just on programs that compile.
  EXPECT_GT(failing, 10);
}

// The mistakes whose first finding must be their real cause, at the file's own line and column,
// and the warnings about what compiles but misbehaves. says, when given, is in that finding.
struct FirstFinding {
  const char* name;
  // A std::string because a source may contain zero bytes: `utf16` and `nul_byte` are built with
  // an explicit length, without which the text would end at the first zero byte.
  std::string source;
  int line;  // 0: no finding at all
  // Counted from 1. In `nul_byte` 24 bytes come before the zero byte, so its column is 25.
  int column;
  // The finding's id as the header line prints it, in square brackets at the end. It stays null
  // where line is 0, since that case is over before the id is used.
  const char* id;
  const char* says;
};

std::string cut_source() {
  std::string source = "(def main () () (do\n";
  while (source.size() < 49990) source += "(sys 1 1)\n";
  return source + "(sys 1 2)))\n";
}

// clang-format off
const FirstFinding first_findings[] = {
    {"utf16", std::string("\xFF\xFE(\0d\0e\0f\0 \0m\0a\0i\0n\0)\0\n\0", 20), 1, 1, "utf-16", "UTF-16"},
    {"nul_byte", std::string("(def main () () (sys 1 1\0 2))\n", 30), 1, 25, "nul-byte", nullptr},
    {"crlf", "(def main () ()\r\n  (sys 1 1))\r\n", 1, 16, "crlf",
     "note: this is why the compiler stops here, at line 2: expect ("},
    {"cut", cut_source(), 4999, 9, "input-cut", "the compiler reads only the first 49998"},
    {"list_for_set", "(let a)\n(def main () () (set (vec a 0) 5))\n", 2, 22, "variable-not-a-name",
     "hint: to store into the Word at a + 0, write (setv a 0 5)"},
    {"list_for_vec", "(let a)\n(def main () () (sys 1 (vec (a) 0)))\n", 2, 29, "variable-not-a-name",
     nullptr},
    {"list_for_sys", "(def main () () (sys (+ 1 2)))\n", 1, 22, "sys-without-number", nullptr},
    {"modulo", "(def main () (a) (sys 1 (% a 2)))\n", 1, 25, "no-such-operator",
     "hint: write it as (- a (* (/ a 2) 2))"},
    {"at_least", "(def main () (a) (sys 1 (>= a 2)))\n", 1, 25, "no-such-operator",
     "hint: write it as (= (< a 2) 0)"},
    {"at_most", "(def main () (a) (sys 1 (<= a 2)))\n", 1, 25, "no-such-operator",
     "hint: write it as (= (> a 2) 0)"},
    {"not_equal", "(def main () (a) (sys 1 (!= a 2)))\n", 1, 25, "no-such-operator",
     "hint: write it as (= (= a 2) 0)"},
    {"and", "(def main () (a b) (sys 1 (and a b)))\n", 1, 27, "no-such-operator",
     "hint: write it as (if a b)"},
    {"or", "(def main () (a b) (sys 1 (or a b)))\n", 1, 27, "no-such-operator",
     "hint: write it as (if a 1 b)"},
    {"not", "(def main () (a) (sys 1 (not a)))\n", 1, 25, "no-such-operator",
     "hint: write it as (= a 0)"},
    {"define", "(define main () () 0)\n", 1, 2, "compile-error", "did you mean def?"},
    {"bare_parameters", "(def add a b (+ a b))\n(def main () () (sys 1 (add 1 2)))\n", 1, 10,
     "bare-names", "the parameters of `add` are not in parentheses"},
    {"string_to_sys_1", "(def main () () (sys 1 \"hi\"))\n", 1, 24, "string-as-number",
     "(sys 1 \"hi\") prints that index"},
    {"string_to_sys_2", "(def main () () (sys 2 \"h\"))\n", 1, 24, "string-as-number", nullptr},
    {"string_to_sys_10", "(def main () () (sys 10 \"h\"))\n", 1, 25, "string-as-number", nullptr},
    {"string_compared", "(def main () (c) (sys 1 (= c \"a\")))\n", 1, 30, "string-as-number",
     "write 97 for a"},
    {"let_with_value", "(let limit 10)\n(def main () () (sys 1 limit))\n", 1, 12, "let-number",
     "hint: (let limit) declares it; give it its value in main: (set limit 10)"},
    {"read_without_load", "(def main () () (sys 1 (sys 3)))\n", 1, 29, "read-without-load", nullptr},
    {"always_recurses", "(def count (n) () (count (+ n 1)))\n(def main () () (count 0))\n", 1, 20,
     "always-recurses", nullptr},
    {"recurses_in_do", "(def f (n) () (do (sys 1 n) f))\n(def main () () (f))\n", 1, 29,
     "always-recurses", nullptr},
    {"while_unchanged", "(def main () (i) (do (set i 1) (while i (sys 1 i))))\n", 1, 39,
     "while-unchanged", "its condition `i`"},
    {"while_forever", "(def main () () (while 1 (sys 1 1)))\n", 1, 24, "while-unchanged", nullptr},
    {"operand_in_english", "(def main () () (sys 1 (+ 1 2 3)))\n", 1, 24, "unevaluated",
     "only its first 2 operands: the operand after them is never evaluated"},
    // What must stay quiet.
    {"recursion_in_a_branch", "(def f (n) () (if n (f (- n 1)) 0))\n(def main () () (f 3))\n", 0, 0,
     nullptr, nullptr},
    {"recursion_in_a_loop",
     "(def f (n) () (while n (do (f 0) (set n 0))))\n(def main () () (f 3))\n", 0, 0,
     nullptr, nullptr},
    {"while_that_counts", "(def main () (i) (while i (set i (- i 1))))\n", 0, 0, nullptr, nullptr},
    {"while_that_exits", "(def main () () (while 1 (sys 13)))\n", 0, 0, nullptr, nullptr},
    {"while_on_a_global_a_call_sets",
     "(let g)\n(def dec () () (set g (- g 1)))\n(def main () () (while g (dec)))\n", 0, 0,
     nullptr, nullptr},
    {"read_after_load", "(def main () () (do (sys 11) (sys 1 (sys 3))))\n", 0, 0, nullptr, nullptr},
    {"string_stored", "(def main () (s) (do (set s \"hi\") (sys 2 (vec s 0))))\n", 0, 0, nullptr,
     nullptr},
};
// clang-format on

TEST(Checker, FirstFindingIsTheRealCause) {
  for (const FirstFinding& c : first_findings) {
    SCOPED_TRACE(c.name);
    const std::string out = check_text(c.source);
    // A program that must stay quiet is checked for empty output and the loop goes on, because id
    // is null in these rows and must not reach the string built below.
    if (c.line == 0) {
      EXPECT_EQ(out, "");
      continue;
    }
    // The header line of the first finding printed. Findings after it are not judged, so a row may
    // use a source that also draws others.
    const std::string first = out.substr(0, out.find('\n'));
    const std::string place =
        "prog.src:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": ";
    // The place ends in a colon and a space, so column 2 cannot pass for column 22, and the match
    // has to be at the very start of the output.
    EXPECT_EQ(first.rfind(place, 0), 0u) << out;
    // The brackets and the space before them make this a match of the whole id, not of a part of a
    // longer one.
    EXPECT_NE(first.find(std::string(" [") + c.id + "]"), std::string::npos) << out;
    if (c.says != nullptr) {
      // The first finding's block: its header, source line, hint and notes, up to the next
      // error or warning.
      std::size_t end = out.find('\n');
      // end stays on the line feed that closes the last line known to belong to the block. Source
      // lines, hints and notes move it forward; a header that is not a note stops it, and so does
      // the summary line, which also begins with `prog.src:`. If the last line had no line feed,
      // end would become npos and the substr below would take the whole output.
      while (end != std::string::npos && end + 1 < out.size()) {
        const std::size_t line_end = out.find('\n', end + 1);
        const std::string line = out.substr(end + 1, line_end - end - 1);
        if (line.rfind("prog.src:", 0) == 0 && line.find(": note: ") == std::string::npos) break;
        end = line_end;
      }
      EXPECT_NE(out.substr(0, end).find(c.says), std::string::npos) << out;
    }
  }
}

// What an editor underlines: the token at fault, from its first byte to its last, as written
// also where the checker blanked the form to read on after an error.
TEST(Checker, AFindingSpansItsToken) {
  struct Row {
    const char* source;
    int kind;
    int line;
    int first_column;
    // The column of the token's last byte, not the one after it: `nothing` starts at 10 and has 7
    // bytes, so it ends at 16. A finding about a list as a whole, like the second row, spans just
    // its `(`, and both columns are 3.
    int last_column;
  };
  const Row rows[] = {
      {"(def main () ()\n  (sys 1 nothing \"ab\"))\n", F_UNDECLARED, 2, 10, 16},
      {"(def main () ()\n  (sys 1 nothing \"ab\"))\n", F_UNEVALUATED, 2, 3, 3},
      {"(define main () () 0)\n", F_COMPILE_ERROR, 1, 2, 7},
      {"(def main () () (sys 1 2))\n(nothing at all)\n", F_COMPILE_ERROR, 2, 2, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    // Run for what it leaves behind: the globals findings and finding_count are read after the
    // call, and so are the positions that place_of turns into lines and columns. Another check
    // between this call and the expectations would replace what they look at.
    check_text(row.source);
    const Finding* f = nullptr;
    for (int i = 0; i < finding_count; ++i) {
      // There is no break, so if a source had several findings of the kind, the last one would be
      // tested. A new row should use a source that has a single finding of its kind.
      if (findings[i].kind == row.kind) f = &findings[i];
    }
    // Ends the test before the null pointer is used below. The message takes the id from the table
    // and not from f, so it can be printed in that case too.
    ASSERT_NE(f, nullptr) << finding_kinds[row.kind].id;
    const SourceSpan span = finding_span(*f);
    EXPECT_EQ(place_of(span.first).line, row.line);
    EXPECT_EQ(place_of(span.first).column, row.first_column);
    EXPECT_EQ(place_of(span.last).column, row.last_column);
  }
}

// Looks each id up and expects its own index back. The lookup gives one index for one text, so if
// two kinds shared an id, at least one of them would fail here.
TEST(Checker, FindingIdsAreDistinct) {
  for (int k = 0; k < FINDING_KIND_COUNT; ++k) {
    SCOPED_TRACE(finding_kinds[k].id);
    EXPECT_EQ(finding_kind_of(finding_kinds[k].id), k);
    EXPECT_EQ(std::strchr(finding_kinds[k].hint, '%'), nullptr) << "a table hint takes no argument";
  }
  // An unknown id gives -1, which cannot be mistaken for a kind because the kinds count from 0.
  EXPECT_EQ(finding_kind_of("no-such-finding"), -1);
}

// The guide's list of every finding is the table, as check --list-findings prints it.
TEST(Checker, GuideListsEveryFindingOfTheTable) {
  const std::string guide = read_file(std::string(TREEVM_SOURCE_DIR) + "/docs/guide.md");
  // The marker includes its line feed, so the text cut out below starts with the first line of the
  // list. The end marker is left out, and the list keeps the line feed of its last line, as the
  // printed table has it.
  const std::string begin = "<!-- the findings table: check --list-findings -->\n";
  const std::size_t from = guide.find(begin);
  const std::size_t to = guide.find("<!-- end of the findings table -->\n");
  // Both markers have to be found before the lengths are worked out, since the subtraction would
  // make no sense with npos.
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string listed = guide.substr(from + begin.size(), to - from - begin.size());
  const std::string table = capture_run(print_finding_table, "");
  // An exact comparison: a new, renamed or reworded finding fails this test until the list in the
  // guide is printed again.
  EXPECT_EQ(listed, table) << "renew the guide's list with build/bin/check --list-findings";
}

// --disable=ID leaves the warning out and uncounted; --werror=ID makes it an error.
TEST(Checker, DisableAndWerrorActOnOneIdOnly) {
  // Draws two warnings with different ids, one for `x` and one for `(- 5)`. Each row changes the
  // treatment of one id, and the other warning must still be there as before.
  const std::string source = "(def main () () (do (sys 1 x) (sys 1 (- 5))))\n";
  struct Row {
    const char* id;
    // One of the global switch arrays, indexed by finding kind, or null for the plain run that
    // sets no switch.
    bool* table;
    int errors;
    int warnings;
    const char* says;
    const char* not_says;
  };
  // Disabling takes a warning out of the counts, 2 to 1. Promoting moves it from one count to the
  // other, so 0 and 2 become 1 and 1, although the program still compiles.
  const Row rows[] = {
      {nullptr, nullptr, 0, 2, "warning: `x` is not declared", nullptr},
      {"undeclared", finding_disabled, 0, 1, "[minus-one-operand]", "[undeclared]"},
      {"undeclared", finding_promoted, 1, 1,
       "error: `x` is not declared: it reads as 0 [undeclared]", "warning: `x`"},
      {"minus-one-operand", finding_disabled, 0, 1, "[undeclared]", "[minus-one-operand]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id != nullptr ? row.id : "none");
    // The switch has to be set before check_text runs. The id must be one from the table, because
    // the result of the lookup is used as an index straight away.
    if (row.table != nullptr) row.table[finding_kind_of(row.id)] = true;
    CheckResult r;
    const std::string out = check_text(source, &r);
    // Cleared right after the run and before the expectations. The arrays are global, so a switch
    // left on would change the later rows and other tests in the same process; a promoted warning,
    // for instance, would count as an error in a source that compiles.
    if (row.table != nullptr) row.table[finding_kind_of(row.id)] = false;
    EXPECT_EQ(r.errors, row.errors) << out;
    EXPECT_EQ(r.warnings, row.warnings) << out;
    EXPECT_NE(out.find(row.says), std::string::npos) << out;
    // Null in the plain row, where both warnings are expected and there is no text to rule out.
    if (row.not_says != nullptr) {
      EXPECT_EQ(out.find(row.not_says), std::string::npos) << out;
    }
  }
}

}  // namespace
