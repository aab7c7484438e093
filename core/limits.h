// The limits of the language and of its machine, with the reason for each: the tokenizer's
// sizes, the compiler's tables, the vm's memory and what a run may take. Both programs and the
// tools read these; the relations between them are checked below. What one implementation
// chooses for its own structures (the decoder's Shape pools, the evaluator's fast paths, the
// printer's buffers) is named beside its code.
#pragma once

#include <cstdint>

using Word = std::int32_t;  // every number, address, Cell field and instruction

// Tokenizer: one block read per load_input, then END_MARK and a zero byte.
inline constexpr int INPUT_LIMIT = 49998;
inline constexpr int INPUT_BUFFER_SIZE = 50000;
inline constexpr int COMPILER_TOKEN_SIZE = 80;  // 79 bytes of text and the zero byte
inline constexpr int VM_TOKEN_SIZE = 256;       // 255 bytes of text and the zero byte

// Atom operand field: 24 bits, never sign-extended.
inline constexpr Word OPERAND_MASK = 0xFFFFFF;

// Compiler tables.
inline constexpr int SYMBOL_LIMIT = 1000;     // entries of symbol_table, built-ins included
inline constexpr int BUILTIN_COUNT = 18;      // if .. <<, at indices 0 to 17
inline constexpr int SYMBOL_SCAN_START = 16;  // first index the symbol section examines
inline constexpr int NAME_SIZE = COMPILER_TOKEN_SIZE;  // names are held whole, like their token
inline constexpr int NAME_INDEX_SIZE = 2048;  // hash slots for the symbol table: under half full
inline constexpr int NODE_HEAP_WORDS = 100000;
inline constexpr Word FIRST_CELL = 2;      // index 0 is nil, so Cells start at 2
inline constexpr Word NODE_LIMIT = 99995;  // cons fails at or above: last Cell is 99994
inline constexpr int DATA_WORDS = 10000;
inline constexpr int MAX_SLOTS = 254;  // S + 1 must fit the 8-bit frame_size field

// Virtual machine memory and registers.
inline constexpr Word MEMORY_WORDS = 110000;
inline constexpr Word STACK_BASE = 100000;    // car/cdr accept only indices below it
inline constexpr Word HEAP_LIMIT = 99995;     // heap_alloc fails at or above
inline constexpr Word TOKEN_AREA_WORDS = 80;  // 79 characters and the closing 0 Word

// A step begins only while step_count is at most STEP_LIMIT, so a run takes at most MAX_STEPS;
// the step after them stops it with "infinite loop".
inline constexpr Word STEP_LIMIT = 10000000;
inline constexpr Word MAX_STEPS = STEP_LIMIT + 1;
// Evaluations in progress at once: each began with a step, so there are at most MAX_STEPS. The
// evaluator's frames and the debugging runner's stacks are sized by this, with two to spare
// (the walk's bottom frame, which halts it, among them).
inline constexpr Word MAX_NESTED_EVALUATIONS = MAX_STEPS + 2;

static_assert(INPUT_LIMIT + 2 == INPUT_BUFFER_SIZE, "room for END_MARK and the zero byte");
static_assert(NODE_LIMIT + 1 <= STACK_BASE, "every compiled Cell lies below the stack");
static_assert(NODE_LIMIT - 1 + 2 + DATA_WORDS <= MEMORY_WORDS, "every object file fits memory");
static_assert(MAX_SLOTS + 1 <= 0xFF, "frame_size is an 8-bit field");
static_assert((NAME_INDEX_SIZE & (NAME_INDEX_SIZE - 1)) == 0 && NAME_INDEX_SIZE >= 2 * SYMBOL_LIMIT,
              "a power of two, and a free hash slot always near");
static_assert(TOKEN_AREA_WORDS <= COMPILER_TOKEN_SIZE && COMPILER_TOKEN_SIZE <= VM_TOKEN_SIZE);
