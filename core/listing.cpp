// Print forms of single Atoms; the list walk is in the header, shared by both programs.
#include "core/listing.h"

void print_atom(Word a) {
  const auto [opcode, operand] = split_atom(a);
  const OpcodeInfo& info = opcode_table[opcode];
  switch (info.form) {
    case PRINT_NOTHING:
      return;
    case PRINT_PLAIN:
      out_text(info.mnemonic);
      out_char(' ');
      return;
    case PRINT_OPERAND:
      out_text(info.mnemonic);
      out_char('.');
      out_int(operand);
      out_char(' ');
      return;
    case PRINT_FUN:
      out_text("fun.");
      out_int(fun_high(operand));
      out_char('.');
      out_int(fun_low(operand));
      out_char(' ');
      return;
  }
}
