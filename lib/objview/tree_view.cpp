// Atoms in the compiler's listing form, for either source of Cells.
#include "lib/objview/tree_view.h"

#include "core/atom.h"
#include "core/io.h"
#include "core/listing.h"
#include "lib/objview/object_reader.h"
#include "vm/machine.h"

namespace {

const Word* cells = object_image;
TreeSource source = FILE_IMAGE;
Word data_base = 0;
Word slots = -1;  // the enclosing function's slot count; -1 for none
Word mark = NIL;
void (*mark_reached)() = nullptr;

// Cells below the stack base, as the vm reads them; anything else reads as nil here, so that
// printing never stops a tool.
struct ViewCells {
  static Word car(Word n) {
    if (n == mark && mark != NIL) mark_reached();
    return is_cell(n) ? cells[n] : NIL;
  }
  static Word cdr(Word n) { return is_cell(n) ? cells[n + 1] : NIL; }
};

void mnemonic(Word opcode) {
  out_text(opcode_table[opcode].mnemonic);
  out_char('.');
}

void raw(Word operand) {
  out_char('@');
  out_int(operand);
  out_char(' ');
}

// The longest form: "call." and a name.
static_assert(5 + NAME_SIZE + 1 <= PRINT_ATOM_ROOM);

void view_atom(Word a) {
  const auto [opcode, operand] = split_atom(a);
  switch (opcode) {
    case OP_FUN:
      if (source == FILE_IMAGE) break;
      // header_offset S + 1 - P and frame_size S + 1 back to P and S.
      out_text("fun.");
      out_int(fun_low(operand) - fun_high(operand));
      out_char('.');
      out_int(fun_low(operand) - 1);
      out_char(' ');
      return;
    case OP_CALL: {
      mnemonic(opcode);
      const char* name = function_name(operand);
      if (name == nullptr) {
        raw(operand);
      } else {
        out_text(name);
        out_char(' ');
      }
      return;
    }
    case OP_GET:
    case OP_PUT:
    case OP_LDX:
    case OP_STX: {
      // Frame offset o stands for slot S + 1 - o.
      mnemonic(opcode);
      const Word slot = slots + 1 - operand;
      if (slots < 0 || slot < 1 || slot > slots) {
        raw(operand);
      } else {
        out_int(slot);
        out_char(' ');
      }
      return;
    }
    case OP_LD:
    case OP_ST:
    case OP_LDY:
    case OP_STY:
    case OP_STR:
      if (source == FILE_IMAGE) break;
      mnemonic(opcode);
      out_int(wrap_sub(operand, data_base));
      out_char(' ');
      return;
    default:
      break;
  }
  print_atom(a);
}

}  // namespace

void view_source(TreeSource s, Word base) {
  source = s;
  cells = s == FILE_IMAGE ? object_image : memory;
  data_base = base;
}

void view_words(const Word* words) { cells = words; }

void view_mark(Word cell, void (*reached)()) {
  mark = reached == nullptr ? NIL : cell;
  mark_reached = reached;
}

Word view_slot_count(Word fun_operand) {
  return source == FILE_IMAGE ? fun_low(fun_operand) : fun_low(fun_operand) - 1;
}

void view_function(Word fun_word) {
  const Word head = is_cell(fun_word) ? cells[fun_word] : fun_word;
  slots = fun_word == NIL ? -1 : view_slot_count(split_atom(head).operand);
}

PrintEnd print_view_tree(Word w, PrintBudget budget) {
  return print_tree<ViewCells, PRINT_BUDGET, view_atom>(w, budget);
}
