// One top-level form after another until END_MARK, which is tested only between forms.
#include "compiler/toplevel.h"

#include "compiler/expr_compiler.h"
#include "compiler/hooks.h"
#include "compiler/symbol_table.h"
#include "core/atom.h"
#include "core/io.h"
#include "core/listing.h"
#include "core/tokenizer.h"

// Compiles a program form by form, filling the symbol table and writing the listing on the way.
// compile_program picks a handler by keyword; each handler starts with that keyword as the current
// token and returns with the form's last token current, so the loop can read on. Through
// slot_counter, compile_def learns how many names read_name_list and declare_slot have numbered.
COMPILER_NAMESPACE_BEGIN

Word slot_counter = 0;

namespace {

// The compiler reads Cells straight from its node heap; every Node it built is valid.
struct NodeHeapCells {
  static Word car(Word n) { return node_heap[n]; }
  static Word cdr(Word n) { return node_heap[n + 1]; }
};

bool starts_with_end_mark() { return static_cast<unsigned char>(token[0]) == END_MARK; }

}  // namespace

void compile_program() {
  read_token();
  while (!starts_with_end_mark()) {
    expect("(");
    COMPILER_HOOK(hook_form_begin());
    read_token();
    if (token_is("def")) {
      const int i = compile_def();
      print_function_name(i);
      print_tree<NodeHeapCells>(symbol_table[i].value);
      out_char('\n');
    } else if (token_is("let")) {
      compile_let();
    } else if (token_is("enum")) {
      compile_enum();
    } else {
      compile_error("unknown keyword");
    }
    COMPILER_HOOK(hook_form_end());
    read_token();
  }
}

int compile_def() {
  read_token();
  const int i = intern(token);
  symbol_table[i].kind = SYM_FUNCTION;  // before the body, so that it can call itself
  COMPILER_HOOK(hook_name_declared(i));
  slot_counter = 0;
  read_name_list();
  // The counter runs on through the second list: for (a b) and (c), p is 2, s is 3 and c gets slot
  // 3.
  const Word p = slot_counter;
  read_name_list();
  const Word s = slot_counter;
  frame_slots = s;
  read_token();
  Word body = compile_expr();
  read_token();  // closes the form; its text is not checked
  // A body that is a single Atom becomes a one-element list, so the function Node never holds it
  // bare.
  if (is_atom(body)) {
    body = cons(body, NIL);
    COMPILER_HOOK(hook_form_cell(body));
  }
  symbol_table[i].param_count = p;
  symbol_table[i].slot_count = s;
  // With p 2 and s 3 the operand is 2 * 256 + 3 = 515, listed as fun.2.3.
  const Word header = make_atom(OP_FUN, compiled_fun_operand(p, s));
  const Word b = cons(body, NIL);
  COMPILER_HOOK(hook_form_cell(b));
  symbol_table[i].value = cons(header, b);
  COMPILER_HOOK(hook_function(i));
  return i;
}

// Takes one bare name or a parenthesised list; () declares nothing.
void read_name_list() {
  read_token();
  if (!token_is("(")) {
    declare_slot(token);
    return;
  }
  COMPILER_HOOK(hook_names_open());
  for (;;) {
    read_token();
    if (token_is(")")) {
      COMPILER_HOOK(hook_names_close());
      return;
    }
    // Past the end of the input no ")" can come: stop instead of declaring empty names.
    if (input_exhausted()) compile_error("expect )");
    declare_slot(token);
  }
}

int declare_slot(const char* name) {
  // Tested before the increment, so slot 254 is still given out and the 255th name fails.
  if (slot_counter == MAX_SLOTS) compile_error("too many slots");
  slot_counter = slot_counter + 1;
  const int i = intern(name);
  // Overwritten without a check, so a later def can reuse the name with a new slot.
  symbol_table[i].kind = SYM_LOCAL;
  symbol_table[i].value = slot_counter;
  COMPILER_HOOK(hook_name_declared(i));
  return i;
}

void compile_let() {
  read_token();
  while (!token_is(")")) {
    const int i = intern(token);
    // A name met earlier but still without a meaning passes; a second let of it fails.
    if (symbol_table[i].kind != SYM_UNDEFINED) compile_error("redefine global var");
    symbol_table[i].kind = SYM_GLOBAL;
    symbol_table[i].value = data_alloc();
    COMPILER_HOOK(hook_name_declared(i));
    out_text(token);
    out_char('\n');
    read_token();
  }
}

void compile_enum() {
  read_token();
  if (!is_number(token)) compile_error("expect number");
  Word v = number_value(token);
  read_token();
  while (!token_is(")")) {
    const int i = intern(token);
    if (symbol_table[i].kind != SYM_UNDEFINED) compile_error("redefine enum name");
    symbol_table[i].kind = SYM_ENUM;
    symbol_table[i].value = v;
    COMPILER_HOOK(hook_name_declared(i));
    read_token();
    // Unsigned addition avoids signed overflow: after 2147483647 comes -2147483648.
    v = static_cast<Word>(static_cast<std::uint32_t>(v) + 1u);
  }
}

void print_function_name(int index) {
  out_text(symbol_table[index].name);
  out_char('\n');
}

COMPILER_NAMESPACE_END
