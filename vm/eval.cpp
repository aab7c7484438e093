// The evaluator. The tree is walked in place, always as memory holds it at that moment
// (programs may write into their own Cells), with every step counted and every error raised
// at the step where the plain definition raises it. Two layers do the work, both in
// vm/eval_walk.h:
//
// The plain walk is the definition made iterative: instead of native recursion it keeps an
// explicit stack of resume frames, one per evaluation in progress, so the deepest nesting a
// run can reach needs no native stack. Leaves (nil, lit, str, get, ld) are evaluated where
// they stand, without a frame, each still counting its step in order. sp, fp and step_count
// live in locals and are written back when the walk returns or the run ends inside it.
//
// The fast paths run the common shapes several steps at a time from a decoded form
// (vm/decode.h): an expression made of leaves, operators and indexed loads, with at most an
// assignment, a print or a new at its root, becomes a few three-address micro-ops, one per
// operator; an if or a while with such a condition, a while whose body is made of such
// statements (a whole pass at a time), and a call whose arguments are (then entering the
// callee's fun directly) run from their Shape without a frame or a dispatch per step. Three
// rules keep them exact:
//   - A Shape is used only while memory still holds every Word it was decoded from: the
//     write barrier in store_word makes the Shape that read a Word stale when a store
//     overwrites it, and a fast path that stored checks before it uses its Shape again.
//   - Nothing of a statement is committed until all of it can be done: its steps are added,
//     and it stores, prints or allocates, only when they fit under the limit and none of its
//     reads or divisions can fail. Otherwise the plain walk evaluates it from its first step
//     and stops where it must.
//   - Where a loop or an argument walk stops using its Shape halfway, it pushes the frames that
//     the plain walk would hold at that point and goes on as the plain walk. Frames hold
//     nothing decoded, so whatever resumes after a child ran reads memory as it is then.
// A whole body (a simple statement, or do, while and if around statements, as a function's body
// mostly is) runs from one Shape too, with ifs inside its expressions (each branch a block that
// computes the if's value into a temporary) and calls anywhere but in the condition of a while
// whose value is read (v holds it, which a call overwrites): its steps come in blocks ended by the
// calls, the jumps of its ifs and whiles and its end, each tested whole where it begins (at the
// Shape's entry, at a jump, when a call returns); while a call runs the body waits in an R_SHAPE
// frame (its Node, the micro-op, the invalidation count, two live temporaries) and goes on in its
// program only if its Shape is still the one that waits and fp still fits it. A callee that is a
// fun was read with its caller's Cells, so the call micro-op enters it at once, and its return goes
// straight back into the waiting micro-op. Every micro-op names where the plain walk takes over
// (the body's first step, a part of it under the frames around it, a call's argument list, a call's
// return, the point after a statement that made the Shape stale), and the frames that the plain
// walk would hold there are built from templates only then. While a body waits the pools are not
// refilled. In a body without loops, an operator on a frame slot and a literal is a micro-op that
// reads neither through the table of operand bases. The operators' meaning and the micro-ops are
// one list (vm/micro_ops.h), from which both layers, the decoder and the dispatch table are
// generated. A Shape decoded again and again within a run (code that keeps being rewritten) is
// given up for the rest of the run, so such a program runs on the plain walk rather than on
// decoding. Where the vm has its compiler (vm/jit.h), hot loops and fun bodies become machine
// code, and compiled bodies call each other directly, with the walk's frames pushed as here. The
// differential tests and fuzz target hold both layers to the recursive reference evaluator of the
// tests, step count, registers and all of memory included.
#include "vm/eval.h"

#include "vm/eval_walk.h"

namespace eval_walk {
Frame frames[FRAME_COUNT];
}  // namespace eval_walk

Word eval(Word w) { return eval_walk::walk<false>(w); }
