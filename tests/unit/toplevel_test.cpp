// Top-level forms through the whole compiler driver: the listing of def, let and enum, every
// error line with its line number, the limits this compiler enforces, and input that ends
// inside a form. An error leaves an existing "a.obj" as it was.
#include <gtest/gtest.h>

#include <string>

#include "compiler/symbol_table.h"
#include "tests/support/harness.h"

namespace {

class TopLevel : public ::testing::Test {
 protected:
  TempDir dir;
};

const char* const OLD_OBJECT = "old contents\n";

TEST_F(TopLevel, GlobalDiffAndMainListing) {
  EXPECT_EQ(compile_source("(let g)\n"
                           "(def diff (a b) (t) (do (set t (- a b)) t))\n"
                           "(def main () () (do (set g (diff 9 4)) (sys 1 g)))\n"),
            "g\n"
            "diff\n"
            "(fun.2.3 (do (put.3 (- get.1 get.2 ))get.3 ))\n"
            "main\n"
            "(fun.0.0 (do (st.0 (call.19 lit.9 lit.4 ))(sys.1 ld.0 )))\n");
  EXPECT_EQ(symbol_table[19].value, 20);  // diff's function Node
  EXPECT_EQ(symbol_table[23].value, 44);  // main's
  EXPECT_EQ(symbol_table[19].param_count, 2);
  EXPECT_EQ(symbol_table[19].slot_count, 3);
}

TEST_F(TopLevel, DefListings) {
  // clang-format off
  const struct {
    const char* source;
    const char* listing;
  } cases[] = {
      {"(def five () () 5)", "five\n(fun.0.0 (lit.5 ))\n"},               // an Atom body is wrapped
      {"(def s () () \"hi\")", "s\n(fun.0.0 (str.0 ))\n"},
      {"(def p () () +)", "p\n(fun.0.0 (+ ))\n"},
      {"(def u () () nothing)", "u\n(fun.0.0 )\n"},                       // nil is not wrapped
      {"(def f x y (+ x y))", "f\n(fun.1.2 (+ get.1 get.2 ))\n"},         // bare-name lists
      {"(def f () (a b c) (set c a))", "f\n(fun.0.3 (put.3 get.1 ))\n"},
      {"(def f (a a) () a)", "f\n(fun.2.2 (get.2 ))\n"},                 // the later slot wins
      {"(def f (n) () (f n))", "f\n(fun.1.1 (call.18 get.1 ))\n"},       // calls itself
      {"(def f (if) () (if 1))", "f\n(fun.1.1 (get.1 lit.1 ))\n"},       // a local hides "if"
      {"(def f (v i) () (do (setv v i 1) (vec v i)))",
       "f\n(fun.2.2 (do (stx.1 get.2 lit.1 )(ldx.1 get.2 )))\n"},
      // A call compiled before its function is defined has no head.
      {"(def m () () (g 1 2)) (def g (a b) () a) (def k () () (g 3))",
       "m\n(fun.0.0 (lit.1 lit.2 ))\ng\n(fun.2.2 (get.1 ))\nk\n(fun.0.0 (call.19 lit.3 ))\n"},
      // A def of "+" makes later (+ ...) calls of it.
      {"(def + (a b) () (- a b)) (def m () () (+ 1 2))",
       "+\n(fun.2.2 (- get.1 get.2 ))\nm\n(fun.0.0 (call.6 lit.1 lit.2 ))\n"},
      // A def of a global's name turns it into a function.
      {"(let g) (def g () () 1) (def m () () (g))", "g\ng\n(fun.0.0 (lit.1 ))\nm\n(fun.0.0 (call.18 ))\n"},
      // A parameter named like a global hides it from then on, in later defs too.
      {"(let g) (def f (g) () g) (def h (a) () (set g 1))",
       "g\nf\n(fun.1.1 (get.1 ))\nh\n(fun.1.1 (put.1 lit.1 ))\n"},
      // A local of an earlier def, within the later def's frame, keeps its old slot number.
      {"(def f (a b) () b) (def h (z w) () b)", "f\n(fun.2.2 (get.2 ))\nh\n(fun.2.2 (get.2 ))\n"},
      // A 0x7F byte at the start of a top-level token ends the program.
      {"(def f () () 1)\n\x7Fjunk ((( ", "f\n(fun.0.0 (lit.1 ))\n"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(compile_source(c.source), c.listing) << c.source;
}

TEST_F(TopLevel, LetAndEnum) {
  EXPECT_EQ(compile_source("(let)\n(let x y)\n(def m () () (do x y \"ab\"))\n(let z)\n"
                           "(def n () () z)"),
            "x\ny\nm\n(fun.0.0 (do ld.0 ld.1 str.2 ))\nz\nn\n(fun.0.0 (ld.5 ))\n");
  EXPECT_EQ(compile_source("(enum 10 a b c) (enum -2 x y) (enum 5) (enum 4294967301 w)\n"
                           "(enum 2147483647 big wrap)\n"
                           "(def m () () (do a b c x y w big wrap))"),
            "m\n(fun.0.0 (do lit.10 lit.11 lit.12 lit.16777214 lit.16777215 lit.5 lit.16777215 "
            "lit.0 ))\n");
  EXPECT_EQ(compile_source("(enum - a)(def m () () a)"), "m\n(fun.0.0 (lit.0 ))\n");
}

TEST_F(TopLevel, ErrorLines) {
  // clang-format off
  const struct {
    const char* source;
    const char* output;
  } cases[] = {
      {")", "error: expect ( at line 1\n"},
      {"(let a)\n\nfoo", "a\nerror: expect ( at line 3\n"},
      {"(define x)", "error: unknown keyword at line 1\n"},
      {"(Def f () () 1)", "error: unknown keyword at line 1\n"},
      {"(let x)\n(let\n x)", "x\nerror: redefine global var at line 3\n"},
      {"(let if)", "error: redefine global var at line 1\n"},
      {"(def f (x) () x)\n(let x)", "f\n(fun.1.1 (get.1 ))\nerror: redefine global var at line 2\n"},
      {"(def f () () 1)\n(let f)", "f\n(fun.0.0 (lit.1 ))\nerror: redefine global var at line 2\n"},
      {"(enum 1 a)\n(let a)", "error: redefine global var at line 2\n"},
      {"(enum)", "error: expect number at line 1\n"},
      {"(enum\n a)", "error: expect number at line 2\n"},
      {"(enum +1 a)", "error: expect number at line 1\n"},
      {"(enum 1 a)\n(enum 2\n a)", "error: redefine enum name at line 3\n"},
      {"(enum 1 sys)", "error: redefine enum name at line 1\n"},
      {"(let g)\n(enum 1 g)", "g\nerror: redefine enum name at line 2\n"},
      {"(def f () () 1 2)", "f\n(fun.0.0 (lit.1 ))\nerror: expect ( at line 1\n"},  // "2" closes it
      {"(def f () () 1 (g))", "f\n(fun.0.0 (lit.1 ))\nerror: expect ( at line 1\n"},
      {"(def f () () 1)\n(def g () ()\n (+ 1 2)", "f\n(fun.0.0 (lit.1 ))\ng\n(fun.0.0 (+ lit.1 lit.2 ))\n"
                                               "error: expect ( at line 3\n"},
      {"(let\n\n) (def f () () \"abc)", "f\n(fun.0.0 (str.0 ))\nerror: expect ( at line 3\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    write_file("a.obj", OLD_OBJECT);
    EXPECT_EQ(compile_source(c.source), c.output);
    EXPECT_EQ(read_file("a.obj"), OLD_OBJECT);
  }
}

std::string names(const char* prefix, int from, int to, const char* separator) {
  std::string text;
  for (int k = from; k <= to; ++k) text.append(prefix).append(std::to_string(k)).append(separator);
  return text;
}

// 254 slots are accepted with the full encoding; a 255th stops the compiler.
TEST_F(TopLevel, SlotLimit) {
  EXPECT_EQ(compile_source("(def f (" + names("p", 1, 200, " ") + ") (" + names("l", 1, 54, " ") +
                           ") l54)"),
            "f\n(fun.200.254 (get.254 ))\n");
  write_file("a.obj", OLD_OBJECT);
  EXPECT_EQ(compile_source("(def f (" + names("p", 1, 200, " ") + ")\n(" + names("l", 1, 54, " ") +
                           "\nl55) l1)"),
            "error: too many slots at line 3\n");
  EXPECT_EQ(compile_source("(def f (" + names("p", 1, 254, "\n") + "q) () 1)"),
            "error: too many slots at line 255\n");
  EXPECT_EQ(read_file("a.obj"), OLD_OBJECT);
}

// A leftover local of an earlier def whose slot lies beyond the current frame is refused.
TEST_F(TopLevel, LocalNotInFrame) {
  // clang-format off
  const struct {
    const char* source;
    const char* output;
  } cases[] = {
      {"(def f (a b c) () a)\n(def g () () c)",
       "f\n(fun.3.3 (get.1 ))\nerror: local not in frame at line 2\n"},
      {"(def f (a b c) () a)\n(def g (x) ()\n(do x (set c 1)))",
       "f\n(fun.3.3 (get.1 ))\nerror: local not in frame at line 3\n"},
      {"(def f (a b) () a)\n(def g (x) () (vec b 1))", "f\n(fun.2.2 (get.1 ))\n"
                                                        "error: local not in frame at line 2\n"},
      {"(def f (a b) () a)\n(def g (x) () (setv b 1 2))", "f\n(fun.2.2 (get.1 ))\n"
                                                           "error: local not in frame at line 2\n"},
      // Slot 1 still lies in a one-slot frame.
      {"(def f (a b) () a)\n(def g (x) () a)", "f\n(fun.2.2 (get.1 ))\ng\n(fun.1.1 (get.1 ))\n"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(compile_source(c.source), c.output) << c.source;
}

// Input that ends inside a form: END_MARK and the empty tokens behind it are ordinary tokens.
TEST_F(TopLevel, InputEndingInsideForms) {
  // clang-format off
  const struct {
    std::string source;
    std::string output;
  } cases[] = {
      {"(let a", "a\n\x7F\n\nerror: redefine global var at line 1\n"},
      {"(let\n", "\x7F\n\nerror: redefine global var at line 2\n"},
      {"(enum 1 a\n", "error: redefine enum name at line 2\n"},
      {"(enum", "error: expect number at line 1\n"},
      {"(def f () ()", "f\n(fun.0.0 )\nerror: expect ( at line 1\n"},
      {"(def f () () 1", "f\n(fun.0.0 (lit.1 ))\nerror: expect ( at line 1\n"},
      {"(def", "\x7F\n(fun.1.2 (lit.0 ))\nerror: expect ( at line 1\n"},
      {"(def f", "f\n(fun.1.2 (lit.0 ))\nerror: expect ( at line 1\n"},
      {"(def f () () (+ 1\n", "error: out of heap memory at line 2\n"},
      {"(def f (a b\n", "error: expect ) at line 2\n"},
      {"(def f () (a\n\n", "error: expect ) at line 3\n"},
      {"(", "error: unknown keyword at line 1\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    write_file("a.obj", OLD_OBJECT);
    EXPECT_EQ(compile_source(c.source), c.output);
    EXPECT_EQ(read_file("a.obj"), OLD_OBJECT);
  }
}

// The compiler's token holds 79 bytes: 80 stop it with the line of the token.
TEST_F(TopLevel, TokenLength) {
  const std::string name79(79, 'n');
  EXPECT_EQ(compile_source("(let " + name79 + ")"), name79 + "\n");
  write_file("a.obj", OLD_OBJECT);
  EXPECT_EQ(compile_source("(let a\n" + name79 + "n)"), "a\nerror: token too long at line 2\n");
  EXPECT_EQ(compile_source("(def f () ()\n\n\"" + std::string(79, 's') + "\")"),
            "error: token too long at line 3\n");
  EXPECT_EQ(read_file("a.obj"), OLD_OBJECT);
}

TEST_F(TopLevel, EmptyInputWritesAnObject) {
  EXPECT_EQ(compile_source(""), "");
  EXPECT_EQ(read_file("a.obj"), "0 0\n0\n\n0\n");
  EXPECT_EQ(compile_source(" ; nothing but a comment"), "");
  EXPECT_EQ(read_file("a.obj"), "0 0\n0\n\n0\n");
}

}  // namespace
