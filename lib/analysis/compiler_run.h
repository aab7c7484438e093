// The compiler's own verdict on the working copy of the source: its front end runs in-process
// (the hooked build, with the walk listening), exactly as `compiler` runs it up to the object
// file, and main is looked up as the object writer looks it up before it touches "a.obj".
// Nothing is written to any file.
#pragma once

#include "core/limits.h"

struct CompilerVerdict {
  bool failed;
  char message[64];                 // as compile_error printed it
  Word line;                        // as compile_error printed it
  int position;                     // where the last token read starts
  char token[COMPILER_TOKEN_SIZE];  // that token's text (the token before it for "token too long")
  bool looking_up_main;             // the error came from the lookup of main after the last form
};

CompilerVerdict run_compiler();
