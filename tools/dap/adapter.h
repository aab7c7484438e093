// The debug adapter: the requests of the Debug Adapter Protocol in, its responses and events
// out, one session of one program. The program is compiled in-process with the source map
// (lib/sourcemap) into "a.obj" in the current folder and run on the hooked walk under the
// recording (lib/replay), exactly as vm runs it; its output goes out as output events.
//
// A run goes on inside eval_hooked. At a step where it must stop, the begin hook says so in a
// stopped event and serves requests until one lets the run go on; between steps it takes the
// requests that are waiting without blocking, so that a pause or a new breakpoint is noticed at
// the next step. Going back, and forwards again up to the latest step, move the recording's
// state, never the machine's.
#pragma once

#include <string>

struct Incoming {
  bool bad;          // text says why a message was dropped
  std::string text;  // else the message's JSON
};

enum NextResult { NEXT_MESSAGE, NEXT_NONE, NEXT_END };
// The next message into message. With wait it blocks until one comes; without it answers
// NEXT_NONE at once when none is waiting. NEXT_END: the requests are over.
using NextMessage = NextResult (*)(Incoming& message, bool wait);
// Where the framed responses and events go.
using MessageSink = void (*)(const std::string& framed);

// Serves one session until a disconnect request or the end of the requests. Paths in the
// requests that are not absolute are taken from folder. Returns the exit status: EXIT_OK.
int dap_serve(NextMessage next, MessageSink sink, const std::string& folder);
