// The session. The run goes on inside eval_hooked; at a step where it must stop, the begin
// hook reads commands until one lets the run go on. Every step already run is served by the
// recording: going back, and forwards again up to the latest step, move the recording's
// state, never the machine's, and the run itself resumes only from the latest step.
#include "tools/stepper/session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/atom.h"
#include "lib/cli/exit_status.h"
#include "lib/replay/replay.h"
#include "lib/sourcemap/source_map.h"
#include "tools/debug/source_view.h"
#include "tools/stepper/expression.h"
#include "tools/stepper/frames.h"
#include "tools/stepper/where.h"
#include "vm/driver.h"
#include "vm/hooks.h"
#include "vm/machine.h"

namespace {

using namespace recorded;

constexpr std::size_t EXPRESSION_LIMIT = 100;
constexpr std::size_t TREE_LIMIT = 4000;
constexpr Word MEMORY_LINE_WORDS = 8;
constexpr Word MEMORY_COUNT_DEFAULT = 8;
constexpr int LIST_RADIUS = 5;  // lines shown by list on either side of the current one

struct QuitSession {};
struct RestartRun {};

enum Kind { BREAK_FUNCTION, BREAK_STEP, BREAK_LINE, WATCH };
struct Breakpoint {
  int number;
  Kind kind;
  Word value;  // the function's Node, the step, the line, or the watched memory index
  std::string text;
  Word last;  // a watch: the Word at the position seen last
};
std::vector<Breakpoint> breakpoints;
int next_number = 1;

enum Motion { MOTION_STEP, MOTION_CONTINUE, MOTION_FINISH, MOTION_GOTO, MOTION_NEXT, MOTION_UNTIL };
Motion motion = MOTION_CONTINUE;
int finish_depth = 0;
int next_depth = 0;  // next: the functions in progress it stops at or outside of
Word goto_step = 0;
int until_line = 0;

ReadLine read_command = nullptr;
SayLine say_line = nullptr;
OutputSink program_sink = nullptr;
std::string program_input;
bool started = false;
bool run_over = false;
bool vm_error = false;
bool leave_loop = false;
int selected = 0;  // the frame that info, print and watch refer to, 0 the innermost
std::string stop_reason;

void say(const std::string& text) {
  out_flush();  // the program's bytes so far, first
  if (say_line != nullptr) {
    say_line(text);
    return;
  }
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Text of several lines, each ended by a line feed.
void say_lines(const std::string& text) {
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    say(text.substr(from, end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
}

void program_output(const char* bytes, std::size_t n) {
  if (program_sink != nullptr) {
    program_sink(bytes, n);
    return;
  }
  std::fwrite(bytes, 1, n, stdout);
  std::fflush(stdout);
}

const ReplayState& state() { return replay_state(); }
Word word_at(Word index) { return in_memory(index) ? state().words[index] : 0; }
Word reg(int r) { return state().words[MEMORY_WORDS + r]; }
bool at_end() { return replay_at_latest() && run_over; }
Word chain_at(int d) { return state().chain[static_cast<std::size_t>(d)]; }
Word top() { return chain_at(state().depth - 1); }

Word head_opcode(Word w) {
  const Word head = is_cell(w) ? state().words[w] : w;
  return head < 0 ? split_atom(head).opcode : 0;
}

// The place of the evaluation in progress at chain index d: the step's own for the innermost,
// a Cell's own below it; what the map does not place stands for the evaluation around it.
SourceSpan span_at(int d) {
  for (; d >= 0; --d) {
    const SourceSpan span =
        d == state().depth - 1 ? step_span(replay_step()) : cell_span(chain_at(d));
    if (span.first >= 0) return span;
  }
  return {-1, -1};
}

int line_at(int d) { return d < 0 ? 0 : span_line(span_at(d)); }

// The functions in progress, innermost first (frames.h); none once a run has ended normally.
std::vector<Frame> frames_shown() {
  if (at_end() && !vm_error) return {};
  return recorded::frames();
}

// The functions in progress, a fun just begun included.
int fun_depth() {
  int n = 0;
  for (int d = 0; d < state().depth; ++d) n += runs_fun(chain_at(d)) ? 1 : 0;
  return n;
}

Word slot_address(const Frame& f, Word slot) {
  return recorded::slot_address(fun_at(f.depth), f.fp, slot);
}

// The chain index of the innermost evaluation in progress within frame k (the one it waits
// on); for the innermost frame below a fun just begun, the call that began it.
int frame_expression_depth(const std::vector<Frame>& f, std::size_t k) {
  if (k > 0) return f[k - 1].depth - 1;
  return state().depth - (runs_fun(top()) ? 2 : 1);
}

std::string expression(Word w, Word node) {
  return tree_text(state().words, w, node, EXPRESSION_LIMIT);
}

// "FILE:LINE:COL in f(n=5) with t=0", or the function and its expression in listing form when
// the map does not place it.
std::string frame_head(const std::vector<Frame>& f, std::size_t k) {
  const Word node = fun_at(f[k].depth);
  const int d = frame_expression_depth(f, k);
  const std::string place = place_text(span_at(d));
  if (place.empty()) return function_label(node) + ": " + expression(chain_at(d), node);
  return place + " in " + function_label(node) + frame_values(node, f[k].fp, state().words);
}

// Frame k, or frames k to last - 1 as one (a recursion: the same function at the same
// expression), with the innermost one's values.
void say_frame(const std::vector<Frame>& f, std::size_t k, std::size_t last = 0) {
  const bool group = last > k + 1;
  say("#" + std::to_string(k) + (group ? "-#" + std::to_string(last - 1) : "") + " " +
      frame_head(f, k) + (group ? " (" + std::to_string(last - k) + " frames)" : ""));
  say_lines(span_text(span_at(frame_expression_depth(f, k))));
}

// The frame after the recursion that frame k begins.
std::size_t group_end(const std::vector<Frame>& f, std::size_t k) {
  std::size_t g = k + 1;
  while (g < f.size() && fun_at(f[g].depth) == fun_at(f[k].depth) &&
         chain_at(frame_expression_depth(f, g)) == chain_at(frame_expression_depth(f, k))) {
    ++g;
  }
  return g;
}

// The vm's message without the line feed that some messages carry.
std::string vm_message() {
  std::string m = fatal_message != nullptr ? fatal_message : "";
  if (!m.empty() && m.back() == '\n') m.pop_back();
  return m;
}

// At a fun that has just begun: its frame is built by this step, so the frames shown are the
// caller's and outwards, after this line.
void say_entering() {
  if (state().depth > 0 && runs_fun(top()) && !at_end()) {
    say("entering " + function_label(top()) + ": its frame is built by this step");
  }
}

void show_position() {
  if (at_end()) {
    if (vm_error) {
      say("the run stopped with a vm error at step " + std::to_string(replay_step()) + ": " +
          vm_message());
      if (state().depth > 0) {
        const std::string place = place_text(span_at(state().depth - 1));
        if (!place.empty()) say("  at " + place);
        say_lines(span_text(span_at(state().depth - 1)));
      }
    } else {
      say("the run ended at step " + std::to_string(replay_step()));
    }
    return;
  }
  if (state().depth == 0) {
    say("step " + std::to_string(replay_step()) + ": the program is loaded, nothing evaluated");
    return;
  }
  const std::vector<Frame> f = frames_shown();
  const Word w = top();
  const Word node = runs_fun(w) ? w : (f.empty() ? NIL : fun_at(f[0].depth));
  const SourceSpan span = span_at(state().depth - 1);
  const std::string place = place_text(span);
  std::string where;
  if (runs_fun(w)) {
    where = " entering " + function_label(w);
  } else if (node == NIL) {
    where = " in (top level)";
  } else {
    where = " in " + function_label(node) + frame_values(node, f[0].fp, state().words);
  }
  const std::string value = ", last value " + std::to_string(reg(REG_VALUE));
  if (place.empty()) {
    say("step " + std::to_string(replay_step()) + where + ": " + expression(w, node) + value);
    return;
  }
  say("step " + std::to_string(replay_step()) + ": " + place + where + value);
  say_lines(span_text(span));
}

// The evaluation that stores between this position and the next, whose chain is after: of
// the evaluations that end in between, the innermost that stores at its end (set, setv, sys);
// else, of those still in progress, the innermost that stores on its way (a call pushing its
// arguments, a fun saving fp); else the innermost.
int storer_depth(const std::vector<Word>& after) {
  std::size_t common = 0;
  const auto depth = static_cast<std::size_t>(state().depth);
  while (common < depth && common + 1 < after.size() &&
         after[common] == chain_at(static_cast<int>(common))) {
    ++common;
  }
  for (int d = state().depth - 1; d >= 0; --d) {
    const Word op = head_opcode(chain_at(d));
    const bool ended = static_cast<std::size_t>(d) >= common;
    const bool stores_at_end =
        op == OP_PUT || op == OP_ST || op == OP_STX || op == OP_STY || op == OP_SYS;
    if (ended && stores_at_end) return d;
  }
  for (int d = static_cast<int>(common) - 1; d >= 0; --d) {
    const Word op = head_opcode(chain_at(d));
    if (op == OP_CALL || op == OP_FUN) return d;
  }
  return state().depth - 1;
}

// "stored at step N by FILE:LINE:COL" and the storing expression's line, at the position
// before the store.
void say_store(const Breakpoint& w, Word before, Word after, const std::vector<Word>& chain) {
  std::string line = "watch " + std::to_string(w.number) + ": " + w.text + " changed from " +
                     std::to_string(before) + " to " + std::to_string(after) + ", stored at step " +
                     std::to_string(replay_step());
  if (state().depth == 0) {
    say(line);
    return;
  }
  const SourceSpan span = span_at(storer_depth(chain));
  const std::string place = place_text(span);
  say(place.empty() ? line : line + " by " + place);
  say_lines(span_text(span));
}

// The watches' Words at this position become the ones seen last; returns the first that
// changed since, with its old value.
const Breakpoint* watch_changed(Word& old) {
  const Breakpoint* hit = nullptr;
  for (Breakpoint& b : breakpoints) {
    if (b.kind != WATCH) continue;
    const Word now = word_at(b.value);
    if (now != b.last && hit == nullptr) {
      hit = &b;
      old = b.last;
    }
    b.last = now;
  }
  return hit;
}

// Whether the run arrives at line here: an evaluation placed on it begins whose enclosing one
// stands on another line, or a function defined on it is entered.
bool arrives_at(int line) {
  const int d = state().depth - 1;
  if (d < 0 || at_end() || line_at(d) != line) return false;
  return d == 0 || runs_fun(top()) || line_at(d - 1) != line;
}

const Breakpoint* breakpoint_here() {
  if (state().depth == 0 || at_end()) return nullptr;
  for (const Breakpoint& b : breakpoints) {
    if (b.kind == BREAK_STEP && b.value == replay_step()) return &b;
    if (b.kind == BREAK_FUNCTION && b.value == top()) return &b;
    if (b.kind == BREAK_LINE && arrives_at(b.value)) return &b;
  }
  return nullptr;
}

// Whether the motion stops at the position just reached, saying why.
bool stops_here(bool forwards) {
  Word old = 0;
  if (const Breakpoint* w = watch_changed(old)) {
    const Word now = word_at(w->value);
    stop_reason = "watch " + std::to_string(w->number);
    // The store was made in the step before the later position: described from there.
    if (forwards) {
      const std::vector<Word> after = state().chain;
      replay_back();
      say_store(*w, old, now, after);
      replay_forward();
    } else {
      replay_forward();
      const std::vector<Word> after = state().chain;
      replay_back();
      say_store(*w, now, old, after);
    }
    return true;
  }
  if (const Breakpoint* b = breakpoint_here()) {
    stop_reason = "breakpoint " + std::to_string(b->number);
    say("breakpoint " + std::to_string(b->number) + ": " + b->text);
    return true;
  }
  stop_reason = "step";
  switch (motion) {
    case MOTION_STEP:
      return true;
    case MOTION_FINISH:
      return state().depth <= finish_depth;
    case MOTION_GOTO:
      return replay_step() == goto_step;
    case MOTION_NEXT:
      return fun_depth() <= next_depth;
    case MOTION_UNTIL:
      return arrives_at(until_line);
    default:
      return false;
  }
}

void sync_watches() {
  for (Breakpoint& b : breakpoints) {
    if (b.kind == WATCH) b.last = word_at(b.value);
  }
}

// Forwards through the recording; at the latest step of a live run, back to the run.
void go_forward() {
  while (!replay_at_latest()) {
    replay_forward();
    if (stops_here(true)) {
      show_position();
      return;
    }
  }
  if (run_over) {
    stop_reason = "end";
    show_position();
    return;
  }
  leave_loop = true;
}

void go_back() {
  while (true) {
    if (!replay_back()) {
      if (replay_forgot()) {
        say("the recording reaches back to step " + std::to_string(replay_earliest_step()) +
            " only");
      } else {
        say("at the start of the run");
      }
      stop_reason = "start";
      sync_watches();
      show_position();
      return;
    }
    if (stops_here(false)) break;
  }
  show_position();
}

// The chain index of the innermost function in progress (its fun just begun included).
bool innermost_fun(int& depth) {
  for (int d = state().depth - 1; d >= 0; --d) {
    if (runs_fun(chain_at(d))) {
      depth = d;
      return true;
    }
  }
  return false;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool number_of(const std::string& text, Word& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || n < INT32_MIN || n > INT32_MAX) return false;
  value = static_cast<Word>(n);
  return true;
}

// NAME (a parameter or local of the selected frame, else a global), $K, @ADDRESS, each
// optionally [I]: the memory index it names, or an error line.
bool target_address(const std::string& text, Word& address, std::string& error) {
  std::string base = text;
  Word index = 0;
  bool indexed = false;
  const std::size_t open = text.find('[');
  if (open != std::string::npos) {
    if (text.back() != ']' || !number_of(text.substr(open + 1, text.size() - open - 2), index)) {
      error = "bad index in " + text;
      return false;
    }
    base = text.substr(0, open);
    indexed = true;
  }
  const std::vector<Frame> f = started ? frames_shown() : std::vector<Frame>();
  const bool framed = static_cast<std::size_t>(selected) < f.size();
  const Word node = framed ? fun_at(f[static_cast<std::size_t>(selected)].depth) : NIL;
  const Word named = framed ? slot_named(node, base) : 0;
  if (base.size() > 1 && base[0] == '$') {
    Word slot = 0;
    if (!framed) {
      error = "no frame to hold " + base;
      return false;
    }
    if (!number_of(base.substr(1), slot) || slot < 1 || slot > slot_count(node)) {
      error = function_label(node) + " has no slot " + base.substr(1);
      return false;
    }
    address = slot_address(f[static_cast<std::size_t>(selected)], slot);
  } else if (base.size() > 1 && base[0] == '@') {
    if (!number_of(base.substr(1), address)) {
      error = "bad address " + base;
      return false;
    }
  } else if (named != 0) {
    address = slot_address(f[static_cast<std::size_t>(selected)], named);
  } else if (!global_address(base, address)) {
    error = framed
                ? "no variable " + base + " in " + function_label(node) + " and no global " + base
                : "no global " + base;
    return false;
  }
  if (indexed) address = wrap_add(word_at(address), index);
  if (!in_memory(address)) {
    error = text + " is outside memory (" + std::to_string(address) + ")";
    return false;
  }
  return true;
}

bool read_name(const std::string& name, Word& value, std::string& error) {
  Word address = 0;
  if (name.find_first_of("[$@") != std::string::npos) {
    error = "in an expression, name a variable: " + name;
    return false;
  }
  if (!target_address(name, address, error)) return false;
  value = word_at(address);
  return true;
}

bool read_word(Word index, Word& value) {
  value = word_at(index);
  return in_memory(index);
}

void add_breakpoint(Kind kind, Word value, const std::string& text) {
  breakpoints.push_back({next_number, kind, value, text, kind == WATCH ? word_at(value) : 0});
  say((kind == WATCH ? "watch " : "breakpoint ") + std::to_string(next_number) + ": " + text);
  ++next_number;
}

// LINE or FILE:LINE: the line, or 0 with an error line said.
int line_argument(const std::string& text) {
  std::string number = text;
  const std::size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    const std::string file = text.substr(0, colon);
    const std::string name = where_source_name();
    const std::size_t slash = name.rfind('/');
    if (file != name && file != name.substr(slash == std::string::npos ? 0 : slash + 1)) {
      say("no source " + file + " (the source is " + name + ")");
      return 0;
    }
    number = text.substr(colon + 1);
  }
  Word line = 0;
  if (!number_of(number, line) || line < 1 || line > line_count()) {
    say("no line " + number + " in " + where_source_name() + " (lines 1 to " +
        std::to_string(line_count()) + ")");
    return 0;
  }
  const int found = line_with_expression(line);
  if (found == 0) {
    say("no expression on line " + number + " or after it");
    return 0;
  }
  if (found != line) say("line " + number + " holds no expression: line " + std::to_string(found));
  return found;
}

bool is_line_argument(const std::string& text) {
  return !text.empty() && (text.find(':') != std::string::npos ||
                           text.find_first_not_of("0123456789") == std::string::npos);
}

void command_break(const std::vector<std::string>& w) {
  Word step = 0;
  if (w.size() == 3 && w[1] == "step" && number_of(w[2], step) && step >= 0) {
    add_breakpoint(BREAK_STEP, step, "step " + w[2]);
  } else if (w.size() == 2 && is_line_argument(w[1])) {
    const int line = line_argument(w[1]);
    if (line != 0) {
      add_breakpoint(BREAK_LINE, line,
                     std::string(where_source_name()) + ":" + std::to_string(line));
    }
  } else if (w.size() == 2) {
    const Word node = function_node(w[1]);
    if (node == NIL) {
      say("no function " + w[1]);
    } else {
      add_breakpoint(BREAK_FUNCTION, node, "function " + w[1]);
    }
  } else {
    say("usage: break FUNCTION | break LINE | break FILE:LINE | break step N");
  }
}

void command_delete(const std::vector<std::string>& w) {
  Word n = 0;
  if (w.size() == 1) {
    breakpoints.clear();
  } else if (w.size() == 2 && number_of(w[1], n)) {
    for (auto it = breakpoints.begin(); it != breakpoints.end(); ++it) {
      if (it->number == n) {
        breakpoints.erase(it);
        return;
      }
    }
    say("no breakpoint " + w[1]);
  } else {
    say("usage: delete [N]");
  }
}

void say_slots(Word node, const Frame& fr) {
  for (Word k = 1; k <= slot_count(node); ++k) {
    const std::string name = slot_name(node, k);
    say("$" + std::to_string(k) + (name.empty() ? "" : " " + name) +
        (k <= param_count(node) ? " (parameter)" : "") + " = " +
        std::to_string(word_at(slot_address(fr, k))));
  }
}

void command_info(const std::vector<std::string>& w) {
  const std::string what = w.size() == 2 ? w[1] : "";
  if (what == "breakpoints" || what == "b") {
    if (breakpoints.empty()) say("no breakpoints or watches");
    for (const Breakpoint& b : breakpoints) {
      say(std::to_string(b.number) + (b.kind == WATCH ? " watch " : " break ") + b.text +
          (b.kind == WATCH ? " (memory " + std::to_string(b.value) + ")" : ""));
    }
    return;
  }
  if (what == "globals") {
    each_global([](const char* name, Word address) {
      say(std::string(name) + " = " + std::to_string(word_at(address)));
    });
    return;
  }
  if (what != "frame" && what != "locals" && what != "heap") {
    say("usage: info breakpoints | frame | locals | globals | heap");
    return;
  }
  if (!started) {
    say("the program is not running");
    return;
  }
  if (what == "heap") {
    say("heap_top " + std::to_string(reg(REG_HEAP_TOP)) + ", " +
        std::to_string(HEAP_LIMIT - reg(REG_HEAP_TOP)) + " Words left below " +
        std::to_string(HEAP_LIMIT));
    return;
  }
  const std::vector<Frame> f = frames_shown();
  if (static_cast<std::size_t>(selected) >= f.size()) {
    say("no frame");
    return;
  }
  if (selected == 0) say_entering();
  const Frame& fr = f[static_cast<std::size_t>(selected)];
  const Word node = fun_at(fr.depth);
  if (what == "frame") {
    say_frame(f, static_cast<std::size_t>(selected));
    say("  fp " + std::to_string(fr.fp) + ", " + std::to_string(param_count(node)) +
        " parameters, " + std::to_string(slot_count(node)) + " slots, sp " +
        std::to_string(selected == 0 ? reg(REG_SP) : f[static_cast<std::size_t>(selected) - 1].fp));
    return;
  }
  say_slots(node, fr);
}

void command_print(const std::string& line, const std::vector<std::string>& w) {
  const std::size_t open = line.find('(');
  const std::string text = open != std::string::npos ? line.substr(open)
                           : w.size() == 2           ? w[1]
                                                     : "";
  if (text.empty() || (open == std::string::npos && w.size() != 2)) {
    say("usage: print NAME | NAME[I] | $K | $K[I] | @ADDRESS | (EXPRESSION)");
    return;
  }
  Word value = 0;
  std::string error;
  if (!session_evaluate(text, value, error)) {
    say(error);
    return;
  }
  say(text + " = " + std::to_string(value));
}

void command_watch(const std::vector<std::string>& w) {
  Word address = 0;
  std::string error;
  if (w.size() != 2) {
    say("usage: watch NAME | NAME[I] | $K | $K[I] | @ADDRESS");
  } else if (!target_address(w[1], address, error)) {
    say(error);
  } else {
    add_breakpoint(WATCH, address, w[1]);
  }
}

void command_memory(const std::vector<std::string>& w) {
  Word address = 0, n = MEMORY_COUNT_DEFAULT;
  if (w.size() < 2 || w.size() > 3 || !number_of(w[1], address) ||
      (w.size() == 3 && (!number_of(w[2], n) || n < 1))) {
    say("usage: memory ADDRESS [COUNT]");
    return;
  }
  if (!in_memory(address)) {
    say("address " + w[1] + " is outside memory");
    return;
  }
  for (Word i = address; i < address + n && in_memory(i); i += MEMORY_LINE_WORDS) {
    std::string line = std::to_string(i) + ":";
    for (Word k = i; k < i + MEMORY_LINE_WORDS && k < address + n && in_memory(k); ++k) {
      line += " " + std::to_string(word_at(k));
    }
    say(line);
  }
}

void command_frames(const std::vector<std::string>& w, bool select) {
  const std::vector<Frame> f = frames_shown();
  if (f.empty()) {
    say_entering();
    say("no frame");
    return;
  }
  if (!select) {
    say_entering();
    for (std::size_t k = 0; k < f.size(); k = group_end(f, k)) say_frame(f, k, group_end(f, k));
    return;
  }
  Word n = 0;
  if (w.size() != 2 || !number_of(w[1], n) || n < 0 || static_cast<std::size_t>(n) >= f.size()) {
    say("usage: frame N, N from 0 to " + std::to_string(f.size() - 1));
    return;
  }
  selected = n;
  say_frame(f, static_cast<std::size_t>(n));
}

void command_tree() {
  int d = 0;
  if (at_end() || !innermost_fun(d)) {
    say("no function");
    return;
  }
  const Word node = fun_at(d);
  const Word w = top();
  const Word cell = step_cell(state().words, state().chain.data(), state().depth, replay_step());
  const Word holder = cell != w ? cell : NIL;
  say(function_label(node) + ": " + tree_text(state().words, node, node, TREE_LIMIT, w, holder));
}

void command_list() {
  const SourceSpan span = state().depth > 0 ? span_at(state().depth - 1) : SourceSpan{-1, -1};
  if (span.first < 0) {
    say("no expression to list around");
    return;
  }
  say_lines(lines_around(span, LIST_RADIUS));
}

bool is(const std::string& word, const char* name, const char* short_name) {
  return word == name || (short_name != nullptr && word == short_name);
}

// The commands that need a run in progress or over, for the message before run.
bool needs_run(const std::string& c) {
  constexpr const char* NAMES[] = {"backtrace", "bt",   "step",   "s",    "next",  "n",
                                   "continue",  "c",    "finish", "tree", "frame", "goto",
                                   "until",     "list", "l",      "rs",   "rc",    "rn"};
  for (const char* name : NAMES) {
    if (c == name) return true;
  }
  return c.rfind("reverse-", 0) == 0;
}

void start_run();

void command_motion(const std::string& c, const std::vector<std::string>& w) {
  selected = 0;
  if (is(c, "step", "s") || is(c, "continue", "c")) {
    motion = is(c, "step", "s") ? MOTION_STEP : MOTION_CONTINUE;
    go_forward();
  } else if (is(c, "next", "n") || is(c, "reverse-next", "rn")) {
    if (at_end() && c[0] != 'r') {
      show_position();
      return;
    }
    motion = MOTION_NEXT;
    next_depth = fun_depth();
    if (c[0] == 'r') {
      go_back();
    } else {
      go_forward();
    }
  } else if (c == "finish" || c == "reverse-finish") {
    if (!innermost_fun(finish_depth)) {
      say("not inside a function");
      return;
    }
    motion = MOTION_FINISH;
    if (c == "finish") {
      go_forward();
    } else {
      go_back();
    }
  } else if (is(c, "reverse-step", "rs") || is(c, "reverse-continue", "rc")) {
    motion = is(c, "reverse-step", "rs") ? MOTION_STEP : MOTION_CONTINUE;
    go_back();
  } else if (c == "until") {
    const int line = w.size() == 2 ? line_argument(w[1]) : 0;
    if (w.size() != 2) say("usage: until LINE | until FILE:LINE");
    if (line == 0) return;
    motion = MOTION_UNTIL;
    until_line = line;
    go_forward();
  } else if (c == "goto") {
    Word step = 0;
    if (w.size() != 2 || !number_of(w[1], step) || step < 0) {
      say("usage: goto STEP");
      return;
    }
    if (step < replay_earliest_step()) {
      say("the recording reaches back to step " + std::to_string(replay_earliest_step()) + " only");
      return;
    }
    motion = MOTION_GOTO;
    goto_step = step;
    stop_reason = "goto";
    if (replay_goto(step) || at_end()) {
      sync_watches();
      show_position();
    } else {
      go_forward();
    }
  } else {
    say("unknown command: " + c);
  }
}

// Runs one command line; quit throws QuitSession, and a command that lets the live run go on
// sets leave_loop.
void run_command(const std::string& line) {
  const std::vector<std::string> w = words_of(line);
  if (w.empty()) return;
  const std::string& c = w[0];
  if (is(c, "quit", "q")) throw QuitSession{};
  if (is(c, "break", "b")) {
    command_break(w);
  } else if (is(c, "delete", "d")) {
    command_delete(w);
  } else if (c == "info") {
    command_info(w);
  } else if (c == "watch") {
    command_watch(w);
  } else if (is(c, "print", "p")) {
    command_print(line, w);
  } else if (c == "memory") {
    command_memory(w);
  } else if (is(c, "run", "r")) {
    if (started && !run_over) throw RestartRun{};
    start_run();
  } else if (!started) {
    say(needs_run(c) ? "the program is not running" : "unknown command: " + c);
  } else if (is(c, "backtrace", "bt") || c == "frame") {
    command_frames(w, c == "frame");
  } else if (c == "tree") {
    command_tree();
  } else if (is(c, "list", "l")) {
    command_list();
  } else {
    command_motion(c, w);
  }
}

// Reads and runs commands until one lets the live run go on (or the input ends).
void command_loop() {
  leave_loop = false;
  std::string line;
  while (!leave_loop) {
    if (!read_command(line)) throw QuitSession{};
    run_command(line);
  }
}

void on_begin(Word w, int depth) {
  where_begin(w, depth, replay_step());
  if (stops_here(true)) {
    show_position();
    command_loop();
  }
}

const EvalHooks session_hooks = {.begin = on_begin,
                                 .end = nullptr,
                                 .enter = nullptr,
                                 .leave = nullptr,
                                 .stopped = nullptr,
                                 .refused = nullptr,
                                 .store = nullptr,
                                 .system_called = nullptr};

// Runs the program from its start; a run command inside it starts it again.
void start_run() {
  while (true) {
    if (run_over) say("starting the run again from its start");
    started = true;
    run_over = false;
    vm_error = false;
    Word root = 0;
    try {
      root = load_program(program_input, program_output);
    } catch (const ProgramExit&) {
      out_flush();
      vm_error = true;
      run_over = true;
      started = false;
      say("the program stopped while loading");
      return;
    }
    replay_start(REPLAY_DEFAULT_ENTRIES, &session_hooks, program_output);
    motion = MOTION_CONTINUE;
    selected = 0;
    sync_watches();
    try {
      eval_hooked(root);
    } catch (const ProgramExit&) {
      vm_error = fatal_message != nullptr;
    } catch (const QuitSession&) {
      replay_finish();
      throw;
    } catch (const RestartRun&) {
      replay_finish();
      out_flush();
      run_over = true;
      continue;
    }
    replay_finish();
    run_over = true;
    stop_reason = vm_error ? "vm error" : "end";
    sync_watches();
    show_position();
    return;
  }
}

}  // namespace

Word load_program(const std::string& input, OutputSink output) {
  vm_reset();
  set_input_bytes(reinterpret_cast<const unsigned char*>(input.data()), input.size());
  set_output_sink(output);
  return vm_load();
}

void set_session_output(SayLine say, OutputSink program) {
  say_line = say;
  program_sink = program;
}

int run_session(ReadLine read_line, const std::string& input) {
  read_command = read_line;
  program_input = input;
  breakpoints.clear();
  next_number = 1;
  started = run_over = vm_error = false;
  selected = 0;
  stop_reason.clear();
  try {
    while (true) command_loop();
  } catch (const QuitSession&) {
  }
  out_flush();
  set_output_sink(nullptr);
  return vm_error ? EXIT_VM_ERROR : EXIT_OK;
}

SessionState session_state() {
  SessionState s{SESSION_NOT_STARTED, 0, 0, stop_reason, "", {}, NIL, NIL, NO_SPAN};
  if (!started) return s;
  s.phase = !at_end() ? SESSION_STOPPED : vm_error ? SESSION_VM_ERROR : SESSION_ENDED;
  s.step = replay_step();
  s.last_value = reg(REG_VALUE);
  if (s.phase == SESSION_VM_ERROR) s.message = vm_message();
  if (state().depth > 0) s.span = span_at(state().depth - 1);
  if (state().depth > 0 && !at_end()) {
    s.word = top();
    const Word cell = step_cell(state().words, state().chain.data(), state().depth, s.step);
    s.holder = cell != s.word ? cell : NIL;
  }
  const auto place = [](SessionFrame& frame, int d) {
    frame.expression = chain_at(d);
    frame.span = span_at(d);
    if (frame.span.first < 0) return;
    const SourcePlace p = source_place(frame.span.first);
    frame.line = p.line;
    frame.column = p.column;
  };
  if (state().depth > 0 && runs_fun(top()) && !at_end()) {
    s.frames.push_back({function_label(top()), 0, 0, false, {}, top(), NIL, NO_SPAN});
    place(s.frames.back(), state().depth - 1);
  }
  const std::vector<Frame> f = frames_shown();
  for (std::size_t k = 0; k < f.size(); ++k) {
    const Word node = fun_at(f[k].depth);
    SessionFrame frame{function_label(node), 0, 0, true, {}, node, NIL, NO_SPAN};
    place(frame, frame_expression_depth(f, k));
    for (Word slot = 1; slot <= slot_count(node); ++slot) {
      const std::string name = slot_name(node, slot);
      frame.variables.push_back({name.empty() ? "$" + std::to_string(slot) : name,
                                 word_at(slot_address(f[k], slot)), slot <= param_count(node)});
    }
    s.frames.push_back(frame);
  }
  return s;
}

std::vector<SessionVariable> session_globals() {
  static std::vector<SessionVariable> found;
  found.clear();
  each_global([](const char* name, Word address) {
    found.push_back({name, started ? word_at(address) : 0, false});
  });
  return found;
}

bool session_command(const std::string& line) {
  const std::vector<std::string> w = words_of(line);
  if (!started || !run_over) return false;
  if (!w.empty() && (is(w[0], "run", "r") || is(w[0], "quit", "q"))) return false;
  run_command(line);
  return true;
}

bool session_evaluate(const std::string& text, Word& value, std::string& error) {
  if (!text.empty() && text[0] == '(') {
    if (!started) {
      error = "the program is not running";
      return false;
    }
    return evaluate_expression(text, read_name, read_word, value, error);
  }
  Word address = 0;
  if (!target_address(text, address, error)) return false;
  value = word_at(address);
  return true;
}
