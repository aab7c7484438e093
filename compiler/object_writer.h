// Writes the compiled program to the object file: header, Cells, data area, symbol section.
#pragma once

void write_object(const char* file_name);
void write_symbol_section();
