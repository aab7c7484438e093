// The exit statuses of the tools (check, inspect, vm-debug) and of the front end treevm, whose
// script names the same numbers (a unit test holds the two together). compiler and vm are not
// bound by them: they exit with 0 in every case.
#pragma once

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FOUND = 1;            // the input has a problem that the tool reports
inline constexpr int EXIT_VM_ERROR = 2;         // the program stopped with a vm error
inline constexpr int EXIT_USAGE = 64;           // a bad option or argument
inline constexpr int EXIT_NO_INPUT = 66;        // an input cannot be opened or read
inline constexpr int EXIT_INTERNAL = 70;        // an internal failure: a failed build, a crash
inline constexpr int EXIT_CLOSED_OUTPUT = 141;  // standard output closed early: SIGPIPE, 128 + 13
