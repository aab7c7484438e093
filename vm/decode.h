// The decoded form of the tree, kept beside memory for the evaluator's fast paths. An
// expression whose whole evaluation is a fixed sequence of steps (an operator on leaves, an
// assignment of one, a print of one), an if or a while whose condition is such an expression,
// a while whose body is made of such statements, a call whose arguments are: its Cells are read
// once and turned into a Shape with a short program of micro-ops.
//
// A Shape stays valid only while memory still holds every Word it was decoded from. Each Word
// read while decoding is marked with the current generation; a store into a marked Word (the
// write barrier of machine.h) starts a new generation, and a Shape of an older generation is
// decoded again before it is used. Nothing else needs to know: a program that never writes
// into the Words its code was read from never pays for more than the barrier's comparison.
#pragma once

#include <cstdint>

#include "core/limits.h"

// The micro-ops of one expression, three-address style: each operator or indexed load reads
// two operands (a literal, a frame slot, a global or an earlier result) and delivers its
// result to a temporary, to the statement's value, or into a frame slot or a global as the
// statement's assignment. They are listed in the order the plain walk finishes the parts.
enum MicroCode : std::uint8_t {
  M_ADD,
  M_SUB,
  M_MUL,
  M_DIV,
  M_EQ,
  M_LT,
  M_GT,
  M_AND,
  M_SHR,
  M_SHL,
  M_MOVE,  // the operand a itself
  M_LDX,   // memory[memory[fp - b] + a]
  M_LDY,   // memory[memory[b] + a]
  // The last micro-op of a statement when it is not one of those above. Each commits the
  // statement's steps before its effect.
  M_STX,  // store operand b at memory[fp - d] + operand a
  M_STY,  // store operand b at memory[d] + operand a
  M_SYS,  // system call number d on operand a
  M_NEW,  // heap_alloc of operand a
  // Not run: the head of each statement of a while body and each argument of a call; a holds
  // the statement's steps, b the list Cell whose car the statement is, d its micro-ops.
  M_STATEMENT,
};

// Where an operand comes from.
enum OperandKind : std::uint8_t {
  K_LIT,   // the value itself (lit, str, and nil as 0)
  K_GET,   // memory[fp - value]
  K_LD,    // memory[value], an index inside memory
  K_TEMP,  // temporary number value
};

// Where a result goes.
enum Delivery : std::uint8_t {
  D_TEMP,   // temporary number d
  D_VALUE,  // the statement's value: the last micro-op
  D_PUT,    // stored at fp - d, and the statement's value: the last micro-op
  D_ST,     // stored at d, and the statement's value: the last micro-op
};

struct MicroOp {
  MicroCode code;
  OperandKind ka;
  OperandKind kb;
  Delivery delivery;
  Word a;
  Word b;
  Word d;
};

enum ShapeKind : std::uint8_t {
  SHAPE_PLAIN,   // left to the plain walk
  SHAPE_SIMPLE,  // program: the whole expression; cost counts the expression's own step too
  SHAPE_IF,      // program: the condition; first and second: the then- and else-branch
  SHAPE_WHILE,   // program: the condition, then count statements; first: the argument list
  SHAPE_CALL,    // count arguments, each a statement whose value is pushed; first: callee
};

struct Shape {
  std::uint32_t generation;  // valid while it equals shape_generation
  ShapeKind kind;
  bool body_is_do;      // while: the body is a do (one more step) of count statements
  std::uint16_t count;  // while: statements of the body; call: arguments
  Word cost;            // steps of the expression at program (simple, if and while conditions)
  Word program;         // index of its first micro-op in shape_program
  Word statements;      // while and call: index of the first statement's first head
  Word first;           // if: the then-branch; while: the while's argument list; call: callee
  Word second;          // if: the else-branch; while: the steps of one pass, body included
};

// Limits of what one Shape may hold, so that decoding stays cheap and a Shape fits the pool.
inline constexpr int EXPRESSION_STEPS = 32;  // steps of one expression, so its micro-ops too
inline constexpr int BODY_STATEMENTS = 16;   // statements of a while body, arguments of a call
// A condition and BODY_STATEMENTS statements, each with its head.
inline constexpr int SHAPE_OPS = (BODY_STATEMENTS + 1) * (EXPRESSION_STEPS + 1);
// The pool of micro-ops. When it is full, a new generation starts and the pool is refilled:
// 512K micro-ops (8 MB, touched only as far as a run fills it).
inline constexpr int PROGRAM_POOL = 1 << 19;

extern std::uint32_t shape_generation;
extern MicroOp shape_program[PROGRAM_POOL];

// One Shape per even Cell index (an odd Node is always walked plainly): 50000 of 28 bytes,
// 1.4 MB, touched only where code is evaluated.
extern Shape shapes[STACK_BASE / 2];

// Reads the Cells of the even Cell n afresh and makes its Shape of the current generation.
const Shape& decode_shape(Word n);

// The Shape of the even Cell n (2 <= n < STACK_BASE), decoded again when it is stale.
inline const Shape& shape_of(Word n) {
  const Shape& s = shapes[n >> 1];
  return s.generation == shape_generation ? s : decode_shape(n);
}

// A new generation: every Shape decoded so far is stale. The evaluator calls it when a run
// begins, since memory may have been written outside a run.
void new_shape_generation();
