// Exact, case-sensitive name lookup through a hash index beside the table; new names are
// appended as SYM_UNDEFINED.
#include "compiler/symbol_table.h"

#include <cstdint>
#include <cstring>

#include "compiler/hooks.h"
#include "core/atom.h"
#include "core/io.h"
#include "core/tokenizer.h"

COMPILER_NAMESPACE_BEGIN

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

namespace {

// Open addressing with linear probing: each slot holds 0 (free) or an entry's index + 1.
// Entries are never removed, so a name's probe sequence meets every entry of the same name
// in the order they were appended, and stops at a free slot only behind all of them: the
// first equal entry found is the first in the table, as a scan from index 0 would find it.
std::uint16_t name_index[NAME_INDEX_SIZE];
static_assert(SYMBOL_LIMIT < UINT16_MAX);

constexpr std::uint32_t INDEX_MASK = NAME_INDEX_SIZE - 1;

}  // namespace

int intern(const char* name) {
  // A stored name holds at most NAME_SIZE - 1 bytes; the hash covers only those, so that a
  // longer name (which no entry can equal) hashes like the cut copy that is appended for it.
  std::uint32_t hash = 2166136261u;  // FNV-1a
  std::size_t length = 0;
  for (; length < NAME_SIZE - 1 && name[length] != '\0'; ++length) {
    hash = (hash ^ static_cast<unsigned char>(name[length])) * 16777619u;
  }
  const std::size_t stored = length;
  if (name[length] != '\0') length = NAME_SIZE;  // longer than any entry can be
  std::uint32_t slot = hash & INDEX_MASK;
  for (; name_index[slot] != 0; slot = (slot + 1) & INDEX_MASK) {
    const int i = name_index[slot] - 1;
    if (length < NAME_SIZE && std::memcmp(symbol_table[i].name, name, length + 1) == 0) return i;
  }
  if (symbol_count >= SYMBOL_LIMIT) compile_error("symtab overflow");
  SymbolEntry& e = symbol_table[symbol_count];
  // Names come from tokens of at most NAME_SIZE - 1 bytes, so the copy is whole; a longer
  // text (only a caller other than the compiler passes one) is cut.
  std::memcpy(e.name, name, stored);
  e.name[stored] = '\0';
  e.kind = SYM_UNDEFINED;
  e.value = 0;
  e.param_count = 0;
  e.slot_count = 0;
  name_index[slot] = static_cast<std::uint16_t>(symbol_count + 1);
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
  std::memset(name_index, 0, sizeof name_index);
  symbol_count = 0;
}

COMPILER_NAMESPACE_END
