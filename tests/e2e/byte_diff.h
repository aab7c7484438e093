// Byte-exact comparison of an expected and an actual text, with a readable report.
#pragma once

#include <string>

// Escapes every byte that would not show on a terminal: \n, \r, \t, \\ and \xNN for the other
// control bytes, 0x7F and every byte above it.
std::string escape_bytes(const std::string& bytes);

// Empty when the two are equal. Otherwise names what differs (first differing byte offset, its
// line and column, both sizes) and shows an excerpt of each side around that offset, escaped.
std::string describe_mismatch(const std::string& what, const std::string& expected,
                              const std::string& actual);
