// The replay module's entry points for the page: the debugger's session (tools/stepper) on a
// source and an input held in memory. The source is compiled in-process, the program runs once
// on the hooked walk under the recording, and then every step of the recording can be visited:
// the state at a step is read from the recording (frames with their variables by name, the
// globals, the Cell entered and the values returned since the step before), and the session's
// own commands (break LINE, continue, reverse-continue, ...) move through it. Answers are JSON
// text, valid until the next call.
#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "lib/replay/replay.h"
#include "lib/sourcemap/source_map.h"
#include "tools/stepper/frames.h"
#include "tools/stepper/session.h"
#include "tools/stepper/where.h"
#include "tools/web/memory_run.h"
#include "vm/machine.h"
#include "vm/system_call.h"

namespace {

// The frames an answer holds: the innermost ones, the rest counted (a deep recursion has tens
// of thousands).
constexpr std::size_t FRAMES_SENT = 100;
// The heap blocks an answer holds (the latest ones) and the Words shown of each.
constexpr std::size_t HEAP_BLOCKS_SENT = 32;
constexpr Word HEAP_WORDS_SHOWN = 8;

std::string answer;       // the last answer's text
std::string said;         // the debugger's lines since the last command
std::string input_bytes;  // the program's standard input for the run
std::size_t run_input_size = 0;

void keep_said(const std::string& line) {
  said += line;
  said += '\n';
}

// The scripted session: one run to the end, then the script ends.
bool run_once(std::string& line) {
  static bool given = false;
  if (given) {
    given = false;
    return false;
  }
  given = true;
  line = "run";
  return true;
}

void recorded_run() {
  const auto* buffer = reinterpret_cast<const char*>(web_input_buffer());
  input_bytes.assign(buffer, run_input_size);
  set_session_output(keep_said, memory_output);
  run_session(run_once, input_bytes);
}

void add_text(const std::string& text) {
  answer += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      answer += '\\';
      answer += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      answer += escaped;
    } else {
      answer += c;
    }
  }
  answer += '"';
}

void add_number(long long n) { answer += std::to_string(n); }

// The heap tops of the run in the order they were reached, each new: the blocks of new lie
// between consecutive ones (the token area, taken at load, lies below the first).
std::vector<Word> heap_tops;
void keep_heap_top(Word top) {
  if (heap_tops.empty() || heap_tops.back() != top) heap_tops.push_back(top);
}

// The blocks below the heap top of the current position: [[first, words, [Words...]], ...],
// the latest HEAP_BLOCKS_SENT.
void add_heap_blocks(const ReplayState& r) {
  const Word top = r.words[MEMORY_WORDS + REG_HEAP_TOP];
  std::size_t blocks = 0;
  while (blocks + 1 < heap_tops.size() && heap_tops[blocks + 1] <= top &&
         heap_tops[blocks + 1] > heap_tops[blocks]) {
    ++blocks;
  }
  answer += '[';
  for (std::size_t k = blocks > HEAP_BLOCKS_SENT ? blocks - HEAP_BLOCKS_SENT : 0; k < blocks; ++k) {
    if (answer.back() != '[') answer += ',';
    const Word first = heap_tops[k];
    const Word size = heap_tops[k + 1] - first;
    answer += '[' + std::to_string(first) + ',' + std::to_string(size) + ",[";
    for (Word i = 0; i < size && i < HEAP_WORDS_SHOWN && in_memory(first + i); ++i) {
      if (i > 0) answer += ',';
      add_number(r.words[first + i]);
    }
    answer += "]]";
  }
  answer += ']';
}

void add_key(const char* key) {
  if (answer.back() != '{' && answer.back() != '[') answer += ',';
  add_text(key);
  answer += ':';
}

void add_span(const char* key, SourceSpan span) {
  add_key(key);
  answer += '[';
  add_number(span.first);
  answer += ',';
  add_number(span.last);
  answer += ']';
}

void add_variables(const std::vector<SessionVariable>& variables) {
  answer += '[';
  for (const SessionVariable& v : variables) {
    if (answer.back() != '[') answer += ',';
    answer += '{';
    add_key("name");
    add_text(v.name);
    add_key("value");
    add_number(v.value);
    add_key("parameter");
    answer += v.parameter ? "true" : "false";
    answer += '}';
  }
  answer += ']';
}

// The evaluations that ended since the position before: [word, cell, value] each, cell being
// the Cell that stands for it (as step_cell finds it: a leaf ends in the step it began, whose
// step the recording's state still has while the ends are visited).
std::vector<Word> ends;
void keep_end(Word w, Word value, Word parent) {
  const Word chain[] = {parent, w};
  const Word cell = is_cell(w) ? w : step_cell(replay_state().words, chain, 2, replay_step());
  ends.insert(ends.end(), {w, cell, value});
}

const char* PHASES[] = {"not started", "stopped", "ended", "vm error"};

void add_state() {
  const SessionState s = session_state();
  const ReplayState& r = replay_state();
  answer += '{';
  add_key("phase");
  add_text(PHASES[s.phase]);
  add_key("step");
  add_number(s.step);
  add_key("earliest");
  add_number(replay_earliest_step());
  add_key("forgot");
  answer += replay_forgot() ? "true" : "false";
  add_key("lastValue");
  add_number(s.last_value);
  add_key("message");
  add_text(s.message);
  add_key("reason");
  add_text(s.reason);
  add_key("word");
  add_number(s.word);
  add_key("cell");
  add_number(s.holder != NIL ? s.holder : is_cell(s.word) ? s.word : NIL);
  add_span("span", s.span);
  add_key("heapTop");
  add_number(r.words[MEMORY_WORDS + REG_HEAP_TOP]);
  add_key("sp");
  add_number(r.words[MEMORY_WORDS + REG_SP]);
  add_key("tokenArea");
  add_number(token_area);
  add_key("heapBlocks");
  add_heap_blocks(r);
  add_key("outputBytes");
  add_number(static_cast<long long>(
      static_cast<std::uint32_t>(r.words[MEMORY_WORDS + REG_OUTPUT_LOW]) |
      static_cast<std::uint64_t>(r.words[MEMORY_WORDS + REG_OUTPUT_HIGH]) << 32));
  ends.clear();
  replay_each_end(keep_end);
  add_key("ended");
  answer += '[';
  for (std::size_t k = 0; k < ends.size(); k += 3) {
    if (k > 0) answer += ',';
    answer += '[';
    add_number(ends[k]);
    answer += ',';
    add_number(ends[k + 1]);
    answer += ',';
    add_number(ends[k + 2]);
    answer += ']';
  }
  answer += ']';
  add_key("framesLeftOut");
  add_number(
      static_cast<long long>(s.frames.size() > FRAMES_SENT ? s.frames.size() - FRAMES_SENT : 0));
  add_key("frames");
  answer += '[';
  for (std::size_t k = 0; k < s.frames.size() && k < FRAMES_SENT; ++k) {
    const SessionFrame& f = s.frames[k];
    if (answer.back() != '[') answer += ',';
    answer += '{';
    add_key("function");
    add_text(f.function);
    add_key("node");
    add_number(f.node);
    add_key("line");
    add_number(f.line);
    add_key("column");
    add_number(f.column);
    add_span("span", f.span);
    add_key("expression");
    add_number(f.expression);
    add_key("built");
    answer += f.built ? "true" : "false";
    add_key("variables");
    add_variables(f.variables);
    answer += '}';
  }
  answer += ']';
  add_key("globals");
  add_variables(session_globals());
  answer += '}';
}

const char* state_answer() {
  answer.clear();
  add_state();
  return answer.c_str();
}

// The functions in progress at the current position, outermost first, as their fun Nodes: a
// fun whose evaluation has just begun counts as its function's.
std::vector<Word> call_path() {
  std::vector<Word> path;
  const ReplayState& r = replay_state();
  if (r.depth > 0 && recorded::runs_fun(r.chain[static_cast<std::size_t>(r.depth - 1)])) {
    path.push_back(r.chain[static_cast<std::size_t>(r.depth - 1)]);
  }
  for (const recorded::Frame& f : recorded::frames()) path.push_back(recorded::fun_at(f.depth));
  return {path.rbegin(), path.rend()};
}

// A node of the flame graph: the steps taken with exactly this path of functions.
struct CallNode {
  Word fun;
  long long self;
  std::map<Word, int> children;  // by fun Node, an index into calls
};
std::vector<CallNode> calls;

// Appends node k of the flame graph, { name, node, value, children }, value counting its
// children's steps too; returns that value.
long long add_call(int k) {
  const CallNode& c = calls[static_cast<std::size_t>(k)];
  answer += '{';
  add_key("name");
  add_text(c.fun == NIL ? "all" : function_label(c.fun));
  add_key("node");
  add_number(c.fun);
  add_key("children");
  answer += '[';
  long long total = c.self;
  for (const auto& [fun, child] : c.children) {
    if (answer.back() != '[') answer += ',';
    total += add_call(child);
  }
  answer += ']';
  add_key("value");
  add_number(total);
  answer += '}';
  return total;
}

}  // namespace

extern "C" {

// Compiles the first source_size bytes of the input buffer in-process and builds its source
// map. Returns "" or the compiler's error line. As in the compiler module, the shell's usual
// file mode mask replaces the C library's 0777, under which "a.obj" could not be read back.
EMSCRIPTEN_KEEPALIVE const char* web_replay_prepare(std::size_t source_size) {
  constexpr mode_t SHELL_UMASK = 022;
  ::umask(SHELL_UMASK);
  const auto* buffer = reinterpret_cast<const char*>(web_input_buffer());
  answer = where_prepare(std::string(buffer, source_size), "source");
  return answer.c_str();
}

// Runs the prepared program under the recording with the first size bytes of the input buffer
// as its standard input; its output lands in the output buffer (memory_run.h). Returns the
// state at the run's end.
EMSCRIPTEN_KEEPALIVE const char* web_replay_run(std::size_t size) {
  run_input_size = size;
  said.clear();
  memory_run(recorded_run, size);
  heap_tops.clear();
  replay_each_value(REG_HEAP_TOP, keep_heap_top);
  return state_answer();
}

// The state at step (the nearest reachable one when the recording does not reach it).
EMSCRIPTEN_KEEPALIVE const char* web_replay_goto(Word step) {
  replay_goto(step);
  return state_answer();
}

// One debugger command, the first size bytes of the input buffer, on the recording:
// { said, refused, state }.
EMSCRIPTEN_KEEPALIVE const char* web_replay_command(std::size_t size) {
  said.clear();
  const auto* buffer = reinterpret_cast<const char*>(web_input_buffer());
  const bool done = session_command(std::string(buffer, size));
  answer = "{";
  add_key("said");
  add_text(said);
  add_key("refused");
  answer += done ? "false" : "true";
  add_key("state");
  add_state();
  answer += '}';
  return answer.c_str();
}

// Steps per Cell, per source line and per call path over every step the recording reaches:
// { steps, cells: [[cell, n]...], lines: [[line, n]...], other, noLine, flame }. other counts the
// steps that no Cell of the program stands for, noLine those the map does not place; each kind
// of count adds up to steps. The position is kept.
EMSCRIPTEN_KEEPALIVE const char* web_replay_profile() {
  const Word back_to = replay_step();
  std::map<Word, long long> cells, lines;
  long long steps = 0, other = 0, no_line = 0;
  calls.assign(1, CallNode{NIL, 0, {}});
  replay_goto(replay_earliest_step());
  while (replay_forward()) {
    const ReplayState& r = replay_state();
    if (replay_ended() && replay_at_latest()) break;  // the end is no step
    ++steps;
    const Word cell = step_cell(r.words, r.chain.data(), r.depth, replay_step());
    if (cell != NIL && cell_source(cell) != nullptr) {
      ++cells[cell];
    } else {
      ++other;
    }
    const int line = span_line(step_span(replay_step()));
    if (line > 0) {
      ++lines[line];
    } else {
      ++no_line;
    }
    int at = 0;
    for (const Word fun : call_path()) {
      const auto& children = calls[static_cast<std::size_t>(at)].children;
      const auto found = children.find(fun);
      if (found != children.end()) {
        at = found->second;
        continue;
      }
      calls.push_back(CallNode{fun, 0, {}});  // may move the nodes: children is not used again
      const int added = static_cast<int>(calls.size() - 1);
      calls[static_cast<std::size_t>(at)].children[fun] = added;
      at = added;
    }
    ++calls[static_cast<std::size_t>(at)].self;
  }
  replay_goto(back_to);
  answer = "{";
  add_key("steps");
  add_number(steps);
  add_key("other");
  add_number(other);
  add_key("noLine");
  add_number(no_line);
  for (const auto& [key, counts] : {std::pair{"cells", &cells}, std::pair{"lines", &lines}}) {
    add_key(key);
    answer += '[';
    for (const auto& [at, n] : *counts) {
      if (answer.back() != '[') answer += ',';
      answer += '[' + std::to_string(at) + ',' + std::to_string(n) + ']';
    }
    answer += ']';
  }
  add_key("flame");
  add_call(0);
  answer += '}';
  return answer.c_str();
}

}  // extern "C"
