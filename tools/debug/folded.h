// --folded FILE: the steps per call path as folded stacks, one line per path that spent steps:
// the functions from the outermost in, joined by ";", then a blank and the steps spent with
// the last of them innermost ("main;run-all;scale 812"), the form flame-graph viewers read.
// A recursion adds a function once to a path however deep it goes (fib;fib;fib is fib), so
// that a deep recursion makes no long paths; steps outside any function are "(top level)".
// Past PATH_LIMIT paths, the steps of a new path count to its caller's.
#pragma once

#include "core/limits.h"

inline constexpr int TOP_PATH = 0;
inline constexpr int PATH_LIMIT = 1 << 20;

void paths_reset();
// The path of a call of row's function from the path of its caller.
int path_of_call(int caller_path, int row);
void count_path_step(int path, Word steps);
// Writes every path with steps, in the order the paths were first taken; false when the file
// could not be written.
bool write_folded(int fd);
