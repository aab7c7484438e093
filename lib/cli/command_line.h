// What every tool does with its command line before its own options.
#pragma once

#include <string>

// Restores the default action of SIGPIPE, which the caller may have left ignored (a shell
// cannot undo that): a tool whose standard output closes early then ends as a shell reports
// with EXIT_CLOSED_OUTPUT, instead of writing on into nothing.
void restore_closed_output_signal();

// Whether arg is --version; if so, prints "NAME VERSION" (the project's version) on standard
// output, and the tool exits with EXIT_OK.
bool version_asked(const char* name, const char* arg);

// The name a tool's usage and messages show for it: the last part of argv[0], the name the tool
// was started by ("check" for build/bin/check; the front end starts it as "treevm check"), or
// own when argv[0] is missing or empty. --version keeps the tool's own name.
const char* command_name(int argc, char** argv, const char* own);

// The options before the FILEs of a tool whose command line is [OPTION...] [FILE...]: --version,
// -h and --help (usage), "--" (the FILEs follow) and an unknown option (a message, usage) are
// read here; option is asked about every other argument that starts with '-' and says whether
// it is one of the tool's. Returns the index of the first FILE (argc when there is none), or -1
// when the tool is to exit at once with *status.
int read_options(int argc, char** argv, const char* name, bool (*option)(const char* arg),
                 void (*usage)(), int* status);

// The whole file at path, its bytes as they are, into into; false when it cannot be read.
bool read_whole_file(const std::string& path, std::string& into);
