// Counts and table columns for the tools' reports, written through core/io.
#pragma once

#include "core/limits.h"

// Writes value right-aligned in width columns.
void out_padded(Word value, int width);

// Writes text and as many blanks as bring it to width columns.
void out_left(const char* text, int width);

// "1 parameter", "2 parameters"; with plural given, "1 entry", "2 entries".
void out_count(Word n, const char* noun, const char* plural = nullptr);
