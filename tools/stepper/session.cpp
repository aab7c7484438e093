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
#include "core/io.h"
#include "lib/replay/replay.h"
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

struct QuitSession {};

enum Kind { BREAK_FUNCTION, BREAK_STEP, WATCH };
struct Breakpoint {
  int number;
  Kind kind;
  Word value;  // the function's Node, the step, or the watched memory index
  std::string text;
  Word last;  // a watch: the Word at the position seen last
};
std::vector<Breakpoint> breakpoints;
int next_number = 1;

enum Motion { MOTION_STEP, MOTION_CONTINUE, MOTION_FINISH, MOTION_GOTO };
Motion motion = MOTION_CONTINUE;
int finish_depth = 0;
Word goto_step = 0;

ReadLine read_command = nullptr;
bool started = false;
bool run_over = false;
bool vm_error = false;
bool leave_loop = false;
int selected = 0;        // the frame that info, print and watch refer to, 0 the innermost
Word previous_step = 0;  // the step of the position left by the last move

void say(const std::string& text) {
  out_flush();  // the program's bytes so far, first
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void program_output(const char* bytes, std::size_t n) {
  std::fwrite(bytes, 1, n, stdout);
  std::fflush(stdout);
}

const ReplayState& state() { return replay_state(); }
Word word_at(Word index) { return in_memory(index) ? state().words[index] : 0; }
Word reg(int r) { return state().words[MEMORY_WORDS + r]; }

std::string expression(Word w, Word node) {
  return tree_text(state().words, w, node, EXPRESSION_LIMIT);
}

std::string frame_line(const std::vector<Frame>& f, std::size_t k) {
  const Word node = fun_at(f[k].depth);
  return "#" + std::to_string(k) + " " + function_label(node) + ": " +
         expression(frame_expression(f, k), node);
}

void show_position() {
  if (replay_at_latest() && run_over) {
    if (vm_error) {
      say("the run stopped with a vm error at step " + std::to_string(replay_step()) + ": " +
          (fatal_message != nullptr ? fatal_message : ""));
    } else {
      say("the run ended at step " + std::to_string(replay_step()));
    }
    return;
  }
  if (state().depth == 0) {
    say("step " + std::to_string(replay_step()) + ": the program is loaded, nothing evaluated");
    return;
  }
  const std::vector<Frame> f = frames();
  const Word top = state().chain[static_cast<std::size_t>(state().depth - 1)];
  const Word node = f.empty() ? (runs_fun(top) ? top : NIL) : fun_at(f[0].depth);
  const std::string where =
      runs_fun(top) ? " entering " + function_label(top)
                    : " in " + (node == NIL ? std::string("(top level)") : function_label(node));
  std::string line = "step " + std::to_string(replay_step()) + where + ": " + expression(top, node);
  const std::string place = cell_place(top);
  if (!place.empty()) line = place + ": " + line;
  say(line);
  say("  last value " + std::to_string(reg(REG_VALUE)));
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

const Breakpoint* breakpoint_here() {
  if (state().depth == 0) return nullptr;
  const Word top = state().chain[static_cast<std::size_t>(state().depth - 1)];
  for (const Breakpoint& b : breakpoints) {
    if (b.kind == BREAK_STEP && b.value == replay_step()) return &b;
    if (b.kind == BREAK_FUNCTION && b.value == top) return &b;
  }
  return nullptr;
}

// Whether the motion stops at the position just reached, saying why.
bool stops_here(bool forwards) {
  Word old = 0;
  const Word from = previous_step;
  previous_step = replay_step();
  if (const Breakpoint* w = watch_changed(old)) {
    const Word now = word_at(w->value);
    say("watch " + std::to_string(w->number) + ": " + w->text + " changed from " +
        std::to_string(forwards ? old : now) + " to " + std::to_string(forwards ? now : old) +
        " between step " + std::to_string(forwards ? from : replay_step()) + " and step " +
        std::to_string(forwards ? replay_step() : from));
    return true;
  }
  if (const Breakpoint* b = breakpoint_here()) {
    say("breakpoint " + std::to_string(b->number) + ": " + b->text);
    return true;
  }
  switch (motion) {
    case MOTION_STEP:
      return true;
    case MOTION_FINISH:
      return state().depth <= finish_depth;
    case MOTION_GOTO:
      return replay_step() == goto_step;
    default:
      return false;
  }
}

void sync_watches() {
  previous_step = replay_step();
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
    if (runs_fun(state().chain[static_cast<std::size_t>(d)])) {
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

// NAME, $K, @ADDRESS, each optionally [I]: the memory index it names, or an error line.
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
  if (base.size() > 1 && base[0] == '$') {
    Word slot = 0;
    const std::vector<Frame> f = started ? frames() : std::vector<Frame>();
    if (static_cast<std::size_t>(selected) >= f.size()) {
      error = "no frame to hold " + base;
      return false;
    }
    const Word node = fun_at(f[static_cast<std::size_t>(selected)].depth);
    if (!number_of(base.substr(1), slot) || slot < 1 || slot > slot_count(node)) {
      error = function_label(node) + " has no slot " + base.substr(1);
      return false;
    }
    address = f[static_cast<std::size_t>(selected)].fp - slot_count(node) - 1 + slot;
  } else if (base.size() > 1 && base[0] == '@') {
    if (!number_of(base.substr(1), address)) {
      error = "bad address " + base;
      return false;
    }
  } else if (!global_address(base, address)) {
    error = "no global " + base;
    return false;
  }
  if (indexed) address = wrap_add(word_at(address), index);
  if (!in_memory(address)) {
    error = text + " is outside memory (" + std::to_string(address) + ")";
    return false;
  }
  return true;
}

void add_breakpoint(Kind kind, Word value, const std::string& text) {
  breakpoints.push_back({next_number, kind, value, text, word_at(value)});
  say((kind == WATCH ? "watch " : "breakpoint ") + std::to_string(next_number) + ": " + text);
  ++next_number;
}

void command_break(const std::vector<std::string>& w) {
  Word step = 0;
  if (w.size() == 3 && w[1] == "step" && number_of(w[2], step) && step >= 0) {
    add_breakpoint(BREAK_STEP, step, "step " + w[2]);
  } else if (w.size() == 2) {
    const Word node = function_node(w[1]);
    if (node == NIL) {
      say("no function " + w[1]);
    } else {
      add_breakpoint(BREAK_FUNCTION, node, "function " + w[1]);
    }
  } else {
    say("usage: break FUNCTION | break step N");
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
  const std::vector<Frame> f = frames();
  if (static_cast<std::size_t>(selected) >= f.size()) {
    say("no frame");
    return;
  }
  const Frame& fr = f[static_cast<std::size_t>(selected)];
  const Word node = fun_at(fr.depth);
  if (what == "frame") {
    say(frame_line(f, static_cast<std::size_t>(selected)));
    say("  fp " + std::to_string(fr.fp) + ", " + std::to_string(param_count(node)) +
        " parameters, " + std::to_string(slot_count(node)) + " slots, sp " +
        std::to_string(selected == 0 ? reg(REG_SP) : f[static_cast<std::size_t>(selected) - 1].fp));
    return;
  }
  for (Word k = 1; k <= slot_count(node); ++k) {
    const std::string name = slot_name(node, k);
    say("$" + std::to_string(k) + (name.empty() ? "" : " " + name) +
        (k <= param_count(node) ? " (parameter)" : "") + " = " +
        std::to_string(word_at(fr.fp - slot_count(node) - 1 + k)));
  }
}

void command_print(const std::vector<std::string>& w) {
  if (w.size() != 2) {
    say("usage: print NAME | NAME[I] | $K | $K[I] | @ADDRESS");
    return;
  }
  Word address = 0;
  std::string error;
  if (!target_address(w[1], address, error)) {
    say(error);
    return;
  }
  say(w[1] + " = " + std::to_string(word_at(address)));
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
  const std::vector<Frame> f = frames();
  if (f.empty()) {
    say("no frame");
    return;
  }
  if (!select) {
    for (std::size_t k = 0; k < f.size(); ++k) say(frame_line(f, k));
    return;
  }
  Word n = 0;
  if (w.size() != 2 || !number_of(w[1], n) || n < 0 || static_cast<std::size_t>(n) >= f.size()) {
    say("usage: frame N, N from 0 to " + std::to_string(f.size() - 1));
    return;
  }
  selected = n;
  say(frame_line(f, static_cast<std::size_t>(n)));
}

void command_tree() {
  int d = 0;
  if (!innermost_fun(d)) {
    say("no function");
    return;
  }
  const Word node = fun_at(d);
  const Word top = state().chain[static_cast<std::size_t>(state().depth - 1)];
  say(function_label(node) + ": " + tree_text(state().words, node, node, TREE_LIMIT));
  say("  at " + expression(top, node));
}

bool is(const std::string& word, const char* name, const char* short_name) {
  return word == name || (short_name != nullptr && word == short_name);
}

void start_run();

// Reads and runs commands until one lets the live run go on (or the input ends).
void command_loop() {
  leave_loop = false;
  std::string line;
  while (!leave_loop) {
    if (!read_command(line)) throw QuitSession{};
    const std::vector<std::string> w = words_of(line);
    if (w.empty()) continue;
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
      command_print(w);
    } else if (c == "memory") {
      command_memory(w);
    } else if (is(c, "run", "r")) {
      if (run_over) {
        say("the run is over: go back through it, or quit");
      } else if (started) {
        say("the program is already running");
      } else {
        start_run();
      }
    } else if (!started) {
      say(is(c, "backtrace", "bt") || c == "step" || c == "s" || c == "continue" || c == "c" ||
                  c == "finish" || c == "tree" || c == "frame" || c == "goto" ||
                  c.rfind("reverse", 0) == 0 || c == "rs" || c == "rc"
              ? "the program is not running"
              : "unknown command: " + c);
    } else if (is(c, "step", "s") || is(c, "continue", "c")) {
      motion = is(c, "step", "s") ? MOTION_STEP : MOTION_CONTINUE;
      selected = 0;
      go_forward();
    } else if (c == "finish" || c == "reverse-finish") {
      if (!innermost_fun(finish_depth)) {
        say("not inside a function");
        continue;
      }
      motion = MOTION_FINISH;
      selected = 0;
      if (c == "finish") {
        go_forward();
      } else {
        go_back();
      }
    } else if (is(c, "reverse-step", "rs") || is(c, "reverse-continue", "rc")) {
      motion = is(c, "reverse-step", "rs") ? MOTION_STEP : MOTION_CONTINUE;
      selected = 0;
      go_back();
    } else if (c == "goto") {
      Word step = 0;
      if (w.size() != 2 || !number_of(w[1], step) || step < 0) {
        say("usage: goto STEP");
        continue;
      }
      selected = 0;
      if (step < replay_earliest_step()) {
        say("the recording reaches back to step " + std::to_string(replay_earliest_step()) +
            " only");
        continue;
      }
      motion = MOTION_GOTO;
      goto_step = step;
      if (replay_goto(step) || (replay_at_latest() && run_over)) {
        sync_watches();
        show_position();
      } else {
        go_forward();
      }
    } else if (is(c, "backtrace", "bt") || c == "frame") {
      command_frames(w, c == "frame");
    } else if (c == "tree") {
      command_tree();
    } else {
      say("unknown command: " + c);
    }
  }
}

void on_begin(Word, int) {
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

std::string program_input;

void start_run() {
  started = true;
  vm_reset();
  set_input_bytes(reinterpret_cast<const unsigned char*>(program_input.data()),
                  program_input.size());
  set_output_sink(program_output);
  Word root = 0;
  try {
    root = vm_load();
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
  sync_watches();
  try {
    eval_hooked(root);
  } catch (const ProgramExit&) {
    vm_error = fatal_message != nullptr;
  } catch (const QuitSession&) {
    replay_finish();
    throw;
  }
  replay_finish();
  run_over = true;
  sync_watches();
  show_position();
}

}  // namespace

int run_session(ReadLine read_line, const std::string& input) {
  read_command = read_line;
  program_input = input;
  try {
    command_loop();
    while (true) command_loop();
  } catch (const QuitSession&) {
  }
  set_output_sink(nullptr);
  return vm_error ? EXIT_VM_ERROR : 0;
}
