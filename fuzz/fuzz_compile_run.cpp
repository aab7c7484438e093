// Source compiled in-process and run in-process with both evaluators, which must agree on
// the output, the registers and memory; the vm must also load every file the compiler writes.
// The first byte picks the source: an even byte takes the remaining bytes as the source itself
// (up to the first zero byte, the rest being the program's standard input), an odd byte has a
// small grammar build a program from them, so that most inputs compile and run.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "vm/messages.h"

namespace {

// Reads the fuzzer's bytes as choices; past the end every choice is 0.
class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  unsigned next() { return p_ < end_ ? *p_++ : 0; }
  unsigned below(unsigned n) { return next() % n; }
  std::string rest() { return std::string(reinterpret_cast<const char*>(p_), end_ - p_); }
  bool done() const { return p_ >= end_; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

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
    static const char* const binary[] = {"+", "-", "*", "/", "=", "<", ">", "&", ">>", "<<"};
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
        return std::string("(") + binary[c_.below(10)] + " " + expr(d) + " " + expr(d) + ")";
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
        return binary[c_.below(10)];
      default:
        return "(set " + variable() + " (new " + std::to_string(c_.below(16)) + "))";
    }
  }

  Choices& c_;
  unsigned globals_ = 0, params_ = 0, locals_ = 0, callable_ = 0, loops_ = 0;
  std::vector<unsigned> param_count_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  absolute_fuzzer_paths(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_private_dir();
  if (size == 0) return 0;
  std::string source;
  std::string input;
  if (data[0] % 2 == 0) {
    const std::uint8_t* split = std::find(data + 1, data + size, 0);
    source = as_string(data + 1, static_cast<std::size_t>(split - data - 1));
    if (split != data + size)
      input = as_string(split + 1, static_cast<std::size_t>(data + size - split - 1));
  } else {
    Choices choices(data + 1, size - 1);
    source = ProgramGenerator(choices).program();
    input = choices.rest();
  }
  if (!compiled(compile_in_process(source))) return 0;
  // Whatever the compiler writes, the vm loads.
  const std::string output = compare_evaluators(input);
  for (const char* message : {MSG_BAD_OBJECT, MSG_CANNOT_OPEN}) {
    const std::string refused = std::string("error: ") + message;
    if (output.rfind(refused, 0) == 0) finding("the vm refuses what the compiler wrote", source);
  }
  return 0;
}
