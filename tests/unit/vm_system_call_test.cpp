// System calls as a running program makes them: printing, the token reader on standard
// input, the tree printer on vm memory, the heap top, the end of the run, undefined numbers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "core/atom.h"
#include "tests/support/cells.h"
#include "tests/support/harness.h"
#include "vm/machine.h"
#include "vm/system_call.h"

namespace {

const std::string BOUND = "error: access memory out of bound\n";
constexpr Word MARK = 55;  // fills the token area before a read, to show what was written

class SystemCallTest : public ::testing::Test {
 protected:
  void SetUp() override { vm_fresh(); }

  std::string run(const std::string& text, const std::string& input = "") {
    const Tree t = place_tree(text, FIRST_CELL);
    return eval_run(t.root, input);
  }

  // One call 3 on the tokenizer as earlier runs left it; returns the first n Words it left.
  std::vector<Word> read_token(int n) {
    for (Word i = 0; i < TOKEN_AREA_WORDS + 2; ++i) memory[token_area + i] = MARK;
    EXPECT_EQ(eval_run(word_of("sys.3")), "");
    EXPECT_EQ(eval_value, token_area);
    return area(n);
  }

  std::vector<Word> area(int n) const {
    return std::vector<Word>(memory + token_area, memory + token_area + n);
  }

  void load(const std::string& input) {
    EXPECT_EQ(eval_run(word_of("sys.11"), input), "");
    EXPECT_EQ(eval_value, 0);
  }
};

using Words = std::vector<Word>;

TEST_F(SystemCallTest, PrintNumbersAndBytes) {
  const struct {
    const char* call;
    Word v;
    std::string output;
  } cases[] = {
      {"sys.1", -5, "-5"},
      {"sys.1", 0, "0"},
      {"sys.1", 16777215, "16777215"},
      {"sys.1", INT_MIN, "-2147483648"},
      {"sys.1", INT_MAX, "2147483647"},
      {"sys.2", 65, "A"},
      {"sys.2", 321, "A"},
      {"sys.2", 10, "\n"},
      {"sys.2", 255, "\xff"},
      {"sys.2", -1, "\xff"},
      {"sys.2", 0, std::string(1, '\0')},
      {"sys.2", 256, std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.v));
    vm_fresh();
    memory[5000] = c.v;
    EXPECT_EQ(run(std::string("(") + c.call + " ld.5000)"), c.output);
    EXPECT_TRUE(eval_returned);
    EXPECT_EQ(eval_value, 0);
  }
  vm_fresh();
  EXPECT_EQ(run("(do (sys.1 lit.1) (sys.2 lit.32) (sys.1 (- lit.0 lit.2)) (sys.2 lit.10))"),
            "1 -2\n");
}

TEST_F(SystemCallTest, OnlyTheFirstArgumentIsEvaluatedAndAlwaysFirst) {
  EXPECT_EQ(run("(sys.1 lit.3 (sys.1 lit.9))"), "3");
  vm_fresh();
  EXPECT_EQ(run("(sys.1)"), "0");  // the absent argument is nil: 0
  vm_fresh();
  EXPECT_EQ(run("(sys.12 (sys.1 lit.4))"), "4 line 0 ");
}

TEST_F(SystemCallTest, HeapTopAfterTheArgument) {
  const Word top = heap_top;
  EXPECT_EQ(run("(sys.9)"), "");
  EXPECT_EQ(eval_value, top);
  EXPECT_EQ(run("(sys.9 (new lit.3))"), "");
  EXPECT_EQ(eval_value, top + 3);
  EXPECT_EQ(run("(do (new lit.7) (sys.1 (sys.9)))"), std::to_string(top + 10));
}

TEST_F(SystemCallTest, UndefinedNumbersStopAfterTheirArgument) {
  for (Word number : {0, 4, 5, 6, 7, 8, 14, 15, 100, 16777215}) {
    SCOPED_TRACE(number);
    vm_fresh();
    EXPECT_EQ(run("(sys." + std::to_string(number) + " (sys.1 lit.5))"), "5error: undef sys\n");
    EXPECT_FALSE(eval_returned);
    vm_fresh();
    EXPECT_EQ(eval_run(word_of("sys." + std::to_string(number))), "error: undef sys\n");
  }
  // An error in the argument comes before the number is looked at.
  vm_fresh();
  EXPECT_EQ(run("(sys.7 ld.110000)"), BOUND);
  vm_fresh();
  const Tree t = place_tree("(sys.7 lit.1)");
  memory[t.root + 1] = 100000;
  EXPECT_EQ(eval_run(t.root), BOUND);
}

TEST_F(SystemCallTest, EndTheRunFromInsideNestedCalls) {
  EXPECT_EQ(run("(do (sys.1 lit.1) (sys.13) (sys.1 lit.2))"), "1");
  EXPECT_FALSE(eval_returned);

  vm_fresh();
  const Tree f =
      place_tree("(fun.1.2 (do (sys.1 get.1) (sys.13 (sys.1 lit.6)) (sys.1 lit.7)))", 900);
  const Tree g =
      place_tree("(fun.1.1 (do (call." + std::to_string(f.root) + " lit.5) (sys.1 lit.8)))", 1000);
  EXPECT_EQ(run("(do (call." + std::to_string(g.root) + ") (sys.1 lit.9))"), "56");
  EXPECT_FALSE(eval_returned);
}

TEST_F(SystemCallTest, LineNumberIsZeroUntilInputIsLoaded) {
  EXPECT_EQ(eval_run(word_of("sys.12")), " line 0 ");
  load("a\nb\n\n c d");
  EXPECT_EQ(eval_run(word_of("sys.12")), " line 1 ");
  read_token(2);
  EXPECT_EQ(eval_run(word_of("sys.12")), " line 1 ");
  read_token(2);
  EXPECT_EQ(eval_run(word_of("sys.12")), " line 2 ");
  read_token(2);
  EXPECT_EQ(eval_run(word_of("sys.12")), " line 4 ");
  load("x");  // starts over
  EXPECT_EQ(eval_run(word_of("sys.12")), " line 1 ");
}

TEST_F(SystemCallTest, TokensThenEndMarkThenEmptyTokens) {
  load("abc\n");
  EXPECT_EQ(read_token(5), (Words{97, 98, 99, 0, MARK}));
  EXPECT_EQ(read_token(3), (Words{127, 0, MARK}));
  EXPECT_EQ(read_token(2), (Words{0, MARK}));
  EXPECT_EQ(read_token(2), (Words{0, MARK}));
  // Loading again starts over on the next block: here an empty one.
  load("");
  EXPECT_EQ(read_token(2), (Words{127, 0}));
}

TEST_F(SystemCallTest, ParenthesesAndStringsAsTokens) {
  load("(f \"hi\")\"a b\" \"\"x");
  EXPECT_EQ(read_token(3), (Words{'(', 0, MARK}));
  EXPECT_EQ(read_token(3), (Words{'f', 0, MARK}));
  EXPECT_EQ(read_token(5), (Words{34, 104, 105, 0, MARK}));  // the opening quote is kept
  EXPECT_EQ(read_token(3), (Words{')', 0, MARK}));
  EXPECT_EQ(read_token(6), (Words{34, 'a', ' ', 'b', 0, MARK}));
  EXPECT_EQ(read_token(3), (Words{34, 0, MARK}));
  EXPECT_EQ(read_token(3), (Words{'x', 0, MARK}));
}

TEST_F(SystemCallTest, BytesAbove127AreStoredAsNegativeWords) {
  load("\xc3\xa9x \xff a\xff\x80 \x80\x7f \x7f");
  EXPECT_EQ(read_token(4), (Words{-61, -87, 'x', 0}));
  EXPECT_EQ(read_token(3), (Words{-1, 0, MARK}));  // 0xFF alone
  EXPECT_EQ(read_token(4), (Words{'a', -1, -128, 0}));
  EXPECT_EQ(read_token(4), (Words{-128, 127, 0, MARK}));
  EXPECT_EQ(read_token(3), (Words{127, 0, MARK}));
}

TEST_F(SystemCallTest, ReadingBeforeAnyLoadGivesTheEmptyToken) {
  EXPECT_EQ(read_token(2), (Words{0, MARK}));
  EXPECT_EQ(eval_run(word_of("sys.12")), " line 0 ");
}

TEST_F(SystemCallTest, TokensOf79CharactersFitAndLongerOnesAreRefused) {
  const std::string t79(79, 'x');
  load(t79 + " \"" + std::string(78, 'y') + "\" " + std::string(80, 'z') + " w");
  Words expected(79, 'x');
  expected.push_back(0);
  expected.push_back(MARK);
  EXPECT_EQ(read_token(81), expected);

  expected.assign(79, 'y');
  expected[0] = 34;
  expected.push_back(0);
  expected.push_back(MARK);
  EXPECT_EQ(read_token(81), expected);

  // The 80-character token stops the run before the area is touched.
  for (Word i = 0; i < TOKEN_AREA_WORDS + 2; ++i) memory[token_area + i] = MARK;
  EXPECT_EQ(eval_run(word_of("sys.3")), "error: token too long\n");
  EXPECT_FALSE(eval_returned);
  EXPECT_EQ(area(TOKEN_AREA_WORDS + 2), Words(TOKEN_AREA_WORDS + 2, MARK));

  vm_fresh();
  load(std::string(300, 'q'));
  EXPECT_EQ(eval_run(word_of("sys.3")), "error: token too long\n");
}

TEST_F(SystemCallTest, AProgramReadsItsInput) {
  // Reads tokens up to the end mark; prints the first byte of each and its line.
  EXPECT_EQ(run("(do (sys.11) (st.5001 (sys.3)) (while (- (ldy.5001 lit.0) lit.127) "
                "(do (sys.2 (ldy.5001 lit.0)) (sys.12) (st.5001 (sys.3)))))",
                "ab\ncd (e"),
            "a line 1 c line 2 ( line 2 e line 2 ");
  EXPECT_TRUE(eval_returned);
  EXPECT_EQ(memory[5001], token_area);
}

// ---------------------------------------------------------------------------------------
// Call 10: the listing printer on vm memory

TEST_F(SystemCallTest, TreesPrintAsTheListingShowsThem) {
  const struct {
    const char* tree;
    const char* text;
  } cases[] = {
      {"(+ get.1 get.2)", "(+ get.1 get.2 )"},
      {"(fun.0.0 (sys.1 lit.5))", "(fun.0.0 (sys.1 lit.5 ))"},
      {"(do (put.1 lit.1) (sys.1 get.1))", "(do (put.1 lit.1 )(sys.1 get.1 ))"},
      {"()", "()"},
      {"(nil lit.1 lit.2)", "(lit.1 lit.2 )"},
      {"(#4 -1 #21.3 lit.3)", "(lit.3 )"},
      {"(fun.2.3)", "(fun.2.3 )"},
      {"(lit.-2)", "(lit.16777214 )"},
      {"((lit.1) (lit.2))", "((lit.1 )(lit.2 ))"},
      {"(if (do (lit.1)))", "(if (do (lit.1 )))"},
      {"(if while do new + - * / = < > call.5 get.1 put.2 lit.3 ldx.4 stx.5 fun.1.2 sys.6 ld.7 "
       "st.8 ldy.9 sty.10 str.11 & >> <<)",
       "(if while do new + - * / = < > call.5 get.1 put.2 lit.3 ldx.4 stx.5 fun.1.2 sys.6 ld.7 "
       "st.8 ldy.9 sty.10 str.11 & >> << )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    vm_fresh();
    const Tree printed = place_tree(c.tree, 1000);
    EXPECT_EQ(run("(sys.10 lit." + std::to_string(printed.root) + ")"), c.text);
    EXPECT_TRUE(eval_returned);
    EXPECT_EQ(eval_value, 0);
  }
}

TEST_F(SystemCallTest, AtomsAndNilPrintAlone) {
  const struct {
    Word v;
    const char* text;
  } cases[] = {
      {0, ""},
      {make_atom(OP_LIT, 7), "lit.7 "},
      {make_atom(OP_FUN, 0x0203), "fun.2.3 "},
      {make_atom(OP_CALL, 16777215), "call.16777215 "},
      {make_atom(4, 9), ""},
      {-1, ""},
  };
  for (const auto& c : cases) {
    vm_fresh();
    memory[5000] = c.v;
    EXPECT_EQ(run("(sys.10 ld.5000)"), c.text) << c.v;
  }
}

TEST_F(SystemCallTest, NodesAtTheEdgeOfTheCellRegion) {
  memory[99999] = make_atom(OP_LIT, 4);  // its tail is memory[100000], 0
  EXPECT_EQ(run("(sys.10 lit.99999)"), "(lit.4 )");

  vm_fresh();
  EXPECT_EQ(run("(do (sys.1 lit.1) (sys.10 lit.100000) (sys.1 lit.2))"), "1(" + BOUND);

  vm_fresh();
  const Tree printed = place_tree("(lit.1 c=lit.2 lit.3)", 1000);
  memory[printed["c"] + 1] = 100000;
  EXPECT_EQ(run("(sys.10 lit.1000)"), "(lit.1 lit.2 " + BOUND);

  vm_fresh();
  const Tree nested = place_tree("(lit.1 c=(lit.2))", 1000);
  memory[nested["c"]] = 100002;
  EXPECT_EQ(run("(sys.10 lit.1000)"), "(lit.1 (" + BOUND);
}

// The printer stops before it prints a Cell that is on its current path: a list being printed,
// or a Cell reached earlier in the tail chain of a list being printed, the outer lists' included.
// Everything else prints, a shared Cell each time it is reached.
TEST_F(SystemCallTest, ACycleStopsAtItsFirstReEntry) {
  const std::string STOP = "error: tree too large\n";
  const struct {
    const char* tree;
    const char* tail_of;  // the Cell whose cdr is changed, or nullptr
    const char* tail_to;  // the Cell it then leads to
    std::string output;   // of the print and a call 1 of 7 after it
  } cases[] = {
      {"h:(^h)", nullptr, nullptr, "(" + STOP},  // a list that is its own first element
      {"h:(lit.1 (lit.2 ^h))", nullptr, nullptr, "(lit.1 (lit.2 " + STOP},  // through a car
      {"(a=lit.1 lit.2 z=lit.3)", "z", "a", "(lit.1 lit.2 lit.3 " + STOP},  // back to the head
      {"(lit.1 m=lit.2 z=lit.3)", "z", "m", "(lit.1 lit.2 lit.3 " + STOP},  // into the middle
      {"(a=lit.1)", "a", "a", "(lit.1 " + STOP},                            // its own tail
      // An inner list's tail leads back into the outer list's chain, or its car to a list
      // whose element is being printed.
      {"(lit.1 o=lit.2 (lit.3 z=lit.4) lit.5)", "z", "o", "(lit.1 lit.2 (lit.3 lit.4 " + STOP},
      {"(lit.1 p:(lit.2 (lit.3 ^p)))", nullptr, nullptr, "(lit.1 (lit.2 (lit.3 " + STOP},
      // Shared, not on the path: printed whole, each time it is reached.
      {"(s:(lit.1 lit.2) ^s ^s)", nullptr, nullptr,
       "((lit.1 lit.2 )(lit.1 lit.2 )(lit.1 lit.2 ))7"},
      {"(lit.1 (lit.2 z=lit.3) t=lit.4)", "z", "t", "(lit.1 (lit.2 lit.3 lit.4 )lit.4 )7"},
      {"(s:(lit.1 ^t) t:(lit.2) ^s)", nullptr, nullptr,
       "((lit.1 (lit.2 ))(lit.2 )(lit.1 (lit.2 )))7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    vm_fresh();
    const Tree printed = place_tree(c.tree, 1000);
    if (c.tail_of != nullptr) memory[printed[c.tail_of] + 1] = printed[c.tail_to];
    EXPECT_EQ(run("(do (sys.10 lit." + std::to_string(printed.root) + ") (sys.1 lit.7))"),
              c.output);
  }
}

// The path holds as many Cells as lie below the stack, and a walk that a bound error ended
// leaves no mark behind for the next one.
TEST_F(SystemCallTest, ThePathSpansMemoryAndStartsEmpty) {
  constexpr Word FIRST = 10;
  for (Word k = FIRST; k < STACK_BASE; ++k) memory[k] = k + 1;  // Cell k's element is Cell k + 1
  EXPECT_EQ(run("(sys.10 lit." + std::to_string(FIRST) + ")"),
            std::string(STACK_BASE - FIRST + 1, '(') + BOUND);

  for (const Word tail : {STACK_BASE, NIL}) {
    vm_fresh();
    const Tree printed = place_tree("(lit.1 (lit.2) c=lit.3)", 1000);
    memory[printed["c"] + 1] = tail;
    EXPECT_EQ(run("(sys.10 lit.1000)"),
              tail == NIL ? "(lit.1 (lit.2 )lit.3 )" : "(lit.1 (lit.2 )lit.3 " + BOUND);
  }
}

// The vm prints a structure that shares its way to 2^40 Atoms as asked; a capture with a cap
// (the fuzz targets') ends the run at the cap, also when it is passed in the run's last flush.
TEST_F(SystemCallTest, ACappedCaptureEndsARunThatPrintsWithoutEnd) {
  Word level = place_tree("(lit.1 lit.2)", 1000).root;
  for (Word at = 20000; at < 20000 + 4 * 40; at += 4) {  // each level: its list twice
    memory[at] = level;
    memory[at + 1] = at + 2;
    memory[at + 2] = level;
    memory[at + 3] = NIL;
    level = at;
  }
  const struct {
    std::size_t cap;
    std::string program;
    std::string output_start;
    bool returned;  // the cap came in the last flush, after the evaluation returned
  } cases[] = {
      {std::size_t{1} << 18, "(sys.10 lit." + std::to_string(level) + ")", "(((((((", false},
      {10, "(do (sys.1 lit.1234567) (sys.1 lit.1234567))", "1234567123", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    set_capture_cap(c.cap);
    const std::string output = run(c.program);
    set_capture_cap(SIZE_MAX);
    EXPECT_TRUE(capture_was_cut());
    EXPECT_EQ(eval_returned, c.returned);
    EXPECT_EQ(output.size(), c.cap);
    EXPECT_EQ(output.substr(0, c.output_start.size()), c.output_start);
  }
  EXPECT_EQ(run("(sys.1 lit.5)"), "5");
  EXPECT_FALSE(capture_was_cut());
}

}  // namespace
