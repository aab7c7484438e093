// The one encoding both programs share: Words, Atoms, Cells, nil, and the opcode table.
// An Atom is a Word with bit 31 set, a 7-bit opcode in bits 24-30 and a 24-bit operand.
// The opcode table below is the only list of opcodes: the listing printer, the link pass
// and the evaluator all read it.
#pragma once

#include <cstdint>

#include "core/limits.h"

inline constexpr Word NIL = 0;  // the empty list, the absent Node, false

// A Cell index: 1..99999, below the stack base, tested in one comparison.
constexpr bool is_cell(Word n) {
  return static_cast<std::uint32_t>(n) - 1u < static_cast<std::uint32_t>(STACK_BASE - 1);
}

// How the listing prints an opcode besides nothing at all.
enum PrintForm : std::uint8_t {
  PRINT_NOTHING,  // not an opcode: the printer writes nothing for it
  PRINT_PLAIN,    // "%s "
  PRINT_OPERAND,  // "%s.%d "
  PRINT_FUN,      // "fun.%d.%d "
};

// OPCODE(number, constant, mnemonic, print form)
#define ATOM_OPCODES(OPCODE)                 \
  OPCODE(1, OP_IF, "if", PRINT_PLAIN)        \
  OPCODE(2, OP_WHILE, "while", PRINT_PLAIN)  \
  OPCODE(3, OP_DO, "do", PRINT_PLAIN)        \
  OPCODE(5, OP_NEW, "new", PRINT_PLAIN)      \
  OPCODE(6, OP_ADD, "+", PRINT_PLAIN)        \
  OPCODE(7, OP_SUB, "-", PRINT_PLAIN)        \
  OPCODE(8, OP_MUL, "*", PRINT_PLAIN)        \
  OPCODE(9, OP_DIV, "/", PRINT_PLAIN)        \
  OPCODE(10, OP_EQ, "=", PRINT_PLAIN)        \
  OPCODE(11, OP_LT, "<", PRINT_PLAIN)        \
  OPCODE(12, OP_GT, ">", PRINT_PLAIN)        \
  OPCODE(13, OP_CALL, "call", PRINT_OPERAND) \
  OPCODE(14, OP_GET, "get", PRINT_OPERAND)   \
  OPCODE(15, OP_PUT, "put", PRINT_OPERAND)   \
  OPCODE(16, OP_LIT, "lit", PRINT_OPERAND)   \
  OPCODE(17, OP_LDX, "ldx", PRINT_OPERAND)   \
  OPCODE(18, OP_STX, "stx", PRINT_OPERAND)   \
  OPCODE(19, OP_FUN, "fun", PRINT_FUN)       \
  OPCODE(20, OP_SYS, "sys", PRINT_OPERAND)   \
  OPCODE(25, OP_LD, "ld", PRINT_OPERAND)     \
  OPCODE(26, OP_ST, "st", PRINT_OPERAND)     \
  OPCODE(27, OP_LDY, "ldy", PRINT_OPERAND)   \
  OPCODE(28, OP_STY, "sty", PRINT_OPERAND)   \
  OPCODE(32, OP_STR, "str", PRINT_OPERAND)   \
  OPCODE(33, OP_AND, "&", PRINT_PLAIN)       \
  OPCODE(34, OP_SHR, ">>", PRINT_PLAIN)      \
  OPCODE(35, OP_SHL, "<<", PRINT_PLAIN)

enum Opcode : Word {
#define ATOM_OPCODE_ENUM(number, name, mnemonic, form) name = number,
  ATOM_OPCODES(ATOM_OPCODE_ENUM)
#undef ATOM_OPCODE_ENUM
};

inline constexpr int OPCODE_COUNT = 128;  // 7-bit field

struct OpcodeInfo {
  const char* mnemonic;  // "" for values that are not opcodes
  PrintForm form;
};

// Indexed by the 7-bit opcode field; the gaps are the values that are not opcodes.
inline constexpr struct OpcodeTable {
  OpcodeInfo entry[OPCODE_COUNT]{};
  constexpr OpcodeTable() {
    for (auto& e : entry) e = {"", PRINT_NOTHING};
#define ATOM_OPCODE_ROW(number, name, mnemonic, form) entry[number] = {mnemonic, form};
    ATOM_OPCODES(ATOM_OPCODE_ROW)
#undef ATOM_OPCODE_ROW
  }
  constexpr const OpcodeInfo& operator[](Word opcode) const { return entry[opcode & 0x7F]; }
} opcode_table;

// Compiler form: bit 31 set, the opcode's low 7 bits, the operand's low 24 bits.
constexpr Word make_atom(Word opcode, Word operand) {
  return static_cast<Word>(0x80000000u | (static_cast<std::uint32_t>(opcode & 0x7F) << 24) |
                           (static_cast<std::uint32_t>(operand) & OPERAND_MASK));
}

// vm form: with flag 0 it rebuilds a plain Word (a Node), with flag 1 an Atom.
constexpr Word make_atom(Word flag, Word opcode, Word operand) {
  return static_cast<Word>((static_cast<std::uint32_t>(flag & 1) << 31) |
                           (static_cast<std::uint32_t>(opcode & 0x7F) << 24) |
                           (static_cast<std::uint32_t>(operand) & OPERAND_MASK));
}

constexpr Word is_atom(Word w) { return w < 0 ? 1 : 0; }

struct SplitAtom {
  Word opcode;   // bits 24-30
  Word operand;  // bits 0-23
};

// Applied to any Word without testing bit 31: a Node below 2^24 gives opcode 0.
constexpr SplitAtom split_atom(Word w) {
  const auto u = static_cast<std::uint32_t>(w);
  return {static_cast<Word>((u >> 24) & 0x7F), static_cast<Word>(u & OPERAND_MASK)};
}

// The two fields of a fun operand, bits 8-23 and bits 0-7, are packed and unpacked here only.
// The compiler packs P and S modulo 256; the link pass turns that into header_offset and
// frame_size; the evaluator and the listing read the fields back.
constexpr Word fun_high(Word operand) { return operand >> 8; }  // operand: 0..16777215
constexpr Word fun_low(Word operand) { return operand & 0xFF; }

constexpr Word compiled_fun_operand(Word params, Word slots) {
  return static_cast<Word>((static_cast<std::uint32_t>(params) << 8) |
                           (static_cast<std::uint32_t>(slots) & 0xFFu));
}

// (S + 1 - P) << 8 | (S + 1), with P from bits 8-15 and S from bits 0-7, applied as written:
// for S = 255 (a hand-made file) S + 1 carries into bit 8. make_atom cuts it to 24 bits.
constexpr Word linked_fun_operand(Word compiled) {
  const Word p = fun_low(fun_high(compiled));
  const Word t = fun_low(compiled) + 1;
  return static_cast<Word>((static_cast<std::uint32_t>(t - p) << 8) |
                           static_cast<std::uint32_t>(t));
}
