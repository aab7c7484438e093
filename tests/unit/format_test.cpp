// The formatter: the canonical layout on a table of sources, its invariants (same listing and
// a.obj, idempotent, every token and comment kept) on every source of the project, and the
// sources it refuses, with the reason.
#include "lib/format/format.h"

#include <gtest/gtest.h>

#include <string>

#include "core/limits.h"
#include "tests/support/format_check.h"
#include "tests/support/harness.h"
#include "tests/support/project_files.h"

namespace {

FormatResult format(const std::string& source) {
  return format_source(reinterpret_cast<const unsigned char*>(source.data()), source.size());
}

std::string text_of(const FormatResult& r) {
  return std::string(reinterpret_cast<const char*>(r.text), static_cast<std::size_t>(r.size));
}

struct LayoutCase {
  const char* name;
  const char* source;
  const char* formatted;
};

const LayoutCase kLayouts[] = {
    {"empty source stays empty", "", ""},
    {"blanks alone become nothing", "  \n\t\n", ""},
    {"one space between tokens, none inside parentheses", "( def  main\t()  ( )  ( sys 1\t2 ) )",
     "(def main () () (sys 1 2))\n"},
    {"def body two columns in, do under its first element",
     "(def main () ()\n(do (sys 1 1)\n(sys 2 10)))\n",
     "(def main () ()\n  (do (sys 1 1)\n      (sys 2 10)))\n"},
    {"if branches under the condition, while body two in",
     "(def f (n) ()\n (while (> n 0)\n(if (= n 1)\n 1\n  2)))\n",
     "(def f (n) ()\n  (while (> n 0)\n    (if (= n 1)\n        1\n        2)))\n"},
    {"an if in the else place of an if stays in its column",
     "(def f (c) ()\n  (if (= c 1) 10\n      (if (= c 2) 20\n          30)))\n",
     "(def f (c) ()\n  (if (= c 1) 10\n  (if (= c 2) 20\n      30)))\n"},
    {"an if in the then place is an ordinary branch", "(def f (c) ()\n  (if c\n(if c 1 2)\n3))\n",
     "(def f (c) ()\n  (if c\n      (if c 1 2)\n      3))\n"},
    {"a call breaks under its first argument, or under its head without one",
     "(def f () ()\n  (g 1\n 2\n (h\n 3\n 4)))\n",
     "(def f () ()\n  (g 1\n     2\n     (h\n      3\n      4)))\n"},
    {"short forms stay on one line, nested lists too",
     "(def f (a b) (t) (do (set t (+ (* a (- b 1)) (/ a (+ b 2)))) t))\n",
     "(def f (a b) (t) (do (set t (+ (* a (- b 1)) (/ a (+ b 2)))) t))\n"},
    {"no line ends in ( and none starts with )", "(\ndef main () (\n)\n(do 1\n)\n)\n",
     "(def main () ()\n  (do 1))\n"},
    {"let and enum names go on two columns in", "(let a\nb)\n(enum 10\nten\n    eleven)\n",
     "(let a\n  b)\n(enum 10\n  ten\n  eleven)\n"},
    {"one empty line at most, none at the start or after (",
     "\n\n(let a)\n\n\n\n(let b)\n(def f () ()\n\n\n  (do\n\n 1))\n",
     "(let a)\n\n(let b)\n(def f () ()\n\n  (do\n\n   1))\n"},
    {"comments at the top, in a list and at the end, indented as the token after them",
     "; top\n\n(def f () ()\n; before the body\n(do 1\n        ; inside\n 2))\n   ; last",
     "; top\n\n(def f () ()\n  ; before the body\n  (do 1\n      ; inside\n      2))\n; last\n"},
    {"a comment after code keeps its column, or stands one space after the code",
     "(let a)        ; kept\n(let b) ; one space\n(def f () ()\n      (do 1   ; kept column\n"
     " 2 ; pushed right\n))\n",
     "(let a)        ; kept\n(let b) ; one space\n(def f () ()\n  (do 1       ; kept column\n"
     "      2 ; pushed right\n      ))\n"},
    {"trailing blanks of a comment go, its other bytes stay", "(let a) ;  two  spaces \t \n",
     "(let a) ;  two  spaces\n"},
    {"a comment before ) keeps the ) on a line of its own", "(def f () ()\n  (do 1 ; last\n))\n",
     "(def f () ()\n  (do 1 ; last\n      ))\n"},
    {"a comment right after ( stays there", "(def f () () ( ; the call\n g 1))\n",
     "(def f () () ( ; the call\n              g 1))\n"},
    {"a ; inside a word is part of the word", "(let a;b  c)\n", "(let a;b c)\n"},
    {"strings keep their spaces and line feeds; the next token follows the string's last line",
     "(def f () ()\n  (do (g \"a  b\n  c\"  1)\n  (g 2)))\n",
     "(def f () ()\n  (do (g \"a  b\n  c\" 1)\n      (g 2)))\n"},
    {"a string right before ) and a word right after a string",
     "(def f () () (g \"x y\" )) (let \"s\"t)\n", "(def f () () (g \"x y\")) (let \"s\" t)\n"},
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, FormatsToTheCanonicalLayoutAndThenStays) {
  const LayoutCase& c = GetParam();
  SCOPED_TRACE(c.name);
  const FormatResult r = format(c.source);
  ASSERT_TRUE(r.formatted) << r.reason;
  EXPECT_EQ(text_of(r), c.formatted);
  EXPECT_EQ(r.changed, std::string(c.source) != c.formatted);
  const FormatResult again = format(c.formatted);
  ASSERT_TRUE(again.formatted) << again.reason;
  EXPECT_FALSE(again.changed) << text_of(again);
  TempDir dir;
  EXPECT_EQ(format_fault(c.source), "");
}

INSTANTIATE_TEST_SUITE_P(Table, Layout, ::testing::ValuesIn(kLayouts));

// Each case, example, guide sample and compiler fuzz input: formatted or refused, never a fault.
TEST(FormatInvariants, HoldOnEveryProjectSource) {
  TempDir dir;
  int formatted = 0;
  int sources = 0;
  for (const auto& path : project_sources(TREEVM_SOURCE_DIR)) {
    const std::string source = read_file(path.string());
    ++sources;
    formatted += format(source).formatted ? 1 : 0;
    EXPECT_EQ(format_fault(source), "") << path;
  }
  EXPECT_GT(sources, 100);
  EXPECT_GT(formatted, sources / 2);  // most of them compile: the invariants were exercised
}

struct RefusalCase {
  const char* name;
  std::string source;
  FormatRefusal refusal;
  const char* reason;  // a part of the reason
};

// (+ 0 followed by a 0 on each line: every line is indented under the first argument, which
// makes a source of fewer than INPUT_LIMIT bytes grow past it.
std::string long_call() {
  std::string s = "(def main () () (+ 0\n";
  for (int i = 0; i < 12000; ++i) s += "0\n";
  return s + "))\n";
}

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, IsRefusedWithItsReason) {
  const RefusalCase& c = GetParam();
  SCOPED_TRACE(c.name);
  ASSERT_LE(c.refusal == REFUSED_TOO_LONG ? 0 : c.source.size(), std::size_t{INPUT_LIMIT});
  const FormatResult r = format(c.source);
  EXPECT_FALSE(r.formatted);
  EXPECT_EQ(r.refusal, c.refusal);
  EXPECT_NE(std::string(r.reason).find(c.reason), std::string::npos) << r.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusal,
    ::testing::Values(RefusalCase{"does not compile", "(def main () ()\n  (sys 1 2)\n",
                                  REFUSED_NOT_COMPILING,
                                  "it does not compile: error: expect ( at line 3"},
                      RefusalCase{"an unclosed string", "(def main () () \"abc)\n",
                                  REFUSED_NOT_COMPILING, "it does not compile: error: "},
                      RefusalCase{"longer than the compiler reads",
                                  "(def main () () 1)\n" + std::string(INPUT_LIMIT, ' '),
                                  REFUSED_TOO_LONG, "longer than 49998 bytes"},
                      RefusalCase{"a word starting with 0x7F ends the program early",
                                  "(def main () () 1)\n\x7f (let x)\n", REFUSED_UNREAD,
                                  "before line 2, column 3"},
                      RefusalCase{"would grow past what the compiler reads", long_call(),
                                  REFUSED_GROWS_TOO_LONG,
                                  "formatted, it would be longer than 49998 bytes"}));

// A source that compiles but whose end is a word starting with 0x7F and nothing after it:
// nothing of it is lost, so it is formatted.
TEST(FormatEdges, AnEndMarkByteAsTheLastWordIsKept) {
  const FormatResult r = format("(def main () ()   1)  \x7f");
  ASSERT_TRUE(r.formatted) << r.reason;
  EXPECT_EQ(text_of(r), "(def main () () 1) \x7f\n");
}

// The last token of a def is not checked: a string that the end of the source closes may be
// it, and then nothing may follow it, not even the final line feed.
TEST(FormatEdges, AStringOpenAtTheEndEndsTheText) {
  for (const char* source :
       {"(def f () () 1 \"open\n", "(def f () ()\n  1 \"open", "(def f () () 1 \""}) {
    const std::string text(source);
    const FormatResult r = format(text);
    ASSERT_TRUE(r.formatted) << r.reason;
    EXPECT_EQ(text_of(r).substr(text_of(r).rfind('"')), text.substr(text.rfind('"'))) << text;
    TempDir dir;
    EXPECT_EQ(format_fault(text), "") << text;
  }
}

// Carriage returns and bytes above 127 are bytes of words and strings: kept where they stand.
TEST(FormatEdges, CarriageReturnsAndHighBytesStayInTheirWords) {
  const FormatResult r = format("(def main () (x\r\n) (do (set x\r\n 5) (sys 2 \"\xc3\xa9\")))");
  ASSERT_TRUE(r.formatted) << r.reason;
  EXPECT_EQ(
      text_of(r),
      "(def main () (x\r) (do (set x\r\n                           5) (sys 2 \"\xc3\xa9\")))\n");
}

}  // namespace
