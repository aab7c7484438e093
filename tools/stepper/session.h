// The debugger's session: the run on the hooked walk under the recording, stopped where the
// breakpoints, watches and stepping commands say. It is the engine of every front end (the
// terminal's vm-step, a protocol adapter): commands go in one line at a time through ReadLine,
// the debugger's text comes out one line at a time through SayLine, the program's bytes through
// their own sink, and the state of the stop can be read whenever a command is asked for.
#pragma once

#include <string>
#include <vector>

#include "core/io.h"
#include "core/limits.h"
#include "core/source_place.h"

// Where the commands come from: the next line without its line feed; false at the end.
using ReadLine = bool (*)(std::string& line);
// Where the debugger's text goes: one line without its line feed.
using SayLine = void (*)(const std::string& line);

// Both go to standard output when null (the default).
void set_session_output(SayLine say_line, OutputSink program_output);

// Resets the machine, gives the program input as its standard input and output as its
// standard output, and loads the "a.obj" of the current folder: its root, or ProgramExit
// thrown when the loader stops. Every run of a front end starts here.
Word load_program(const std::string& input, OutputSink output);

// Runs the session on the "a.obj" that where_prepare (tools/stepper/where.h) wrote in the
// current folder, with the program's input. Returns EXIT_OK, or EXIT_VM_ERROR when the last run
// stopped with a vm error. Every call starts afresh: no breakpoint is kept from the one before.
int run_session(ReadLine read_line, const std::string& input);

// The state of the session, as it is when a command is read.
enum SessionPhase {
  SESSION_NOT_STARTED,  // before run
  SESSION_STOPPED,      // at a step of the run (the latest or one gone back to)
  SESSION_ENDED,        // at the end of a run that ended normally
  SESSION_VM_ERROR,     // at the end of a run that stopped with a vm error
};
struct SessionVariable {
  std::string name;  // the source's name, or "$K" when the map names no slot K
  Word value;
  bool parameter;
};
struct SessionFrame {
  std::string function;
  int line;  // the place of the expression it is evaluating; 0 when unknown
  int column;
  bool built;  // false for a fun that has just begun: no frame yet, no variables
  std::vector<SessionVariable> variables;
  Word node;        // its fun Node
  Word expression;  // the Word of the expression it is evaluating
  SourceSpan span;  // that expression's place; first -1 when unknown
};
struct SessionState {
  SessionPhase phase;
  Word step;
  Word last_value;      // the value returned last
  std::string reason;   // why the last motion stopped: "breakpoint 2", "watch 1", "step", ...
  std::string message;  // the vm error's message
  std::vector<SessionFrame> frames;  // innermost first
  Word word;        // the evaluation begun at this step; NIL at step 0 and after the run
  Word holder;      // for a leaf word, the operand Cell whose car it is; NIL otherwise
  SourceSpan span;  // the place of the innermost evaluation in progress; first -1 when unknown
};
SessionState session_state();
std::vector<SessionVariable> session_globals();

// After run_session has returned, one command on the recording of its last run (a motion,
// break, delete, info, print...), the debugger's text going to the session's output; run and
// quit are refused (false), as is every command before a run has ended.
bool session_command(const std::string& line);

// What print shows for text (a TARGET or "(EXPRESSION)") in the selected frame: its value, or
// false with the error line.
bool session_evaluate(const std::string& text, Word& value, std::string& error);
