// The loader, the link pass and the vm driver on "a.obj" files written by hand.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/atom.h"
#include "tests/support/harness.h"
#include "vm/driver.h"
#include "vm/loader.h"
#include "vm/machine.h"
#include "vm/system_call.h"

namespace {

const std::string BOUND = "error: access memory out of bound\n";
const std::string BAD = "error: bad object file\n";

// (let g) (def main () () (sys 1 42)) as the compiler writes it.
const std::string EXAMPLE =
    "8 8\n2 1 16 42 0\n4 1 20 1 2\n6 0 0 4 0\n8 1 19 0 6\n1\n0 \n\n2\n"
    "18 g 8 0 0 0\n19 main 3 8 0 0\n";

// The integers of EXAMPLE in file order, and the runs of white space around them: text is
// separators[0] integers[0] separators[1] ... integers[n - 1] separators[n].
struct SplitFile {
  std::vector<std::string> integers;
  std::vector<std::string> separators;
  std::string join() const {
    std::string text = separators[0];
    for (std::size_t k = 0; k < integers.size(); ++k) text += integers[k] + separators[k + 1];
    return text;
  }
  // The first n integers only, ending on the last digit.
  std::string head(std::size_t n) const {
    std::string text = separators[0];
    for (std::size_t k = 0; k < n; ++k) text += (k == 0 ? "" : separators[k]) + integers[k];
    return text;
  }
};

SplitFile split_example() {
  SplitFile f;
  f.separators.emplace_back();
  for (char c : EXAMPLE) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && f.separators.size() == f.integers.size()) f.separators.emplace_back();
    if (!blank && f.separators.size() > f.integers.size()) f.integers.emplace_back();
    (blank ? f.separators.back() : f.integers.back()) += c;
  }
  if (f.separators.size() == f.integers.size()) f.separators.emplace_back();
  return f;
}

// The integers that the loader reads from EXAMPLE: header, four records, count, one Word.
constexpr std::size_t EXAMPLE_READ = 2 + 4 * 5 + 1 + 1;

class LoaderTest : public ::testing::Test {
 protected:
  std::string run_file(const std::string& contents) {
    write_file("a.obj", contents);
    return run_vm();
  }

  static std::vector<Word> memory_image() { return {memory, memory + MEMORY_WORDS}; }

  TempDir dir;
};

TEST_F(LoaderTest, TheWorkedExampleThroughLoadingLinkingAndTheDriver) {
  EXPECT_EQ(run_file(EXAMPLE), "42");
  EXPECT_EQ(first_cell, 2);
  EXPECT_EQ(data_base, 10);
  EXPECT_EQ(token_area, 11);
  EXPECT_EQ(heap_top, 92);  // 11 + 80, then one more: 91 is odd
  // The link pass converted fun (P 0, S 0) to header_offset 1, frame_size 1 and left the
  // other Cells as they were.
  EXPECT_EQ(memory[8], make_atom(1, OP_FUN, 257));
  EXPECT_EQ(memory[9], 6);
  EXPECT_EQ(memory[2], make_atom(OP_LIT, 42));
  EXPECT_EQ(memory[3], 0);
  EXPECT_EQ(memory[4], make_atom(OP_SYS, 1));
  EXPECT_EQ(memory[5], 2);
  EXPECT_EQ(memory[6], 4);
  EXPECT_EQ(memory[7], 0);
  EXPECT_EQ(memory[10], 0);
  // main ran with sp = fp = 100000: its saved fp went to 100001, and both are back.
  EXPECT_EQ(memory[100001], STACK_BASE);
  EXPECT_EQ(sp, STACK_BASE);
  EXPECT_EQ(fp, STACK_BASE);

  // The same program with a data Word that shows where it lands.
  std::string with_data = EXAMPLE;
  with_data.replace(with_data.find("\n0 \n"), 4, "\n-1234 \n");
  EXPECT_EQ(run_file(with_data), "42");
  EXPECT_EQ(memory[10], -1234);
  EXPECT_EQ(memory[11], 0);  // the token area, never written
}

TEST_F(LoaderTest, TheHeapTopThatTheProgramSees) {
  // main is (sys 1 (sys 9)): Cells 2 (sys.9), 4 (sys.1 ...), 6, 8 and the function Node 10.
  const std::string cells = "10 10\n2 1 20 9 0\n4 1 20 1 6\n6 0 0 2 0\n8 0 0 4 0\n10 1 19 0 8\n";
  struct {
    const char* data;
    const char* output;
    Word token_area;
  } const cases[] = {
      {"0\n\n", "92", 12},              // 12 + 80
      {"1\n7 \n\n", "94", 13},          // 13 + 80 + 1
      {"2\n7 \n8 \n", "94", 14},        // 14 + 80
      {"5\n1 \n2 3 4 5 \n", "98", 17},  // 17 + 80 + 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(run_file(cells + c.data + "0\n"), c.output);
    EXPECT_EQ(token_area, c.token_area);
  }
}

TEST_F(LoaderTest, FunOperandsBecomeHeaderOffsetAndFrameSize) {
  const struct {
    Word compiled;  // P << 8 | S
    Word linked;    // (S + 1 - P) << 8 | (S + 1)
  } cases[] = {
      {0, 257},
      {517, 1030},  // 2 parameters, 3 locals
      {515, 516},   // 2 parameters, 1 local
      {254, 65535},
      {(254 << 8) | 254, 511},
      {(1 << 16) | 517, 1030},  // bits 16-23 of P are not read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compiled);
    EXPECT_EQ(run_file("0 2\n2 1 19 " + std::to_string(c.compiled) + " 0\n0\n\n0\n"), "");
    EXPECT_EQ(memory[2], make_atom(1, OP_FUN, c.linked));
  }
}

TEST_F(LoaderTest, DataOperandsAreOffsetByTheDataBase) {
  for (Word opcode : {OP_LD, OP_ST, OP_LDY, OP_STY, OP_STR}) {
    SCOPED_TRACE(opcode);
    const std::string op = std::to_string(opcode);
    EXPECT_EQ(run_file("0 8\n2 1 " + op + " 0 4\n4 1 " + op + " 3 6\n6 1 " + op +
                       " 16777215 -7\n8 0 0 4 0\n3\n1 \n2 3 \n0\n"),
              "");
    EXPECT_EQ(memory[2], make_atom(opcode, 10));
    EXPECT_EQ(memory[4], make_atom(opcode, 13));
    EXPECT_EQ(memory[6], make_atom(opcode, 9));  // cut to 24 bits
    EXPECT_EQ(memory[8], 4);                     // a Node car is never changed
    EXPECT_EQ(memory[3], 4);
    EXPECT_EQ(memory[7], -7);
    EXPECT_EQ(memory[10], 1);
    EXPECT_EQ(memory[12], 3);
  }
}

TEST_F(LoaderTest, OtherAtomsPassThroughTheLinkPass) {
  for (Word opcode :
       {0, 1, 2, 3, 4, 5, 6, 9, 12, 13, 14, 15, 16, 17, 18, 20, 21, 24, 29, 31, 33, 35, 36, 127}) {
    SCOPED_TRACE(opcode);
    EXPECT_EQ(run_file("0 4\n2 1 " + std::to_string(opcode) + " 1234 0\n4 0 " +
                       std::to_string(opcode) + " 99 0\n0\n\n0\n"),
              "");
    EXPECT_EQ(memory[2], make_atom(1, opcode, 1234));
    EXPECT_EQ(memory[4], make_atom(0, opcode, 99));
  }
}

TEST_F(LoaderTest, TheLinkPassLooksOnlyAtTheOpcodeField) {
  // A car read with flag 0 but opcode 25 or 19 is converted like an Atom, and comes out as one.
  EXPECT_EQ(run_file("0 4\n2 0 25 3 0\n4 0 19 517 0\n0\n\n0\n"), "");
  EXPECT_EQ(memory[2], make_atom(1, OP_LD, 9));
  EXPECT_EQ(memory[4], make_atom(1, OP_FUN, 1030));
}

TEST_F(LoaderTest, OperandsKeepTheirLow24Bits) {
  EXPECT_EQ(run_file("0 4\n2 1 16 16777221 0\n4 0 0 -1 0\n0\n\n0\n"), "");
  EXPECT_EQ(memory[2], make_atom(OP_LIT, 5));
  EXPECT_EQ(memory[4], 0xFFFFFF);
}

TEST_F(LoaderTest, CellRecordsGoWhereTheirAddressesSay) {
  // The first record need not be at 2; linking starts at the first one read.
  EXPECT_EQ(run_file("0 6\n4 1 25 0 0\n6 1 25 1 0\n0\n\n0\n"), "");
  EXPECT_EQ(first_cell, 4);
  EXPECT_EQ(memory[2], 0);
  EXPECT_EQ(memory[4], make_atom(OP_LD, 8));
  EXPECT_EQ(memory[6], make_atom(OP_LD, 9));

  // Reading ends after the first record at or past last_cell; the link pass then stops at
  // last_cell, so that record is not converted.
  EXPECT_EQ(run_file("0 4\n6 1 25 1 0\n0\n\n0\n"), "");
  EXPECT_EQ(first_cell, 6);
  EXPECT_EQ(memory[6], make_atom(OP_LD, 1));
  EXPECT_EQ(heap_top, 6 + 80);
}

TEST_F(LoaderTest, WhiteSpaceAndLineEndsDoNotMatter) {
  ASSERT_EQ(run_file(EXAMPLE), "42");
  const std::vector<Word> image = memory_image();
  const Word top = heap_top;

  const auto replace_all = [](std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    return text;
  };
  for (const std::string& text :
       {replace_all(EXAMPLE, "\n", " "), replace_all(EXAMPLE, "\n", "\r\n"),
        replace_all(replace_all(EXAMPLE, "\n", "\t\n \n"), " ", "   "),
        replace_all(EXAMPLE, "\n", "\n\n")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(run_file(text), "42");
    EXPECT_EQ(heap_top, top);
    EXPECT_TRUE(memory_image() == image);
  }
}

TEST_F(LoaderTest, EveryWhiteSpaceByteSeparatesAndNothingElseDoes) {
  ASSERT_EQ(run_file(EXAMPLE), "42");
  const std::vector<Word> image = memory_image();
  for (const char* separator :
       {" ", "\t", "\n", "\v", "\f", "\r", "\r\n", " \t\v\f\r\n", "\n\n\n\n\n\n\n\n\n"}) {
    SCOPED_TRACE(::testing::PrintToString(separator));
    SplitFile f = split_example();
    for (auto& s : f.separators) s = separator;
    EXPECT_EQ(run_file(f.join()), "42");
    EXPECT_TRUE(memory_image() == image);
    // Without the symbol section, ending on the last digit of the one data Word.
    EXPECT_EQ(run_file(f.head(EXAMPLE_READ)), "42");
    EXPECT_TRUE(memory_image() == image);
  }
  // Bytes that are not white space in the C locale end the number before them and stop the
  // load: a zero byte, a comma, a non-breaking space, a next-line byte, a backspace.
  for (const std::string& separator :
       {std::string(1, '\0'), std::string(","), std::string("\xA0"), std::string("\x85"),
        std::string("\b"), std::string(" \0 ", 3)}) {
    SCOPED_TRACE(::testing::PrintToString(separator));
    for (std::size_t k = 0; k < EXAMPLE_READ; ++k) {
      SplitFile f = split_example();
      f.separators[k] = separator;
      EXPECT_EQ(run_file(f.join()), BAD) << "before integer " << k;
    }
  }
}

TEST_F(LoaderTest, EveryIntegerTakesASignAndLeadingZeros) {
  ASSERT_EQ(run_file(EXAMPLE), "42");
  const std::vector<Word> image = memory_image();
  for (const std::string& zeros : {std::string(30, '0'), std::string(70000, '0')}) {
    SCOPED_TRACE(zeros.size());
    SplitFile f = split_example();
    for (std::size_t k = 0; k < EXAMPLE_READ; ++k) {
      f.integers[k] = (f.integers[k] == "0" ? "-" : "+") + zeros + f.integers[k];
    }
    EXPECT_EQ(run_file(f.join()), "42");
    EXPECT_TRUE(memory_image() == image);
  }
}

TEST_F(LoaderTest, EveryIntegerOutsideAWordIsRefused) {
  const std::string zeros(70000, '0');
  for (const std::string& outside :
       {std::string("2147483648"), std::string("-2147483649"), std::string("+2147483648"),
        std::string("4294967296"), std::string("-4294967296"), std::string(25, '9'),
        zeros + "2147483648", "-" + zeros + "2147483649"}) {
    SCOPED_TRACE(outside.substr(outside.size() > 12 ? outside.size() - 12 : 0));
    for (std::size_t k = 0; k < EXAMPLE_READ; ++k) {
      SplitFile f = split_example();
      f.integers[k] = outside;
      EXPECT_EQ(run_file(f.join()), BAD) << "integer " << k;
    }
  }
}

TEST_F(LoaderTest, FieldsThatTakeAnyWordTakeBothEnds) {
  const std::string zeros(70000, '0');
  EXPECT_EQ(run_file("0 4\n2 1 16 -2147483648 2147483647\n4 0 0 2147483647 -" + zeros +
                     "2147483648\n2\n-2147483648 \n+" + zeros + "2147483647 \n\n0\n"),
            "");
  EXPECT_EQ(memory[2], make_atom(1, OP_LIT, 0));
  EXPECT_EQ(memory[3], INT_MAX);
  EXPECT_EQ(memory[4], 0xFFFFFF);
  EXPECT_EQ(memory[5], INT_MIN);
  EXPECT_EQ(memory[6], INT_MIN);
  EXPECT_EQ(memory[7], INT_MAX);
}

// Lines and runs of white space far longer than any block the loader reads at a time.
TEST_F(LoaderTest, VeryLongLinesAndRuns) {
  ASSERT_EQ(run_file(EXAMPLE), "42");
  const std::vector<Word> image = memory_image();
  SplitFile f = split_example();
  f.separators[1] = std::string(3000000, ' ');
  f.separators[22] = std::string(3000000, '\n');
  EXPECT_EQ(run_file(f.join()), "42");
  EXPECT_TRUE(memory_image() == image);

  // The whole file on one line: 12000 data Words of any value, each after a run of one to
  // nine white-space bytes of any kind.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<Word> any_word(INT_MIN, INT_MAX);
  const char blanks[] = " \t\v\f\r";
  std::string text = "0 0 12000";
  std::vector<Word> data;
  for (int k = 0; k < 12000; ++k) {
    for (unsigned n = 1 + random() % 9; n > 0; --n) text += blanks[random() % 5];
    data.push_back(k % 3 == 0 ? any_word(random) : static_cast<Word>(random() % 2000) - 1000);
    text += std::to_string(data.back());
  }
  text += " 0\n";
  ASSERT_GT(text.size(), 100000u);
  EXPECT_EQ(run_file(text), "");
  EXPECT_EQ(heap_top, 2 + 12000 + 80);
  for (int k = 0; k < 12000; ++k) ASSERT_EQ(memory[2 + k], data[k]) << "data Word " << k;
}

// Numbers of every length from 1 to 11 characters, signs and leading zeros included, in a
// file of several blocks. The 15 forms take 111 bytes with their separators; shifted by 0 to
// 111 bytes, the file has each of them cut at each of its places wherever a block ends.
TEST_F(LoaderTest, NumbersCutAtEveryPlaceByTheEndOfABlock) {
  const char* const forms[] = {"7",         "-7",        "42",        "+42",        "-042",
                               "99999",     "-123456",   "1234567",   "12345678",   "-12345678",
                               "123456789", "000000017", "-99999999", "2147483647", "-2147483648"};
  const Word values[] = {7,        -7,        42,        42, -42,       99999,   -123456, 1234567,
                         12345678, -12345678, 123456789, 17, -99999999, INT_MAX, INT_MIN};
  const int count = 21000;
  std::string data;
  for (int k = 0; k < count; ++k) data += std::string(forms[k % 15]) + (k % 7 == 0 ? "\n" : " ");
  ASSERT_GT(data.size(), 150000u);  // more than two blocks of 64 KB
  for (int shift = 0; shift <= 111; ++shift) {
    SCOPED_TRACE(shift);
    EXPECT_EQ(run_file(std::string(static_cast<std::size_t>(shift), ' ') + "0 0 " +
                       std::to_string(count) + " " + data),
              "");
    for (int k = 0; k < count; ++k) ASSERT_EQ(memory[2 + k], values[k % 15]) << "data Word " << k;
  }
}

TEST_F(LoaderTest, FilesWithoutCells) {
  // The file of an empty source: no Cell record is read.
  EXPECT_EQ(run_file("0 0\n0\n\n0\n"), "");
  EXPECT_EQ(first_cell, 0);
  EXPECT_EQ(data_base, 2);
  EXPECT_EQ(token_area, 2);
  EXPECT_EQ(heap_top, 82);

  // Only globals: the data starts at 2.
  EXPECT_EQ(run_file("0 0\n2\n7 \n-8 \n2\n16 a 8 0 0 0\n17 b 8 1 0 0\n"), "");
  EXPECT_EQ(memory[2], 7);
  EXPECT_EQ(memory[3], -8);
  EXPECT_EQ(token_area, 4);
  EXPECT_EQ(heap_top, 84);
}

TEST_F(LoaderTest, TheSymbolSectionIsNotRead) {
  EXPECT_EQ(run_file("8 8\n2 1 16 42 0\n4 1 20 1 2\n6 0 0 4 0\n8 1 19 0 6\n1\n0 \n\nnot read"),
            "42");
  EXPECT_EQ(run_file("8 8\n2 1 16 42 0\n4 1 20 1 2\n6 0 0 4 0\n8 1 19 0 6\n1\n0 \n"), "42");
}

TEST_F(LoaderTest, MalformedFilesStopBeforeEvaluation) {
  const struct {
    const char* name;
    std::string contents;
    std::string output;
  } cases[] = {
      {"empty", "", BAD},
      {"header cut", "8", BAD},
      {"record cut", "8 8\n2 1 16 42", BAD},
      {"records end before last_cell", "8 8\n2 1 16 42 0\n4 1 20 1 2\n", BAD},
      {"no data count", "8 8\n2 1 16 42 0\n4 1 20 1 2\n6 0 0 4 0\n8 1 19 0 6\n", BAD},
      {"data cut", "8 8\n2 1 16 42 0\n4 1 20 1 2\n6 0 0 4 0\n8 1 19 0 6\n3\n1 \n2 ", BAD},
      {"not a number", "8 x\n", BAD},
      {"a word", "0 0\nzero\n\n0\n", BAD},
      {"a point", "8 8\n2 1 16 4.5 0\n4 1 20 1 2\n6 0 0 4 0\n8 1 19 0 6\n1\n0 \n\n0\n", BAD},
      {"sign alone", "- 0\n0\n\n0\n", BAD},
      {"above a Word", "2147483648 0\n0\n\n0\n", BAD},
      {"below a Word", "0 0\n1\n-2147483649 \n\n0\n", BAD},
      {"huge cdr", "0 2\n2 1 16 1 99999999999\n0\n\n0\n", BAD},
      {"flag 2", "0 2\n2 2 16 1 0\n0\n\n0\n", BAD},
      {"flag -1", "0 2\n2 -1 16 1 0\n0\n\n0\n", BAD},
      {"opcode 128", "0 2\n2 1 128 1 0\n0\n\n0\n", BAD},
      {"opcode -1", "0 2\n2 0 -1 1 0\n0\n\n0\n", BAD},
      {"address above memory", "0 200000\n200000 1 16 1 0\n0\n\n0\n", BOUND},
      {"negative address", "0 2\n-2 1 16 1 0\n0\n\n0\n", BOUND},
      {"cdr past memory", "0 109999\n109999 1 16 1 0\n0\n\n0\n", BOUND},
      {"data past memory", "0 109998\n109998 1 16 1 0\n1\n5 \n\n0\n", BOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_file(c.contents), c.output);
  }
  // A missing file.
  std::remove("a.obj");
  EXPECT_EQ(run_vm(), "error: cannot open a.obj\n");
}

std::string zeros(int count) {
  std::string words;
  for (int i = 0; i < count; ++i) words += "0 ";
  return words;
}

TEST_F(LoaderTest, TheDriversTwoAllocationsAtTheHeapLimit) {
  // heap_top 99994 after loading: the token area fits there.
  EXPECT_EQ(run_file("0 0\n99992\n" + zeros(99992) + "\n0\n"), "");
  EXPECT_EQ(token_area, 99994);
  EXPECT_EQ(heap_top, 100074);
  // heap_top 99993: the token area fits but is odd, and the extra Word no longer does.
  EXPECT_EQ(run_file("0 0\n99991\n" + zeros(99991) + "\n0\n"), "error: out of memory\n");
  EXPECT_EQ(token_area, 99993);
  // heap_top 99995: not even the token area.
  EXPECT_EQ(run_file("0 0\n99993\n" + zeros(99993) + "\n0\n"), "error: out of memory\n");
}

TEST_F(LoaderTest, NumbersAtTheEdgesOfAWordAreAccepted) {
  // root is the most negative Word: an Atom with opcode 0.
  EXPECT_EQ(run_file("-2147483648 0\n1\n2147483647 \n\n0\n"), "0 error: unknown op\n\n");
  EXPECT_EQ(memory[2], 2147483647);
  EXPECT_EQ(run_file("0 0\n1\n+5 \n\n0\n"), "");
  EXPECT_EQ(memory[2], 5);
}

}  // namespace
