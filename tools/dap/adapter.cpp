/*
 * Serves the Debug Adapter Protocol for one program that is evaluated in this process and recorded
 * as it runs. dap_serve handles messages until launch and configurationDone have both been served,
 * then start_run evaluates the program. During the run on_begin polls for requests and asks
 * stop_reason about the position; at a stop, serve_stopped handles requests until one lets the run
 * go on. Movement requests walk through the recording first and return to the live evaluation only
 * from its latest step. Handlers, hook and run share the file-level session state, so the process
 * holds one session; EndRun unwinds the evaluation alone, EndSession everything up to dap_serve.
 */
#include "tools/dap/adapter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "core/atom.h"
#include "core/io.h"
#include "core/object_file.h"
#include "lib/cli/command_line.h"
#include "lib/cli/exit_status.h"
#include "lib/replay/replay.h"
#include "lib/sourcemap/hooked_run.h"
#include "lib/sourcemap/source_map.h"
#include "tools/dap/framing.h"
#include "tools/dap/places.h"
#include "tools/stepper/frames.h"
#include "tools/stepper/session.h"
#include "tools/stepper/where.h"
#include "vm/driver.h"
#include "vm/hooks.h"
#include "vm/machine.h"

namespace {

using namespace recorded;

using json = nlohmann::json;

constexpr int THREAD_ID = 1;
constexpr const char* THREAD_NAME = "main";
constexpr const char* EXCEPTION_ID = "vm error";
// variablesReference of the globals; the locals of shown frame k are LOCALS_REFERENCE + k.
constexpr int GLOBALS_REFERENCE = 1;
// Starts at 2 because 1 is the globals and 0 tells the client that a value has no children, as
// variable_json sends. The locals of frame 3 are therefore reference 5.
constexpr int LOCALS_REFERENCE = 2;
constexpr std::size_t UTF8_LONGEST = 4;

struct EndSession {};  // a disconnect, or the end of the requests
// Thrown only while inside_walk is set, since the one handler for it is around eval_hooked in
// start_run.
struct EndRun {};      // a terminate request: out of the walk

NextMessage next_message = nullptr;
MessageSink message_sink = nullptr;
std::string base_folder;
// Responses and events draw on this one counter, in send, so the client sees a single rising
// sequence.
int next_seq = 1;

void send(json message) {
  message["seq"] = next_seq++;
  // Bytes that are not UTF-8 (a program may print any) become U+FFFD: JSON holds only text.
  message_sink(frame_message(message.dump(-1, ' ', false, json::error_handler_t::replace)));
}

void event(const char* name, json body = json::object()) {
  send({{"type", "event"}, {"event", name}, {"body", std::move(body)}});
}

void console(const std::string& text) {
  event("output", {{"category", "console"}, {"output", text + "\n"}});
}

// A field of an object, or fallback when it is missing or of another type.
std::string text_field(const json& object, const char* key, const std::string& fallback = "") {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}
// The library counts 2.0 as a floating-point number, so it gives the fallback too, as a string or
// a missing key does.
long long number_field(const json& object, const char* key, long long fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<long long>() : fallback;
}
bool flag_field(const json& object, const char* key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}
// The result refers into request, or to the static empty object, so request must outlive its use.
const json& arguments_of(const json& request) {
  static const json none = json::object();
  const auto it = request.find("arguments");
  return it != request.end() && it->is_object() ? *it : none;
}

void respond(const json& request, json body = json::object()) {
  send({{"type", "response"},
        {"request_seq", number_field(request, "seq", 0)},
        {"success", true},
        {"command", text_field(request, "command")},
        {"body", std::move(body)}});
}
void refuse(const json& request, const std::string& why) {
  send({{"type", "response"},
        {"request_seq", number_field(request, "seq", 0)},
        {"success", false},
        {"command", text_field(request, "command")},
        {"message", why}});
}

// The program's output: each piece as an output event, but a UTF-8 sequence cut at the end of
// a piece waits for the rest of it, so that its bytes go out together.
std::string output_tail;
void send_output(std::string bytes) {
  if (bytes.empty()) return;
  event("output", {{"category", "stdout"}, {"output", std::move(bytes)}});
}
// Looks back at most three bytes for the lead byte of the last sequence and holds the sequence
// back if it is incomplete. A piece ending in E2 82 meets the continuation byte 82 at back 1 and
// the lead E2 at back 2; E2 announces 3 bytes, more than 2, so both wait in output_tail for the
// next piece.
void program_output(const char* bytes, std::size_t n) {
  std::string text = output_tail + std::string(bytes, n);
  output_tail.clear();
  for (std::size_t back = 1; back < UTF8_LONGEST && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > back) {
      output_tail = text.substr(text.size() - back);
      text.resize(text.size() - back);
    }
    break;
  }
  send_output(std::move(text));
}
// Sends even an incomplete sequence, since no more bytes are waited for. out_flush comes first
// because the bytes it passes on may still complete or replace output_tail.
void flush_output() {
  out_flush();
  send_output(std::move(output_tail));
  // A moved-from string holds an unspecified value; without the clear, old bytes could go out
  // again.
  output_tail.clear();
}

// The session.
std::string program_path;
std::string program_input;
bool launched = false;
bool configured = false;
bool started = false;
// True while eval_hooked is on the stack, which tells end_run whether there is an evaluation to
// unwind.
bool inside_walk = false;
bool run_over = false;
bool vm_error = false;
bool terminated = false;
// Set from stopOnEntry at launch and cleared by the first stop of whatever kind.
bool entry_pending = false;
bool pause_requested = false;
bool running = false;  // requests are being served between two steps of the live run
// Set by go_forward when the recording has nothing further to show; it ends the loop in
// serve_stopped and so returns control to the evaluation.
bool leave_loop = false;
std::string vm_message;

// A breakpoint set before the launch is kept unverified, as there is no source map to check its
// line against; on_launch checks it again and reports the result.
struct LineBreakpoint {
  int id;
  int line;
  bool verified;
};
struct FunctionBreakpoint {
  int id;
  Word node;  // NIL when no function has the name
};
std::vector<LineBreakpoint> line_breakpoints;
std::vector<FunctionBreakpoint> function_breakpoints;
// Shared by line and function breakpoints, so an id in hitBreakpointIds names one breakpoint
// across both lists.
int next_breakpoint_id = 1;

enum Motion { MOTION_CONTINUE, MOTION_ONE_STEP, MOTION_STEP_IN, MOTION_STEP_OVER, MOTION_STEP_OUT };
Motion motion = MOTION_CONTINUE;
int motion_depth = 0;  // function_depth() where the motion began
// When stepping back from the middle of a line, move stores 0 here so that the beginning of that
// same line counts as a new line.
int motion_line = 0;   // and its line

const ReplayState& state() { return replay_state(); }
// Reads the memory of the replayed position, not of the latest step; an index outside memory reads
// as 0.
Word word_at(Word index) { return in_memory(index) ? state().words[index] : 0; }
bool top_runs_fun() { return state().depth > 0 && runs_fun(fun_at(state().depth - 1)); }
// False again once the user steps back from the end, so the recorded positions can be shown and
// walked as usual.
bool at_end() { return run_over && replay_at_latest(); }

// Line stepping stops where a line begins, other than the one it started on unless a loop
// comes round to it again or (stepping in) a call runs it anew; and where the function it
// started in has returned.
bool motion_stops() {
  const int depth = function_depth();
  // For a motion begun at depth 2, a step at depth 1 is a return, unless that step is the
  // beginning of another fun, whose frame is not built yet.
  const bool returned = depth < motion_depth && !top_runs_fun();
  const bool new_line = begins_line() && (current_line() != motion_line || loops_back());
  switch (motion) {
    case MOTION_ONE_STEP:
      return true;
    case MOTION_STEP_IN:
      // The depth test catches a recursive call that begins on the very line the motion started
      // from, which new_line alone would miss.
      return new_line || (begins_line() && depth != motion_depth) || returned;
    case MOTION_STEP_OVER:
      // Lines of called functions lie deeper than motion_depth and are passed over; the return
      // covers a landing in the middle of the caller's line, where no line begins.
      return (depth <= motion_depth && new_line) || returned;
    case MOTION_STEP_OUT:
      return returned;
    default:
      return false;
  }
}

// Why the position just reached is a stop, or nullptr; hits gets the breakpoints hit.
const char* stop_reason(json& hits) {
  // Emptied at each position, so that a caller walking many steps reports only the breakpoints of
  // the last one.
  hits = json::array();
  if (state().depth == 0) return nullptr;
  if (begins_line()) {
    const int line = current_line();
    for (const LineBreakpoint& b : line_breakpoints) {
      if (b.verified && b.line == line) hits.push_back(b.id);
    }
  }
  // A function's breakpoint stops at the first step of its body, where its frame is built.
  const int top = state().depth - 1;
  // The body is evaluated directly above its fun in the chain: with depth 5 the top is 4, and the
  // fun must be at 3. At top 0 there is nothing beneath to look at.
  if (top > 0 && runs_fun(fun_at(top - 1))) {
    for (const FunctionBreakpoint& b : function_breakpoints) {
      if (b.node != NIL && b.node == fun_at(top - 1)) hits.push_back(b.id);
    }
  }
  // Breakpoints come before the other reasons, so the client learns their ids even when a step or
  // the entry ends at the same place.
  if (!hits.empty()) return "breakpoint";
  // Until the first line begins, a pending entry also holds off pauses and step ends.
  if (entry_pending) return begins_line() ? "entry" : nullptr;
  if (pause_requested) return "pause";
  return motion_stops() ? "step" : nullptr;
}

void stopped(const char* reason, const json& hits = json::array(), const std::string& text = "") {
  flush_output();  // the program's bytes so far, first
  json body = {{"reason", reason}, {"threadId", THREAD_ID}, {"allThreadsStopped", true}};
  if (!hits.empty()) body["hitBreakpointIds"] = hits;
  if (!text.empty()) {
    body["description"] = text;
    body["text"] = text;
  }
  event("stopped", std::move(body));
  // A stop for one reason also satisfies a waiting pause or entry; left set, they would stop the
  // program again at the next step.
  pause_requested = false;
  entry_pending = false;
}

// Can be reached more than once, for example by a terminate after the run has ended, so terminated
// lets the two closing events out a single time. The output goes first, as the client may stop
// listening after them.
void end_session() {
  flush_output();
  if (terminated) return;
  terminated = true;
  event("exited", {{"exitCode", vm_error ? EXIT_VM_ERROR : EXIT_OK}});
  event("terminated");
}

// At the end of the run: a vm error stops there as an exception; a run that ended is over.
void reached_end() {
  // The session stays open after a vm error, so frames and variables can still be inspected; the
  // next forward motion then ends it through go_forward.
  if (vm_error) {
    stopped("exception", json::array(), vm_message);
  } else {
    end_session();
  }
}

// Forwards through the recording; at the latest step of a live run, back to the run.
void go_forward() {
  if (at_end()) {
    end_session();
    return;
  }
  json hits;
  // Moves before it tests, so the position the user is already stopped at is not reported again.
  while (!replay_at_latest()) {
    replay_forward();
    // Tested before stop_reason, because the end of a finished run has its own report and must not
    // pass for a step or a breakpoint.
    if (at_end()) {
      reached_end();
      return;
    }
    if (const char* reason = stop_reason(hits)) {
      stopped(reason, hits);
      return;
    }
  }
  // The motion stays set: on_begin applies it to the live steps that follow, so a step begun in
  // the recording can end in the running program.
  leave_loop = true;
}

// Stepping back by lines ends where the line reached begins, as stepping forwards does: at the
// earliest step of that line in this function since it was last on another (a loop's pass
// begins it anew).
void back_to_line_start() {
  // Walks back one step at a time and remembers in first the earliest beginning of this line. The
  // walk notices the end of the line only after passing it, hence the jump to first at the end.
  const int line = current_line();
  const int depth = function_depth();
  Word first = replay_step();
  while (!loops_back() && replay_back() && state().depth > 0) {
    const int d = function_depth();
    // A lower depth means the walk has left for the caller, and another line at the same depth
    // means it has gone too far. Deeper steps belong to calls made from this line and are walked
    // through.
    if (d < depth || (d == depth && !top_runs_fun() && current_line() != line)) break;
    if (d == depth && begins_line()) first = replay_step();
  }
  replay_goto(first);
}

// Backwards through the recording, to its first step at the earliest (step 0 is the loaded
// program, with nothing in progress to show).
void go_back() {
  json hits;
  while (replay_back()) {
    if (state().depth == 0) {
      // Step 0 has no evaluation in progress, so the position goes back to the first step that can
      // show a frame.
      replay_forward();
      break;
    }
    if (const char* reason = stop_reason(hits)) {
      // Walking backwards meets the latest beginning within a line first, so a step over is moved
      // on to the earliest. After a breakpoint hit the position stays, since it is the one the hit
      // ids describe.
      if (motion == MOTION_STEP_OVER && hits.empty()) back_to_line_start();
      stopped(reason, hits);
      return;
    }
  }
  while (!begins_line() && !replay_at_latest()) replay_forward();  // to main's first line
  console(replay_forgot() ? "the recording reaches back to step " +
                                std::to_string(replay_earliest_step()) + " only"
                          : "at the start of the run");
  stopped("step");
}

// The frames shown: the functions in progress, innermost first, a fun whose evaluation has
// just begun included (its frame is not built: it has no variables yet).
struct ShownFrame {
  Word node;
  Word fp;
  bool built;
  int expression;  // the chain index of the evaluation it stands at
};
// The index in this list is the frame id given to the client, and scopes, variables and evaluate
// rebuild the list to look it up. An id therefore holds only until the position changes.
std::vector<ShownFrame> shown_frames() {
  std::vector<ShownFrame> out;
  // A run that ended normally has no frames to show; one stopped by a vm error keeps them.
  if (!started || (at_end() && !vm_error)) return out;
  const int depth = state().depth;
  const bool entering = top_runs_fun();
  if (entering) out.push_back({fun_at(depth - 1), 0, false, depth - 1});
  const std::vector<Frame> f = frames();
  for (std::size_t k = 0; k < f.size(); ++k) {
    // An outer frame stands at the evaluation just beneath the fun of the next inner frame. With
    // depth 9 and f[0].depth 4, frame 0 stands at index 8 and frame 1 at index 3; if a fun is
    // being entered, index 8 is that fun and the innermost built frame stands at 7.
    const int below = k > 0 ? f[k - 1].depth : entering ? depth - 1 : depth;
    out.push_back({fun_at(f[k].depth), f[k].fp, true, below - 1});
  }
  return out;
}

std::string function_name(Word node) {
  const FunctionSource* f = function_at_node(node);
  return f != nullptr ? f->name : function_label(node);
}

json source_json() {
  return {{"name", std::filesystem::path(program_path).filename().string()},
          {"path", program_path}};
}

json frame_json(const ShownFrame& f, std::size_t id) {
  json out = {{"id", id}, {"name", function_name(f.node)}, {"line", 0}, {"column", 0}};
  // Without a source span the frame keeps line and column 0 and gets no source, but is still
  // listed.
  const SourceSpan span = span_at(f.expression);
  if (span.first < 0) return out;
  const SourcePlace first = source_place(span.first);
  const SourcePlace last = source_place(span.last);
  out["source"] = source_json();
  out["line"] = first.line;
  out["column"] = first.column;
  out["endLine"] = last.line;
  // last is the final character of the span, while endColumn points past it: a span ending in
  // column 12 gives 13.
  out["endColumn"] = last.column + 1;
  return out;
}

// Each parameter and local of a built frame: visit(name, memory index, parameter).
template <typename Visit>
void each_variable(const ShownFrame& f, Visit visit) {
  if (!f.built) return;
  const FunctionSource* fs = function_at_node(f.node);
  // Slots count from 1, with the parameters first. A slot beyond those the source names is shown
  // by number, such as $3.
  for (Word slot = 1; slot <= slot_count(f.node); ++slot) {
    const std::string name = fs != nullptr && slot <= fs->slots
                                 ? variable_source(fs->first_variable + slot - 1).name
                                 : "$" + std::to_string(slot);
    visit(name, slot_address(f.node, f.fp, slot), slot <= param_count(f.node));
  }
}

// NAME or NAME[INDEX] (INDEX a number or a NAME): the memory index it names in frame f (its
// variables first, then the globals), or why not.
bool name_address(const std::vector<ShownFrame>& f, std::size_t frame, const std::string& name,
                  Word& address) {
  // each_variable cannot be stopped early, so this flag makes the first match win; it also makes a
  // local hide a global of the same name.
  bool found = false;
  if (frame < f.size()) {
    each_variable(f[frame], [&](const std::string& n, Word index, bool) {
      if (!found && n == name) {
        address = index;
        found = true;
      }
    });
  }
  return found || global_address(name, address);
}

bool number_of(const std::string& text, Word& value) {
  // The longest 32-bit value, -2147483648, has 11 characters. The limit also keeps strtoll far
  // from overflow, so the range test below is enough.
  if (text.empty() || text.size() > 11) return false;
  char* end = nullptr;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  // Characters left over, as in 12x, or no digits at all, as in a lone minus sign, leave end
  // before the terminator.
  if (*end != '\0' || n < INT32_MIN || n > INT32_MAX) return false;
  value = static_cast<Word>(n);
  return true;
}

// Finds the memory index that text names and puts the reason in error when there is none. A plain
// NAME gives the variable's own address; NAME[INDEX] takes the variable's value as the address of
// an array and adds the index.
bool expression_address(const std::vector<ShownFrame>& f, std::size_t frame,
                        const std::string& text, Word& address, std::string& error) {
  const std::size_t open = text.find('[');
  const std::string base = text.substr(0, open);
  if (!name_address(f, frame, base, address)) {
    error = "no variable " + base;
    return false;
  }
  if (open != std::string::npos) {
    // For a[12], open is 1 and the size 5, so 2 characters are taken. For a[ the unsigned length
    // wraps to a huge value, substr yields the empty rest, and the test below refuses it.
    const std::string index_text = text.substr(open + 1, text.size() - open - 2);
    Word index = 0, index_address = 0;
    if (text.back() != ']' || index_text.empty()) {
      error = "write NAME or NAME[INDEX]";
      return false;
    }
    if (!number_of(index_text, index)) {
      if (!name_address(f, frame, index_text, index_address)) {
        error = "no variable " + index_text;
        return false;
      }
      index = word_at(index_address);
    }
    address = wrap_add(word_at(address), index);
  }
  // Needed after indexing, since the array address comes from the program's own data and may hold
  // anything.
  if (!in_memory(address)) {
    error = text + " is outside memory (" + std::to_string(address) + ")";
    return false;
  }
  return true;
}

// The requests. Each handler answers its request, success or not.
bool stopped_for(const json& request) {
  // Has already answered the request when it returns false, so a caller must return without
  // responding again.
  if (running) {
    refuse(request, "the program is running");
  } else if (!started) {
    refuse(request, "the program is not running");
  } else if (terminated) {
    refuse(request, "the session is over");
  } else {
    return true;
  }
  return false;
}

void on_initialize(const json& request) {
  respond(request, {{"supportsConfigurationDoneRequest", true},
                    {"supportsFunctionBreakpoints", true},
                    {"supportsStepBack", true},
                    {"supportsEvaluateForHovers", true},
                    {"supportsExceptionInfoRequest", true},
                    {"supportsTerminateRequest", true},
                    {"supportsSteppingGranularity", true},
                    {"exceptionBreakpointFilters", json::array()}});
}

std::string resolved(const std::string& path) {
  // An empty path stays empty, so that on_launch can still tell a missing argument from a relative
  // path.
  return path.empty() || path[0] == '/' ? path : base_folder + "/" + path;
}

bool same_file(const std::string& a, const std::string& b) {
  // Resolves symbolic links and dots, so different spellings of one path compare equal. A path
  // that cannot be resolved counts as a different file.
  std::error_code e1, e2;
  return std::filesystem::weakly_canonical(a, e1) == std::filesystem::weakly_canonical(b, e2) &&
         !e1 && !e2;
}

json line_breakpoint_json(const LineBreakpoint& b) {
  json out = {{"id", b.id}, {"verified", b.verified}, {"line", b.line}};
  if (launched) out["source"] = source_json();
  if (!b.verified) {
    out["message"] = launched ? "no expression begins on this line" : "the program is not launched";
  }
  return out;
}

void on_launch(const json& request) {
  if (launched) {
    refuse(request, "a program is launched already");
    return;
  }
  const json& a = arguments_of(request);
  const std::string program = resolved(text_field(a, "program"));
  const std::string input = resolved(text_field(a, "input"));
  std::string source;
  if (program.empty()) {
    refuse(request, "launch needs program, the path of the source");
    return;
  }
  for (const auto& [path, into] :
       {std::pair{&program, &source}, std::pair{&input, &program_input}}) {
    // The input is optional: an empty path is skipped and leaves the program with empty input.
    if (!path->empty() && !read_whole_file(*path, *into)) {
      refuse(request, *path + ": cannot be read");
      return;
    }
  }
  // Compiled in process: "a.obj" in the adapter's folder, the source map, the names.
  std::string line = where_prepare(source, program.c_str());
  if (!line.empty()) {
    while (!line.empty() && line.back() == '\n') line.pop_back();
    refuse(request, line);
    return;
  }
  // Reached only when everything before has succeeded; a refused launch leaves launched false, so
  // the client may try again.
  program_path = program;
  entry_pending = flag_field(a, "stopOnEntry");
  launched = true;
  respond(request);
  for (LineBreakpoint& b : line_breakpoints) {
    b.verified = line_has_code(b.line);
    event("breakpoint", {{"reason", "changed"}, {"breakpoint", line_breakpoint_json(b)}});
  }
  // In the protocol this event invites the client to send its breakpoints. Coming after the
  // launch, it lets their lines be checked against the source map at once.
  event("initialized");
}

void on_set_breakpoints(const json& request) {
  const json& a = arguments_of(request);
  const std::string path = text_field(a.value("source", json::object()), "path");
  // Before the launch there is no program path to compare with, so the breakpoints are taken as
  // the program's own.
  const bool ours = !launched || same_file(resolved(path), program_path);
  line_breakpoints.clear();
  json out = json::array();
  const json wanted = a.value("breakpoints", json::array());
  for (const json& b : wanted.is_array() ? wanted : json::array()) {
    const int line = static_cast<int>(number_field(b, "line", 0));
    LineBreakpoint kept = {next_breakpoint_id++, line, launched && ours && line_has_code(line)};
    // One entry goes back for each breakpoint asked for, in the same order, because the client
    // matches them by position.
    out.push_back(line_breakpoint_json(kept));
    if (ours) line_breakpoints.push_back(kept);
  }
  respond(request, {{"breakpoints", out}});
}

void on_set_function_breakpoints(const json& request) {
  function_breakpoints.clear();
  json out = json::array();
  const json wanted = arguments_of(request).value("breakpoints", json::array());
  for (const json& b : wanted.is_array() ? wanted : json::array()) {
    const std::string name = text_field(b, "name");
    Word node = NIL;
    for (int k = 0; launched && k < function_count(); ++k) {
      if (name == function_source(k).name) node = function_source(k).node;
    }
    function_breakpoints.push_back({next_breakpoint_id, node});
    json shown = {{"id", next_breakpoint_id++}, {"verified", node != NIL}};
    if (node == NIL) shown["message"] = "no function " + name;
    out.push_back(shown);
  }
  respond(request, {{"breakpoints", out}});
}

void on_configuration_done(const json& request) {
  // The run does not start here: dap_serve starts it after this handler returns, once the launch
  // has been served too, so the two may come in either order.
  configured = true;
  respond(request);
}

void on_threads(const json& request) {
  respond(request, {{"threads", json::array({{{"id", THREAD_ID}, {"name", THREAD_NAME}}})}});
}

void on_stack_trace(const json& request) {
  if (!stopped_for(request)) return;
  const std::vector<ShownFrame> f = shown_frames();
  const json& a = arguments_of(request);
  const auto start = static_cast<std::size_t>(std::max(0LL, number_field(a, "startFrame", 0)));
  // Zero or a missing levels asks for all the frames. With 10 frames, startFrame 2 and levels 3
  // give frames 2, 3 and 4, while totalFrames still says 10.
  const long long levels = number_field(a, "levels", 0);
  json out = json::array();
  for (std::size_t k = start;
       k < f.size() && (levels <= 0 || out.size() < static_cast<std::size_t>(levels)); ++k) {
    out.push_back(frame_json(f[k], k));
  }
  respond(request, {{"stackFrames", out}, {"totalFrames", f.size()}});
}

void on_scopes(const json& request) {
  if (!stopped_for(request)) return;
  const long long frame = number_field(arguments_of(request), "frameId", -1);
  if (frame < 0 || static_cast<std::size_t>(frame) >= shown_frames().size()) {
    refuse(request, "no frame " + std::to_string(frame));
    return;
  }
  respond(request, {{"scopes", json::array({{{"name", "Locals"},
                                             {"presentationHint", "locals"},
                                             {"variablesReference", LOCALS_REFERENCE + frame},
                                             {"expensive", false}},
                                            {{"name", "Globals"},
                                             {"variablesReference", GLOBALS_REFERENCE},
                                             {"expensive", false}}})}});
}

json variable_json(const std::string& name, Word value, const char* type) {
  return {
      {"name", name}, {"value", std::to_string(value)}, {"type", type}, {"variablesReference", 0}};
}

std::vector<std::pair<std::string, Word>> globals_seen;
void see_global(const char* name, Word address) { globals_seen.emplace_back(name, address); }

void on_variables(const json& request) {
  if (!stopped_for(request)) return;
  const long long reference = number_field(arguments_of(request), "variablesReference", 0);
  const std::vector<ShownFrame> f = shown_frames();
  json out = json::array();
  if (reference == GLOBALS_REFERENCE) {
    // The vector outlives the request, so entries of an earlier one must go before each_global
    // fills it again.
    globals_seen.clear();
    each_global(see_global);
    for (const auto& [name, address] : globals_seen) {
      out.push_back(variable_json(name, word_at(address), "global"));
    }
  } else if (reference >= LOCALS_REFERENCE &&
             static_cast<std::size_t>(reference - LOCALS_REFERENCE) < f.size()) {
    each_variable(
        f[static_cast<std::size_t>(reference - LOCALS_REFERENCE)],
        [&](const std::string& name, Word address, bool parameter) {
          out.push_back(variable_json(name, word_at(address), parameter ? "parameter" : "local"));
        });
  } else {
    refuse(request, "no variables " + std::to_string(reference));
    return;
  }
  respond(request, {{"variables", out}});
}

void on_evaluate(const json& request) {
  if (!stopped_for(request)) return;
  const json& a = arguments_of(request);
  std::string text = text_field(a, "expression");
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  // Without a frameId the innermost frame is used. An id past the last frame is not refused here:
  // name_address then finds globals only.
  const long long frame = number_field(a, "frameId", 0);
  Word address = 0;
  std::string error;
  if (frame < 0 ||
      !expression_address(shown_frames(), static_cast<std::size_t>(frame), text, address, error)) {
    refuse(request, frame < 0 ? "no frame " + std::to_string(frame) : error);
    return;
  }
  respond(request, {{"result", std::to_string(word_at(address))}, {"variablesReference", 0}});
}

void on_exception_info(const json& request) {
  if (!stopped_for(request)) return;
  if (!at_end() || !vm_error) {
    refuse(request, "not stopped at a vm error");
    return;
  }
  respond(request,
          {{"exceptionId", EXCEPTION_ID}, {"description", vm_message}, {"breakMode", "always"}});
}

// continue, next, stepIn, stepOut, stepBack, reverseContinue.
void move(const json& request, Motion m, bool forwards) {
  // A continue that arrives while the program runs asks for what is already happening, so it
  // succeeds instead of being refused.
  if (running && text_field(request, "command") == "continue") {
    respond(request, {{"allThreadsContinued", true}});
    return;
  }
  if (!stopped_for(request)) return;
  // Answered before moving, so that the response reaches the client ahead of the stopped event the
  // motion may cause.
  respond(request, m == MOTION_CONTINUE ? json{{"allThreadsContinued", true}} : json::object());
  const bool one_step = text_field(arguments_of(request), "granularity") == "instruction";
  // Instruction granularity turns a line step, forwards or backwards, into a single evaluation
  // step; continue and stepOut ignore it.
  motion = one_step && m != MOTION_CONTINUE && m != MOTION_STEP_OUT ? MOTION_ONE_STEP : m;
  motion_depth = function_depth();
  // Back from the middle of a line: to its start first.
  motion_line = forwards || begins_line() ? current_line() : 0;
  if (forwards) {
    go_forward();
  } else {
    go_back();
  }
}
void on_continue(const json& request) { move(request, MOTION_CONTINUE, true); }
void on_next(const json& request) { move(request, MOTION_STEP_OVER, true); }
void on_step_in(const json& request) { move(request, MOTION_STEP_IN, true); }
void on_step_out(const json& request) { move(request, MOTION_STEP_OUT, true); }
// Going back passes over the calls a line made, and from the first line of a function it stops in
// the caller, as motion_stops counts the lower depth as a return.
void on_step_back(const json& request) { move(request, MOTION_STEP_OVER, false); }
void on_reverse_continue(const json& request) { move(request, MOTION_CONTINUE, false); }

void on_pause(const json& request) {
  // on_begin handles this while polling and calls stop_reason right after, so the pause takes
  // effect at the step then beginning. A stopped program needs no flag.
  if (running) pause_requested = true;
  respond(request);
}

// Ends the run where it is: the walk is left when it is in progress.
void end_run() {
  // The closing events go out before the evaluation is unwound; start_run then sees EndRun and
  // does not report the end again.
  end_session();
  if (inside_walk) throw EndRun{};
}

void on_terminate(const json& request) {
  respond(request);
  end_run();
}

void on_disconnect(const json& request) {
  // Must come before the throw, which leaves the message loop for good.
  respond(request);
  throw EndSession{};
}

struct Handler {
  const char* command;
  void (*handle)(const json& request);
};
// A command missing from this table is refused by handle as unknown. Exception breakpoints are
// accepted without effect, as initialize offers no filters for them.
const Handler handlers[] = {{"initialize", on_initialize},
                            {"launch", on_launch},
                            {"setBreakpoints", on_set_breakpoints},
                            {"setFunctionBreakpoints", on_set_function_breakpoints},
                            {"setExceptionBreakpoints", [](const json& r) { respond(r); }},
                            {"configurationDone", on_configuration_done},
                            {"threads", on_threads},
                            {"stackTrace", on_stack_trace},
                            {"scopes", on_scopes},
                            {"variables", on_variables},
                            {"evaluate", on_evaluate},
                            {"exceptionInfo", on_exception_info},
                            {"continue", on_continue},
                            {"next", on_next},
                            {"stepIn", on_step_in},
                            {"stepOut", on_step_out},
                            {"stepBack", on_step_back},
                            {"reverseContinue", on_reverse_continue},
                            {"pause", on_pause},
                            {"terminate", on_terminate},
                            {"disconnect", on_disconnect}};

// One message. What is not a request is dropped with a line on the console; a request that
// cannot be served is answered with success false. Nothing a client sends ends the session
// but disconnect and the end of the requests.
void handle(const Incoming& message) {
  if (message.bad) {
    console("dropped a message: " + message.text);
    return;
  }
  // With exceptions switched off, malformed text gives a discarded value, tested below, instead of
  // a throw.
  const json request = json::parse(message.text, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    console("dropped a message that is not a JSON object");
    return;
  }
  const std::string type = text_field(request, "type");
  if (type != "request") {
    if (type != "response") console("dropped a message of type '" + type + "'");
    return;
  }
  const std::string command = text_field(request, "command");
  for (const Handler& h : handlers) {
    if (command != h.command) continue;
    // Only errors of the json library are turned into a refusal; EndRun and EndSession must pass
    // through to end the run or the session.
    try {
      h.handle(request);
    } catch (const json::exception& e) {
      refuse(request, std::string("bad arguments: ") + e.what());
    }
    return;
  }
  refuse(request, command.empty() ? "a request without a command" : "unknown command " + command);
}

// Serves requests until one lets the live run go on.
void serve_stopped() {
  // Cleared first, because an earlier motion left it set and the loop would otherwise end before
  // serving anything.
  leave_loop = false;
  Incoming message;
  while (!leave_loop) {
    if (next_message(message, true) != NEXT_MESSAGE) throw EndSession{};
    handle(message);
  }
}

// Drains the waiting messages without blocking, then decides whether this step is a stop. running
// is set only for the draining, so inspection requests are refused there but served in
// serve_stopped.
void on_begin(Word, int) {
  Incoming message;
  running = true;
  for (NextResult r; (r = next_message(message, false)) != NEXT_NONE;) {
    if (r == NEXT_END) throw EndSession{};
    handle(message);
  }
  running = false;
  json hits;
  if (const char* reason = stop_reason(hits)) {
    stopped(reason, hits);
    serve_stopped();
  }
}

// Only the begin event: the recording takes every event first and hands this one on.
const EvalHooks session_hooks = [] {
  EvalHooks hooks{};
  hooks.begin = on_begin;
  return hooks;
}();

void start_run() {
  // Set before loading, so that dap_serve does not start the run a second time when loading fails.
  started = true;
  Word root = 0;
  try {
    root = load_program(program_input, program_output);
  } catch (const ProgramExit&) {
    // Makes end_session report EXIT_VM_ERROR, although no evaluation took place.
    vm_error = true;
    run_over = true;
    console(std::string("the program stopped while loading: ") +
            (fatal_message != nullptr ? fatal_message : ""));
    end_session();
    return;
  }
  // Must precede eval_hooked: the recording receives its events and passes the begin events on to
  // on_begin.
  replay_start(REPLAY_DEFAULT_ENTRIES, &session_hooks, program_output);
  // The first stretch runs as a continue does, so only a breakpoint, the pending entry or a pause
  // can stop it.
  motion = MOTION_CONTINUE;
  inside_walk = true;
  bool ended = false;
  try {
    eval_hooked(root);
  } catch (const ProgramExit&) {
    // An exit without a message is a program that ended itself, which counts as a normal end.
    vm_error = fatal_message != nullptr;
    vm_message = vm_error ? fatal_message : "";
  } catch (const EndRun&) {
    ended = true;
  } catch (...) {
    // EndSession comes this way too: the recording is closed before the exception goes on to
    // dap_serve.
    inside_walk = false;
    replay_finish();
    throw;
  }
  inside_walk = false;
  // An EndRun thrown while on_begin was polling leaves running set, and later requests would be
  // refused as if the program still ran.
  running = false;
  replay_finish();
  run_over = true;
  // After a terminate, end_session has already sent the closing events.
  if (!ended) reached_end();
}

}  // namespace

// Returns when the requests end or the client disconnects. The end of the program alone does not
// end the loop, so a run that stopped at a vm error can still be inspected and stepped back
// through.
int dap_serve(NextMessage next, MessageSink sink, const std::string& folder) {
  next_message = next;
  message_sink = sink;
  base_folder = folder;
  Incoming message;
  try {
    while (true) {
      // Tested before waiting for a message, since the client may send nothing more until the
      // program stops.
      if (launched && configured && !started) {
        start_run();
        continue;
      }
      if (next_message(message, true) != NEXT_MESSAGE) break;
      handle(message);
    }
  } catch (const EndSession&) {
  }
  flush_output();
  // Detaches the output from program_output, which would send through the caller's message sink.
  set_output_sink(nullptr);
  return EXIT_OK;
}
