// The decoded form of the tree, kept beside memory for the evaluator's fast paths. An
// expression whose whole evaluation is a fixed sequence of steps (an operator on leaves, an
// assignment of one, a print of one), an if or a while whose condition is such an expression,
// a while whose body is made of such statements, a call whose arguments are, and a whole body
// of do, while and if around such statements with calls inside: its Cells are read once and
// turned into a Shape, a short program of micro-ops run by the evaluator.
//
// A Shape stays valid only while memory still holds every Word it was decoded from. Each Word
// read while decoding is marked with the current generation and the Node that read it; a
// store into a marked Word (the write barrier of machine.h) makes that Node's Shape stale, or,
// for a Word that several Shapes read, starts a new generation, which makes every Shape stale.
// A stale Shape is decoded again before it is used. A program that never writes into the
// Words its code was read from pays nothing but the barrier's one comparison per store.
//
// A Word that a Shape read only as an operand literal or as a binary operator's opcode, with no
// call and no place where the plain walk could take over between the plain walk's read of it
// and the micro-op's use, is patched in place instead, by a store of a value of the same form (a
// literal Atom; an operator that the same kind of micro-op computes): whatever the plain walk
// reads before the store the Shape used before it, and whatever the plain walk reads after it
// the Shape uses after it, in waiting statements and running loops too. The Shape's compiled
// code, a cache of its old micro-ops, is dropped; a patch is no decoding.
#pragma once

#include <cstdint>

#include "core/limits.h"
#include "vm/micro_ops.h"

// Where an operand comes from: the index of a base pointer, to which the operand's value is
// added. The evaluator keeps the four bases in a table, so that reading an operand is one load
// whatever its kind.
enum OperandKind : std::uint8_t {
  K_LIT,   // shape_constants[value]: literals, strings and nil (as 0)
  K_GET,   // memory[fp + value]: value is minus the frame offset
  K_LD,    // memory[value], an index inside memory
  K_TEMP,  // temporary number value
};
inline constexpr int OPERAND_KINDS = 4;

struct MicroOp {
  MicroCode code;
  OperandKind ka;
  OperandKind kb;
  std::uint8_t statement;  // which of its Shape's statements the micro-op belongs to
  Word a;
  Word b;
  Word d;
};

// Where the plain walk takes over from a micro-op of a simple statement or a body (a while's
// and a call's Shapes use only the steps and the list Cell).
enum ExitKind : std::uint8_t {
  EXIT_START,      // the Shape's Node from its first step
  EXIT_ARGUMENTS,  // call `call`'s argument list from the Cell `list` on
  EXIT_RETURN,     // the return of call `call`
  EXIT_EVALUATE,   // the Word of CallRecord `call`, with its frames pushed first
  EXIT_AFTER,      // the statement just done returns its value, with CallRecord `call`'s frames
  EXIT_VALUE,      // the same for an if inside an expression, its value temporary `list`
};

// What the evaluator needs to stop halfway through a Shape: for each statement (a condition,
// an argument or a body statement), the steps before it, its own steps and its list Cell.
//
// In a simple statement or a body, the same records say where the plain walk takes over from
// each micro-op (how), before being the steps of the block up to there; a store's or a system
// call's micro-op names the record of where its statement is taken over, and the record after
// that one says how the plain walk goes on after the statement when the store made the Shape
// stale.
struct StatementInfo {
  Word before;
  Word cost;
  Word list;  // the Cell whose car the statement is (0 for a Shape's whole expression)
  Word call;  // the index in shape_calls of the call or the frames it belongs to, or -1
  ExitKind how;
};

// One frame of the plain walk, as a call inside a statement leaves it waiting: a is the
// temporary number a when a_is_temp, else a itself; b is b, or the value v when b_is_value (a
// while's value so far, which a body's loop keeps in v while its condition runs).
struct FrameTemplate {
  Word resume;
  bool a_is_temp;
  bool b_is_value;
  Word a;
  Word b;
};

// A call inside a simple statement or a body (its M_CALL_IN names it): its callee and the frames
// the plain walk holds while it runs (those of the expressions around it, outermost first). An
// exit into the middle of a body has one too: the Word the plain walk evaluates there (callee)
// and the frames around it.
struct CallRecord {
  Word callee;
  Word frames;  // index of its first FrameTemplate in shape_frames
  Word frame_count;
  // A callee that is a fun Cell whose list is a Cell, read with the caller (so that a store
  // into it makes the caller stale): its Atom's operand and its list, entered by the call
  // micro-op at once, the fun's step counted in the call's block; the body is read from the
  // list after the saved fp is stored, as the plain walk reads it. list 0: any other callee.
  Word fun_operand;
  Word fun_list;
};

enum ShapeKind : std::uint8_t {
  SHAPE_UNDECODED,  // not decoded in this generation
  SHAPE_PLAIN,      // left to the plain walk
  SHAPE_SIMPLE,     // one statement, or a body of do, if, while and statements; calls inside
  SHAPE_IF,         // the condition; first and second: the then- and else-branch
  SHAPE_WHILE,      // the condition and the body's statements; first: the while's argument list
  SHAPE_CALL,       // the arguments; first: the callee, second: the call's argument list
};

struct alignas(64) Shape {  // 64 bytes: the index is a shift
  ShapeKind kind;
  bool body_is_do;         // while: the body is a do (one more step a pass)
  Word cost;               // steps the program counts: simple, call, if and while condition
  Word pass_cost;          // while: the steps of one whole pass
  Word entry_cost;         // the steps that must fit under the limit to start: cost, 0 for a while
  const MicroOp* program;  // its first micro-op, in shape_program
  Word statements;         // index of its first StatementInfo in shape_statements
  // The largest frame offset it reads or writes through fp (0 when none): with fp in
  // frame_high .. MEMORY_WORDS - 1, memory + fp is a pointer into memory and every index the
  // program computes from fp is inside memory, so none needs a check of its own.
  Word frame_high;
  Word first;
  Word second;
  // A Shape that had to be decoded again and again is given up for the rest of the run: a
  // program that keeps rewriting its code runs on the plain walk instead of on decoding.
  std::uint32_t run;  // the run these two count for
  std::uint16_t redecodes;
  bool given_up;
  std::uint32_t listed;  // the generation in which its Node was listed for clearing
  // The decoding it came from, which the Words it may patch in place name (0: none of them
  // may be), and its micro-ops' count.
  std::uint32_t serial;
  std::uint16_t ops;
  bool loops;    // a body with whiles inside
  bool settled;  // patched while none of its code is made again (vm/jit.h)
  // Runs of its compiled code in a row that left for a store into watched Words soon after they
  // began (vm/jit.h).
  std::uint8_t short_runs;
};
static_assert(sizeof(Shape) == 64, "64 bytes, so that the address of shapes[n >> 1] is a shift");

// Decodings of one Shape in a run after which it is given up.
inline constexpr int REDECODE_LIMIT = 16;

// Limits of what one Shape may hold, so that decoding stays cheap and a Shape fits the pools.
// The decoder checks each of them and leaves a Shape that would pass one to the plain walk.
inline constexpr int EXPRESSION_STEPS = 32;  // steps of one expression, so its micro-ops too
inline constexpr int SHAPE_STATEMENTS = 17;  // a condition and 16 statements, or 17 arguments
// Steps of a whole body (a simple statement, or do and if around statements), and the records
// of where the plain walk takes over from it.
inline constexpr int BODY_STEPS = 96;
inline constexpr int SHAPE_EXITS = 64;
static_assert(EXPRESSION_STEPS <= BODY_STEPS && SHAPE_STATEMENTS <= SHAPE_EXITS);
inline constexpr int SHAPE_OPS = SHAPE_STATEMENTS * (EXPRESSION_STEPS + 1) + 2;
inline constexpr int SHAPE_CONSTANTS = SHAPE_OPS;  // every leaf of every statement a literal
// Temporaries of one statement: the evaluator's array, indexed by a micro-op's d.
inline constexpr int SHAPE_TEMPORARIES = EXPRESSION_STEPS + 1;
static_assert(SHAPE_EXITS <= 256, "MicroOp::statement and an if's records are one byte");
// Calls inside one simple statement or body, and the temporaries that may wait across one: a
// waiting statement keeps them in one frame beside its R_SHAPE frame.
inline constexpr int SHAPE_CALLS = 8;
inline constexpr int CALL_LIVE_TEMPORARIES = 2;
// A statement with calls inside is decoded only with this many operators or loads outside
// their arguments; with fewer, the plain walk around the calls is cheaper than waiting.
inline constexpr int CALL_WORK_AROUND = 2;
// The threshold in use: CALL_WORK_AROUND, or 0 in tests, so that every statement with calls
// inside is decoded.
extern Word call_work_around;
static_assert(BODY_STEPS < 256, "M_CALL_IN keeps a block's steps in a byte");
// Sets of frames of one Shape (its calls and the exits into the middle of a body), each of at
// most one frame per step.
inline constexpr int SHAPE_FRAME_SETS = 48;
static_assert(SHAPE_CALLS <= SHAPE_FRAME_SETS);
inline constexpr int SHAPE_FRAME_TEMPLATES = SHAPE_FRAME_SETS * BODY_STEPS;
// The pools. When one lacks room for a whole Shape, a new generation starts and they are
// refilled: 512K micro-ops (8 MB), as many constants (2 MB) and statements (6 MB), touched only
// as far as a run uses them.
inline constexpr int PROGRAM_POOL = 1 << 19;
static_assert(SHAPE_OPS <= PROGRAM_POOL && SHAPE_CONSTANTS <= PROGRAM_POOL &&
              SHAPE_EXITS <= PROGRAM_POOL && SHAPE_FRAME_TEMPLATES <= PROGRAM_POOL);
// The part of each pool in use, PROGRAM_POOL unless a test lowers it (down to 1) to make
// the pools run out at nearly every decoding.
extern Word shape_pool_size;

// A generation's number tags the marks of the Words it read; when it reaches this, every mark
// and Shape is forgotten and the count starts again at 1.
inline constexpr std::uint32_t GENERATION_WRAP = 1u << 29;
// The generation now; a test may set it just below GENERATION_WRAP between runs.
extern std::uint32_t shape_generation;
// Counts every Shape made stale, one at a time or a whole generation: a fast path that
// stored compares it with its value at the start to know whether its Shape is still good.
extern std::uint32_t shape_invalidations;
extern MicroOp shape_program[PROGRAM_POOL];
extern Word shape_constants[PROGRAM_POOL];
extern StatementInfo shape_statements[PROGRAM_POOL];
extern CallRecord shape_calls[PROGRAM_POOL];
extern FrameTemplate shape_frames[PROGRAM_POOL];

// One Shape per even Cell index n, at n / 2 (an odd Node is always walked plainly): 50000 of
// 64 bytes, 3.2 MB. shape_kinds holds the kind of the Shape of every Node n of this generation
// at n, SHAPE_UNDECODED for the others, so that the evaluator's look for a Shape reads one
// byte: 100 KB. Both are touched only where code is evaluated.
extern Shape shapes[STACK_BASE / 2];
extern ShapeKind shape_kinds[STACK_BASE];

// Reads the Cells of the Node n afresh and makes its Shape of the current generation. A Shape
// that went stale keeps its fields until its Node is decoded again, whatever generations
// begin meanwhile: the fast path whose store made it stale reads them to hand over.
//
// The pools are refilled only when one lacks room, and only when no statement waits on a call
// inside it (may_refill): a waiting statement's program and records must stay where they are
// until it goes on, so while one waits a decoding that finds no room leaves n to the plain
// walk. So a Shape decoded again while a statement waits on it gets a program further on in
// the pool: a waiting statement whose Node's Shape is SHAPE_SIMPLE with its program at or
// before the waiting micro-op still has its own.
const Shape& decode_shape(Word n, bool may_refill);

// A new generation: every Shape decoded so far is stale (the pools are refilled later).
void new_shape_generation();

// A run begins: memory may have been written outside a run, so every Shape is stale, and none
// is given up yet.
void begin_shape_run();
