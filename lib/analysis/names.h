// Names of the compiler's symbol table as the checker talks about them: what a name means and
// where that was declared, and the closest declared name to a misspelt one.
#pragma once

#include "core/limits.h"

// Per symbol, filled by the walk: where the last declaration stands (-1 for the built-ins and
// undeclared names), the meaning it replaced and where that one stood.
extern int declared_at[SYMBOL_LIMIT];
extern Word replaced_kind[SYMBOL_LIMIT];
extern int replaced_at[SYMBOL_LIMIT];
extern int slot_owner[SYMBOL_LIMIT];  // for a parameter or local: the function that declared it

void names_reset();

// A symbol's name for a message: control bytes as \xNN, so that a carriage return shows.
const char* name_of(int symbol);

// "the built-in `+`", "the function `f` (defined at 3:6)", "the global `g` (declared at
// 1:6)", "the constant `X` ...", "`x`, slot 2 of `f` (...)", for a kind and a position.
const char* meaning_text(int symbol, Word kind, int position);
const char* meaning_text(int symbol);  // its meaning now
// For a parameter or local: "slot 1 of `f` (declared at 1:9)".
const char* slot_text(int symbol);

// Edit distance of two names (a swap of neighbours is one edit), letters compared without
// case; a case difference alone costs 1.
int name_distance(const char* a, const char* b);

// The declared name closest to name (a case difference or at most two edits, one for short
// names) among the kinds in mask (bit 1 << kind); -1 when none is close.
int closest_name(const char* name, unsigned mask);
