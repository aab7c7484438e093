// The vm on arbitrary bytes: everything before the first zero byte becomes "a.obj", the rest
// is the running program's standard input. Both evaluators run it and must agree.
//
// A file that starts with the byte 0xFF could never load, so such inputs are read another way:
// the bytes after it choose the Cells of a well-formed "a.obj" (opcodes, operands that name
// other Cells, frame slots or data Words, shared and cyclic tails), which always loads and so
// spends every run in the evaluator; the bytes left over are the standard input.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/support/harness.h"
#include "vm/messages.h"

namespace {

class Bytes {
 public:
  Bytes(const std::uint8_t* p, const std::uint8_t* end) : p_(p), end_(end) {}
  unsigned next() { return p_ < end_ ? *p_++ : 0; }
  unsigned below(unsigned n) { return next() % n; }
  std::string rest() const { return as_string(p_, static_cast<std::size_t>(end_ - p_)); }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// Opcodes in the proportion a tree holds them, a few that are not opcodes among them.
constexpr unsigned CHOSEN_OPCODES[] = {1,  2,  3,  5,  6,  7,  8,  9,  10, 11, 12, 13, 13,
                                       14, 14, 15, 16, 16, 16, 17, 18, 19, 19, 20, 20, 25,
                                       26, 27, 28, 32, 33, 34, 35, 0,  4,  21, 127};

std::string structured_object(Bytes& b) {
  const unsigned cells = 1 + b.below(48);
  const auto cell = [&](unsigned k) { return 2 * (1 + k % cells); };
  const unsigned last_cell = 2 * cells;
  std::string obj = std::to_string(cell(b.next())) + " " + std::to_string(last_cell) + "\n";
  for (unsigned k = 0; k < cells; ++k) {
    const unsigned form = b.below(8);
    unsigned flag = 1, opcode = 0, operand = 0;
    if (form == 0) {
      flag = 0;  // a nested list: the car is a Node
      operand = cell(b.next());
    } else {
      opcode = CHOSEN_OPCODES[b.below(sizeof CHOSEN_OPCODES / sizeof CHOSEN_OPCODES[0])];
      switch (opcode) {
        case 13:  // call: another Cell, mostly a function's
          operand = cell(b.next());
          break;
        case 19:  // fun: P in bits 8-15, S in bits 0-7
          operand = (b.below(4) << 8) | b.below(5);
          break;
        case 20:  // sys: the defined numbers, now and then another
          operand = b.below(16) == 0 ? b.next() : "\x01\x02\x03\x09\x0a\x0b\x0c\x01"[b.below(8)];
          break;
        default:
          operand = b.below(8);
          if (operand == 0) {  // now and then a large one, the whole 24 bits
            operand = b.next() << 16;
            operand |= b.next() << 8;
            operand |= b.next();
          }
      }
    }
    const unsigned tail = b.below(3) == 0 ? cell(b.next()) : (k == 0 ? 0 : 2 * k);
    obj += std::to_string(2 * (k + 1)) + " " + std::to_string(flag) + " " + std::to_string(opcode) +
           " " + std::to_string(operand) + " " + std::to_string(tail) + "\n";
  }
  const unsigned data = b.below(6);
  obj += std::to_string(data) + "\n";
  for (unsigned i = 0; i < data; ++i) obj += std::to_string(static_cast<int>(b.next()) - 2) + " ";
  return obj + "\n0\n";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  absolute_fuzzer_paths(argc, argv);
  set_capture_cap(FUZZ_OUTPUT_CAP);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_private_dir();
  std::string input;
  const bool structured = size > 0 && data[0] == 0xFF;
  if (structured) {
    Bytes bytes(data + 1, data + size);
    write_file("a.obj", structured_object(bytes));
    input = bytes.rest();
  } else {
    const std::uint8_t* split = std::find(data, data + size, 0);
    write_file("a.obj", as_string(data, static_cast<std::size_t>(split - data)));
    if (split != data + size) {
      input = as_string(split + 1, static_cast<std::size_t>(data + size - split - 1));
    }
  }
  const std::string output = compare_evaluators(input);
  if (structured && output.rfind(std::string("error: ") + MSG_BAD_OBJECT, 0) == 0) {
    finding("a structured a.obj does not load", output);
  }
  return 0;
}
