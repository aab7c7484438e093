// The source tokenizer that both programs carry: it splits the input into parentheses,
// strings and ordinary words, skips blanks and ';' comments, and counts lines. It does not
// classify words; callers decide what a token means. A process has exactly one tokenizer.
#pragma once

#include <cstring>

#include "core/limits.h"

inline constexpr unsigned char END_MARK = 0x7F;

extern unsigned char input_buffer[INPUT_BUFFER_SIZE];
extern int cursor;        // where the next next_token starts
extern Word line_number;  // 1 + line feeds skipped since load_input; 0 before the first one
extern char token[VM_TOKEN_SIZE];  // the last token, zero-terminated
extern int token_start;            // where the last token starts in input_buffer

// The size of token is the one difference between the programs (80 in compiler, 256 in vm).
// A token whose text does not fit calls too_long when it is set (it must not return), and
// is otherwise cut to token_size - 1 bytes; the cursor always moves past the whole token.
void tokenizer_setup(int token_size, void (*too_long)());

// Back to the state before any input: next_token delivers empty tokens, line_number is 0.
void tokenizer_reset();

void load_input();
void next_token();

// Inline, so that a comparison with a literal compiles to a few byte comparisons.
inline bool token_is(const char* text) { return std::strcmp(token, text) == 0; }

// True once END_MARK at the end of the input has been delivered: only empty tokens follow.
bool input_exhausted();
// Bytes of input that the last load_input read (where END_MARK stands); 0 before the first.
int input_size();
