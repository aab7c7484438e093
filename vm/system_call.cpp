// System calls 1, 2, 3, 9, 10, 11, 12 and 13; every other number is "undef sys".
#include "vm/system_call.h"

#include <cstring>

#include "core/io.h"
#include "core/listing.h"
#include "core/tokenizer.h"
#include "vm/machine.h"
#include "vm/messages.h"

Word token_area = 0;

namespace {

// The vm reads Cells through its checked accessors.
struct MemoryCells {
  static Word car(Word n) { return ::car(n); }
  static Word cdr(Word n) { return ::cdr(n); }
};

}  // namespace

void store_token() {
  const auto length = static_cast<Word>(std::strlen(token));
  // The area holds 79 characters and the closing 0: refuse a longer token before writing.
  if (length >= TOKEN_AREA_WORDS) fatal(MSG_TOKEN_TOO_LONG);
  for (Word i = 0; i < length; ++i) {
    store_word(wrap_add(token_area, i), static_cast<signed char>(token[i]));
  }
  store_word(wrap_add(token_area, length), 0);
}

Word system_call(Word number, Word v) {
  switch (number) {
    case SYS_PRINT_NUMBER:
      out_int(v);
      return 0;
    case SYS_PRINT_CHAR:
      out_char(static_cast<char>(v & 0xFF));
      return 0;
    case SYS_READ_TOKEN:
      next_token();
      store_token();
      return token_area;
    case SYS_HEAP_TOP:
      return heap_top;
    case SYS_PRINT_TREE:
      if (print_tree<MemoryCells, PRINT_CYCLES>(v) != PRINTED_WHOLE) fatal(MSG_TREE_TOO_LARGE);
      return 0;
    case SYS_LOAD_INPUT:
      load_input();
      return 0;
    case SYS_PRINT_LINE:
      out_text(" line ");
      out_int(line_number);
      out_char(' ');
      return 0;
    case SYS_EXIT:
      end_program();
    default:
      fatal(MSG_UNDEF_SYS);
  }
}

void system_call_reset() { token_area = 0; }
