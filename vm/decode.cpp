// Decoding: reads an expression's Cells the way the plain walk would, marks every Word read,
// and writes its Shape. Anything the fast paths do not cover, and anything the plain walk would
// stop on (an index outside the Cells, an unknown opcode), is left to the plain walk: decoding
// never fails a run.
#include "vm/decode.h"

#include <cstring>

#include "core/atom.h"
#include "vm/machine.h"

std::uint32_t shape_generation = 1;
MicroOp shape_program[PROGRAM_POOL];
Shape shapes[STACK_BASE / 2];
Word watched_below = 0;

namespace {

// The generation in which each pair of Words (2i, 2i + 1) was last read by a decoding:
// 50000 of 4 bytes.
std::uint32_t word_marks[STACK_BASE / 2];
Word program_top = 0;  // next free micro-op of the pool

struct Operand {
  OperandKind kind;
  Word value;
};

class Decoder {
 public:
  // The operand that holds the value of x, after the micro-ops that compute it into
  // temporaries from number temp on; false when x is not such an expression.
  bool value(Word x, int temp, Operand& out) {
    if (++cost_ > EXPRESSION_STEPS) return false;  // also bounds the recursion on a cyclic tree
    if (x == 0) return (out = {K_LIT, 0}, true);   // nil evaluates to 0 in one step
    if (x < 0) return leaf(x, out);
    Word head = 0;
    Word args = 0;
    if (!read_cell(x, head, args) || head >= 0) return false;
    const auto [opcode, operand] = split_atom(head);
    switch (opcode) {
      case OP_LIT:
      case OP_STR:
      case OP_GET:
      case OP_LD:
        return leaf(head, out);  // a list headed by a leaf is that leaf; its arguments are not read
      default:
        break;
    }
    if (!compute(opcode, operand, args, temp, D_TEMP, temp)) return false;
    out = {K_TEMP, temp};
    return true;
  }

  // Appends one statement: an assignment, a print or a new of such expressions, or one of
  // them alone; its last micro-op delivers or uses the value and commits.
  bool statement(Word x) {
    Word head = 0;
    Word args = 0;
    if (x <= 0 || !read_cell(x, head, args) || head >= 0) {
      Operand o{};
      return value(x, 0, o) && emit({M_MOVE, o.kind, K_LIT, D_VALUE, o.value, 0, 0});
    }
    const auto [opcode, operand] = split_atom(head);
    Word a = 0;
    Word b = 0;
    Operand oa{};
    Operand ob{};
    switch (opcode) {
      case OP_PUT:
      case OP_ST: {
        ++cost_;
        if (opcode == OP_ST && !in_memory(operand)) return false;
        const Delivery to = opcode == OP_PUT ? D_PUT : D_ST;
        if (!first(args, a)) return false;
        // The value's last micro-op stores it, or a move does when it is a leaf.
        Word value_head = 0;
        Word value_args = 0;
        if (a > 0 && read_cell(a, value_head, value_args) && value_head < 0 &&
            computes(split_atom(value_head).opcode)) {
          if (++cost_ > EXPRESSION_STEPS) return false;
          const auto [vop, voperand] = split_atom(value_head);
          return compute(vop, voperand, value_args, 0, to, operand);
        }
        return value(a, 0, oa) && emit({M_MOVE, oa.kind, K_LIT, to, oa.value, 0, operand});
      }
      case OP_SYS:
      case OP_NEW:
        ++cost_;
        return first(args, a) && value(a, 0, oa) &&
               emit({opcode == OP_SYS ? M_SYS : M_NEW, oa.kind, K_LIT, D_VALUE, oa.value, 0,
                     operand});
      case OP_STX:
      case OP_STY:
        ++cost_;
        if (opcode == OP_STY && !in_memory(operand)) return false;
        return first(args, a) && second(args, b) && value(a, 0, oa) && value(b, 1, ob) &&
               emit({opcode == OP_STX ? M_STX : M_STY, oa.kind, ob.kind, D_VALUE, oa.value,
                     ob.value, operand});
      default: {
        if (!computes(opcode)) return false;
        ++cost_;
        return compute(opcode, operand, args, 0, D_VALUE, 0);
      }
    }
  }

  // A statement after its head: the form of while body statements and call arguments.
  bool listed_statement(Word list_cell, Word x) {
    const Word at = program_top;
    shape_program[program_top++] = {M_STATEMENT, K_LIT, K_LIT, D_VALUE, 0, list_cell, 0};
    cost_ = 0;
    ops_ = 0;
    if (!statement(x)) return false;
    shape_program[at].a = cost_;
    shape_program[at].d = ops_;
    pass_cost_ += cost_;
    return true;
  }

  // The elements of list, read as the walks of do and call read them: each car checked, each
  // tail taken from a Cell already accepted. False past max elements or on a bad index.
  template <typename Each>
  bool each_element(Word list, int max, Each each) {
    int n = 0;
    while (list != 0) {
      Word element = 0;
      Word tail = 0;
      if (++n > max || !read_cell(list, element, tail) || !each(list, element)) return false;
      list = tail;
    }
    return true;
  }

  // The first and second arguments as first_arg and the tail walk read them.
  bool first(Word args, Word& a) {
    if (args == 0) return (a = 0, true);
    Word tail = 0;
    return read_cell(args, a, tail);
  }
  bool second(Word args, Word& b) {
    if (args == 0) return (b = 0, true);
    Word ignored = 0;
    Word tail = 0;
    if (!read_cell(args, ignored, tail)) return false;
    if (tail == 0) return (b = 0, true);
    return read_cell(tail, b, ignored);
  }
  // car(cdr(tail_of(args))): the else-branch of an if.
  bool third(Word args, Word& c) {
    Word ignored = 0;
    Word tail = 0;
    if (args == 0) return (c = 0, true);
    if (!read_cell(args, ignored, tail)) return false;
    if (tail == 0) return (c = 0, true);
    Word rest = 0;
    if (!read_cell(tail, ignored, rest)) return false;
    if (rest == 0) return (c = 0, true);
    return read_cell(rest, c, ignored);
  }

  // Both Words of the Cell n, marked as read; false unless n is a Cell index.
  static bool read_cell(Word n, Word& car_word, Word& cdr_word) {
    if (!is_cell(n)) return false;
    mark(n);
    mark(n + 1);
    car_word = memory[n];
    cdr_word = memory[n + 1];
    return true;
  }

  bool emit(const MicroOp& op) {
    if (++ops_ > EXPRESSION_STEPS) return false;
    shape_program[program_top++] = op;
    return true;
  }

  Word cost_ = 0;       // steps of the expression being decoded
  int ops_ = 0;         // its micro-ops so far
  Word pass_cost_ = 0;  // steps of the listed statements so far

 private:
  // An operator or an indexed load on args, its result delivered to `to` (temporary or place
  // d). Its operands are computed first, into temporaries from temp on.
  bool compute(Word opcode, Word operand, Word args, int temp, Delivery to, Word d) {
    Word a = 0;
    Word b = 0;
    Operand oa{};
    Operand ob{};
    if (opcode == OP_LDX || opcode == OP_LDY) {
      if (opcode == OP_LDY && !in_memory(operand)) return false;
      return first(args, a) && value(a, temp, oa) &&
             emit({opcode == OP_LDX ? M_LDX : M_LDY, oa.kind, K_LIT, to, oa.value, operand, d});
    }
    const MicroCode code = binary_code(opcode);
    if (code == M_MOVE) return false;
    return first(args, a) && second(args, b) && value(a, temp, oa) && value(b, temp + 1, ob) &&
           emit({code, oa.kind, ob.kind, to, oa.value, ob.value, d});
  }

  static bool computes(Word opcode) {
    return opcode == OP_LDX || opcode == OP_LDY || binary_code(opcode) != M_MOVE;
  }

  static bool in_memory(Word index) {
    return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(MEMORY_WORDS);
  }

  static bool leaf(Word atom, Operand& out) {
    const auto [opcode, operand] = split_atom(atom);
    switch (opcode) {
      case OP_LIT:
      case OP_STR:
        return (out = {K_LIT, operand}, true);
      case OP_GET:
        return (out = {K_GET, operand}, true);
      case OP_LD:
        // ld of an index outside memory stops the run: left to the plain walk
        return in_memory(operand) && (out = {K_LD, operand}, true);
      default:
        return false;  // a bare operator Atom reads nil arguments: left to the plain walk
    }
  }

  static MicroCode binary_code(Word opcode) {
    switch (opcode) {
      case OP_ADD:
        return M_ADD;
      case OP_SUB:
        return M_SUB;
      case OP_MUL:
        return M_MUL;
      case OP_DIV:
        return M_DIV;
      case OP_EQ:
        return M_EQ;
      case OP_LT:
        return M_LT;
      case OP_GT:
        return M_GT;
      case OP_AND:
        return M_AND;
      case OP_SHR:
        return M_SHR;
      case OP_SHL:
        return M_SHL;
      default:
        return M_MOVE;  // not a binary operator
    }
  }

  static void mark(Word i) {
    word_marks[i >> 1] = shape_generation;
    const Word pair_end = (i | 1) + 1;
    if (pair_end > watched_below) watched_below = pair_end;
  }
};

// Whether the statement decoded last only computes a value: what a condition must be, since
// the fast paths use their Shape again right after it without looking for a store.
bool pure_value() {
  const MicroOp& last = shape_program[program_top - 1];
  return last.code <= M_LDY && last.delivery == D_VALUE;
}

// Fills s for the Cell n; false leaves it to the plain walk.
bool decode_into(Shape& s, Word n) {
  Decoder d;
  Word head = 0;
  Word args = 0;
  s.program = program_top;
  if (!Decoder::read_cell(n, head, args) || head >= 0) return false;
  const auto [opcode, operand] = split_atom(head);
  switch (opcode) {
    case OP_IF: {
      Word cond = 0;
      if (!d.first(args, cond) || !d.second(args, s.first) || !d.third(args, s.second) ||
          !d.statement(cond) || !pure_value()) {
        return false;
      }
      s.kind = SHAPE_IF;
      s.cost = d.cost_;
      return true;
    }
    case OP_WHILE: {
      Word cond = 0;
      Word body = 0;
      if (!d.first(args, cond) || !d.second(args, body) || !d.statement(cond) || !pure_value()) {
        return false;
      }
      s.kind = SHAPE_WHILE;
      s.cost = d.cost_;
      s.statements = program_top;
      s.first = args;
      Word body_head = 0;
      Word body_args = 0;
      int count = 0;
      const auto each = [&](Word list_cell, Word x) {
        ++count;
        return d.listed_statement(list_cell, x);
      };
      if (body > 0 && Decoder::read_cell(body, body_head, body_args) && body_head < 0 &&
          split_atom(body_head).opcode == OP_DO) {
        s.body_is_do = true;
        if (!d.each_element(body_args, BODY_STATEMENTS, each)) return false;
      } else {
        // A body that is not a do: one statement, held by the while's second list Cell.
        Word ignored = 0;
        Word tail = 0;
        if (args == 0 || !Decoder::read_cell(args, ignored, tail) || tail == 0) return false;
        s.body_is_do = false;
        if (!each(tail, body)) return false;
      }
      s.count = static_cast<std::uint16_t>(count);
      s.second = s.cost + (s.body_is_do ? 1 : 0) + d.pass_cost_;
      return true;
    }
    case OP_CALL: {
      int count = 0;
      const auto each = [&](Word list_cell, Word x) {
        ++count;
        return d.listed_statement(list_cell, x);
      };
      s.statements = program_top;
      if (!d.each_element(args, BODY_STATEMENTS, each)) return false;
      s.kind = SHAPE_CALL;
      s.count = static_cast<std::uint16_t>(count);
      s.first = operand;
      return true;
    }
    default:
      if (!d.statement(n)) return false;
      s.kind = SHAPE_SIMPLE;
      s.cost = d.cost_;
      return true;
  }
}

}  // namespace

void new_shape_generation() {
  watched_below = 0;
  program_top = 0;
  if (++shape_generation == 0) {  // after 2^32 generations: forget every old mark
    std::memset(word_marks, 0, sizeof word_marks);
    std::memset(shapes, 0, sizeof shapes);
    shape_generation = 1;
  }
}

void watched_store(Word index) {
  if (word_marks[index >> 1] == shape_generation) new_shape_generation();
}

const Shape& decode_shape(Word n) {
  if (program_top > PROGRAM_POOL - SHAPE_OPS) new_shape_generation();
  Shape& s = shapes[n >> 1];
  s = Shape{};
  if (!decode_into(s, n)) {
    s.kind = SHAPE_PLAIN;
    program_top = s.program;  // what the failed decoding wrote is not needed
  }
  s.generation = shape_generation;
  return s;
}
