// Word, Atom and Cell encoding: both forms of make_atom, is_atom, split_atom, the rebuilding
// rule that the object file depends on, and the opcode table.
#include "core/atom.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

Word bits(std::uint32_t u) { return static_cast<Word>(u); }

TEST(MakeAtom, CompilerFormSetsFlagAndMasksFields) {
  struct Case {
    Word opcode, operand;
    std::uint32_t expected;
  };
  // clang-format off
  const Case cases[] = {
      {OP_LIT, 42, 0x9000002Au},
      {OP_LIT, -1, 0x90FFFFFFu},              // keeps the low 24 bits: reads back 16777215
      {OP_LIT, 16777215 + 5, 0x90000004u},    // carries above bit 23 are dropped
      {OP_LIT, -5, 0x90FFFFFBu},              // 16777211
      {OP_LIT, INT_MIN, 0x90000000u},
      {OP_FUN, 0x0203, 0x93000203u},
      {OP_SHL, 0, 0xA3000000u},
      {0, 0, 0x80000000u},                    // bit 31 is set even for opcode 0
      {127, 16777215, 0xFFFFFFFFu},           // the Word -1
      {128 + OP_SYS, 7, 0x94000007u},         // only the opcode's low 7 bits survive
      {-1, 0, 0xFF000000u},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.opcode) + "," + std::to_string(c.operand));
    const Word a = make_atom(c.opcode, c.operand);
    EXPECT_EQ(a, bits(c.expected));
    EXPECT_LT(a, 0);  // every Atom is negative
    EXPECT_EQ(is_atom(a), 1);
  }
  EXPECT_EQ(split_atom(make_atom(OP_LIT, -1)).operand, 16777215);
  EXPECT_EQ(split_atom(make_atom(OP_LIT, 16777215 + 5)).operand, 4);
}

TEST(MakeAtom, VmFormRebuildsNodesAndAtoms) {
  EXPECT_EQ(make_atom(0, 0, 0), 0);
  EXPECT_EQ(make_atom(0, 0, 2), 2);
  EXPECT_EQ(make_atom(0, 0, 99994), 99994);
  EXPECT_EQ(make_atom(0, 127, 5), bits(0x7F000005u));  // a plain positive Word above 2^24
  EXPECT_EQ(make_atom(0, 0, -1), 16777215);            // operand masked, flag 0 keeps it positive
  const Word fun = make_atom(1, OP_FUN, 0x0305);
  EXPECT_EQ(fun, bits(0x93000305u));
  EXPECT_EQ(split_atom(fun).operand >> 8, 3);
  EXPECT_EQ(split_atom(fun).operand & 0xFF, 5);
  // With flag 1 the vm form equals the compiler form.
  for (Word op = 0; op < 128; ++op) EXPECT_EQ(make_atom(1, op, 123456), make_atom(op, 123456));
}

TEST(IsAtom, TestsBit31Only) {
  EXPECT_EQ(is_atom(0), 0);
  EXPECT_EQ(is_atom(-1), 1);
  EXPECT_EQ(is_atom(2), 0);
  EXPECT_EQ(is_atom(INT_MAX), 0);
  EXPECT_EQ(is_atom(INT_MIN), 1);
  EXPECT_EQ(is_atom(bits(0x7F000005u)), 0);
}

TEST(SplitAtom, AppliesToAnyWord) {
  struct Case {
    std::uint32_t word;
    Word opcode, operand;
  };
  // clang-format off
  const Case cases[] = {
      {0, 0, 0},                         // nil
      {100, 0, 100},                     // a Node below 2^24
      {16777216 + 3, 1, 3},              // a positive Word above 2^24: bit 24 is opcode bit 0
      {0x7FFFFFFFu, 127, 16777215},
      {0xFFFFFFFFu, 127, 16777215},      // -1
      {0x80000000u, 0, 0},
      {0x9000002Au, 16, 42},
      {0x93000203u, 19, 0x0203},
      {0xA4FFFFFEu, 36, 16777214},       // opcode 36 is not in the table; split regardless
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.word));
    const SplitAtom s = split_atom(bits(c.word));
    EXPECT_EQ(s.opcode, c.opcode);
    EXPECT_EQ(s.operand, c.operand);
  }
}

// For every Word w: make_atom(is_atom(w), opcode of w, operand of w) == w.
TEST(RebuildingRule, GivesEveryWordBack) {
  // clang-format off
  std::vector<Word> words = {0,       1,        2,       -1,       -2,        INT_MIN,
                             INT_MAX, 16777215, 16777216, -16777216, -16777217, 99994,
                             100000,  bits(0x80FFFFFFu), bits(0xC0000001u), bits(0x7F000000u)};
  // clang-format on
  // Every opcode field, values in and out of the table, with both flags and edge operands.
  for (std::uint32_t op = 0; op < 128; ++op) {
    for (std::uint32_t operand : {0u, 1u, 0x7FFFFFu, 0x800000u, 0xFFFFFEu, 0xFFFFFFu}) {
      words.push_back(bits((op << 24) | operand));
      words.push_back(bits(0x80000000u | (op << 24) | operand));
    }
  }
  // A pseudo-random sweep over the whole 32-bit range.
  std::uint32_t x = 0x12345678u;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1664525u + 1013904223u;
    words.push_back(bits(x));
  }
  int negative = 0;
  for (Word w : words) {
    const SplitAtom s = split_atom(w);
    ASSERT_GE(s.opcode, 0);
    ASSERT_LE(s.opcode, 127);
    ASSERT_GE(s.operand, 0);
    ASSERT_LE(s.operand, 16777215);
    ASSERT_EQ(make_atom(is_atom(w), s.opcode, s.operand), w) << w;
    negative += w < 0;
  }
  EXPECT_GT(negative, 1000);  // the sweep did cover Atoms, table opcodes or not
}

TEST(OpcodeTable, MnemonicsNumbersAndPrintForms) {
  struct Row {
    Word constant, number;
    const char* mnemonic;
    PrintForm form;
  };
  // clang-format off
  const Row rows[] = {
      {OP_IF, 1, "if", PRINT_PLAIN},       {OP_WHILE, 2, "while", PRINT_PLAIN},
      {OP_DO, 3, "do", PRINT_PLAIN},       {OP_NEW, 5, "new", PRINT_PLAIN},
      {OP_ADD, 6, "+", PRINT_PLAIN},       {OP_SUB, 7, "-", PRINT_PLAIN},
      {OP_MUL, 8, "*", PRINT_PLAIN},       {OP_DIV, 9, "/", PRINT_PLAIN},
      {OP_EQ, 10, "=", PRINT_PLAIN},       {OP_LT, 11, "<", PRINT_PLAIN},
      {OP_GT, 12, ">", PRINT_PLAIN},       {OP_CALL, 13, "call", PRINT_OPERAND},
      {OP_GET, 14, "get", PRINT_OPERAND},  {OP_PUT, 15, "put", PRINT_OPERAND},
      {OP_LIT, 16, "lit", PRINT_OPERAND},  {OP_LDX, 17, "ldx", PRINT_OPERAND},
      {OP_STX, 18, "stx", PRINT_OPERAND},  {OP_FUN, 19, "fun", PRINT_FUN},
      {OP_SYS, 20, "sys", PRINT_OPERAND},  {OP_LD, 25, "ld", PRINT_OPERAND},
      {OP_ST, 26, "st", PRINT_OPERAND},    {OP_LDY, 27, "ldy", PRINT_OPERAND},
      {OP_STY, 28, "sty", PRINT_OPERAND},  {OP_STR, 32, "str", PRINT_OPERAND},
      {OP_AND, 33, "&", PRINT_PLAIN},      {OP_SHR, 34, ">>", PRINT_PLAIN},
      {OP_SHL, 35, "<<", PRINT_PLAIN},
  };
  // clang-format on
  bool listed[128] = {};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mnemonic);
    EXPECT_EQ(r.constant, r.number);
    EXPECT_STREQ(opcode_table[r.number].mnemonic, r.mnemonic);
    EXPECT_EQ(opcode_table[r.number].form, r.form);
    listed[r.number] = true;
  }
  // 0, 4, 21..24, 29..31 and 36..127 are not opcodes: no mnemonic, nothing printed.
  for (int op = 0; op < 128; ++op) {
    if (listed[op]) continue;
    SCOPED_TRACE(op);
    EXPECT_STREQ(opcode_table[op].mnemonic, "");
    EXPECT_EQ(opcode_table[op].form, PRINT_NOTHING);
  }
  // The table is indexed by the 7-bit field alone.
  EXPECT_STREQ(opcode_table[128 + OP_LIT].mnemonic, "lit");
}

}  // namespace
