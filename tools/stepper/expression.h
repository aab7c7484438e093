// print (EXPRESSION): an expression of the language that only reads, evaluated by the
// debugger on the state at a position: numbers, names, the operators, if, do and vec. A store
// (set, setv), a call, new, while (it may not end) and sys are refused before anything is
// evaluated, so that printing never changes the run.
#pragma once

#include <string>

#include "core/limits.h"

// How the names of an expression are read: a name's value, or false with the error line.
using ReadName = bool (*)(const std::string& name, Word& value, std::string& error);
// A Word of memory, or false when index lies outside it.
using ReadWord = bool (*)(Word index, Word& value);

// Evaluates text, "(...)" whole; false with one line in error when it is refused or fails.
bool evaluate_expression(const std::string& text, ReadName read_name, ReadWord read_word,
                         Word& value, std::string& error);
