// The templates. Compiled code keeps the Shape runner's locals in registers and a loop's
// temporaries in the JitState's copy of them (a whole body's on the machine stack), reads frame
// slots through memory + fp (the runner checked fp against the Shape's frame window before
// calling), and runs straight through the micro-ops in program order. Every way out of it that is
// not the end of the Shape is a stub, written before the code that jumps to it: the stub names the
// micro-op and the runner's label where the interpreter goes on. The jumps of a body's ifs and
// whiles go to the code of the micro-op the interpreter would go to, through a label at each
// micro-op (vm/jit_label.h): the assembler's own labels allocate, and nothing may allocate while a
// program runs.
//
// A fun's whole body is compiled the same way, calls included: a call to a body with code is a
// machine call of that body's inner entry, which keeps the caller's registers, and the body's
// end is a machine return. The walk's frames of its calls are the runner's, written only where
// something reads them: where a call leaves for the runner (its stubs, and each compiled caller
// above as it returns at once) and, at a return, the statement's frame where the walk may take
// the statement over from that return; so any exit leaves the walk the state the interpreter
// would have. Compiled calls take the machine stack down to a limit that the entry from the
// runner sets (vm/jit.h's jit_stack_bytes).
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
constexpr const Reg64& TEMP = reg::r13;    // a loop's temporaries, in a loop without calls
// In code with calls (a whole body, whose temporaries are on the machine stack, and a body's
// loop with calls, whose temporaries are its state's), the walk's sp.
constexpr const Reg32& SP = reg::r13d;
constexpr const Reg32& FP = reg::esi;
constexpr const Reg32& STEPS = reg::r14d;
constexpr const Reg32& BASE = reg::r15d;  // fast_base
constexpr const Reg32& VALUE = reg::ebp;  // v
constexpr const Reg32& RESULT = reg::r8d;
constexpr const Reg32& R = reg::r9d;
constexpr const Reg32& AT = reg::r10d;
constexpr const Reg32& WATCHED = reg::r11d;  // watched_below: no decoding while code runs
// A compiled body, which has no while value, keeps the walk's top frame where a loop keeps it.
constexpr const Reg64& TOP = reg::r8;
// The registers the calling convention has a function give back as it found them; the
// others are free in compiled code.
constexpr const Reg64* SAVED[] = {&reg::rbx, &reg::rbp, &reg::r12, &reg::r13, &reg::r14, &reg::r15};

// The stubs a micro-op may leave through. STUB_GO_ON leaves a body's loop: at the micro-op
// past it when the condition is 0, at its M_AGAIN when the next pass's steps do not fit.
// A call in a body leaves through STUB_EVALUATE when the walk is to evaluate its fun's body,
// STUB_NOT_ENTERED when that body's code refused to start, STUB_RESUME when its return is left
// to the walk, STUB_HANDED when the callee's code left for the runner (a whole body's caller
// then writes the frames of its call, which it has not written before, and leaves too).
enum Stub : int {
  STUB_BAIL,
  STUB_STORE,
  STUB_WHILE_END,
  STUB_GO_ON,
  STUB_EVALUATE,
  STUB_NOT_ENTERED,
  STUB_RESUME,
  STUB_HANDED,
  STUB_KINDS
};
constexpr JitExit STUB_EXIT[STUB_KINDS] = {JIT_BAIL,     JIT_STORE,    JIT_WHILE_END, JIT_GO_ON,
                                           JIT_EVALUATE, JIT_EVALUATE, JIT_RESUME,    JIT_RETURNED};

// Bounds of the code: its entry and exit, each micro-op's template, each stub.
constexpr std::size_t ENTRY_BYTES = 256;
constexpr std::size_t OP_BYTES = 96;
constexpr std::size_t STUB_BYTES = 24;
constexpr std::size_t CALL_BYTES = 448;  // a call's template in a body
// A compiled body's temporaries, on the machine stack below its return address, and above them
// the walk's top frame when the body began, where the frames of its calls go.
constexpr int TEMP_BYTES = (SHAPE_TEMPORARIES * 4 + 7) / 8 * 8;
constexpr int TOP_SLOT = TEMP_BYTES;
constexpr int BODY_STACK_BYTES = TEMP_BYTES + 8;
// The walk's frames (resume, a, b), which a compiled call pushes as the runner does.
constexpr int FRAME_BYTES = 12;
// Where the walk's state of a compiled body's calls lies in its JitState.
constexpr std::size_t CALLS = offsetof(JitState, calls);
// An operand that is the micro-op's value itself (a slot-and-literal micro-op's literal).
constexpr OperandKind K_IMMEDIATE = static_cast<OperandKind>(OPERAND_KINDS);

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

// The part of a computing micro-op's template that computes, whatever its delivery.
Template operation_template(Operation op, const MicroOp& m) {
  Template t{};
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
  return t;
}

// What translating m takes; not translatable unless its code, its operation and delivery and
// its operands are all among those listed here. Whatever is not listed stays interpreted.
Template template_of(const MicroOp& m) {
  if (m.code < M_FIRST_OTHER) {
    const auto op = static_cast<Operation>(m.code / DELIVERY_COUNT);
    const Delivery to = delivery_of(m.code);
    Template t = operation_template(op, m);
    if (!t.translatable) return {};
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
  Template t{};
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

bool is_call_part(const MicroOp& m);
Template loop_template_of(const MicroOp& m);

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
    const MicroOp& m = s.program[jump];
    if (!loop_template_of(m).translatable || (delivery_of(m.code) != D_TEMP && !is_call_part(m))) {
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
    if (!loop_template_of(m).translatable || to == D_TEST || m.code == M_LOOP) return 0;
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

// A slot-and-literal micro-op as the computation it is: its slot a K_GET operand, its literal
// an immediate; any other micro-op as it is.
bool is_slot_literal(const MicroOp& m) { return m.code >= M_FIRST_SLOT_LITERAL; }
Operation slot_literal_operation(const MicroOp& m) {
  constexpr Operation OPERATIONS[SLOT_LITERAL_COUNT] = {
#define SLOT_LITERAL_OPERATION(name) F_##name,
      SLOT_LITERAL_OPERATORS(SLOT_LITERAL_OPERATION)
#undef SLOT_LITERAL_OPERATION
  };
  return OPERATIONS[(m.code - M_FIRST_SLOT_LITERAL) / DELIVERY_COUNT];
}
MicroOp as_computation(const MicroOp& m) {
  MicroOp e = m;
  if (is_slot_literal(m)) {
    e.ka = K_GET;
    e.kb = K_IMMEDIATE;
  }
  return e;
}

// The delivery of a computing or slot-and-literal micro-op, DELIVERY_COUNT for the others.
Delivery body_delivery_of(const MicroOp& m) {
  if (is_slot_literal(m))
    return static_cast<Delivery>((m.code - M_FIRST_SLOT_LITERAL) % DELIVERY_COUNT);
  return delivery_of(m.code);
}

// What translating m takes in a whole body. Calls, pushes, system calls and news are taken
// here; a while is not (its loop is compiled on its own), nor a delivery that only a while's or
// an if's Shape has.
Template body_template_of(const MicroOp& m) {
  Template t{};
  if (m.code < M_FIRST_OTHER || is_slot_literal(m)) {
    const bool fused = is_slot_literal(m);
    const Operation op =
        fused ? slot_literal_operation(m) : static_cast<Operation>(m.code / DELIVERY_COUNT);
    const Delivery to = body_delivery_of(m);
    if (fused) {
      t.translatable = known_operand(K_GET, m.a);
    } else {
      t = operation_template(op, m);
    }
    if (!t.translatable) return {};
    switch (to) {
      case D_TEMP:
        t.translatable = known_operand(K_TEMP, m.d);
        return t;
      case D_VALUE:
      case D_JUMP:
        return t;
      case D_PUT:
      case D_ST:
        t.translatable = to == D_PUT ? known_operand(K_GET, -m.d) : in_memory(m.d);
        t.stubs[STUB_STORE] = true;
        return t;
      case D_PUSH:
        t.stubs[STUB_GO_ON] = true;
        return t;
      default:
        return {};
    }
  }
  switch (m.code) {
    case M_STX:
    case M_STY:
      return template_of(m);
    case M_PUSH:
    case M_SYS:
    case M_NEW:
    case M_JOIN:
      t.translatable = true;
      t.stubs[STUB_GO_ON] = true;
      return t;
    case M_CALL_IN:
      t.translatable = known_operand(K_TEMP, m.ka) && m.b >= 0 && m.b < PROGRAM_POOL;
      t.stubs[STUB_GO_ON] = true;
      if (t.translatable && shape_calls[m.b].fun_list != 0) {
        t.stubs[STUB_EVALUATE] = true;
        t.stubs[STUB_NOT_ENTERED] = true;
        t.stubs[STUB_RESUME] = true;
        t.stubs[STUB_HANDED] = true;
      }
      return t;
    case M_BRANCHES:
    case M_RESUME:
      t.translatable = true;
      return t;
    default:
      return {};  // a while's micro-ops, and whatever micro-op comes later
  }
}

// A call inside a body's loop, or the push of one of its arguments.
bool is_call_part(const MicroOp& m) {
  return m.code == M_PUSH || m.code == M_CALL_IN || delivery_of(m.code) == D_PUSH;
}

// What translating m takes in a body's loop: a loop's templates, and a body's for calls.
Template loop_template_of(const MicroOp& m) {
  return is_call_part(m) ? body_template_of(m) : template_of(m);
}

// The micro-op past the last of the whole body s, 0 when it cannot be compiled. Its jumps all
// go forward (its ifs' to their else parts, their joins past them): it ends at the M_RESUME
// that no jump before it passes.
Word body_end(const Shape& s) {
  if (s.kind != SHAPE_SIMPLE) return 0;
  Word furthest = 0;
  for (Word i = 0; i < SHAPE_OPS - 1; ++i) {
    const MicroOp& m = s.program[i];
    if (!body_template_of(m).translatable) return 0;
    Word to = 0;
    if (body_delivery_of(m) == D_JUMP) {
      if (s.program[i + 1].code != M_BRANCHES) return 0;
      to = s.program[i + 1].d;
      ++i;
    } else if (m.code == M_JOIN) {
      to = m.b;
    }
    if (to != 0 && (to <= i || to >= SHAPE_OPS)) return 0;
    if (to > furthest) furthest = to;
    if (m.code == M_RESUME && furthest <= i) return i + 1;
  }
  return 0;
}

// The bytes the code of the micro-ops first to end may take, with entries entries and exits (a
// whole body has three: its entry for the runner, its entry for compiled callers and its exit).
std::size_t bound_of(const Shape& s, Word first, Word end, std::size_t entries) {
  std::size_t bound = entries * ENTRY_BYTES;
  for (Word i = first; i < end; ++i) {
    bound += (s.program[i].code == M_CALL_IN ? CALL_BYTES : OP_BYTES) + STUB_KINDS * STUB_BYTES;
  }
  return bound;
}

// The loop of a body from first to end holds a call.
bool holds_calls(const Shape& s, Word first, Word end) {
  for (Word i = first; i < end; ++i) {
    if (s.program[i].code == M_CALL_IN) return true;
  }
  return false;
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
    pop_saved();
  }
  // The registers saved by the entry from the runner restored, and back to it.
  void pop_saved() {
    for (int i = static_cast<int>(sizeof SAVED / sizeof SAVED[0]) - 1; i >= 0; --i)
      g_.pop(*SAVED[i]);
    g_.ret();
  }
  // Leaves for the runner's label `exit` at micro-op op.
  void leave(Word op, JitExit exit) {
    if (body_) g_.mov(STEPS, BASE);  // a body's own exits: the runner counts from fast_base
    g_.mov(g_.dword[STATE + offsetof(JitState, op)], op);
    g_.mov(reg::eax, static_cast<std::uint32_t>(exit));
    g_.jmp(exit_, Xbyak::CodeGenerator::T_NEAR);
  }
  // The entry from the runner: the registers saved, the state loaded into them; a loop's
  // code also takes its frame, temporaries, fast_base and while value, a body's the top frame.
  // A body's loop with calls takes the top frame for its while value (a body's loop has none to
  // change), and its frame and fast_base from fp and steps, as the runner's head leaves them.
  void entry(bool body) {
    for (const Reg64* r : SAVED) g_.push(*r);
    g_.mov(MEMORY, reinterpret_cast<std::size_t>(memory));
    if (body || calls_) {  // the machine stack compiled calls may take, from here down
      g_.lea(reg::rax, g_.ptr[reg::rsp - static_cast<int>(jit_stack_bytes)]);
      g_.mov(g_.qword[STATE + CALLS + offsetof(JitCalls, stack_limit)], reg::rax);
      g_.mov(TOP, g_.qword[STATE + CALLS + offsetof(JitCalls, top)]);
      g_.mov(SP, g_.dword[STATE + CALLS + offsetof(JitCalls, sp)]);
    }
    if (!body && calls_) {
      g_.mov(BASE, g_.dword[STATE + offsetof(JitState, steps)]);
    } else if (!body) {
      g_.mov(FRAME, g_.qword[STATE + offsetof(JitState, frame)]);
      g_.lea(TEMP, g_.ptr[STATE + offsetof(JitState, temp)]);
      g_.mov(BASE, g_.dword[STATE + offsetof(JitState, fast_base)]);
      g_.mov(RESULT, g_.dword[STATE + offsetof(JitState, result)]);
    }
    g_.mov(FP, g_.dword[STATE + offsetof(JitState, fp)]);
    g_.mov(STEPS, g_.dword[STATE + offsetof(JitState, steps)]);
    g_.mov(VALUE, g_.dword[STATE + offsetof(JitState, v)]);
    g_.xor_(R, R);
    g_.xor_(AT, AT);
    g_.mov(reg::rax, reinterpret_cast<std::size_t>(&watched_below));
    g_.mov(WATCHED, g_.dword[reg::rax]);
    if (calls_ && !body) g_.lea(FRAME, g_.ptr[MEMORY + FP.cvt64() * 4]);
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
        return temp_at(value * 4);
    }
  }
  // The temporaries' Word at byte offset in a whole body's stack, or in a loop's state.
  Xbyak::Address temp_at(int offset) const {
    if (whole()) return g_.dword[reg::rsp + offset];
    if (calls_) return g_.dword[STATE + static_cast<int>(offsetof(JitState, temp)) + offset];
    return g_.dword[TEMP + offset];
  }
  bool whole() const { return body_ && !calls_; }
  static std::uint32_t literal(Word value) {
    return static_cast<std::uint32_t>(shape_constants[value]);
  }

  void load(const Reg32& to, OperandKind kind, Word value) {
    if (kind == K_IMMEDIATE) {
      g_.mov(to, static_cast<std::uint32_t>(value));
    } else if (kind == K_LIT) {
      g_.mov(to, literal(value));
    } else {
      g_.mov(to, place(kind, value));
    }
  }

  // to = to op B for the operators that take B from memory or as an immediate, and a
  // comparison of to with B.
  enum Arith { ARITH_ADD, ARITH_SUB, ARITH_AND, ARITH_MUL, ARITH_CMP };
  void arith(Arith a, const Reg32& to, OperandKind kind, Word value) {
    if (kind == K_IMMEDIATE) {
      arith_with(a, to, static_cast<std::uint32_t>(value));
    } else if (kind == K_LIT) {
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

  // R to where m delivers it. A loop's entry checked that no put or st of it stores below
  // watched_below; in a body, whose fp changes where a callee moved it, each is checked.
  void deliver(Delivery to, const MicroOp& m, Word op) {
    switch (to) {
      case D_TEMP:
        g_.mov(temp_at(m.d * 4), R);
        return;
      case D_VALUE:
        g_.mov(VALUE, R);
        return;
      case D_PUSH:
        return push_r(op);
      default:  // D_PUT, D_ST
        break;
    }
    if (!body_) {
      g_.mov(to == D_PUT ? g_.dword[FRAME - m.d * 4] : g_.dword[MEMORY + m.d * 4], R);
      g_.mov(VALUE, R);
      return;
    }
    if (to == D_PUT) {
      g_.mov(AT, FP);
      g_.sub(AT, m.d);
    } else {
      g_.mov(AT, m.d);
    }
    store(op);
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
      return deliver(to, m, op);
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
  bool calls() const { return calls_; }

  // A compiled body's way back, for its own exits and for those of the calls inside it: the
  // runner's state stored (node its Node), its temporaries copied, and the machine stack given
  // back to its caller, compiled code or the entry for the runner.
  void body_exit_path(Word node) {
    g_.mov(g_.dword[STATE + offsetof(JitState, steps)], STEPS);
    g_.mov(g_.dword[STATE + offsetof(JitState, fast_base)], BASE);
    g_.mov(g_.dword[STATE + offsetof(JitState, v)], VALUE);
    g_.mov(g_.dword[STATE + offsetof(JitState, r)], R);
    g_.mov(g_.dword[STATE + offsetof(JitState, at)], AT);
    g_.mov(g_.dword[STATE + offsetof(JitState, fp)], FP);
    g_.mov(g_.qword[STATE + CALLS + offsetof(JitCalls, top)], TOP);
    g_.mov(g_.dword[STATE + CALLS + offsetof(JitCalls, sp)], SP);
    g_.mov(g_.dword[STATE + offsetof(JitState, node)], node);
    if (calls_) return pop_saved();  // a loop's temporaries are the state's already
    for (int i = 0; i + 8 <= SHAPE_TEMPORARIES * 4; i += 8) {
      g_.mov(reg::rdx, g_.qword[reg::rsp + i]);
      g_.mov(g_.qword[STATE + offsetof(JitState, temp) + i], reg::rdx);
    }
    if (SHAPE_TEMPORARIES % 2 != 0) {
      constexpr int LAST = (SHAPE_TEMPORARIES - 1) * 4;
      g_.mov(reg::edx, g_.dword[reg::rsp + LAST]);
      g_.mov(g_.dword[STATE + offsetof(JitState, temp) + LAST], reg::edx);
    }
    g_.add(reg::rsp, BODY_STACK_BYTES);
    g_.ret();
  }

  // The frame window of s for fp: fails to `outside` unless every frame offset of s from FP
  // lies inside memory.
  void frame_window(const Shape& s, const std::uint8_t* outside) {
    g_.mov(reg::eax, FP);
    g_.sub(reg::eax, s.frame_high);
    g_.cmp(reg::eax, MEMORY_WORDS - s.frame_high);
    g_.jae(outside);
  }

  // R pushed on the walk's sp, as push does it; a push past the stack or into watched Words is
  // left to the runner, which does the whole micro-op again.
  void push_r(Word op) {
    g_.lea(reg::eax, g_.ptr[SP.cvt64() + 1]);
    g_.cmp(reg::eax, MEMORY_WORDS);
    g_.jae(stubs[op][STUB_GO_ON]);
    g_.cmp(reg::eax, WATCHED);
    g_.jl(stubs[op][STUB_GO_ON]);
    g_.mov(SP, reg::eax);
    g_.mov(g_.dword[MEMORY + reg::rax * 4], R);
  }

  // A call inside a body (M_CALL_IN): what the runner does there, the fun it enters and the
  // return into the micro-op after it. The frames are pushed as the runner pushes them; the
  // callee's body is a direct call when it is a current body with code, and everything else is
  // left to the runner: the call itself (its fun not read with the caller, its saved fp past
  // the stack or into watched Words, the machine stack's bound), the evaluation of the callee's
  // body, or the return.
  void call_in(const Shape& s, Word op, Word node) {
    const MicroOp& m = s.program[op];
    const CallRecord& call = shape_calls[m.b];
    if (call.fun_list == 0) {
      g_.jmp(stubs[op][STUB_GO_ON], Xbyak::CodeGenerator::T_NEAR);
      return;
    }
    const Word operand = call.fun_operand;
    g_.lea(reg::eax, g_.ptr[SP.cvt64() + fun_high(operand)]);  // where the saved fp goes
    g_.cmp(reg::eax, MEMORY_WORDS);
    g_.jae(stubs[op][STUB_GO_ON]);
    g_.cmp(reg::eax, WATCHED);
    g_.jl(stubs[op][STUB_GO_ON]);
    g_.cmp(reg::rsp, g_.qword[STATE + CALLS + offsetof(JitCalls, stack_limit)]);
    g_.jb(stubs[op][STUB_GO_ON]);
    g_.lea(STEPS, g_.ptr[BASE.cvt64() + m.d + 1]);  // with the callee's own step
    // A loop's frames now; a whole body's only where the call leaves for the runner (its
    // stubs), since nothing reads them before.
    if (!whole()) call_frames(s, op, node, TOP, 0, 3, reg::ecx);
    // The fun's frame: its saved fp stored, sp and fp at it.
    g_.mov(g_.dword[MEMORY + reg::rax * 4], FP);
    g_.mov(FP, reg::eax);
    g_.mov(SP, reg::eax);
    g_.add(TOP, 3 * FRAME_BYTES);
    // The fun's body, read now as the walk reads it: it must be a current body Shape with code.
    // Its own step is tested by its entry, with the steps of its first block.
    g_.mov(reg::ecx, g_.dword[MEMORY + call.fun_list * 4]);
    g_.lea(reg::edx, g_.ptr[reg::rcx - 1]);
    g_.cmp(reg::edx, STACK_BASE - 1);
    g_.jae(stubs[op][STUB_EVALUATE]);
    g_.mov(reg::rax, reinterpret_cast<std::size_t>(shape_kinds));
    g_.cmp(g_.byte[reg::rax + reg::rcx], SHAPE_SIMPLE);
    g_.jne(stubs[op][STUB_EVALUATE]);
    // A body Shape's Node is even (an odd Word decodes as plain): its entry, at Node / 2 times
    // 24 bytes, is at Node times 12.
    g_.lea(reg::rdx, g_.ptr[reg::rcx + reg::rcx * 2]);
    static_assert(sizeof(JitEntry) == 24, "an entry's index is three times eight");
    g_.mov(reg::rax, reinterpret_cast<std::size_t>(jit_entries) + offsetof(JitEntry, inner));
    g_.mov(reg::rax, g_.qword[reg::rax + reg::rdx * 4]);
    g_.test(reg::rax, reg::rax);
    g_.jz(stubs[op][STUB_EVALUATE]);
    g_.call(reg::rax);
    g_.cmp(reg::eax, JIT_RETURNED);
    g_.jne(stubs[op][STUB_HANDED]);
    // The fun returns: sp and fp as its frame says.
    g_.lea(SP, g_.ptr[FP.cvt64() - fun_low(operand)]);
    g_.mov(FP, g_.dword[MEMORY + FP.cvt64() * 4]);
    g_.sub(TOP, whole() ? 3 * FRAME_BYTES : FRAME_BYTES);
    // Back into the waiting micro-op only while fp fits the body's frame window and the block
    // after the call fits the step limit. Nothing was made stale: a callee that returns here
    // ran in compiled code alone, which leaves every store below watched_below, every system
    // call and every decoding to the runner.
    frame_window(s, stubs[op][STUB_RESUME]);
    g_.cmp(STEPS, MAX_STEPS - static_cast<Word>(m.kb));
    g_.jg(stubs[op][STUB_RESUME]);
    if (!whole()) {
      g_.sub(TOP, 2 * FRAME_BYTES);
      g_.dec(g_.dword[STATE + CALLS + offsetof(JitCalls, waiting)]);
    } else if (read_after_return(s, op)) {
      call_frames(s, op, node, TOP, 0, 1, reg::eax);
    }
    g_.mov(g_.dword[STATE + CALLS + offsetof(JitCalls, returned)], VALUE);
    g_.mov(temp_at(static_cast<int>(m.ka) * 4), VALUE);
    g_.lea(FRAME, g_.ptr[MEMORY + FP.cvt64() * 4]);
    g_.mov(BASE, STEPS);
  }

  // Whether the walk may take the statement of the call at op over from the call's return
  // (vm/eval_walk_shapes.h's fast_after_call), where it reads the temporaries that waited in the
  // statement's frame, just above the top frame once the call has returned: some micro-op
  // after op that the runner may hand to the plain walk (one that can fail, or a block's end)
  // names that return as where the walk goes on. The runner's other ways to the plain walk
  // after a return go through a push or a call, which write their own frames.
  bool read_after_return(const Shape& s, Word op) const {
    for (Word i = op + 1; i < end_; ++i) {
      const MicroOp& m = s.program[i];
      const StatementInfo& info = shape_statements[s.statements + m.statement];
      if (info.how == EXIT_RETURN && info.call == s.program[op].b &&
          (body_template_of(m).stubs[STUB_BAIL] || m.code == M_JOIN)) {
        return true;
      }
    }
    return false;
  }

  // The walk's frames of the call at op, as the runner pushes them above the top frame at base
  // + offset: the statement's with the two temporaries that wait, then (count 2 or 3) its R_SHAPE
  // frame, the statement then counted as waiting, and (count 3) the fun's. scratch is the
  // register it may change.
  void call_frames(const Shape& s, Word op, Word node, const Reg64& base, int offset, int count,
                   const Reg32& scratch) {
    const MicroOp& m = s.program[op];
    const Word operand = shape_calls[m.b].fun_operand;
    const auto at = [&](int frame, int word) {
      return g_.dword[base + offset + frame * FRAME_BYTES + word * 4];
    };
    g_.mov(at(1, 0), node);
    g_.mov(scratch, temp_at(0));
    g_.mov(at(1, 1), scratch);
    g_.mov(scratch, temp_at(4));
    g_.mov(at(1, 2), scratch);
    if (count == 1) return;
    g_.mov(at(2, 0), R_SHAPE);
    g_.mov(at(2, 1), static_cast<Word>(s.program - shape_program) + op);
    g_.mov(scratch.cvt64(), reinterpret_cast<std::size_t>(&shape_invalidations));
    g_.mov(scratch, g_.dword[scratch.cvt64()]);
    g_.mov(at(2, 2), scratch);
    if (count == 3) {
      g_.mov(at(3, 0), R_FUN);
      g_.mov(at(3, 1), m.a);
      g_.mov(at(3, 2), fun_low(operand));
    }
    g_.inc(g_.dword[STATE + CALLS + offsetof(JitCalls, waiting)]);
  }

  void body_micro_op(const Shape& s, Word op, Word node) {
    const MicroOp& m = s.program[op];
    const Delivery to = body_delivery_of(m);
    if (to != DELIVERY_COUNT) {
      const Operation f = is_slot_literal(m) ? slot_literal_operation(m)
                                             : static_cast<Operation>(m.code / DELIVERY_COUNT);
      const MicroOp e = as_computation(m);
      if (to == D_JUMP) return condition(f, e, op, to, at_[s.program[op + 1].d]);
      compute(f, e, op);
      return deliver(to, m, op);
    }
    switch (m.code) {
      case M_STX:
      case M_STY:
        return micro_op(s, op, nullptr);
      case M_PUSH:
        g_.mov(R, VALUE);
        push_r(op);
        return;
      case M_CALL_IN:
        return call_in(s, op, node);
      case M_JOIN:
        return micro_op(s, op, nullptr);
      case M_RESUME:
        g_.lea(STEPS, g_.ptr[BASE.cvt64() + m.d]);
        g_.mov(reg::eax, JIT_RETURNED);
        g_.add(reg::rsp, BODY_STACK_BYTES);
        g_.ret();
        return;
      default:  // M_SYS, M_NEW: the runner does them, and the rest of the body
        g_.jmp(stubs[op][STUB_GO_ON], Xbyak::CodeGenerator::T_NEAR);
        return;
    }
  }

  // The kinds of stub m may have: a call's are the last.
  static int kinds_of(const MicroOp& m) { return m.code == M_CALL_IN ? STUB_KINDS : STUB_EVALUATE; }

  // The stub of kind k of the call at op, false when k is not one: the walk evaluates the fun's
  // body (in ecx), or the runner takes the call's return, or the callee's code left for the
  // runner (its exit in eax) and so does this code. A whole body writes the call's frames here
  // first: above the top frame the body began with, which its calls all push on.
  bool call_stub(const Shape& s, Word op, Word node, int k) {
    if (k < STUB_EVALUATE || k > STUB_HANDED) return false;
    if (k == STUB_HANDED) {
      g_.cmp(reg::eax, JIT_NOT_ENTERED);
      g_.je(stubs[op][STUB_NOT_ENTERED]);
      if (whole()) {
        g_.mov(reg::rdx, g_.qword[reg::rsp + TOP_SLOT]);
        call_frames(s, op, node, reg::rdx, 0, 3, reg::ecx);
      }
      g_.jmp(propagate_, Xbyak::CodeGenerator::T_NEAR);
      return true;
    }
    if (whole() && k == STUB_RESUME) {
      call_frames(s, op, node, TOP, 0, 2, reg::eax);
      g_.add(TOP, 2 * FRAME_BYTES);
    } else if (whole()) {
      call_frames(s, op, node, TOP, -3 * FRAME_BYTES, 3, reg::eax);
    }
    if (k != STUB_RESUME) {
      g_.dec(STEPS);  // the fun's body not begun: its step is the walk's to count
      g_.mov(g_.dword[STATE + offsetof(JitState, w)], reg::ecx);
    }
    g_.mov(reg::eax, static_cast<std::uint32_t>(STUB_EXIT[k]));
    g_.jmp(exit_, Xbyak::CodeGenerator::T_NEAR);
    return true;
  }

  // The code of the whole body s: its exits and stubs, then its entry for compiled callers
  // (inner) and its micro-ops, then its entry for the runner (code), which calls the first.
  bool write_body(const Shape& s, Word end, std::uint8_t* start, std::size_t room, JitCode& code,
                  const void*& inner) {
    g_.begin(start, room);
    std::fill(at_, at_ + end, JitLabel{});
    end_ = end;
    body_ = true;
    const auto written = [&] { return g_.getSize(); };
    const Word node = static_cast<Word>(&s - shapes) * 2;
    exit_ = g_.getCurr();
    body_exit_path(node);
    propagate_ = g_.getCurr();  // a call inside left: so does this body, at once
    g_.add(reg::rsp, BODY_STACK_BYTES);
    g_.ret();
    const std::uint8_t* refuse = g_.getCurr();
    g_.mov(reg::eax, JIT_NOT_ENTERED);
    g_.ret();
    for (Word op = 0; op < end; ++op) {
      const Template t = body_template_of(s.program[op]);
      for (int k = 0; k < kinds_of(s.program[op]); ++k) {
        stubs[op][k] = g_.getCurr();
        if (!t.stubs[k]) continue;
        if (!call_stub(s, op, node, k)) leave(op, STUB_EXIT[k]);
      }
    }
    // The entry for compiled callers, as the runner starts a body Shape: fp in its frame
    // window and the entry's steps under the limit, or it refuses without a change.
    inner = g_.getCurr();
    frame_window(s, refuse);
    g_.cmp(STEPS, MAX_STEPS - s.entry_cost);
    g_.jg(refuse);
    g_.sub(reg::rsp, BODY_STACK_BYTES);
    g_.mov(g_.qword[reg::rsp + TOP_SLOT], TOP);
    g_.lea(FRAME, g_.ptr[MEMORY + FP.cvt64() * 4]);
    g_.mov(BASE, STEPS);
    if (jit_count_starts) {
      g_.mov(reg::rax, reinterpret_cast<std::size_t>(&jit_body_runs));
      g_.inc(g_.qword[reg::rax]);
    }
    for (Word op = 0; op < end; ++op) {
      if (op > 0 && body_delivery_of(s.program[op - 1]) == D_JUMP) continue;  // M_BRANCHES
      const std::size_t before = written();
      const std::size_t limit = s.program[op].code == M_CALL_IN ? CALL_BYTES : OP_BYTES;
      if (before + limit > room) return false;
      bind(at_[op]);
      body_micro_op(s, op, node);
      if (written() - before > limit) return false;
    }
    // The entry for the runner: its state into the registers, the body called, and what it
    // returned into the state (the same values again when it left through its exit path).
    code = g_.getCurr<JitCode>();
    entry(true);
    if (jit_count_starts) {
      g_.mov(reg::rax, reinterpret_cast<std::size_t>(&jit_code_started));
      g_.inc(g_.qword[reg::rax]);
    }
    g_.call(inner);
    g_.mov(g_.dword[STATE + offsetof(JitState, steps)], STEPS);
    g_.mov(g_.dword[STATE + offsetof(JitState, v)], VALUE);
    g_.mov(g_.dword[STATE + offsetof(JitState, fp)], FP);
    g_.mov(g_.qword[STATE + CALLS + offsetof(JitCalls, top)], TOP);
    g_.mov(g_.dword[STATE + CALLS + offsetof(JitCalls, sp)], SP);
    g_.mov(reg::edx, JIT_RESUME);
    g_.cmp(reg::eax, JIT_RETURNED);
    g_.cmove(reg::eax, reg::edx);
    pop_saved();
    return written() <= room && all_bound(0, end);
  }

  // Every jump of the code from the micro-op first to end went to a label that was bound, and
  // no label refused one.
  bool all_bound(Word first, Word end) const {
    for (Word op = first; op < end; ++op) {
      if (at_[op].waiting_count > 0) return false;
    }
    return loop_done_.waiting_count == 0 && !refused_;
  }

  bool write(const Shape& s, Word first, Word end, std::uint8_t* start, std::size_t room,
             JitCode& code) {
    g_.begin(start, room);
    std::fill(at_ + first, at_ + end, JitLabel{});
    end_ = end;
    const auto written = [&] { return g_.getSize(); };
    const Word node = static_cast<Word>(&s - shapes) * 2;
    exit_ = g_.getCurr();
    // A body's loop with calls leaves as a compiled body does, its exits and those of the calls
    // inside it alike (vm/jit_compiled.h takes them so), and its code checks every store.
    calls_ = s.kind == SHAPE_SIMPLE && holds_calls(s, first, end);
    body_ = calls_;
    if (calls_) {
      body_exit_path(node);
      propagate_ = g_.getCurr();
      pop_saved();
    } else {
      exit_path(s.kind == SHAPE_SIMPLE);
    }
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
      Template t = s.kind == SHAPE_SIMPLE ? loop_template_of(m) : template_of(m);
      const Delivery to = delivery_of(m.code);
      if (calls_ && (to == D_PUT || to == D_ST)) t.stubs[STUB_STORE] = true;  // each checked
      for (int k = 0; k < kinds_of(m); ++k) {
        stubs[op][k] = g_.getCurr();
        if (t.stubs[k] && call_stub(s, op, node, k)) continue;
        // The loop's jump goes on past the loop, at the micro-op its M_BRANCHES names; the
        // other jumps of a body stay inside its code.
        const bool jump = k == STUB_GO_ON && delivery_of(m.code) == D_JUMP;
        if (!t.stubs[k] || (jump && s.program[op + 1].d != end)) continue;
        if (jump || k == STUB_WHILE_END) bind(loop_done_);
        leave(jump ? end : op, STUB_EXIT[k]);
      }
    }
    code = g_.getCurr<JitCode>();
    entry(false);
    // The Words that put and st store into do not move while the code runs (fp does not
    // change, and nothing decodes): when one of them lies below watched_below, the code does
    // not start, and the plain walk takes the loop from this pass on, its barrier seeing each
    // store. (The runner's own first pass has stored into each of them already, through the
    // barrier, but the code does not rely on that.)
    // A loop with calls checks each store instead (a callee may move fp).
    Word put_highest = -1;
    Word st_lowest = -1;
    for (Word op = first; op < end && !calls_; ++op) {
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
      const std::size_t limit = s.program[op].code == M_CALL_IN ? CALL_BYTES : OP_BYTES;
      if (before + limit > room) return false;
      bind(at_[op]);
      if (is_call_part(s.program[op])) {
        body_micro_op(s, op, node);
      } else {
        micro_op(s, op, first_of_pass);
      }
      if (written() - before > limit) return false;
    }
    return written() <= room && all_bound(first, end);
  }

 private:
  Assembler& g_;
  const std::uint8_t* exit_ = nullptr;
  const std::uint8_t* plain_ = nullptr;
  const std::uint8_t* propagate_ = nullptr;
  bool body_ = false;   // a whole body's code, or a body's loop with calls
  bool calls_ = false;  // a body's loop with calls
  Word end_ = 0;        // the micro-op past the loop
  std::uint64_t inner_jumps_ = 0;
  bool refused_ = false;  // a label had no room for a jump more, or was bound twice
  JitLabel loop_done_;    // the stub where the loop's condition is 0
  JitLabel (&at_)[SHAPE_OPS] = micro_op_labels;  // the code of each micro-op of the loop
};

}  // namespace

namespace {

bool whole_body(const Shape& s, Word first) { return s.kind == SHAPE_SIMPLE && first == 0; }

}  // namespace

std::size_t jit_code_bound(const Shape& s, Word first) {
  if (whole_body(s, first)) {
    const Word end = body_end(s);
    return end == 0 ? 0 : bound_of(s, 0, end, 3);
  }
  const Word end = loop_end(s, first);
  return end == 0 ? 0 : bound_of(s, first, end, 1);
}

JitCode jit_emit(const Shape& s, Word first, std::uint8_t* start, std::size_t room,
                 std::size_t& used, std::uint64_t& inner_jumps, const void*& inner, bool& calls) {
  used = 0;
  inner_jumps = 0;
  inner = nullptr;
  calls = false;
  const std::size_t bound = jit_code_bound(s, first);
  if (bound == 0 || room < bound) return nullptr;
  JitCode code = nullptr;
  Writer w(assembler);
  const bool fits = whole_body(s, first) ? w.write_body(s, body_end(s), start, room, code, inner)
                                         : w.write(s, first, loop_end(s, first), start, room, code);
  used = assembler.getSize();
  if (!fits || Xbyak::GetError() != 0) return nullptr;
  inner_jumps = w.inner_jumps();
  calls = w.calls();
  return code;
}
