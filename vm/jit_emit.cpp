// The templates. Compiled code keeps the Shape runner's locals in registers and the
// temporaries in the JitState's copy of them, reads frame slots through memory + fp (the runner
// checked fp against the Shape's frame window before calling), and runs straight through the
// micro-ops in program order. Every way out of it that is not the end of the Shape is a stub,
// written before the code that jumps to it: the stub names the micro-op and the runner's label
// where the interpreter goes on. The jumps of a body's ifs and whiles go to the code of the
// micro-op the interpreter would go to, through a label at each micro-op (vm/jit_label.h): the
// assembler's own labels allocate, and nothing may allocate while a program runs.
#include "vm/jit_emit.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <type_traits>

#include "vm/jit_label.h"
#include "vm/machine.h"
#include "vm/micro_ops.h"

// The assembler reports errors as a code to ask for, not by throwing: a refused translation is
// not an error of the run.
#define XBYAK_NO_EXCEPTION
#include <xbyak/xbyak.h>

namespace {

using Xbyak::Reg32;
using Xbyak::Reg64;
namespace reg = Xbyak::util;

// The registers of compiled code: the runner's state, the bases of the operands, and the
// runner's locals of those names; eax, ecx and edx are scratch.
constexpr const Reg64& STATE = reg::rdi;
constexpr const Reg64& MEMORY = reg::rbx;  // memory
constexpr const Reg64& FRAME = reg::r12;   // memory + fp
constexpr const Reg64& TEMP = reg::r13;    // the temporaries
constexpr const Reg32& FP = reg::esi;
constexpr const Reg32& STEPS = reg::r14d;
constexpr const Reg32& BASE = reg::r15d;  // fast_base
constexpr const Reg32& VALUE = reg::ebp;  // v
constexpr const Reg32& RESULT = reg::r8d;
constexpr const Reg32& R = reg::r9d;
constexpr const Reg32& AT = reg::r10d;
constexpr const Reg32& WATCHED = reg::r11d;  // watched_below: no decoding while code runs
// The registers the calling convention has a function give back as it found them; the
// others are free in compiled code.
constexpr const Reg64* SAVED[] = {&reg::rbx, &reg::rbp, &reg::r12, &reg::r13, &reg::r14, &reg::r15};

// The stubs a micro-op may leave through. STUB_GO_ON leaves a body's loop: at the micro-op
// past it when the condition is 0, at its M_AGAIN when the next pass's steps do not fit.
enum Stub : int { STUB_BAIL, STUB_STORE, STUB_WHILE_END, STUB_GO_ON, STUB_KINDS };
constexpr JitExit STUB_EXIT[STUB_KINDS] = {JIT_BAIL, JIT_STORE, JIT_WHILE_END, JIT_GO_ON};

// Bounds of the code: its entry and exit, each micro-op's template, each stub.
constexpr std::size_t ENTRY_BYTES = 256;
constexpr std::size_t OP_BYTES = 96;
constexpr std::size_t STUB_BYTES = 24;

struct Template {
  bool translatable;
  bool last;  // the Shape's program ends with it
  bool stubs[STUB_KINDS];
};

bool known_operand(OperandKind kind, Word value) {
  switch (kind) {
    case K_LIT:
      return value >= 0 && value < PROGRAM_POOL;
    case K_GET:
      return value <= 0 && value > -MEMORY_WORDS;
    case K_LD:
      return in_memory(value);
    case K_TEMP:
      return value >= 0 && value < SHAPE_TEMPORARIES;
    default:
      return false;
  }
}

// What translating m takes; not translatable unless its code, its operation and delivery and
// its operands are all among those listed here. Whatever is not listed stays interpreted.
Template template_of(const MicroOp& m) {
  Template t{};
  if (m.code < M_FIRST_OTHER) {
    const auto op = static_cast<Operation>(m.code / DELIVERY_COUNT);
    const Delivery to = delivery_of(m.code);
    switch (op) {
      case F_ADD:
      case F_SUB:
      case F_MUL:
      case F_EQ:
      case F_LT:
      case F_GT:
      case F_AND:
      case F_SHR:
      case F_SHL:
        t.translatable = known_operand(m.ka, m.a) && known_operand(m.kb, m.b);
        break;
      case F_DIV:
        t.translatable = known_operand(m.ka, m.a) && known_operand(m.kb, m.b);
        t.stubs[STUB_BAIL] = true;
        break;
      case F_MOVE:
        t.translatable = known_operand(m.ka, m.a);
        break;
      case F_LDX:
      case F_LDY:
        t.translatable =
            known_operand(m.ka, m.a) && (op == F_LDX ? known_operand(K_GET, -m.b) : in_memory(m.b));
        t.stubs[STUB_BAIL] = true;
        break;
      default:
        return {};
    }
    switch (to) {
      case D_TEMP:
        t.translatable = t.translatable && known_operand(K_TEMP, m.d);
        break;
      case D_VALUE:
        break;
      case D_PUT:
        t.translatable = t.translatable && known_operand(K_GET, -m.d);
        break;
      case D_ST:
        t.translatable = t.translatable && in_memory(m.d);
        break;
      case D_TEST:
        t.stubs[STUB_WHILE_END] = true;
        break;
      case D_JUMP:
        t.stubs[STUB_GO_ON] = true;
        break;
      default:
        return {};
    }
    return t;
  }
  switch (m.code) {
    case M_STX:
    case M_STY:
      t.translatable = known_operand(m.ka, m.a) && known_operand(m.kb, m.b) &&
                       (m.code == M_STX ? known_operand(K_GET, -m.d) : in_memory(m.d));
      t.stubs[STUB_BAIL] = true;
      t.stubs[STUB_STORE] = true;
      return t;
    case M_LOOP:
      t.translatable = true;
      t.last = true;
      return t;
    case M_AGAIN:
    case M_AGAIN_I:  // an inner loop refused alone (its head in a loop that is not)
      t.translatable = true;
      t.last = true;
      t.stubs[STUB_GO_ON] = true;
      return t;
    case M_JOIN:
      t.translatable = true;
      t.stubs[STUB_GO_ON] = true;
      return t;
    default:
      return {};  // calls, system calls, new, and whatever micro-op comes later
  }
}

// A while's head in a body, whether or not the loop it begins was refused.
bool is_head(MicroCode code) { return code == M_AGAIN || code == M_AGAIN_I; }

// The micro-op past the last of a body's loop whose condition begins at first, 0 when it has
// a micro-op without a template. Its code runs whole passes from the condition's first
// micro-op (after the M_AGAIN that tested the condition's block with the body's): the
// condition, computed into temporaries, its jump to the M_JOIN past the loop, the M_BRANCHES
// that jump reads, then the body up to the M_AGAIN that goes back to first. Inside the body,
// ifs and whiles are taken with their jumps, joins and heads, each going to a micro-op of the
// loop: only the loop's own jump leaves it.
Word body_loop_end(const Shape& s, Word first) {
  if (first <= 0) return 0;
  Word jump = first;
  for (; jump < SHAPE_OPS - 1 && delivery_of(s.program[jump].code) != D_JUMP; ++jump) {
    if (!template_of(s.program[jump]).translatable || delivery_of(s.program[jump].code) != D_TEMP) {
      return 0;
    }
  }
  if (jump >= SHAPE_OPS - 1 || !template_of(s.program[jump]).translatable) return 0;
  const Word end = s.program[jump + 1].d;
  if (s.program[jump + 1].code != M_BRANCHES || end <= jump + 2 || end > SHAPE_OPS ||
      s.program[end - 1].code != M_AGAIN || s.program[end - 1].b != first) {
    return 0;
  }
  const auto inside = [&](Word op) { return op > jump + 1 && op < end; };
  for (Word i = jump + 2; i < end - 1; ++i) {
    const MicroOp& m = s.program[i];
    const Delivery to = delivery_of(m.code);
    if (!template_of(m).translatable || to == D_TEST || m.code == M_LOOP) return 0;
    if (to == D_JUMP) {  // an if's or an inner while's, to its else part or past the while
      if (s.program[i + 1].code != M_BRANCHES || s.program[i + 1].d <= i + 1 ||
          !inside(s.program[i + 1].d)) {
        return 0;
      }
      ++i;
    }
    if ((m.code == M_JOIN && (m.b <= i || !inside(m.b))) || (is_head(m.code) && !inside(m.b))) {
      return 0;
    }
  }
  return end;
}

// The micro-op past the last of the loop whose code begins at first: a body's loop, or a while
// Shape's passes, from after its M_PASS, with its M_LOOP going back there.
Word loop_end(const Shape& s, Word first) {
  if (s.kind == SHAPE_SIMPLE) return body_loop_end(s, first);
  if (s.kind != SHAPE_WHILE || first != 1 || s.program[0].code != M_PASS) return 0;
  for (Word i = first; i < SHAPE_OPS; ++i) {
    const MicroOp& m = s.program[i];
    const Template t = template_of(m);
    const Delivery to = delivery_of(m.code);
    if (!t.translatable || to == D_JUMP || is_head(m.code) || m.code == M_JOIN) return 0;
    if (t.last) return i + 1;
  }
  return 0;
}

std::size_t bound_of(Word first, Word end) {
  return ENTRY_BYTES + static_cast<std::size_t>(end - first) * (OP_BYTES + STUB_KINDS * STUB_BYTES);
}

// The assembler, made once when the process starts: making one allocates (its label manager's
// lists), and so would its reset, so neither happens while a program runs, and its labels are
// never used. Each translation points it at the pages it writes, with their room as its size.
class Assembler : public Xbyak::CodeGenerator {
 public:
  Assembler() : CodeGenerator(0, &no_code_) {}  // a buffer of the caller's, none yet
  void begin(std::uint8_t* start, std::size_t room) {
    top_ = start;
    maxSize_ = room;
    size_ = 0;
    Xbyak::ClearError();
  }
  std::uint8_t* here() { return top_ + size_; }

 private:
  static std::uint8_t no_code_;
};
std::uint8_t Assembler::no_code_ = 0;
// Never destroyed: the process's end has nothing to give back.
alignas(Assembler) unsigned char assembler_storage[sizeof(Assembler)];
Assembler& assembler = *::new (assembler_storage) Assembler;

// The stubs of every micro-op, by micro-op and kind, while one loop is translated.
const std::uint8_t* stubs[SHAPE_OPS][STUB_KINDS];
// The label of every micro-op, while one loop is translated: a table beside the Writer, whose
// translation clears only the labels of its own micro-ops.
JitLabel micro_op_labels[SHAPE_OPS];

class Writer {
 public:
  explicit Writer(Assembler& g) : g_(g) {}

  // The way back to the runner: the locals stored, the registers restored. In a body's loop
  // steps and fast_base are equal at every micro-op (its head and its jump set both), so its
  // code keeps BASE alone and stores it as both.
  void exit_path(bool body) {
    g_.mov(g_.dword[STATE + offsetof(JitState, steps)], body ? BASE : STEPS);
    g_.mov(g_.dword[STATE + offsetof(JitState, fast_base)], BASE);
    g_.mov(g_.dword[STATE + offsetof(JitState, v)], VALUE);
    g_.mov(g_.dword[STATE + offsetof(JitState, result)], RESULT);
    g_.mov(g_.dword[STATE + offsetof(JitState, r)], R);
    g_.mov(g_.dword[STATE + offsetof(JitState, at)], AT);
    for (int i = static_cast<int>(sizeof SAVED / sizeof SAVED[0]) - 1; i >= 0; --i)
      g_.pop(*SAVED[i]);
    g_.ret();
  }
  // Leaves for the runner's label `exit` at micro-op op.
  void leave(Word op, JitExit exit) {
    g_.mov(g_.dword[STATE + offsetof(JitState, op)], op);
    g_.mov(reg::eax, static_cast<std::uint32_t>(exit));
    g_.jmp(exit_, Xbyak::CodeGenerator::T_NEAR);
  }
  void entry() {
    for (const Reg64* r : SAVED) g_.push(*r);
    g_.mov(MEMORY, reinterpret_cast<std::size_t>(memory));
    g_.mov(FRAME, g_.qword[STATE + offsetof(JitState, frame)]);
    g_.lea(TEMP, g_.ptr[STATE + offsetof(JitState, temp)]);
    g_.mov(FP, g_.dword[STATE + offsetof(JitState, fp)]);
    g_.mov(STEPS, g_.dword[STATE + offsetof(JitState, steps)]);
    g_.mov(BASE, g_.dword[STATE + offsetof(JitState, fast_base)]);
    g_.mov(VALUE, g_.dword[STATE + offsetof(JitState, v)]);
    g_.mov(RESULT, g_.dword[STATE + offsetof(JitState, result)]);
    g_.xor_(R, R);
    g_.xor_(AT, AT);
    g_.mov(reg::rax, reinterpret_cast<std::size_t>(&watched_below));
    g_.mov(WATCHED, g_.dword[reg::rax]);
  }

  // The near jump just written goes to l, now or when l is bound; l is bound here. A label
  // without room for the jump, or bound twice, refuses the translation.
  void goes_to(JitLabel& l) {
    if (!jit_label_jump(l, g_.here())) refused_ = true;
  }
  void bind(JitLabel& l) {
    if (!jit_label_bind(l, g_.here())) refused_ = true;
  }

  // Where a frame slot, a global or a temporary operand is; not for K_LIT.
  Xbyak::Address place(OperandKind kind, Word value) {
    switch (kind) {
      case K_GET:
        return g_.dword[FRAME + value * 4];
      case K_LD:
        return g_.dword[MEMORY + value * 4];
      default:
        return g_.dword[TEMP + value * 4];
    }
  }
  static std::uint32_t literal(Word value) {
    return static_cast<std::uint32_t>(shape_constants[value]);
  }

  void load(const Reg32& to, OperandKind kind, Word value) {
    if (kind == K_LIT) {
      g_.mov(to, literal(value));
    } else {
      g_.mov(to, place(kind, value));
    }
  }

  // to = to op B for the operators that take B from memory or as an immediate, and a
  // comparison of to with B.
  enum Arith { ARITH_ADD, ARITH_SUB, ARITH_AND, ARITH_MUL, ARITH_CMP };
  void arith(Arith a, const Reg32& to, OperandKind kind, Word value) {
    if (kind == K_LIT) {
      arith_with(a, to, literal(value));
    } else {
      arith_with(a, to, place(kind, value));
    }
  }
  template <typename B>  // std::uint32_t, an immediate, or an Address
  void arith_with(Arith a, const Reg32& to, const B& b) {
    switch (a) {
      case ARITH_ADD:
        g_.add(to, b);
        return;
      case ARITH_SUB:
        g_.sub(to, b);
        return;
      case ARITH_AND:
        g_.and_(to, b);
        return;
      case ARITH_MUL:
        if constexpr (std::is_same_v<B, std::uint32_t>) {
          g_.imul(to, to, static_cast<int>(b));
        } else {
          g_.imul(to, b);
        }
        return;
      default:
        g_.cmp(to, b);
        return;
    }
  }

  // eax = the Word at base + A, where base is the Word at the slot's address; a sum outside
  // memory leaves through the micro-op's bail stub.
  void indexed(const Xbyak::Address& slot, const MicroOp& m, Word op) {
    g_.mov(reg::eax, slot);
    load(reg::ecx, m.ka, m.a);
    g_.add(reg::eax, reg::ecx);
    g_.cmp(reg::eax, MEMORY_WORDS);
    g_.jae(stubs[op][STUB_BAIL]);
  }

  // R into memory[AT], and the statement's value; a Word below watched_below is stored by the
  // runner, whose barrier sees it.
  void store(Word op) {
    g_.cmp(AT, WATCHED);
    g_.jl(stubs[op][STUB_STORE]);
    g_.mov(g_.dword[MEMORY + AT.cvt64() * 4], R);
    g_.mov(VALUE, R);
  }

  // R = A op B.
  void compute(Operation f, const MicroOp& m, Word op) {
    switch (f) {
      case F_MOVE:
        load(R, m.ka, m.a);
        return;
      case F_LDX:
        indexed(g_.dword[FRAME - m.b * 4], m, op);
        g_.mov(R, g_.dword[MEMORY + reg::rax * 4]);
        return;
      case F_LDY:
        indexed(g_.dword[MEMORY + m.b * 4], m, op);
        g_.mov(R, g_.dword[MEMORY + reg::rax * 4]);
        return;
      case F_DIV:
        // The quotient by -1 is the negation (INT_MIN's wraps to itself), done as a division
        // by 1 times -1, since the processor's division faults on INT_MIN / -1.
        load(reg::eax, m.ka, m.a);
        load(reg::ecx, m.kb, m.b);
        g_.test(reg::ecx, reg::ecx);
        g_.jz(stubs[op][STUB_BAIL]);
        g_.mov(R, 1);
        g_.mov(reg::edx, -1);
        g_.cmp(reg::ecx, reg::edx);
        g_.cmove(R, reg::edx);
        g_.mov(reg::edx, 1);
        g_.cmove(reg::ecx, reg::edx);
        g_.cdq();
        g_.idiv(reg::ecx);
        g_.imul(R, reg::eax);
        return;
      case F_EQ:
      case F_LT:
      case F_GT:
        load(reg::eax, m.ka, m.a);
        g_.xor_(R, R);
        arith(ARITH_CMP, reg::eax, m.kb, m.b);
        if (f == F_EQ) g_.sete(R.cvt8());
        if (f == F_LT) g_.setl(R.cvt8());
        if (f == F_GT) g_.setg(R.cvt8());
        return;
      case F_SHR:
      case F_SHL:
        // The processor takes the low 5 bits of the count, as shift_left and shift_right do.
        load(R, m.ka, m.a);
        load(reg::ecx, m.kb, m.b);
        if (f == F_SHR) g_.sar(R, reg::cl);
        if (f == F_SHL) g_.shl(R, reg::cl);
        return;
      default:
        break;
    }
    load(R, m.ka, m.a);
    switch (f) {
      case F_ADD:
        arith(ARITH_ADD, R, m.kb, m.b);
        break;
      case F_SUB:
        arith(ARITH_SUB, R, m.kb, m.b);
        break;
      case F_MUL:
        arith(ARITH_MUL, R, m.kb, m.b);
        break;
      default:  // F_AND: the only one left that template_of accepts
        arith(ARITH_AND, R, m.kb, m.b);
        break;
    }
  }

  // A condition: a comparison goes to otherwise on its own flags, any other computation when
  // its value is 0. A while Shape's ends the loop there. A jump (D_JUMP) in a body counts its
  // block's steps first, by instructions that keep the flags; otherwise is then past its loop
  // or the else part its M_BRANCHES names, and a condition that holds goes on after that
  // M_BRANCHES.
  void condition(Operation f, const MicroOp& m, Word op, Delivery to, JitLabel& otherwise) {
    const auto count = [&] {
      if (to == D_JUMP) g_.lea(BASE, g_.ptr[BASE.cvt64() + m.d]);
    };
    switch (f) {
      case F_EQ:
      case F_LT:
      case F_GT:
        load(reg::eax, m.ka, m.a);
        arith(ARITH_CMP, reg::eax, m.kb, m.b);
        count();
        if (f == F_EQ) g_.jne(g_.getCurr());  // near: rel32
        if (f == F_LT) g_.jge(g_.getCurr());  // near: rel32
        if (f == F_GT) g_.jle(g_.getCurr());  // near: rel32
        break;
      default:
        compute(f, m, op);
        count();
        g_.test(R, R);
        g_.jz(g_.getCurr());  // near: rel32
        break;
    }
    goes_to(otherwise);
  }

  // A block of a body ends at a loop's head (M_AGAIN) or after an if's branch or a while
  // (M_JOIN): its steps are counted, and the block at `to` begins if `limit` steps more fit;
  // otherwise the runner takes the micro-op from the steps before it.
  void block_end(const MicroOp& m, Word op, Word to, Word limit) {
    g_.lea(reg::eax, g_.ptr[BASE.cvt64() + m.d]);
    g_.cmp(reg::eax, MAX_STEPS - limit);
    g_.jg(stubs[op][STUB_GO_ON]);
    g_.mov(BASE, reg::eax);
    if (to != op + 1) {
      g_.jmp(g_.getCurr(), Xbyak::CodeGenerator::T_NEAR);
      goes_to(at_[to]);
    }
  }

  // Leaves for fast_plain unless the steps of the next pass fit under the limit.
  void fits(Word cost) {
    g_.cmp(STEPS, MAX_STEPS - cost);
    g_.jg(plain_);
  }

  void micro_op(const Shape& s, Word op, const std::uint8_t* first_of_pass) {
    const MicroOp& m = s.program[op];
    if (m.code < M_FIRST_OTHER) {
      const auto f = static_cast<Operation>(m.code / DELIVERY_COUNT);
      const Delivery to = delivery_of(m.code);
      if (to == D_TEST || to == D_JUMP) {
        const Word past = to == D_JUMP ? s.program[op + 1].d : 0;
        if (to == D_TEST || past == end_) return condition(f, m, op, to, loop_done_);
        ++inner_jumps_;
        return condition(f, m, op, to, at_[past]);
      }
      compute(f, m, op);
      switch (to) {
        case D_TEMP:
          g_.mov(g_.dword[TEMP + m.d * 4], R);
          return;
        case D_VALUE:
          g_.mov(VALUE, R);
          return;
        case D_PUT:  // the entry checked that no put or st stores below watched_below
          g_.mov(g_.dword[FRAME - m.d * 4], R);
          g_.mov(VALUE, R);
          return;
        default:  // D_ST
          g_.mov(g_.dword[MEMORY + m.d * 4], R);
          g_.mov(VALUE, R);
          return;
      }
    }
    switch (m.code) {
      case M_STX:
      case M_STY:
        indexed(m.code == M_STX ? g_.dword[FRAME - m.d * 4] : g_.dword[MEMORY + m.d * 4], m, op);
        g_.mov(AT, reg::eax);
        load(R, m.kb, m.b);
        store(op);
        return;
      case M_AGAIN:  // a while's pass in a body ends or begins: its condition's block next
      case M_AGAIN_I:
        block_end(m, op, m.b, m.a);
        return;
      case M_JOIN:
        block_end(m, op, m.b, s.program[m.b - 1].a);
        return;
      default:  // M_LOOP: the next pass begins at the micro-op after M_PASS
        g_.lea(STEPS, g_.ptr[BASE.cvt64() + s.pass_cost]);
        g_.mov(RESULT, VALUE);
        fits(s.pass_cost);
        g_.mov(BASE, STEPS);
        g_.jmp(first_of_pass, Xbyak::CodeGenerator::T_NEAR);
        return;
    }
  }

  std::uint64_t inner_jumps() const { return inner_jumps_; }

  bool write(const Shape& s, Word first, Word end, std::uint8_t* start, std::size_t room,
             JitCode& code) {
    g_.begin(start, room);
    std::fill(at_ + first, at_ + end, JitLabel{});
    end_ = end;
    const auto written = [&] { return g_.getSize(); };
    exit_ = g_.getCurr();
    exit_path(s.kind == SHAPE_SIMPLE);
    // Where the code does not start: a while Shape's pass goes to the plain walk, a body's
    // to the runner's micro-ops.
    plain_ = g_.getCurr();
    if (s.kind == SHAPE_WHILE) {
      leave(0, JIT_PLAIN);
    } else {
      leave(first, JIT_GO_ON);
    }
    for (Word op = first; op < end; ++op) {
      const MicroOp& m = s.program[op];
      const Template t = template_of(m);
      for (int k = 0; k < STUB_KINDS; ++k) {
        stubs[op][k] = g_.getCurr();
        // The loop's jump goes on past the loop, at the micro-op its M_BRANCHES names; the
        // other jumps of a body stay inside its code.
        const bool jump = k == STUB_GO_ON && delivery_of(m.code) == D_JUMP;
        if (!t.stubs[k] || (jump && s.program[op + 1].d != end)) continue;
        if (jump || k == STUB_WHILE_END) bind(loop_done_);
        leave(jump ? end : op, STUB_EXIT[k]);
      }
    }
    code = g_.getCurr<JitCode>();
    entry();
    // The Words that put and st store into do not move while the code runs (fp does not
    // change, and nothing decodes): when one of them lies below watched_below, the code does
    // not start, and the plain walk takes the loop from this pass on, its barrier seeing each
    // store. (The runner's own first pass has stored into each of them already, through the
    // barrier, but the code does not rely on that.)
    Word put_highest = -1;
    Word st_lowest = -1;
    for (Word op = first; op < end; ++op) {
      const MicroOp& m = s.program[op];
      const Delivery to = delivery_of(m.code);
      if (to == D_PUT && m.d > put_highest) put_highest = m.d;
      if (to == D_ST && (st_lowest < 0 || m.d < st_lowest)) st_lowest = m.d;
    }
    if (put_highest >= 0) {
      g_.mov(reg::eax, FP);
      g_.sub(reg::eax, put_highest);
      g_.cmp(reg::eax, WATCHED);
      g_.jl(plain_);
    }
    if (st_lowest >= 0) {
      g_.cmp(WATCHED, st_lowest);
      g_.jg(plain_);
    }
    if (jit_count_starts) {
      g_.mov(reg::rax, reinterpret_cast<std::size_t>(&jit_code_started));
      g_.inc(g_.qword[reg::rax]);
    }
    const std::uint8_t* first_of_pass = g_.getCurr();
    for (Word op = first; op < end; ++op) {
      if (op > first && delivery_of(s.program[op - 1].code) == D_JUMP) continue;  // M_BRANCHES
      const std::size_t before = written();
      if (before + OP_BYTES > room) return false;
      bind(at_[op]);
      micro_op(s, op, first_of_pass);
      if (written() - before > OP_BYTES) return false;
    }
    // Every jump went to a label that was bound.
    for (Word op = first; op < end; ++op) {
      if (at_[op].waiting_count > 0) return false;
    }
    return written() <= room && loop_done_.waiting_count == 0 && !refused_;
  }

 private:
  Assembler& g_;
  const std::uint8_t* exit_ = nullptr;
  const std::uint8_t* plain_ = nullptr;
  Word end_ = 0;  // the micro-op past the loop
  std::uint64_t inner_jumps_ = 0;
  bool refused_ = false;  // a label had no room for a jump more, or was bound twice
  JitLabel loop_done_;    // the stub where the loop's condition is 0
  JitLabel (&at_)[SHAPE_OPS] = micro_op_labels;  // the code of each micro-op of the loop
};

}  // namespace

std::size_t jit_code_bound(const Shape& s, Word first) {
  const Word end = loop_end(s, first);
  return end == 0 ? 0 : bound_of(first, end);
}

JitCode jit_emit(const Shape& s, Word first, std::uint8_t* start, std::size_t room,
                 std::size_t& used, std::uint64_t& inner_jumps) {
  used = 0;
  inner_jumps = 0;
  const Word end = loop_end(s, first);
  if (end == 0 || room < bound_of(first, end)) return nullptr;
  JitCode code = nullptr;
  Writer w(assembler);
  const bool fits = w.write(s, first, end, start, room, code);
  used = assembler.getSize();
  if (!fits || Xbyak::GetError() != 0) return nullptr;
  inner_jumps = w.inner_jumps();
  return code;
}
