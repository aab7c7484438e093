// The debugger's session: the run on the hooked walk under the recording, stopped where the
// breakpoints, watches and stepping commands say, and the commands read one line at a time.
#pragma once

#include <string>

// Where the commands come from: the next line without its line feed; false at the end.
using ReadLine = bool (*)(std::string& line);

inline constexpr int EXIT_VM_ERROR = 2;

// Runs the session on the "a.obj" of the current folder with the program's input. Returns the
// exit status: 0, or EXIT_VM_ERROR when the run stopped with a vm error.
int run_session(ReadLine read_line, const std::string& input);
