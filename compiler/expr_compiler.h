// The expression compiler: one pass from tokens to Cells. Numbers, strings and names become
// Atoms; lists become chains of Cells headed by their operation. It owns the node heap, where
// every Cell is allocated, and the data area of string literals and globals. It checks neither
// argument counts nor operand kinds: any list compiles.
#pragma once

#include "compiler/hooks.h"
#include "core/limits.h"

COMPILER_NAMESPACE_BEGIN

extern Word node_heap[NODE_HEAP_WORDS];
extern Word node_top;  // next free Cell index, always even
extern Word data_area[DATA_WORDS];
extern Word data_top;  // next free data Word

// S of the def whose body is being compiled: a local access whose slot lies beyond it names
// a parameter or local of an earlier def and is refused.
extern Word frame_slots;

Word compile_expr();
Word compile_symbol();
Word compile_rest();
Word cons(Word head, Word tail);
Word data_alloc();
Word store_string(const char* text);
int is_number(const char* text);
int is_string(const char* text);
Word number_value(const char* text);  // of a text that is_number accepts, wrapped to 32 bits
// The system-call number after sys: an optional sign and the digits at the token's start.
Word leading_number(const char* text);
void expect(const char* text);

void expr_compiler_reset();

COMPILER_NAMESPACE_END
