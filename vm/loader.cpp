// Reads the object file as one stream of integers. Every store goes through the checked
// memory accessor, so no file can place a Word outside memory; a file that ends early or
// holds anything but integers stops the run with one error line.
#include "vm/loader.h"

#include "core/atom.h"
#include "core/object_file.h"
#include "vm/machine.h"
#include "vm/messages.h"

Word first_cell = 0;
Word data_base = 0;

namespace {

[[noreturn]] void bad_object() {
  close_object_file();
  fatal(MSG_BAD_OBJECT);
}

void next_words(Word* into, int count) {
  if (!read_words(into, count)) bad_object();
}

Word next_word() {
  Word value = 0;
  next_words(&value, 1);
  return value;
}

// Stores into memory as the loader's computed indices demand: inside memory or not at all.
void store(Word index, Word value) {
  if (!in_memory(index)) {
    close_object_file();
    fatal(MSG_OUT_OF_BOUND);
  }
  memory[index] = value;
}

}  // namespace

Word load_object(const char* file_name) {
  if (!open_object_file(file_name)) fatal(MSG_CANNOT_OPEN);
  Word header[2];
  next_words(header, 2);
  const Word root = header[0];
  const Word last_cell = header[1];

  // A program without Cells (no def at all) has last_cell 0 and no Cell record to read.
  first_cell = 0;
  if (last_cell != 0) {
    Word address = 0;
    do {
      Word r[5];  // address, flag, opcode, operand, cdr
      next_words(r, 5);
      address = r[0];
      const Word flag = r[1];
      const Word opcode = r[2];
      if ((flag != 0 && flag != 1) || opcode < 0 || opcode >= OPCODE_COUNT) bad_object();
      store(address, make_atom(flag, opcode, r[3]));
      store(wrap_add(address, 1), r[4]);
      if (first_cell == 0) first_cell = address;
    } while (address < last_cell);
  }
  link_object(first_cell, last_cell);

  data_base = wrap_add(last_cell, 2);
  const Word count = next_word();
  for (Word k = 0; k < count; ++k) {
    const Word word = next_word();
    store(wrap_add(data_base, k), word);
  }
  close_object_file();
  heap_top = wrap_add(data_base, count);
  return root;
}

void link_object(Word first, Word last_cell) {
  // The loader leaves last_cell at most 109998 or below first, so i stays inside memory.
  const Word offset = wrap_add(last_cell, 2);
  for (Word i = first; i <= last_cell; i += 2) {
    Word& car_word = memory_at(i);
    const auto [opcode, operand] = split_atom(car_word);
    switch (opcode) {
      case OP_FUN:
        car_word = make_atom(1, OP_FUN, linked_fun_operand(operand));
        break;
      case OP_LD:
      case OP_ST:
      case OP_LDY:
      case OP_STY:
      case OP_STR:
        car_word = make_atom(1, opcode, wrap_add(operand, offset));
        break;
      default:
        break;
    }
  }
}
