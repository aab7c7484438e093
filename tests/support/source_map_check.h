// What the source map must show for any source, for the tests and the fuzz target: the hooked
// compile prints and writes what the plain one does, and for a program that compiles, every
// Cell has a span, a list's span runs from its "(" to its ")", a leaf's is its token (two
// after set, setv, vec and sys), the Cells a def makes around its body have the def's span,
// and spans nest as the tree nests: each element within its list, after the one before it.
#pragma once

#include <string>

// Compiles source in the current directory with the plain compiler ("a.obj" is written when
// it compiles), builds the map of it, and returns the first difference or fault; "" for none.
std::string source_map_fault(const std::string& source);
