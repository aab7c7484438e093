// The evaluator: walks an expression tree in memory and returns its value. It counts every
// evaluation against the step limit and keeps the calling convention's frames on the stack
// region of memory.
#pragma once

#include "core/limits.h"

Word eval(Word w);
