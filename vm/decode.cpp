// Decoding: reads an expression's Cells the way the plain walk would, marks every Word read,
// and writes its Shape. Anything the fast paths do not cover, and anything the plain walk would
// stop on (an index outside the Cells, an unknown opcode), is left to the plain walk: decoding
// never fails a run.
#include "vm/decode.h"

#include <cstring>
#include <initializer_list>

#include "core/atom.h"
#include "vm/jit.h"
#include "vm/machine.h"

std::uint32_t shape_generation = 1;
std::uint32_t shape_invalidations = 0;
ShapeKind shape_kinds[STACK_BASE];
MicroOp shape_program[PROGRAM_POOL];
Word shape_constants[PROGRAM_POOL];
StatementInfo shape_statements[PROGRAM_POOL];
CallRecord shape_calls[PROGRAM_POOL];
FrameTemplate shape_frames[PROGRAM_POOL];
Shape shapes[STACK_BASE / 2];
Word watched_below = 0;
Word shape_pool_size = PROGRAM_POOL;
Word call_work_around = CALL_WORK_AROUND;

namespace {

// For each pair of Words (2i, 2i + 1): the generation in which a decoding last read it, and
// the Node whose Shape read it then (SHARED when several did): 50000 of 4 bytes each.
// One pair more than the Cells hold: the Cell 99999 ends on the stack base's Word 100000.
std::uint32_t word_marks[STACK_BASE / 2 + 1];
Word word_owner[STACK_BASE / 2 + 1];
constexpr Word SHARED = 1;  // no Node is 1: Shapes belong to even Cells
Word decoding = 0;          // the Node being decoded
Word program_top = 0;       // next free micro-op
Word constant_top = 0;      // next free constant
Word statement_top = 0;     // next free StatementInfo
Word call_top = 0;          // next free CallRecord
Word frame_top = 0;         // next free FrameTemplate
std::uint32_t shape_run = 1;
// The Nodes whose kind is set in shape_kinds, to be cleared when the generation ends: each
// listed once a generation, so one place per Cell index suffices (checked where one is listed).
inline constexpr Word DECODED_NODES = STACK_BASE;
Word decoded_nodes[DECODED_NODES];
Word decoded_count = 0;
Shape plain() {
  Shape s{};
  s.kind = SHAPE_PLAIN;
  return s;
}
const Shape plain_shape = plain();  // the Shape of every odd Node

// Words a store may patch in place, by pair as word_owner: the Word itself, the micro-op it went
// into (an index in shape_program) and how, and the decoding attempt that read it, which must
// be its Shape's serial. Written while decoding only, 50000 of 12 bytes.
enum PatchField : std::uint8_t {
  PATCH_OPERATOR,  // the micro-op's code
  PATCH_A,         // the literal of operand a, a constant
  PATCH_B,         // the literal of operand b, a constant or, fused, b itself
};
struct PatchNote {
  Word word;
  std::uint32_t serial;
  std::uint32_t op : 24;  // the micro-op, in shape_program
  std::uint32_t field : 8;
};
static_assert(PROGRAM_POOL <= 1 << 24, "a note's micro-op fits its field");
PatchNote word_patches[STACK_BASE / 2 + 1];
// Words are noted only once the run has stored below watched_below (or for a Shape decoded
// again): a program that never writes near its code pays for none of it.
bool stored_below = false;
//
// Each noting attempt's number (never 0), and the Cells it read, at most READ_CELLS of them, to
// check that they form a tree: a Cell reached twice, or two Cells sharing a Word, may hold a
// Word that the Shape also used in another way than its note says, so such a Shape patches
// nothing. cell_read and cell_reached are stamped with the attempt; read_stamp is its number
// while it notes, 0 while not, so that every Cell then counts as listed already.
std::uint32_t attempt_serial = 0;
std::uint32_t read_stamp = 0;
inline constexpr Word READ_CELLS = 1024;
Word read_cells[READ_CELLS];
Word read_count = 0;
bool read_overflow = false;
std::uint32_t cell_read[STACK_BASE + 1];
std::uint32_t cell_reached[STACK_BASE + 1];
Word notes_made = 0;  // patch notes of the attempt

struct Operand {
  OperandKind kind;
  Word value;
};

// An operator or an indexed load: the opcodes whose value a computing micro-op can deliver.
bool computes(Word opcode) { return operation_of(opcode) != OPERATION_COUNT; }

void mark(Word i) {
  const Word pair = i >> 1;
  if (word_marks[pair] != shape_generation) {
    word_marks[pair] = shape_generation;
    word_owner[pair] = decoding;
  } else if (word_owner[pair] != decoding) {
    word_owner[pair] = SHARED;
  }
  const Word pair_end = (i | 1) + 1;
  if (pair_end > watched_below) watched_below = pair_end;
}

// Both Words of the Cell n, marked as read; false unless n is a Cell index.
bool read_cell(Word n, Word& car_word, Word& cdr_word) {
  if (!is_cell(n)) return false;
  mark(n);
  if ((n & 1) != 0) mark(n + 1);  // an even Cell's Words are one pair
  if (cell_read[n] < read_stamp) {
    cell_read[n] = read_stamp;
    if (read_count < READ_CELLS) {
      read_cells[read_count++] = n;
    } else {
      read_overflow = true;
    }
  }
  car_word = memory[n];
  cdr_word = memory[n + 1];
  return true;
}

// The first, second and third arguments of a list as the plain walk reaches them: car of the
// list, car of its tail, car of cdr of its tail, each car and cdr checked.
bool first(Word args, Word& a) {
  Word tail = 0;
  if (args == 0) return (a = 0, true);
  return read_cell(args, a, tail);
}
bool second(Word args, Word& b) {
  Word ignored = 0;
  Word tail = 0;
  if (args == 0) return (b = 0, true);
  if (!read_cell(args, ignored, tail)) return false;
  return first(tail, b);
}
bool third(Word args, Word& c) {
  Word ignored = 0;
  Word tail = 0;
  if (args == 0) return (c = 0, true);
  if (!read_cell(args, ignored, tail)) return false;
  if (tail == 0) return (c = 0, true);
  Word rest = 0;
  if (!read_cell(tail, ignored, rest)) return false;
  return first(rest, c);
}

bool is_literal(Word w) {
  return w < 0 && (split_atom(w).opcode == OP_LIT || split_atom(w).opcode == OP_STR);
}

// The Word at index went into the micro-op op (a pool index) as field says. A Word that went
// into two micro-ops lies in a Cell reached twice, which read_as_tree refuses.
void note_patch(Word index, Word op, PatchField field) {
  word_patches[index >> 1] = {index, attempt_serial, static_cast<std::uint32_t>(op), field};
  ++notes_made;
}

// Whether the Cells the attempt read form a tree below n: none reached from two Words of them
// (or n from one), no two of them overlapping, and all of them listed.
bool read_as_tree(Word n) {
  if (read_overflow) return false;
  cell_reached[n] = attempt_serial;
  for (Word i = 0; i < read_count; ++i) {
    const Word c = read_cells[i];
    if (cell_read[c + 1] == attempt_serial) return false;
    for (const Word w : {memory[c], memory[c + 1]}) {
      if (!is_cell(w) || cell_read[w] != attempt_serial) continue;
      if (cell_reached[w] == attempt_serial) return false;
      cell_reached[w] = attempt_serial;
    }
  }
  return true;
}

// Decodes one Shape: its micro-ops, constants and statements go to the pools.
class Decoder {
 public:
  explicit Decoder(Shape& s) : s_(s), constants_(constant_top), frame_sets_(call_top) {}

  // Statements in order. list names the list Cell the statement stands in (0 for none);
  // own_step_counted says the evaluator counted the statement's own step already. False
  // past SHAPE_STATEMENTS.
  bool begin_statement(Word list, bool own_step_counted = false) {
    if (statement_count() >= SHAPE_STATEMENTS) return false;
    statement_ = statement_top++;
    shape_statements[statement_] = {pass_steps_, 0, list, -1, EXIT_START};
    exit_ = statement_ - s_.statements;
    cost_ = own_step_counted ? -1 : 0;
    steps_ = 0;
    return true;
  }
  void end_statement() {
    shape_statements[statement_].cost = cost_;
    pass_steps_ += cost_;
    MicroOp& last = shape_program[program_top - 1];
    if (last.code == M_SYS || last.code == M_NEW) last.b = pass_steps_;
  }
  Word statement_count() const { return statement_top - s_.statements; }
  Word pass_steps_ = 0;  // steps of the statements so far, and of whatever was added
  // Calls may stand inside a body (a simple statement or do and if around statements): its
  // steps then come in blocks, each ended by a call, an if's condition or the body's end, and
  // the first block's are what must fit to start.
  bool calls_ = false;
  Word calls_made_ = 0;
  // Computations outside the arguments of calls: a statement with calls pays for its waiting
  // only when it has some work of its own around them (see bench/README.md).
  Word around_calls_ = 0;

  // An assignment, a print or a new of an expression, or an expression alone, whose last
  // micro-op delivers or uses the value.
  bool statement(Word x) {
    Word head = 0;
    Word args = 0;
    if (x <= 0 || !read_cell(x, head, args) || head >= 0) return expression(x, D_VALUE, 0);
    const auto [opcode, operand] = split_atom(head);
    Word a = 0;
    Word b = 0;
    Operand oa{};
    Operand ob{};
    switch (opcode) {
      case OP_PUT:
      case OP_ST:
        if (opcode == OP_ST && !in_memory(operand)) return false;
        if (opcode == OP_PUT) frame_offset(operand);
        return step() && first(args, a) && around(opcode == OP_PUT ? R_PUT : R_ST, 0, operand) &&
               expression(a, opcode == OP_PUT ? D_PUT : D_ST, operand) && done();
      case OP_SYS:
      case OP_NEW:
        return step() && first(args, a) && around(opcode == OP_SYS ? R_SYS : R_NEW, 0, operand) &&
               value(a, 0, oa) && done() && emit(opcode == OP_SYS ? M_SYS : M_NEW, oa, {}, operand);
      case OP_STX:
      case OP_STY:
        if (opcode == OP_STY && !in_memory(operand)) return false;
        if (opcode == OP_STX) frame_offset(operand);
        if (!step() || !first(args, a) || !second(args, b)) return false;
        if (!around(opcode == OP_STX ? R_STX_INDEX : R_STY_INDEX, args, operand) ||
            !value(a, 0, oa) || !done() || !held_across(oa, b, 0)) {
          return false;
        }
        return around(opcode == OP_STX ? R_STX_VALUE : R_STY_VALUE, 0, operand, &oa) &&
               value(b, 1, ob) && done() && emit(opcode == OP_STX ? M_STX : M_STY, oa, ob, operand);
      default:
        return expression(x, D_VALUE, 0);
    }
  }

  // The Node n as a body whose own step is counted: do, if (where its value is the body's)
  // and statements, in one program with calls inside. A body of a single statement is a simple
  // statement's Shape.
  bool body(Word n) {
    body_ = true;
    calls_ = true;
    steps_limit_ = BODY_STEPS;
    return begin_statement(0, true) && part(n, true, true);
  }

  bool emit(MicroCode code, Operand a = {}, Operand b = {}, Word d = 0) {
    if (&shape_program[program_top] - s_.program >= SHAPE_OPS) return false;
    shape_program[program_top++] = {code,    a.kind,  b.kind, static_cast<std::uint8_t>(exit_),
                                    a.value, b.value, d};
    return true;
  }

 private:
  // The expression x, its value delivered to `to` (d: the temporary or place), computed in
  // temporaries from temp on.
  bool expression(Word x, Delivery to, Word d, Word temp = 0) {
    Word head = 0;
    Word args = 0;
    if (x > 0 && read_cell(x, head, args) && head < 0 && computes(split_atom(head).opcode)) {
      const auto [opcode, operand] = split_atom(head);
      return step() && compute(x, opcode, operand, args, temp, to, d);
    }
    Operand o{};
    return value(x, temp, o) && emit(computing(F_MOVE, to), o, {}, d);
  }

  // The operand that holds the value of x, after the micro-ops that compute it into
  // temporaries from number temp on; false when x is not such an expression.
  bool value(Word x, Word temp, Operand& out) {
    if (!step()) return false;
    if (x == 0) return constant(0, out);  // nil evaluates to 0 in one step
    if (x < 0) return leaf(x, out);
    Word head = 0;
    Word args = 0;
    if (!read_cell(x, head, args) || head >= 0) return false;
    const auto [opcode, operand] = split_atom(head);
    if (opcode == OP_CALL) return calls_ && call_inside(operand, args, temp, out);
    if (opcode == OP_IF) return body_ && if_inside(args, temp, out);
    if (!computes(opcode)) return leaf(head, out);  // a list headed by a leaf is that leaf
    if (!compute(x, opcode, operand, args, temp, D_TEMP, temp)) return false;
    out = {K_TEMP, temp};
    return true;
  }

  // An operator or an indexed load x on args, its result delivered to `to`; its operands are
  // computed first, into temporaries from temp on.
  bool compute(Word x, Word opcode, Word operand, Word args, Word temp, Delivery to, Word d) {
    Word a = 0;
    Word b = 0;
    Operand oa{};
    Operand ob{};
    if (to == D_PUT) frame_offset(d);
    if (to == D_TEMP && d >= SHAPE_TEMPORARIES) return false;
    if (in_arguments_ == 0) ++around_calls_;
    if (opcode == OP_LDX || opcode == OP_LDY) {
      if (opcode == OP_LDY && !in_memory(operand)) return false;
      if (opcode == OP_LDX) frame_offset(operand);
      return first(args, a) && around(opcode == OP_LDX ? R_LDX : R_LDY, 0, operand) &&
             value(a, temp, oa) && done() &&
             emit(computing(opcode == OP_LDX ? F_LDX : F_LDY, to), oa, {K_LIT, operand}, d);
    }
    const Operation op = operation_of(opcode);
    // Frame sets made so far: each is a call or a place where the plain walk may take over.
    const Word at_start = call_top;
    if (!first(args, a) || !second(args, b) || !around(left_resume(op), args, 0) ||
        !value(a, temp, oa) || !done() || !held_across(oa, b, temp)) {
      return false;
    }
    const Word after_a = call_top;  // where the plain walk reads b
    if (!around(right_resume(op), 0, 0, &oa) || !value(b, temp + 1, ob) || !done() ||
        !emit(computing(op, to), oa, ob, d)) {
      return false;
    }
    // The opcode and a are read where the operator begins, b after a: each may be patched
    // when nothing between that read and the micro-op may call or hand over.
    const Word at = program_top - 1;
    if (read_stamp == 0) return true;
    if (call_top == at_start) {
      note_patch(x, at, PATCH_OPERATOR);
      if (is_literal(a)) note_patch(args, at, PATCH_A);
    }
    if (call_top == after_a && is_literal(b)) note_patch(memory[args + 1], at, PATCH_B);
    return true;
  }

  // The Word x in a body, at its root or where the plain walk would evaluate it (with an exit
  // there); last: its value is the body's.
  bool part(Word x, bool last, bool root = false) {
    if (!root && !begin_part(x)) return false;
    Word head = 0;
    Word args = 0;
    if (x > 0 && read_cell(x, head, args) && head < 0) {
      const Word opcode = split_atom(head).opcode;
      if (opcode == OP_DO) return step() && do_part(args, last);
      if (opcode == OP_IF) return step() && if_part(args, last);
      if (opcode == OP_WHILE) return step() && while_part(args, last);
    }
    if (!statement(x)) return false;
    MicroOp& op = shape_program[program_top - 1];
    if (op.code == M_SYS || op.code == M_NEW) op.b = cost_;
    if (stores(op.code) && !after_part()) return false;
    return !last || finish();
  }

  // A do's elements as parts, each under the frame the plain walk holds while it runs.
  bool do_part(Word list, bool last) {
    if (list == 0) {  // its value 0 in v, which a loop around it may read
      Operand zero{};
      return constant(0, zero) && emit(computing(F_MOVE, D_VALUE), zero) && (!last || finish());
    }
    const bool dropped = value_dropped_;
    for (Word n = 0; list != 0; ++n) {
      Word element = 0;
      Word tail = 0;
      ++around_calls_;  // each statement after the first saves the plain walk's R_DO frame
      if (n >= SHAPE_EXITS || !read_cell(list, element, tail) || !around(R_DO, list, 0)) {
        return false;
      }
      value_dropped_ = dropped || tail != 0;  // R_DO drops the value of all but the last
      if (!part(element, last && tail == 0) || !done()) return false;
      list = tail;
    }
    value_dropped_ = dropped;
    return true;
  }

  // An if: its condition ends a block with a jump, and each branch begins one, as a part of its
  // own; the block before the jump tests the steps of the longer of the branches' first blocks
  // too. Unless its value is the body's, each branch ends in an M_JOIN to the block after the
  // if, whose steps the second M_JOIN (the micro-op just before that block) holds.
  bool if_part(Word args, bool last) {
    Word cond = 0;
    Word branches[2] = {0, 0};
    return first(args, cond) && second(args, branches[0]) && third(args, branches[1]) &&
           around(R_IF, args, 0) && expression(cond, D_JUMP, 0) && done() &&
           if_branches(branches, last, -1);
  }

  // An if inside an expression, its value into temporary temp: as an if in the middle of a
  // body, each branch an expression computed from temp on; the block after the if begins with
  // its value in temp, where the plain walk goes on from with that value.
  bool if_inside(Word args, Word temp, Operand& out) {
    Word cond = 0;
    Word branches[2] = {0, 0};
    if (temp >= SHAPE_TEMPORARIES || !first(args, cond) || !second(args, branches[0]) ||
        !third(args, branches[1]) || !around(R_IF, args, 0) || !expression(cond, D_JUMP, 0, temp) ||
        !done() || !if_branches(branches, false, temp)) {
      return false;
    }
    out = {K_TEMP, temp};
    return true;
  }

  // The branches of an if whose condition's D_JUMP was just emitted: parts (temp -1), or
  // expressions whose value goes to temporary temp.
  bool if_branches(const Word (&branches)[2], bool last, Word temp) {
    Word joins[2] = {0, 0};
    shape_program[program_top - 1].d = cost_;
    end_block();
    const Word before = open_block_;
    const BlockField before_field = open_field_;
    const Word at = program_top;
    if (!emit(M_BRANCHES)) return false;
    Word longest = 0;
    for (Word i = 0; i < 2; ++i) {
      cost_ = 0;
      open_block_ = at;
      open_field_ = BLOCK_A;
      if (i == 1) shape_program[at].d = offset_of(program_top);
      const bool decoded =
          temp < 0 ? part(branches[i], last)
                   : begin_part(branches[i]) && expression(branches[i], D_TEMP, temp, temp);
      if (!decoded || (!last && !join(joins[i]))) return false;
      if (shape_program[at].a > longest) longest = shape_program[at].a;
    }
    if (!set_block_steps(before, before_field, block_steps(before, before_field) + longest)) {
      return false;
    }
    if (last) return true;
    // After the if: a block of its own, whose record goes on with the if's value (v or temp).
    const Word k = frame_set(0);
    if (k < 0 || statement_count() >= SHAPE_EXITS) return false;
    for (const Word j : joins) {
      shape_program[j].b = offset_of(program_top);
      shape_program[j].statement = static_cast<std::uint8_t>(statement_count());
    }
    shape_statements[statement_top] = {0, 0, temp < 0 ? 0 : temp, k,
                                       temp < 0 ? EXIT_AFTER : EXIT_VALUE};
    exit_ = statement_top++ - s_.statements;
    cost_ = 0;
    open_block_ = joins[1];
    open_field_ = BLOCK_A;
    return true;
  }

  // A branch ends: its block's steps to an M_JOIN at op.
  bool join(Word& op) {
    op = program_top;
    if (!emit(M_JOIN, {}, {}, cost_)) return false;
    end_block();
    return true;
  }

  // A while: its value so far is kept in v (0, then each pass's body value). Its head, where
  // the condition's block begins, is entered from the block before and again after each pass,
  // each time through an M_AGAIN that tests that block; the block that ends in the condition's
  // jump (the head's, or the last after an if or a call in the condition) tests the body's
  // first with its own; the condition jumps to the body or to an M_JOIN past the loop.
  bool while_part(Word args, bool last) {
    Word cond = 0;
    Word body = 0;
    Operand zero{};
    if (!first(args, cond) || !second(args, body) || !constant(0, zero) ||
        !emit(computing(F_MOVE, D_VALUE), zero) || !around(R_WHILE_COND, args, 0)) {
      return false;
    }
    pending_[pending_count_ - 1].b_is_value = true;
    const Word head = statement_count();
    const Word entry = program_top;
    s_.loops = true;
    if (!emit(M_AGAIN, {}, {}, cost_)) return false;
    end_block();
    cost_ = 0;
    if (!begin_part(cond)) return false;  // the condition's record, at its block's start
    shape_program[entry].statement = static_cast<std::uint8_t>(head);
    shape_program[entry].b = offset_of(program_top);
    jit_forget_loop(program_top);  // the condition's first micro-op: code of an older program
    open_block_ = entry;
    open_field_ = BLOCK_A;
    // A call in the condition overwrites v: only a while whose value nothing reads may hold one.
    calls_ = value_dropped_;
    const bool cond_decoded = expression(cond, D_JUMP, 0);
    calls_ = true;
    if (!cond_decoded || !done()) return false;
    shape_program[program_top - 1].d = cost_;
    end_block();
    // The block that ends in the condition's jump: the head's, unless an if stands in it.
    const Word jump_block = open_block_;
    const BlockField jump_field = open_field_;
    const Word at = program_top;
    if (!emit(M_BRANCHES) || !around(R_WHILE_BODY, args, 0)) return false;
    cost_ = 0;
    open_block_ = at;
    open_field_ = BLOCK_A;
    if (!part(body, false) || !done()) return false;
    const Word back = program_top;
    if (!emit(M_AGAIN, {}, {}, cost_)) return false;
    end_block();
    // The block that ends in the jump tests the body's first block with its own.
    if (!set_block_steps(jump_block, jump_field,
                         block_steps(jump_block, jump_field) + shape_program[at].a)) {
      return false;
    }
    shape_program[back].a = shape_program[entry].a;
    shape_program[back].b = shape_program[entry].b;
    shape_program[back].statement = static_cast<std::uint8_t>(head);
    // After the loop: an M_JOIN that tests the block after it, whose record goes on with the
    // while's value.
    const Word k = frame_set(0);
    if (k < 0 || statement_count() >= SHAPE_EXITS) return false;
    const Word exit = program_top;
    cost_ = 0;
    shape_program[at].d = offset_of(exit);
    if (!emit(M_JOIN)) return false;  // no steps since the jump, which the head tested
    shape_program[exit].b = offset_of(program_top);
    shape_program[exit].statement = static_cast<std::uint8_t>(statement_count());
    shape_statements[statement_top++] = {0, 0, 0, k, EXIT_AFTER};
    open_block_ = exit;
    open_field_ = BLOCK_A;
    return !last || finish();
  }

  Word offset_of(Word op) const { return static_cast<Word>(&shape_program[op] - s_.program); }

  // The body is done: its value is v.
  bool finish() {
    if (!emit(M_RESUME, {}, {}, cost_)) return false;
    end_block();
    return true;
  }

  static bool stores(MicroCode code) {
    if (code == M_SYS || code == M_STX || code == M_STY) return true;
    return delivery_of(code) == D_PUT || delivery_of(code) == D_ST;
  }

  // A set of frames, the pending ones, with the Word the plain walk goes on with; -1 past
  // SHAPE_FRAME_SETS.
  Word frame_set(Word word) {
    if (call_top - frame_sets_ >= SHAPE_FRAME_SETS) return -1;
    const Word k = call_top++;
    shape_calls[k] = {word, frame_top, pending_count_, 0, 0};
    for (Word i = 0; i < pending_count_; ++i) shape_frames[frame_top++] = pending_[i];
    return k;
  }

  // From here on the plain walk takes over by evaluating x under the pending frames, before x
  // the steps of the block up to there.
  bool begin_part(Word x) {
    if (statement_count() >= SHAPE_EXITS) return false;
    const Word k = frame_set(x);
    if (k < 0) return false;
    shape_statements[statement_top] = {cost_, 0, 0, k, EXIT_EVALUATE};
    exit_ = statement_top++ - s_.statements;
    return true;
  }
  // A statement that stored is done: the record after its exit says how the plain walk goes
  // on from here (with the statement's value, under the pending frames).
  bool after_part() {
    if (exit_ != statement_count() - 1 || statement_count() >= SHAPE_EXITS) return false;
    const Word k = frame_set(0);
    if (k < 0) return false;
    shape_statements[statement_top++] = {cost_, 0, 0, k, EXIT_AFTER};
    return true;
  }

  // A call inside the statement, its value into temporary temp. Its arguments are computed
  // from temp on and pushed one by one; the temporaries below temp wait across it.
  bool call_inside(Word callee, Word args, Word temp, Operand& out) {
    if (temp > CALL_LIVE_TEMPORARIES || calls_made_ >= SHAPE_CALLS) return false;
    ++calls_made_;
    const Word k = frame_set(callee);
    if (k < 0) return false;
    Word list = args;
    for (Word n = 0; list != 0; ++n) {
      Word element = 0;
      Word tail = 0;
      if (n >= SHAPE_STATEMENTS || !read_cell(list, element, tail) || !takes_over(cost_, list, k))
        return false;
      const Word argument = statement_top - 1;
      if (!around(R_CALL, list, callee)) return false;
      ++in_arguments_;
      if (holds_call(element)) {
        // Its push has a micro-op of its own, which knows where the argument began.
        if (!expression(element, D_VALUE, 0, temp) || !emit(M_PUSH, {}, {K_LIT, argument}, cost_)) {
          return false;
        }
      } else {
        if (!expression(element, D_PUSH, 0, temp)) return false;
        shape_program[program_top - 1].d = cost_;
      }
      done();
      --in_arguments_;
      list = tail;
    }
    if (fun_of(callee, shape_calls[k].fun_operand, shape_calls[k].fun_list)) ++cost_;
    if (!emit(M_CALL_IN, {K_LIT, callee}, {K_LIT, k}, cost_)) return false;
    end_block();
    open_block_ = program_top - 1;
    open_field_ = BLOCK_KB;
    // ka: the temporary that takes the call's value; kb: the steps of the block after it,
    // both below 256 (checked by the static_assert on BODY_STEPS).
    shape_program[open_block_].ka = static_cast<OperandKind>(temp);
    cost_ = 0;
    if (!takes_over(0, 0, k)) return false;
    out = {K_TEMP, temp};
    return true;
  }

  // Whether the callee is a fun Cell with a Cell for its list, read (and so watched) with the
  // caller's Cells.
  static bool fun_of(Word callee, Word& operand, Word& list) {
    Word head = 0;
    if (!read_cell(callee, head, list) || head >= 0 || split_atom(head).opcode != OP_FUN ||
        !is_cell(list)) {
      list = 0;
      return false;
    }
    operand = split_atom(head).operand;
    return true;
  }

  // The block being decoded ends here: its steps go where the micro-op that began it reads
  // them, the first block's to the Shape's entry.
  void end_block() { set_block_steps(open_block_, open_field_, cost_); }

  // The steps of the block that the micro-op at op begins (-1: the first block), in its field.
  enum BlockField { BLOCK_KB, BLOCK_A };
  Word block_steps(Word op, BlockField field) const {
    if (op < 0) return s_.entry_cost;
    return field == BLOCK_KB ? shape_program[op].kb : shape_program[op].a;
  }
  bool set_block_steps(Word op, BlockField field, Word steps) {
    if (op < 0) {
      s_.cost = s_.entry_cost = steps;
    } else if (field == BLOCK_KB) {
      if (steps > 255) return false;  // a byte, as the static_assert on BODY_STEPS allows
      shape_program[op].kb = static_cast<OperandKind>(steps);
    } else {
      shape_program[op].a = steps;
    }
    return true;
  }

  // From here on the plain walk takes over at call k's argument list (or, for list 0, at
  // call k's return), before being the steps of the block up to there.
  bool takes_over(Word before, Word list, Word k) {
    if (statement_count() >= SHAPE_EXITS) return false;
    shape_statements[statement_top] = {before, 0, list, k,
                                       list != 0 ? EXIT_ARGUMENTS : EXIT_RETURN};
    exit_ = statement_top++ - s_.statements;
    return true;
  }

  // The frame the plain walk would hold around what is decoded next, until done(); a, when
  // given, is the operand the frame holds as its a.
  bool around(Word resume, Word a, Word b, const Operand* held = nullptr) {
    if (pending_count_ >= BODY_STEPS) return false;
    FrameTemplate f{resume, false, false, a, b};
    if (held != nullptr) {
      f.a_is_temp = held->kind == K_TEMP;
      f.a = held->kind == K_LIT ? shape_constants[held->value] : held->value;
    }
    pending_[pending_count_++] = f;
    return true;
  }
  bool done() { return (--pending_count_, true); }

  // An operand read before a call or an if that stands in what follows (next) must be read
  // before it, as the plain walk reads it (a call may store, and the plain walk may take over
  // in either with the operand in a frame): a frame slot or a global goes to temporary temp
  // first.
  bool held_across(Operand& o, Word next, Word temp) {
    if ((o.kind != K_GET && o.kind != K_LD) || !holds_call(next)) return true;
    if (temp >= SHAPE_TEMPORARIES || !emit(computing(F_MOVE, D_TEMP), o, {}, temp)) return false;
    o = {K_TEMP, temp};
    return true;
  }

  // Whether a call or an if may stand in x, as far as decoding x would read (true when unsure).
  bool holds_call(Word x) {
    if (!body_) return false;
    int budget = 2 * EXPRESSION_STEPS;
    return may_call(x, budget);
  }
  bool may_call(Word x, int& budget) {
    if (x <= 0) return false;
    Word head = 0;
    Word list = 0;
    if (--budget < 0 || !read_cell(x, head, list) || head >= 0) return true;
    if (split_atom(head).opcode == OP_CALL || split_atom(head).opcode == OP_IF) return true;
    while (list != 0) {
      Word element = 0;
      Word tail = 0;
      if (--budget < 0 || !read_cell(list, element, tail) || may_call(element, budget)) return true;
      list = tail;
    }
    return false;
  }

  bool leaf(Word atom, Operand& out) {
    const auto [opcode, operand] = split_atom(atom);
    switch (opcode) {
      case OP_LIT:
      case OP_STR:
        return constant(operand, out);
      case OP_GET:
        frame_offset(operand);
        return (out = {K_GET, -operand}, true);
      case OP_LD:
        // ld of an index outside memory stops the run: left to the plain walk
        return in_memory(operand) && (out = {K_LD, operand}, true);
      default:
        return false;  // a bare operator Atom reads nil arguments: left to the plain walk
    }
  }

  bool constant(Word n, Operand& out) {
    if (constant_top - constants_ >= SHAPE_CONSTANTS) return false;
    shape_constants[constant_top] = n;
    out = {K_LIT, constant_top++};
    return true;
  }

  void frame_offset(Word k) {
    // An offset past memory leaves no fp for which the window holds: the plain walk stops the
    // run where it reaches it.
    if (k > s_.frame_high) s_.frame_high = k < MEMORY_WORDS ? k : MEMORY_WORDS;
  }

  // One more step of the statement; false past what one expression may hold, which also
  // bounds the recursion on a tree that contains itself.
  bool step() {
    ++cost_;
    return ++steps_ <= steps_limit_;
  }

  Shape& s_;
  Word constants_;  // the Shape's first constant
  Word statement_ = 0;
  Word exit_ = 0;   // where the plain walk takes over from the next micro-op
  Word cost_ = 0;   // steps of the statement (or its block) being decoded
  Word steps_ = 0;  // all steps decoded, against steps_limit_
  Word in_arguments_ = 0;
  // A body's program, with blocks: ifs anywhere, calls anywhere but in the condition of a while
  // whose value is read.
  bool body_ = false;
  // The value of the part being decoded is dropped (that of a do's element before its last).
  bool value_dropped_ = false;
  Word steps_limit_ = EXPRESSION_STEPS;
  Word frame_sets_;  // the Shape's first CallRecord
  // The micro-op that began the open block, and which of its fields takes its steps; -1 for
  // the first block.
  Word open_block_ = -1;
  BlockField open_field_ = BLOCK_KB;
  FrameTemplate pending_[BODY_STEPS];
  Word pending_count_ = 0;
};

// Turns the last micro-op, a computation delivering the statement's value, into one that
// delivers to `to`; false when the statement ends otherwise (an assignment, a print, a new):
// a condition must not store, since the fast paths use their Shape again right after it, and
// an argument that stored must be pushed by a micro-op of its own.
bool deliver_condition(Delivery to) {
  MicroOp& last = shape_program[program_top - 1];
  if (delivery_of(last.code) != D_VALUE) return false;
  last.code = computing(static_cast<Operation>(last.code / DELIVERY_COUNT), to);
  return true;
}

// An operator on a frame slot and a literal in a body's program becomes the micro-op that
// reads both without the table of bases; a body with a loop keeps its micro-ops as they are,
// which the compiler of loops translates.
void fuse_slot_literals(const Shape& s) {
  const Word first = static_cast<Word>(s.program - shape_program);
  for (Word i = first; i < program_top; ++i) {
    if (shape_program[i].code == M_AGAIN) return;
  }
  for (Word i = first; i < program_top; ++i) {
    MicroOp& m = shape_program[i];
    if (m.code >= M_FIRST_OTHER || m.ka != K_GET || m.kb != K_LIT) continue;
    const SlotLiteral op = slot_literal_of(static_cast<Operation>(m.code / DELIVERY_COUNT));
    if (op == SLOT_LITERAL_COUNT) continue;
    m.code = slot_literal(op, delivery_of(m.code));
    m.b = shape_constants[m.b];
  }
}

// The elements of list as do and call walk it: each car checked, each tail taken from a Cell
// already accepted; false past max elements or on a bad index.
template <typename Each>
bool each_element(Word list, Word max, Each each) {
  for (Word n = 0; list != 0; ++n) {
    Word element = 0;
    Word tail = 0;
    if (n >= max || !read_cell(list, element, tail) || !each(list, element)) return false;
    list = tail;
  }
  return true;
}

// Fills s for the Cell n as a body (as_body) or as the Shape of its kind; false leaves it to
// the plain walk.
bool decode_into(Shape& s, Word n, bool as_body) {
  Decoder d(s);
  Word head = 0;
  Word args = 0;
  if (!read_cell(n, head, args) || head >= 0) return false;
  const auto [opcode, operand] = split_atom(head);
  if (as_body) {
    if (opcode == OP_CALL || !d.body(n)) return false;
    if (d.calls_made_ > 0 && d.around_calls_ < call_work_around) return false;
    fuse_slot_literals(s);
    s.kind = SHAPE_SIMPLE;
    return true;
  }
  switch (opcode) {
    case OP_IF: {
      Word cond = 0;
      if (!d.begin_statement(args) || !first(args, cond) || !second(args, s.first) ||
          !third(args, s.second) || !d.statement(cond) || !deliver_condition(D_BRANCH)) {
        return false;
      }
      d.end_statement();
      s.kind = SHAPE_IF;
      s.cost = s.entry_cost = d.pass_steps_;
      return true;
    }
    case OP_WHILE: {
      Word cond = 0;
      Word body = 0;
      Word body_head = 0;
      Word body_args = 0;
      if (!d.emit(M_PASS) || !d.begin_statement(args) || !first(args, cond) ||
          !second(args, body) || !d.statement(cond) || !deliver_condition(D_TEST)) {
        return false;
      }
      d.end_statement();
      s.cost = d.pass_steps_;
      const auto each = [&](Word list, Word x) {
        if (!d.begin_statement(list) || !d.statement(x)) return false;
        d.end_statement();
        return true;
      };
      if (body > 0 && read_cell(body, body_head, body_args) && body_head < 0 &&
          split_atom(body_head).opcode == OP_DO) {
        s.body_is_do = true;
        ++d.pass_steps_;  // the do's own step
        if (!each_element(body_args, SHAPE_STATEMENTS - 1, each)) return false;
      } else {
        // Any other body is one statement, held by the while's second list Cell.
        Word ignored = 0;
        Word tail = 0;
        if (!read_cell(args, ignored, tail) || tail == 0 || !each(tail, body)) return false;
      }
      if (!d.emit(M_LOOP)) return false;
      s.kind = SHAPE_WHILE;
      s.pass_cost = d.pass_steps_;
      s.first = args;
      return true;
    }
    case OP_CALL: {
      const auto each = [&](Word list, Word x) {
        if (!d.begin_statement(list) || !d.statement(x)) return false;
        d.end_statement();
        // An argument that ends in a computation is pushed by it, without a micro-op more.
        if (deliver_condition(D_PUSH))
          return (shape_program[program_top - 1].d = d.pass_steps_, true);
        return d.emit(M_PUSH, {}, {K_LIT, statement_top - 1}, d.pass_steps_);
      };
      if (!each_element(args, SHAPE_STATEMENTS, each) || !d.emit(M_CALL)) return false;
      s.kind = SHAPE_CALL;
      s.cost = s.entry_cost = d.pass_steps_;
      s.first = operand;
      s.second = args;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

namespace {
void refill_pools() {
  program_top = 0;
  constant_top = 0;
  statement_top = 0;
  call_top = 0;
  frame_top = 0;
}
}  // namespace

void new_shape_generation() {
  ++shape_invalidations;
  for (Word i = 0; i < decoded_count; ++i) shape_kinds[decoded_nodes[i]] = SHAPE_UNDECODED;
  decoded_count = 0;
  watched_below = 0;

  if (++shape_generation == GENERATION_WRAP) {  // the tags are full: forget every old mark
    std::memset(word_marks, 0, sizeof word_marks);
    // Only what is tagged by a generation or a run is cleared: a fast path that has just made
    // its Shape stale (by a store that began this generation) still reads the rest of it to
    // hand its statement over to the plain walk.
    for (Shape& s : shapes) {
      s.listed = 0;
      s.run = 0;
      s.redecodes = 0;
      s.given_up = false;
    }
    shape_generation = 1;
    shape_run = 1;
  }
}

namespace {

// A new decoding attempt, which notes Words when notes is set: its own number, no Cell read yet.
void begin_attempt(bool notes) {
  if (!notes) {
    read_stamp = 0;
    return;
  }
  if (++attempt_serial == 0) {  // the numbers are used up: forget every note and stamp
    std::memset(word_patches, 0, sizeof word_patches);
    std::memset(cell_read, 0, sizeof cell_read);
    std::memset(cell_reached, 0, sizeof cell_reached);
    for (Shape& s : shapes) s.serial = 0;
    attempt_serial = 1;
  }
  read_stamp = attempt_serial;
  read_count = 0;
  read_overflow = false;
  notes_made = 0;
}

// For each micro-op code and opcode, the code of the micro-op that computes that operator
// instead, with the same operands and delivery; NO_CODE where none of its kind computes it.
inline constexpr MicroCode NO_CODE = MICRO_CODE_COUNT;
static_assert(MICRO_CODE_COUNT < 256, "NO_CODE is a code of its own");
struct OperatorCodes {
  MicroCode code[MICRO_CODE_COUNT][OPCODE_COUNT];
};
constexpr OperatorCodes operator_codes() {
  OperatorCodes t{};
  for (int c = 0; c < MICRO_CODE_COUNT; ++c) {
    for (int opcode = 0; opcode < OPCODE_COUNT; ++opcode) {
      const Operation op = operation_of(opcode);
      const auto code = static_cast<MicroCode>(c);
      MicroCode to = NO_CODE;
      if (code < M_FIRST_OTHER && op < F_MOVE) {
        to = computing(op, delivery_of(code));
      } else if (code >= M_FIRST_SLOT_LITERAL && slot_literal_of(op) != SLOT_LITERAL_COUNT) {
        const auto delivery = (code - M_FIRST_SLOT_LITERAL) % DELIVERY_COUNT;
        to = slot_literal(slot_literal_of(op), static_cast<Delivery>(delivery));
      }
      t.code[c][opcode] = to;
    }
  }
  return t;
}
constexpr OperatorCodes OPERATOR_CODES = operator_codes();

// The store into index, a Word that owner's current Shape read, patched into its micro-op when
// its note allows it and the new value keeps the form, and the Shape's compiled code dropped;
// false otherwise.
bool patch_word(Word index, Word owner) {
  const PatchNote& p = word_patches[index >> 1];
  Shape& s = shapes[owner >> 1];
  // A Shape of this generation, neither stale nor given up, still the one the note is of.
  if (p.word != index || p.serial != s.serial || shape_kinds[owner] <= SHAPE_PLAIN) return false;
  const Word value = memory[index];
  const auto [opcode, operand] = split_atom(value);
  MicroOp& m = shape_program[p.op];
  if (value >= 0) return false;
  if (p.field == PATCH_OPERATOR) {
    const MicroCode code = OPERATOR_CODES.code[m.code][opcode];
    if (code == NO_CODE) return false;
    m.code = code;
  } else if (!is_literal(value)) {
    return false;
  } else if (p.field == PATCH_B && m.code >= M_FIRST_SLOT_LITERAL) {
    m.b = operand;
  } else {
    shape_constants[p.field == PATCH_A ? m.a : m.b] = operand;
  }
  if (!s.settled) jit_patched(owner, s);
  return true;
}

}  // namespace

void watched_store(Word index) {
  const Word pair = index >> 1;
  if (word_marks[pair] != shape_generation) {
    stored_below = true;
    return;
  }
  const Word owner = word_owner[pair];
  if (owner == SHARED) {
    new_shape_generation();
    return;
  }
  if (patch_word(index, owner)) return;
  // Only the Shape that read the Word goes stale; the Word is no longer watched for it.
  word_marks[pair] = 0;
  shape_kinds[owner] = SHAPE_UNDECODED;
  ++shape_invalidations;
}

void begin_shape_run() {
  stored_below = false;
  new_shape_generation();
  refill_pools();
  ++shape_run;
}

const Shape& decode_shape(Word n, bool may_refill) {
  // Room for a whole Shape in every pool, and for n in the list of decoded Nodes.
  const Word pool = shape_pool_size < PROGRAM_POOL ? shape_pool_size : PROGRAM_POOL;
  if (program_top > pool - SHAPE_OPS || constant_top > pool - SHAPE_CONSTANTS ||
      statement_top > pool - SHAPE_EXITS || call_top > pool - SHAPE_FRAME_SETS ||
      frame_top > pool - SHAPE_FRAME_TEMPLATES || decoded_count >= DECODED_NODES) {
    if (!may_refill) return plain_shape;  // a waiting statement still needs the pools
    new_shape_generation();
    refill_pools();
  }
  if (n % 2 != 0) {
    decoded_nodes[decoded_count++] = n;
    shape_kinds[n] = SHAPE_PLAIN;
    return plain_shape;
  }
  Shape& s = shapes[n >> 1];
  if (s.listed != shape_generation) {  // once a generation, however often it is invalidated
    s.listed = shape_generation;
    decoded_nodes[decoded_count++] = n;
  }
  std::uint16_t redecodes = 0;
  const bool notes = stored_below || s.run == shape_run;
  if (s.run == shape_run) {
    if (s.given_up || ++s.redecodes >= REDECODE_LIMIT) {
      s.given_up = true;
      s.kind = SHAPE_PLAIN;
      shape_kinds[n] = SHAPE_PLAIN;
      return s;
    }
    redecodes = s.redecodes;
  }
  s = Shape{};
  jit_forget(n);
  s.run = shape_run;
  s.redecodes = redecodes;
  s.listed = shape_generation;
  decoding = n;
  const Shape fresh = s;
  const Word program = program_top;
  const Word constants = constant_top;
  const Word statements = statement_top;
  const Word calls = call_top;
  const Word frames = frame_top;
  // As a body first, but a while as a while's Shape first (whole passes at a time); an if that
  // is no body (an if in the middle of a branch, say) as its condition alone, a while whose
  // body holds calls as a body. What a failed decoding wrote is not needed; the Words it read
  // stay marked, which can only start a generation more than needed.
  const bool loop = memory[n] < 0 && split_atom(memory[n]).opcode == OP_WHILE;
  for (const bool as_body : {!loop, loop}) {
    s = fresh;
    s.program = &shape_program[program];
    s.statements = statements;
    begin_attempt(notes);
    if (decode_into(s, n, as_body)) {
      s.ops = static_cast<std::uint16_t>(program_top - program);
      if (notes && notes_made > 0 && read_as_tree(n)) s.serial = attempt_serial;
      break;
    }
    s.kind = SHAPE_PLAIN;
    program_top = program;
    constant_top = constants;
    statement_top = statements;
    call_top = calls;
    frame_top = frames;
  }
  shape_kinds[n] = s.kind;
  return s;
}
