// The compiler's one flat symbol table: built-in names, functions, parameters and locals,
// globals, enum constants and names without a meaning yet. There are no scopes; an entry is
// never removed, and its index is the name's identity for the whole compilation.
// compile_error, the compiler's only error exit, lives here too.
#pragma once

#include "compiler/hooks.h"
#include "core/limits.h"

COMPILER_NAMESPACE_BEGIN

enum SymbolKind : Word {
  SYM_LOCAL = 2,      // value: slot number, 1-based
  SYM_FUNCTION = 3,   // value: function Node
  SYM_OPERATOR = 4,   // value: opcode
  SYM_ACCESS = 5,     // value: ACCESS_SET, ACCESS_SETV or ACCESS_VEC
  SYM_SYSCALL = 6,    // value: the sys opcode
  SYM_UNDEFINED = 7,  // value: 0
  SYM_GLOBAL = 8,     // value: data-area index
  SYM_ENUM = 10,      // value: the constant
};

inline constexpr Word ACCESS_SET = 21;
inline constexpr Word ACCESS_SETV = 22;
inline constexpr Word ACCESS_VEC = 23;

struct SymbolEntry {
  char name[NAME_SIZE];  // held whole: any token of up to 79 bytes
  Word kind;
  Word value;
  Word param_count;
  Word slot_count;
};

struct BuiltinEntry {
  const char* name;
  Word kind;
  Word value;
};

extern const BuiltinEntry builtin_table[BUILTIN_COUNT + 1];  // ends with an empty name
extern SymbolEntry symbol_table[SYMBOL_LIMIT];
extern int symbol_count;

int intern(const char* name);
void load_builtins();

// Writes "error: %s at line %d\n" with the current line number and ends the run (status 0).
[[noreturn]] void compile_error(const char* message);

void symbol_table_reset();

COMPILER_NAMESPACE_END
