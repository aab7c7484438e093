// The vm's own texts, named once: every message that fatal prints and every system-call
// number. The evaluator, the loader, the system calls, the tools' a.obj reader, the checker
// (the system-call numbers), the fuzz targets and the tests take them from here.
#pragma once

#include "core/limits.h"

// VM_MESSAGE(constant, text). Two texts end in a line feed of their own, which leaves an
// empty line after the error line.
#define VM_MESSAGES(VM_MESSAGE)                              \
  VM_MESSAGE(MSG_OUT_OF_BOUND, "access memory out of bound") \
  VM_MESSAGE(MSG_STACK_OVERFLOW, "stack overflow")           \
  VM_MESSAGE(MSG_OUT_OF_MEMORY, "out of memory")             \
  VM_MESSAGE(MSG_INFINITE_LOOP, "infinite loop\n")           \
  VM_MESSAGE(MSG_UNKNOWN_OP, "unknown op\n")                 \
  VM_MESSAGE(MSG_UNDEF_SYS, "undef sys")                     \
  VM_MESSAGE(MSG_DIVISION_BY_ZERO, "division by zero")       \
  VM_MESSAGE(MSG_TOKEN_TOO_LONG, "token too long")           \
  VM_MESSAGE(MSG_TREE_TOO_LARGE, "tree too large")           \
  VM_MESSAGE(MSG_CANNOT_OPEN, "cannot open a.obj")           \
  VM_MESSAGE(MSG_BAD_OBJECT, "bad object file")

#define VM_MESSAGE_CONSTANT(name, text) inline constexpr const char* name = text;
VM_MESSAGES(VM_MESSAGE_CONSTANT)
#undef VM_MESSAGE_CONSTANT

// The system calls a program can make; every other number is MSG_UNDEF_SYS.
enum SystemCall : Word {
  SYS_PRINT_NUMBER = 1,  // print the value in decimal
  SYS_PRINT_CHAR = 2,    // print the value's low byte
  SYS_READ_TOKEN = 3,    // next token of the loaded input into the token area
  SYS_HEAP_TOP = 9,      // the index the next heap allocation returns
  SYS_PRINT_TREE = 10,   // the tree at the value, in listing form
  SYS_LOAD_INPUT = 11,   // the next block of standard input into the tokenizer
  SYS_PRINT_LINE = 12,   // " line N " with the tokenizer's line number
  SYS_EXIT = 13,         // end the run
};
