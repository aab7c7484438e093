// A plain recursive evaluator, one native call per evaluation, written straight from the
// operation table: the slow path kept as the reference that the explicit-stack evaluator in
// vm/eval.cpp is compared with. It works on the same memory and registers, counts steps the
// same way, stops through the same fatal messages and hands sys to the same system_call.
#pragma once

#include <string>

#include "core/limits.h"

// Thrown when the native recursion passes reference_depth_limit(); the run's state is then
// unusable and a comparison must be skipped.
struct ReferenceTooDeep {};

// Evaluations in progress at once before ReferenceTooDeep; 200000 by default. The reference
// runs on a thread of its own with a 1 GB native stack, which that depth fits with room to
// spare even under the sanitizers. Deeper runs exist (a self-referential expression nests
// until the step limit) and are skipped by the comparisons.
int reference_depth_limit();
void set_reference_depth_limit(int limit);

// Called directly it recurses on the caller's own stack, which suits shallow programs only;
// reference_eval_deep, reference_vm_main and run_vm_outcome run it on the large stack.
Word reference_eval(Word w);
Word reference_eval_deep(Word w);  // on the large stack; may throw ReferenceTooDeep

// The vm driver with reference_eval in place of eval: load and link "a.obj" in the current
// directory, reserve the token area, evaluate main.
void reference_vm_main();

// Everything one run leaves behind: what it printed and the final machine state.
struct VmOutcome {
  std::string output;
  Word sp, fp, heap_top, step_count, token_area;
  std::string memory;  // all MEMORY_WORDS Words, as bytes
  bool too_deep;       // the reference hit its depth limit: nothing else is meaningful
};

// Runs the vm on "a.obj" in the current directory with input as its standard input, with the
// fast evaluator (reference = false) or with reference_eval. start_steps is the step count
// that evaluation starts from (0 in a real run); a count near the limit cuts a long run short.
VmOutcome run_vm_outcome(const std::string& input, bool reference, Word start_steps = 0);

// The outcome of a run that has just printed output: the registers and memory as they are now.
VmOutcome outcome_now(const std::string& output);

// "" when the two outcomes agree byte for byte, else a description of the first difference.
std::string outcome_difference(const VmOutcome& fast, const VmOutcome& slow);
