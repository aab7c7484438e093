// What the formatter must hold for any source, for the tests and the fuzz target: a source it
// formats compiles, with the plain compiler, to the same listing and "a.obj" as the original;
// formatting the result changes nothing; the bytes other than blanks are the original's, in
// order (every token and comment kept); and it refuses no source through a fault of its own.
#pragma once

#include <string>

// Formats source and checks the above in the current directory ("a.obj" is written there);
// returns the first fault, "" for none.
std::string format_fault(const std::string& source);
