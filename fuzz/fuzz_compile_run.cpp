// Source compiled in-process and run in-process with both evaluators, which must agree on
// the output, the registers, the step count and memory; the vm must also load every file the
// compiler writes. The first byte picks the source: an even byte takes the remaining bytes as
// the source itself (up to the first zero byte, the rest being the program's standard input);
// an odd byte below 0x80 has a small grammar build a program from them, so that most inputs
// compile and run; an odd byte from 0x81 up builds a program that writes into its own Cells and
// stack frames while it loops, and starts both runs at a step count chosen from the bytes, near
// the limit more often than not (see CodeWriter). The size of the input chooses whether every
// statement with calls inside is decoded, and whether the generation counter wraps.
#include <algorithm>
#include <string>
#include <vector>

#include "core/atom.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/harness.h"
#include "vm/decode.h"
#include "vm/messages.h"

namespace {

// Reads the fuzzer's bytes as choices; past the end every choice is 0.
class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  unsigned next() { return p_ < end_ ? *p_++ : 0; }
  unsigned below(unsigned n) { return next() % n; }
  unsigned below_wide(unsigned n) {  // from two bytes, for n past 256
    const unsigned high = next();
    return (high << 8 | next()) % n;
  }
  std::string rest() { return std::string(reinterpret_cast<const char*>(p_), end_ - p_); }
  bool done() const { return p_ >= end_; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// The two-operand operators, the division at DIVISION.
const char* const BINARY[] = {"+", "-", "*", "/", "=", "<", ">", "&", ">>", "<<"};
constexpr unsigned DIVISION = 3;

class ProgramGenerator {
 public:
  explicit ProgramGenerator(Choices& c) : c_(c) {}

  std::string program() {
    std::string s;
    std::string defs;
    globals_ = c_.below(4);
    if (globals_ > 0) {
      s += "(let";
      for (unsigned i = 0; i < globals_; ++i) s += " g" + std::to_string(i);
      s += ")\n";
    }
    if (c_.below(2) != 0) s += "(enum " + number() + " e0 e1)\n";
    const unsigned functions = c_.below(4);
    for (unsigned f = 0; f <= functions; ++f) {
      const bool is_main = f == functions;
      params_ = is_main ? 0 : c_.below(4);
      locals_ = c_.below(4);
      std::string& t = defs;  // the defs follow the loop counters' let, known only at the end
      t += "(def " + (is_main ? std::string("main") : "f" + std::to_string(f)) + " (";
      for (unsigned i = 0; i < params_; ++i) t += (i ? " p" : "p") + std::to_string(i);
      t += ") (";
      for (unsigned i = 0; i < locals_; ++i) t += (i ? " l" : "l") + std::to_string(i);
      t += ")\n  ";
      // A function may call itself and those before it; main is called by nobody.
      param_count_.push_back(params_);
      callable_ = is_main ? f : f + 1;
      t += is_main ? main_body() : expr(0);
      t += ")\n";
    }
    // The loop counters are globals of their own, declared before everything that uses them.
    if (loops_ > 0) {
      s += "(let";
      for (unsigned i = 0; i < loops_; ++i) s += " w" + std::to_string(i);
      s += ")\n";
    }
    return s + defs;
  }

 private:
  std::string main_body() {
    std::string s = "(do";
    const unsigned n = 1 + c_.below(4);
    for (unsigned i = 0; i < n; ++i) s += " (sys 1 " + expr(0) + ") (sys 2 32)";
    return s + ")";
  }

  std::string number() {
    static const char* const special[] = {
        "0", "1",   "-1", "16777215", "16777216", "2147483647", "-2147483648", "4294967296",
        "-", "007", "-5", "31",       "32",       "99994",      "100000",      "110000"};
    if (c_.below(4) == 0) return special[c_.below(16)];
    return std::to_string(c_.below(20));
  }

  std::string variable() {
    std::vector<std::string> names;
    for (unsigned i = 0; i < params_; ++i) names.push_back("p" + std::to_string(i));
    for (unsigned i = 0; i < locals_; ++i) names.push_back("l" + std::to_string(i));
    for (unsigned i = 0; i < globals_; ++i) names.push_back("g" + std::to_string(i));
    names.push_back("e0");
    names.push_back("undefined");
    return names[c_.below(static_cast<unsigned>(names.size()))];
  }

  std::string expr(unsigned depth) {
    if (depth >= 6 || c_.done()) return c_.below(2) ? number() : variable();
    const unsigned d = depth + 1;
    switch (c_.below(20)) {
      case 0:
      case 1:
        return number();
      case 2:
      case 3:
        return variable();
      case 4:
      case 5:
      case 6:
        return std::string("(") + BINARY[c_.below(10)] + " " + expr(d) + " " + expr(d) + ")";
      case 7:
        return "(if " + expr(d) + " " + expr(d) + (c_.below(2) ? " " + expr(d) : "") + ")";
      case 8: {
        // A loop with a counter of its own, so that it ends; the body may still fail first.
        const std::string counter = "w" + std::to_string(loops_++);
        return "(do (set " + counter + " 0) (while (< " + counter + " " +
               std::to_string(c_.below(8)) + ") (do " + expr(d) + " (set " + counter + " (+ " +
               counter + " 1)))))";
      }
      case 9: {
        std::string s = "(do";
        const unsigned n = c_.below(4);
        for (unsigned i = 0; i < n; ++i) s += " " + expr(d);
        return s + ")";
      }
      case 10:
        return "(set " + variable() + " " + expr(d) + ")";
      case 11: {
        if (callable_ == 0) return number();
        const unsigned callee = c_.below(callable_);
        const unsigned args = c_.below(4) == 0 ? c_.below(4) : param_count_[callee];
        std::string s = "(f" + std::to_string(callee);
        for (unsigned i = 0; i < args; ++i) s += " " + expr(d);
        return s + ")";
      }
      case 12:
        return "(sys 1 " + expr(d) + ")";
      case 13: {
        static const char* const calls[] = {"(sys 2 ",  "(sys 9 ", "(sys 10 ", "(sys 12 ",
                                            "(sys 11 ", "(sys 3 ", "(sys 13 ", "(sys 7 "};
        const unsigned k = c_.below(64);
        return std::string(calls[k < 60 ? k % 6 : 6 + k % 2]) + expr(d) + ")";
      }
      case 14:
        return "(new " + expr(d) + ")";
      case 15:
        return "(setv " + variable() + " " + expr(d) + " " + expr(d) + ")";
      case 16:
        return "(vec " + variable() + " " + expr(d) + ")";
      case 17: {
        static const char* const strings[] = {"\"\"", "\"ab\"", "\"x y\"", "\"\xe9\""};
        return strings[c_.below(4)];
      }
      case 18:
        if (callable_ != 0 && c_.below(2) != 0) return "f" + std::to_string(c_.below(callable_));
        return BINARY[c_.below(10)];
      default:
        return "(set " + variable() + " (new " + std::to_string(c_.below(16)) + "))";
    }
  }

  Choices& c_;
  unsigned globals_ = 0, params_ = 0, locals_ = 0, callable_ = 0, loops_ = 0;
  std::vector<unsigned> param_count_;
};

// Programs that keep storing into the Words their own code was read from, inside loops made of
// the statements that the evaluator runs from decoded Shapes, so that the write barrier fires
// while Shapes are in use, and that start near the step limit, so that the limit falls inside
// those Shapes.
//
// The compiler allocates a list's Cells at its closing parenthesis, last element first, from
// index 2 on; each element of a compiled list is one Cell, and a function adds two. So the code
// of the functions written so far lies below 2 * cells_ + 2, and the function being written
// starts there. The programs reach their Cells through zero (a global) or z (a local), both 0,
// as (vec zero k) and (setv zero k v), with k even for a car and odd for a cdr, and store Atoms
// built from the encoding (bit 31, the opcode in bits 24-30, the operand in 0-23), Words of
// their code moved or nudged, Nodes and nil. A program also finds a Cell by its contents: a
// literal made unique for the purpose (a marker) is searched for from the start of its
// function's Cells, and the Cell found, in q, is then rewritten while the expression, the do,
// the if or the while that holds it is being evaluated.
//
// Pushes onto code come two ways. A helper finds its own frame by a marker in its last local m
// (which lies just below the saved fp Word) and overwrites its saved fp, so that its caller
// may go on, and return, with fp and sp among the Cells. And main may call, in a loop and
// without arguments, a function of many parameters, which lowers sp by that many Words a call
// until it lies where the generator aimed it, in the data or in the Cells, so that the saved
// fp of every later call, and every argument pushed, lands on code.
//
// Runs that start at step 0 keep the product of their loop counts small; runs cut short by a
// start near the limit loop far or forever.
class CodeWriter {
 public:
  CodeWriter(Choices& c, bool cut_short) : c_(c), cut_short_(cut_short) {}

  std::string program() {
    std::string defs;
    if (c_.below(4) == 0) defs += sinking_function();
    const unsigned helpers = c_.below(4);
    for (unsigned f = 0; f <= helpers; ++f) {
      const bool is_main = f == helpers;
      defs += function(is_main ? "main" : "f" + std::to_string(f), is_main ? 0 : c_.below(4));
    }
    std::string s = "(let zero q a g0 g1 g2";
    for (unsigned i = 0; i < global_counters_; ++i) s += " w" + std::to_string(i);
    return s + ")\n" + defs;
  }

 private:
  // Iterations that a run from step 0 may make in all the loops around a statement, calls
  // included.
  static constexpr unsigned LOOP_BUDGET = 2048;
  static constexpr unsigned FRAME_SCAN = 48;  // stack Words searched for a frame's marker

  // The Cells that the compiler makes of a function with this body: one for each element of a
  // list, a word or a nested list (the access forms and sys fold their name or number into
  // their Atom), and the function Node's two, the second of which holds the body.
  static unsigned cells_of(const std::string& body) {
    unsigned n = 1;
    for (std::size_t i = 0; i < body.size(); ++i) {
      const char ch = body[i];
      const bool starts = i == 0 || body[i - 1] == '(' || body[i - 1] == ' ';
      if (ch == '(' || (ch != ')' && ch != ' ' && starts)) ++n;
    }
    for (const char* folded : {"(set ", "(setv ", "(vec ", "(sys "}) {
      for (std::size_t at = body.find(folded); at != std::string::npos;
           at = body.find(folded, at + 1)) {
        --n;
      }
    }
    return n;
  }

  std::string function(const std::string& name, unsigned params) {
    const bool is_main = name == "main";
    params_ = params;
    locals_ = 1 + c_.below(3);
    local_counters_ = 0;
    mult_ = 1;
    weight_ = 1;
    found_ = false;
    is_main_ = is_main;
    start_ = 2 + 2 * cells_;
    std::string body = "(do (set z 0)";
    if (is_main) body += " (set a (new 16))";
    const unsigned n = 1 + c_.below(is_main ? 6 : 4);
    const unsigned sink_at = sink_params_ != 0 && is_main && c_.below(2) == 0 ? c_.below(n) : n;
    // main calls every helper once at least, in order, among its own statements.
    unsigned helpers_called = is_main ? 0 : static_cast<unsigned>(weights_.size());
    for (unsigned i = 0; i < n;) {
      if (helpers_called < weights_.size() && c_.below(2) == 0) {
        body += " " + call_of(helpers_called++, 0);
        continue;
      }
      if (i == sink_at) body += " " + sinking_loop();
      body += " " + statement(0);
      ++i;
    }
    while (helpers_called < weights_.size()) body += " " + call_of(helpers_called++, 0);
    body += is_main ? " (sys 1 (+ g0 g1)))" : " " + expr(0) + ")";
    std::string head = "(def " + name + " (";
    for (unsigned i = 0; i < params_; ++i) head += (i ? " p" : "p") + std::to_string(i);
    head += ") (";
    for (unsigned i = 0; i < locals_; ++i) head += "l" + std::to_string(i) + " ";
    head += "z";
    for (unsigned i = 0; i < local_counters_; ++i) head += " c" + std::to_string(i);
    head += " m)\n  ";  // m last: its slot is the Word below the saved fp
    cells_ += cells_of(body);
    if (!is_main) {
      weights_.push_back(weight_);
      param_counts_.push_back(params_);
    }
    return head + body + ")\n";
  }

  // A function of many parameters that main calls without arguments: each call lowers sp by
  // its parameter count. Its body reads and writes slots below the sunk sp.
  std::string sinking_function() {
    sink_params_ = 40 + c_.below(211);
    std::string t = "(def down (";
    for (unsigned i = 0; i < sink_params_; ++i) t += (i ? " p" : "p") + std::to_string(i);
    const std::string some = "p" + std::to_string(c_.below(sink_params_));
    std::string body;
    switch (c_.below(3)) {
      case 0:
        body = "(+ p0 " + some + ")";
        break;
      case 1:
        body = "(set " + some + " (+ p1 1))";
        break;
      default:
        body = "(do (set " + some + " p0) (set p0 " + std::to_string(c_.below(20)) + "))";
    }
    cells_ += cells_of(body);
    return t + ") ()\n  " + body + ")\n";
  }

  // main's loop of calls of down, aimed to leave sp at a chosen index among the Cells or the
  // data behind them.
  std::string sinking_loop() {
    const unsigned args = c_.below(3);
    const unsigned target = c_.below_wide(2 * cells_ + 400);
    const unsigned count = (STACK_BASE + 16 - target) / (sink_params_ - args) + c_.below(3);
    const std::string counter = "c" + std::to_string(local_counters_++);
    std::string call = "(down";
    for (unsigned i = 0; i < args; ++i) call += " " + expr(2);
    return "(do (set " + counter + " 0) (while (< " + counter + " " + std::to_string(count) +
           ") (do " + call + ") (set " + counter + " (+ " + counter + " 1)))))";
  }

  std::string zero() { return c_.below(2) ? "zero" : "z"; }

  std::string number() {
    if (c_.below(8) == 0) {
      static const char* const special[] = {"16777215", "2147483647", "31",    "32",
                                            "99994",    "100000",     "110000"};
      return special[c_.below(7)];
    }
    return std::to_string(c_.below(20));
  }

  // A literal that no other Word of the program's code holds: each lies in a block of 37
  // numbers of its own, never at the block's start, so that the number below it is no marker.
  unsigned new_marker() { return 1000 + 37 * markers_++ + 1 + c_.below(36); }

  // The Atom value with the opcode and operand given, computed at run time.
  static std::string atom_value(Word opcode, unsigned operand) {
    return "(+ (<< 1 31) (+ (<< " + std::to_string(opcode) + " 24) " + std::to_string(operand) +
           "))";
  }

  // An Atom to store over code: mostly ones that run on, now and then one that stops the run.
  std::string atom() {
    static const Word opcodes[] = {
        OP_LIT, OP_LIT, OP_LIT,   OP_LIT, OP_ADD, OP_SUB, OP_MUL, OP_LT,   OP_GT,  OP_EQ,  OP_AND,
        OP_SHR, OP_SHL, OP_DIV,   OP_GET, OP_GET, OP_PUT, OP_LD,  OP_ST,   OP_LDX, OP_STX, OP_LDY,
        OP_STY, OP_IF,  OP_WHILE, OP_DO,  OP_NEW, OP_SYS, OP_SYS, OP_CALL, OP_FUN, OP_STR, 21};
    const Word op = opcodes[c_.below(sizeof opcodes / sizeof opcodes[0])];
    unsigned operand = 0;
    switch (op) {
      case OP_LIT:
        operand = c_.below(4) == 0 ? c_.below_wide(1u << 16) << 8 : c_.below(20);
        break;
      case OP_GET:
      case OP_PUT:
      case OP_LDX:
      case OP_STX:  // frame offsets, a few past the frame
        operand = 1 + c_.below(8);
        break;
      case OP_SYS:
        operand = "\x01\x01\x02\x09\x0a\x0c"[c_.below(6)];
        break;
      case OP_CALL:  // a Node, now and then a function's
        operand = 2 + 2 * c_.below_wide(cells_ + 8);
        break;
      case OP_FUN:  // header offset and frame size
        operand = c_.below(4) << 8 | c_.below(6);
        break;
      case OP_ADD:
      case OP_SUB:
      case OP_MUL:
      case OP_LT:
      case OP_GT:
      case OP_EQ:
      case OP_AND:
      case OP_SHR:
      case OP_SHL:
      case OP_DIV:
      case OP_IF:
      case OP_WHILE:
      case OP_DO:
      case OP_NEW:
        break;
      default:  // ld, st, ldy, sty, str: an index, among the Cells or past them
        operand = c_.below_wide(2 * cells_ + 200);
    }
    return atom_value(op, operand);
  }

  // Where a store into code goes: near the code written so far, at the loop counter's offset
  // from there, or at the Cell a search found.
  std::string code_index() {
    const unsigned choice = c_.below(8);
    if (choice == 0 && !active_.empty()) {
      return "(+ " + std::to_string(start_ + c_.below(64)) + " " + active_.back() + ")";
    }
    if (choice <= 2 && found_)
      return c_.below(2) ? "q" : "(+ q " + std::to_string(c_.below(6)) + ")";
    return std::to_string(2 + c_.below_wide(2 * cells_ + 96));
  }

  std::string code_value() {
    switch (c_.below(9)) {
      case 0:
      case 1:
      case 2:
        return atom();
      case 3: {
        static const char* const nudges[] = {"1", "2", "(- 0 1)", "256", "(<< 1 24)"};
        return "(+ (vec " + zero() + " " + code_index() + ") " + nudges[c_.below(5)] + ")";
      }
      case 4:
        return "(vec " + zero() + " " + code_index() + ")";
      case 5:
        return std::to_string(2 + 2 * c_.below_wide(cells_ + 48));  // a Node
      case 6:
        return "0";
      default:
        return expr(1);
    }
  }

  // A Word to store into the stack's first Words: a Cell index (so a saved fp taken back
  // puts the frame among the Cells), another stack index, the Word there moved a little.
  std::string frame_value() {
    switch (c_.below(6)) {
      case 0:
      case 1:
        return std::to_string(1 + c_.below_wide(2 * cells_ + 96));
      case 2:
        return std::to_string(STACK_BASE + c_.below(FRAME_SCAN));
      case 3: {
        const std::string at = std::to_string(STACK_BASE + c_.below(32));
        return "(+ (vec " + zero() + " " + at + ") " + std::to_string(c_.below(8)) + ")";
      }
      case 4:
        return std::to_string(HEAP_LIMIT - 8 + c_.below(16));
      default:
        return expr(1);
    }
  }

  // Searches the current function's Cells for the one that holds the literal marker, into q.
  // The search computes the Atom from marker - 1, which holds no marker, lest it find itself.
  std::string find(unsigned marker) {
    found_ = true;
    const std::string atom = "(+ " + atom_value(OP_LIT, marker - 1) + " 1)";
    return "(set q " + std::to_string(start_) + ") (while (if (< q " +
           std::to_string(start_ + 1200) + ") (- (vec " + zero() + " q) " + atom +
           ") 0) (set q (+ q 2)))";
  }

  // A search costs about as many passes as the function has Cells before the marker: a run
  // from step 0 makes it only outside loops, or in few passes.
  bool may_search() const { return cut_short_ || mult_ <= 3; }

  // Enters a loop of count passes; returns what leave_loop takes.
  unsigned enter_loop(const std::string& counter, unsigned count) {
    const unsigned saved = mult_;
    const unsigned long long passes = 1ull * mult_ * std::max(count, 1u);
    mult_ = static_cast<unsigned>(std::min<unsigned long long>(passes, LOOP_BUDGET + 1));
    weight_ = std::max(weight_, mult_);
    active_.push_back(counter);
    return saved;
  }
  void leave_loop(unsigned saved) {
    active_.pop_back();
    mult_ = saved;
  }

  std::string variable() {
    std::vector<std::string> names = {"g0", "g1", "g2"};
    for (unsigned i = 0; i < params_; ++i) names.push_back("p" + std::to_string(i));
    for (unsigned i = 0; i < locals_; ++i) names.push_back("l" + std::to_string(i));
    return names[c_.below(static_cast<unsigned>(names.size()))];
  }

  std::string readable() {
    if (!active_.empty() && c_.below(4) == 0) return active_[c_.below(active_.size())];
    if (c_.below(16) == 0) return c_.below(2) ? "q" : "m";
    return variable();
  }

  // An expression of leaves, operators and loads: what a Shape's statement is made of.
  std::string expr(unsigned depth) {
    if (depth >= 3 || c_.done()) return c_.below(2) ? number() : readable();
    const unsigned d = depth + 1;
    switch (c_.below(10)) {
      case 0:
      case 1:
        return readable();
      case 2:
        return number();
      case 3:
      case 4:
      case 5:
      case 6: {
        unsigned op = DIVISION;  // seldom: a division by 0 ends the run
        if (c_.below(32) != 0) {
          op = c_.below(9);
          op += op >= DIVISION;
        }
        return std::string("(") + BINARY[op] + " " + expr(d) + " " + expr(d) + ")";
      }
      case 7:
        return "(vec a (& " + expr(d) + " 15))";
      case 8:
        return "(vec " + zero() + " " + code_index() + ")";
      default:
        return call(d);
    }
  }

  // (fk inner), for a helper k that the loops around may call, or inner alone.
  std::string call_around(const std::string& inner) {
    if (weights_.empty()) return inner;
    const unsigned callee = c_.below(static_cast<unsigned>(weights_.size()));
    if (!cut_short_ && mult_ * weights_[callee] > LOOP_BUDGET) return inner;
    weight_ = std::min(std::max(weight_, mult_ * weights_[callee]), LOOP_BUDGET + 1);
    return "(f" + std::to_string(callee) + " " + inner + ")";
  }

  std::string call(unsigned depth) {
    if (weights_.empty()) return readable();
    return call_of(c_.below(static_cast<unsigned>(weights_.size())), depth);
  }

  std::string call_of(unsigned callee, unsigned depth) {
    if (!cut_short_ && mult_ * weights_[callee] > LOOP_BUDGET) return readable();
    weight_ = std::min(std::max(weight_, mult_ * weights_[callee]), LOOP_BUDGET + 1);
    const unsigned args = c_.below(6) == 0 ? c_.below(5) : param_counts_[callee];
    std::string s = "(f" + std::to_string(callee);
    for (unsigned i = 0; i < args; ++i) s += " " + expr(std::max(depth, 2u));
    return s + ")";
  }

  std::string statement(unsigned depth) {
    const unsigned d = depth + 1;
    switch (c_.below(depth >= 3 ? 8 : 19)) {
      case 0:
      case 1:
        return "(set " + variable() + " " + expr(0) + ")";
      case 2:
        return "(setv a (& " + expr(1) + " 15) " + expr(1) + ")";
      case 3:
        return c_.below(2) ? "(sys 1 " + expr(1) + ")" : "(sys 2 (+ 97 (& " + expr(1) + " 15)))";
      case 4:
        return "(new (& " + expr(1) + " 3))";
      case 5:
      case 6:
        return "(setv " + zero() + " " + code_index() + " " + code_value() + ")";
      case 7:
        return "(setv " + zero() + " " + std::to_string(STACK_BASE + c_.below(32)) + " " +
               frame_value() + ")";
      case 8:
        return call(d);
      case 9:
        return "(if " + expr(1) + " " + statement(d) + (c_.below(2) ? " " + statement(d) : "") +
               ")";
      case 10:
      case 11:
      case 12:
        return loop(d);
      case 13: {
        std::string s = "(do";
        for (unsigned i = 1 + c_.below(3); i > 0; --i) s += " " + statement(d);
        return s + ")";
      }
      case 14:
      case 15:
        if (may_search()) return rewrite_in_flight(d);
        return "(setv " + zero() + " " + code_index() + " " + code_value() + ")";
      case 16:
        if (!is_main_) return overwrite_saved_fp();
        [[fallthrough]];
      default:
        if (sink_params_ != 0 && c_.below(4) == 0) return "(down)";
        return "(setv " + zero() + " " + code_index() + " " + code_value() + ")";
    }
  }

  // A while loop, with a counter of its own. Its bound may be a marker, found first, so that
  // stores through q rewrite the loop's own condition while it runs.
  std::string loop(unsigned depth) {
    const std::string counter = c_.below(2) ? "w" + std::to_string(global_counters_++)
                                            : "c" + std::to_string(local_counters_++);
    unsigned count = 0;
    if (cut_short_) {
      static const unsigned counts[] = {0, 1, 3, 10, 100, 999, 100000, 16777215};
      count = counts[c_.below(8)];
    } else {
      static const unsigned counts[] = {0, 1, 2, 3, 5, 8, 13, 21, 40};
      count = std::min(counts[c_.below(9)], LOOP_BUDGET / mult_);
    }
    std::string s = "(do ";
    std::string bound = std::to_string(count);
    if (c_.below(3) == 0 && may_search() && count < 1000) {
      const unsigned marker = new_marker();
      s += find(marker) + " ";
      bound = "(- " + std::to_string(marker) + " " + std::to_string(marker - count) + ")";
    }
    const bool down = c_.below(3) == 0;
    const std::string step = "(set " + counter + (down ? " (- " : " (+ ") + counter + " 1))";
    std::string test = down ? "(> " + counter + " 0)" : "(< " + counter + " " + bound + ")";
    s += "(set " + counter + " " + (down ? bound : "0") + ") ";
    const unsigned saved = enter_loop(counter, count);
    // Now and then a call in the condition, made on every pass, its value multiplied by 0.
    if (c_.below(4) == 0) test = "(+ (* 0 " + call_around(readable()) + ") " + test + ")";
    if (cut_short_ && c_.below(8) == 0)
      s += "(while 1 ";  // only the step limit ends it
    else
      s += "(while " + test + " ";
    const unsigned statements = c_.below(5);
    if (statements == 0) {
      s += step;
    } else {
      s += "(do";
      for (unsigned i = 0; i < statements; ++i) s += " " + statement(depth);
      s += " " + step + ")";
    }
    leave_loop(saved);
    return s + "))";
  }

  // A Cell found by its marker, then rewritten by the expression that holds it while it runs:
  // an operator's second operand by its first, the rest of a do by the element before it, an
  // if's branch by its condition. The store, or the operand it rewrites, may be the argument
  // of a call, so that a body waits on a callee while its code changes.
  std::string rewrite_in_flight(unsigned depth) {
    const unsigned number = new_marker();
    const std::string marker = std::to_string(number);
    std::string s = "(do " + find(number);
    const std::string z = zero();
    switch (c_.below(4)) {
      case 0: {  // the store, or the marker, may be a call's argument
        static const char* const ops[] = {"+", "-", "<", "*"};
        std::string store = "(setv " + z + " q " + code_value() + ")";
        std::string second = marker;
        const unsigned where = c_.below(3);
        if (where == 1) store = call_around(store);
        if (where == 2) second = call_around(second);
        s += " (sys 1 (" + std::string(ops[c_.below(4)]) + " " + store + " " + second + "))";
        break;
      }
      case 1:  // the tail of the marker's Cell: what the do evaluates next
        s += " (do (setv " + z + " (+ q 1) " + code_value() + ") " + marker + " " +
             statement(depth + 1) + " (sys 1 " + expr(1) + "))";
        break;
      case 2: {
        std::string store = "(setv " + z + " q " + code_value() + ")";
        if (c_.below(2) == 0) store = call_around(store);
        s += " (if " + store + " " + marker + " " + statement(depth + 1) + ")";
        break;
      }
      default:  // the marker's Cell in a loop body, rewritten on each pass
        s += " " + loop_with(marker, depth);
    }
    return s + ")";
  }

  std::string loop_with(const std::string& marker, unsigned depth) {
    const std::string counter = "c" + std::to_string(local_counters_++);
    const unsigned count = cut_short_ ? 1000 : std::min(8u, LOOP_BUDGET / mult_);
    const unsigned saved = enter_loop(counter, count);
    const std::string body = " (set l0 (+ l0 " + marker + ")) (setv " + zero() + " q " +
                             code_value() + ") " + statement(depth + 1);
    leave_loop(saved);
    return "(do (set " + counter + " 0) (while (< " + counter + " " + std::to_string(count) +
           ") (do" + body + " (set " + counter + " (+ " + counter + " 1)))))";
  }

  // The helper finds its frame: m, its last local, lies just below the Word that holds the
  // caller's fp. It overwrites that Word: its caller goes on with that fp and returns with sp
  // below it, both among the Cells when the Word stored is a Cell index.
  std::string overwrite_saved_fp() {
    const std::string marker = std::to_string(new_marker());
    found_ = false;  // q is taken
    return "(do (set m " + marker + ") (set q " + std::to_string(STACK_BASE + 1) +
           ") (while (if (< q " + std::to_string(STACK_BASE + FRAME_SCAN) + ") (- (vec zero q) " +
           marker + ") 0) (set q (+ q 1))) (setv zero (+ q 1) " + frame_value() + "))";
  }

  Choices& c_;
  const bool cut_short_;
  unsigned params_ = 0, locals_ = 0, local_counters_ = 0, global_counters_ = 0;
  bool is_main_ = false;
  bool found_ = false;  // q holds the index of a Cell found in this function
  unsigned cells_ = 0;  // Cells of the functions written so far
  Word start_ = 2;      // the first Cell of the function being written
  unsigned markers_ = 0;
  unsigned sink_params_ = 0;         // parameters of down, 0 when there is none
  unsigned mult_ = 1;                // iterations of the loops around, for runs from step 0
  unsigned weight_ = 1;              // the most iterations anything in this function makes
  std::vector<std::string> active_;  // the counters of the loops around
  std::vector<unsigned> weights_, param_counts_;  // per helper
};

// The step count that both runs of a CodeWriter program start from: 0 for a quarter of the
// inputs, else so near the limit that the run has at most some hundreds, thousands or tens of
// thousands of evaluations left.
Word start_steps_from(Choices& c) {
  const unsigned how = c.below(4);
  if (how == 0) return 0;
  static const unsigned spans[] = {256, 4096, 65536};
  return STEP_LIMIT - static_cast<Word>(c.below_wide(spans[how - 1]));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  absolute_fuzzer_paths(argc, argv);
  set_capture_cap(FUZZ_OUTPUT_CAP);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_private_dir();
  if (size == 0) return 0;
  std::string source;
  std::string input;
  Word start_steps = 0;
  if (data[0] % 2 == 0) {
    const std::uint8_t* split = std::find(data + 1, data + size, 0);
    source = as_string(data + 1, static_cast<std::size_t>(split - data - 1));
    if (split != data + size)
      input = as_string(split + 1, static_cast<std::size_t>(data + size - split - 1));
  } else if (data[0] < 0x80) {
    Choices choices(data + 1, size - 1);
    source = ProgramGenerator(choices).program();
    input = choices.rest();
  } else {
    Choices choices(data + 1, size - 1);
    start_steps = start_steps_from(choices);
    source = CodeWriter(choices, start_steps != 0).program();
  }
  bool stopped = false;
  compile_in_process(source, &stopped);
  if (stopped) return 0;
  // Every other input decodes every statement with calls inside, whatever work it does around
  // them, and one in eight starts a few generations before the generation counter wraps.
  call_work_around = size % 2 != 0 ? 0 : CALL_WORK_AROUND;
  // The counter only ever moves forward, as in a real run: a generation's number used twice
  // would leave Shapes of the first use unlisted for clearing.
  if (size % 8 == 5 && shape_generation < GENERATION_WRAP - 3)
    shape_generation = GENERATION_WRAP - 1 - static_cast<std::uint32_t>(size % 3);
  // Whatever the compiler writes, the vm loads.
  const std::string output = compare_evaluators(input, start_steps, source);
  for (const char* message : {MSG_BAD_OBJECT, MSG_CANNOT_OPEN}) {
    const std::string refused = std::string("error: ") + message;
    if (output.rfind(refused, 0) == 0) finding("the vm refuses what the compiler wrote", source);
  }
  return 0;
}
