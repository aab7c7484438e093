// The inspector's report of one "a.obj" that objview's reader has read: the header, every
// function with its tree in listing form, the data area and the symbol section.
#pragma once

// Writes the report on standard output (through core/io); path names the file in its first line.
void print_report(const char* path);
