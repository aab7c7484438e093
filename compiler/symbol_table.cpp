// Linear, exact, case-sensitive name lookup; new names are appended as SYM_UNDEFINED.
#include "compiler/symbol_table.h"

#include <cstring>

#include "core/atom.h"
#include "core/io.h"
#include "core/tokenizer.h"

const BuiltinEntry builtin_table[BUILTIN_COUNT + 1] = {
    {"if", SYM_OPERATOR, OP_IF},
    {"while", SYM_OPERATOR, OP_WHILE},
    {"set", SYM_ACCESS, ACCESS_SET},
    {"setv", SYM_ACCESS, ACCESS_SETV},
    {"do", SYM_OPERATOR, OP_DO},
    {"new", SYM_OPERATOR, OP_NEW},
    {"+", SYM_OPERATOR, OP_ADD},
    {"-", SYM_OPERATOR, OP_SUB},
    {"=", SYM_OPERATOR, OP_EQ},
    {"*", SYM_OPERATOR, OP_MUL},
    {"/", SYM_OPERATOR, OP_DIV},
    {"<", SYM_OPERATOR, OP_LT},
    {">", SYM_OPERATOR, OP_GT},
    {"vec", SYM_ACCESS, ACCESS_VEC},
    {"sys", SYM_SYSCALL, OP_SYS},
    {"&", SYM_OPERATOR, OP_AND},
    {">>", SYM_OPERATOR, OP_SHR},
    {"<<", SYM_OPERATOR, OP_SHL},
    {"", 0, 0},
};

SymbolEntry symbol_table[SYMBOL_LIMIT];
int symbol_count = 0;

int intern(const char* name) {
  for (int i = 0; i < symbol_count; ++i) {
    if (std::strcmp(symbol_table[i].name, name) == 0) return i;
  }
  if (symbol_count >= SYMBOL_LIMIT) compile_error("symtab overflow");
  SymbolEntry& e = symbol_table[symbol_count];
  // Names come from tokens, which hold at most NAME_SIZE - 1 bytes, so the copy is whole.
  const std::size_t length = strnlen(name, NAME_SIZE - 1);
  std::memcpy(e.name, name, length);
  e.name[length] = '\0';
  e.kind = SYM_UNDEFINED;
  e.value = 0;
  e.param_count = 0;
  e.slot_count = 0;
  return symbol_count++;
}

void load_builtins() {
  for (const BuiltinEntry* row = builtin_table; row->name[0] != '\0'; ++row) {
    const int i = intern(row->name);
    symbol_table[i].kind = row->kind;
    symbol_table[i].value = row->value;
  }
}

void compile_error(const char* message) {
  out_text("error: ");
  out_text(message);
  out_text(" at line ");
  out_int(line_number);
  out_char('\n');
  end_program();
}

void symbol_table_reset() {
  std::memset(symbol_table, 0, sizeof symbol_table);
  symbol_count = 0;
}
