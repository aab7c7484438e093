// The source under check. The file's bytes are kept as read (what the findings show) and as a
// working copy that the compiler and the walker read through the tokenizer; the checker blanks
// parts of the copy to read on after an error. Positions are offsets into both, and every
// finding's line and column is derived from a position on demand.
#pragma once

#include <cstddef>

#include "core/limits.h"
#include "core/source_place.h"

extern unsigned char source_original[INPUT_LIMIT];
extern unsigned char source_working[INPUT_LIMIT];
extern int source_size;     // bytes the compiler reads: at most INPUT_LIMIT
extern long source_length;  // bytes in the file, which may be more

// Takes the first INPUT_LIMIT bytes as the source; length is the file's whole size.
void set_source(const unsigned char* bytes, std::size_t n, long length);
// Reads a whole file descriptor; false when it cannot be read.
bool read_source(int fd);

// Spaces over [from, to) of the working copy; line feeds stay, so lines keep their numbers.
void blank_source(int from, int to);

int line_start_of(int position);  // position clamped to [0, source_size]
int line_end_of(int position);    // the line feed ending that line, or source_size
SourcePlace place_of(int position);

// Bytes of the token at position as the tokenizer takes them, without its length limit (a
// string up to its closing quote, which is not counted); 1 at the end of the input. In the
// working copy, or in the original when original is true (where the copy is blanked, the token
// as written).
int token_length_at(int position, bool original = false);

// The compiler and the walker read the working copy from now on (load_input); the original
// when original is true. set_input_source(nullptr) gives standard input back.
void serve_source(bool original = false);
