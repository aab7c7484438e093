// Print forms of single Atoms and the path of a guarded walk; the list walk is in the header,
// shared by both programs.
#include "core/listing.h"

#include <cstring>

namespace {

constexpr bool mnemonics_fit() {
  for (const OpcodeInfo& e : opcode_table.entry) {
    std::size_t n = 0;
    while (e.mnemonic[n] != '\0') ++n;
    if (n > MNEMONIC_LIMIT) return false;
  }
  return true;
}
static_assert(mnemonics_fit(), "every mnemonic fits ATOM_TEXT_SIZE");

static_assert(ATOM_TEXT_SIZE <= PRINT_ATOM_ROOM);

}  // namespace

PrintPath print_path;

void print_path_wrapped() {
  std::memset(print_path.mark, 0, sizeof print_path.mark);
  print_path.walk = 1;
}

// Each form goes into the output buffer as one piece: mnemonic, operands, the space.
void print_atom(Word a) {
  const auto [opcode, operand] = split_atom(a);
  const OpcodeInfo& info = opcode_table[opcode];
  if (info.form == PRINT_NOTHING) return;
  char* p = out_reserve(ATOM_TEXT_SIZE);
  for (const char* m = info.mnemonic; *m != '\0'; ++m) *p++ = *m;
  switch (info.form) {
    case PRINT_NOTHING:
    case PRINT_PLAIN:
      break;
    case PRINT_OPERAND:
      *p++ = '.';
      p = put_int(p, operand);
      break;
    case PRINT_FUN:
      *p++ = '.';
      p = put_int(p, fun_high(operand));
      *p++ = '.';
      p = put_int(p, fun_low(operand));
      break;
  }
  *p++ = ' ';
  out_commit(p);
}
