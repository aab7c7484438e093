/*
 * Evaluates expression trees by native recursion and compares whole vm runs made this way with
 * runs of eval. reference_eval works on the vm's global memory and registers; eval_on_large_stack
 * gives it a thread with a large stack and carries its exceptions back. run_vm_outcome drives one
 * evaluator under capture_run and takes a snapshot through outcome_now, and outcome_difference
 * compares two snapshots. Because the machine state is global, each snapshot has to be taken
 * before the next run starts.
 */
#include "tests/support/reference_eval.h"

#include <pthread.h>

#include <climits>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "core/atom.h"
#include "core/io.h"
#include "core/object_file.h"
#include "tests/support/harness.h"
#include "vm/driver.h"
#include "vm/eval.h"
#include "vm/loader.h"
#include "vm/machine.h"
#include "vm/messages.h"
#include "vm/system_call.h"

namespace {

int depth_limit = 200000;
int depth = 0;

// Counts the evaluations in progress. The constructor takes its own increment back before
// throwing, since the destructor does not run for an object whose constructor threw.
struct DepthGuard {
  DepthGuard() {
    if (++depth > depth_limit) {
      --depth;
      throw ReferenceTooDeep{};
    }
  }
  ~DepthGuard() { --depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

Word divide(Word a, Word b) {
  if (b == 0) fatal(MSG_DIVISION_BY_ZERO);
  // The quotient 2^31 does not fit a Word and the division would be undefined in C++, so the
  // wrapped result is returned directly.
  if (a == INT_MIN && b == -1) return INT_MIN;
  return a / b;
}

Word binary(Word opcode, Word a, Word b) {
  // Sums, differences, products and left shifts are done unsigned, where overflow wraps modulo
  // 2^32; on signed values it would be undefined. INT_MAX + 1 thus gives INT_MIN.
  const auto ua = static_cast<std::uint32_t>(a);
  const auto ub = static_cast<std::uint32_t>(b);
  switch (opcode) {
    case OP_ADD:
      return static_cast<Word>(ua + ub);
    case OP_SUB:
      return static_cast<Word>(ua - ub);
    case OP_MUL:
      return static_cast<Word>(ua * ub);
    case OP_DIV:
      return divide(a, b);
    case OP_EQ:
      return a == b ? 1 : 0;
    case OP_LT:
      return a < b ? 1 : 0;
    case OP_GT:
      return a > b ? 1 : 0;
    case OP_AND:
      return a & b;
    case OP_SHR:
      // Only the low five bits of the count are used: 33 shifts by 1 and -1 shifts by 31. The
      // value stays signed here, so a negative one keeps its sign.
      return a >> (b & 31);
    default:  // OP_SHL
      return static_cast<Word>(ua << (b & 31));
  }
}

}  // namespace

int reference_depth_limit() { return depth_limit; }
void set_reference_depth_limit(int limit) { depth_limit = limit; }

// Takes one step, splits w into an operation and its argument list, and recurses into the
// arguments that the operation needs. A run may leave through fatal or ReferenceTooDeep at any
// level; the guards then restore the depth on the way out.
Word reference_eval(Word w) {
  const DepthGuard guard;
  const Word old_count = step_count;
  step_count = wrap_add(step_count, 1);
  // The count from before this step is compared, so an evaluation that starts at STEP_LIMIT still
  // runs and one that starts at STEP_LIMIT + 1 stops. The test stands before the nil test because
  // nil costs a step too.
  if (old_count > STEP_LIMIT) fatal(MSG_INFINITE_LOOP);
  if (w == 0) return 0;

  Word head = w;
  // Stays nil for a bare Atom, which is then carried out as an operation without arguments.
  Word a = 0;  // the argument list
  if (!is_atom(w)) {
    a = cdr(w);
    head = car(w);
  }
  const auto [opcode, operand] = split_atom(head);

  switch (opcode) {
    case OP_IF:
      if (reference_eval(first_arg(a)) != 0) return reference_eval(second_arg(a));
      return reference_eval(third_arg(a));
    case OP_WHILE: {
      // The value when the condition fails at the first test; otherwise the last body's value is
      // returned.
      Word result = 0;
      while (reference_eval(first_arg(a)) != 0) result = reference_eval(second_arg(a));
      return result;
    }
    case OP_DO: {
      Word result = 0;
      for (Word list = a; list != 0; list = cdr(list)) result = reference_eval(car(list));
      return result;
    }
    case OP_NEW:
      return heap_alloc(reference_eval(first_arg(a)));
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_EQ:
    case OP_LT:
    case OP_GT:
    case OP_AND:
    case OP_SHR:
    case OP_SHL: {
      // Separate statements fix the order, left before right, which matters when both have side
      // effects or can stop the run.
      const Word left = reference_eval(first_arg(a));
      const Word right = reference_eval(second_arg(a));
      return binary(opcode, left, right);
    }
    case OP_CALL:
      // Each value is pushed before the next argument is evaluated, so a later argument runs with
      // sp already moved.
      for (Word list = a; list != 0; list = cdr(list)) push(sp, reference_eval(car(list)));
      return reference_eval(operand);
    case OP_GET:
      return memory_at(wrap_sub(fp, operand));
    case OP_PUT: {
      const Word v = reference_eval(first_arg(a));
      memory_at(wrap_sub(fp, operand)) = v;
      return v;
    }
    case OP_LIT:
    case OP_STR:
      return operand;
    case OP_LDX: {
      const Word i = reference_eval(first_arg(a));
      // The base is read after the index is evaluated, so an index expression that stores into
      // this same variable changes the base used.
      const Word base = memory_at(wrap_sub(fp, operand));
      return memory_at(wrap_add(base, i));
    }
    case OP_STX: {
      const Word i = reference_eval(first_arg(a));
      const Word v = reference_eval(second_arg(a));
      // Both arguments are evaluated before the base is read, so a store made by either one is
      // seen.
      const Word base = memory_at(wrap_sub(fp, operand));
      memory_at(wrap_add(base, i)) = v;
      return v;
    }
    case OP_FUN: {
      const Word header_offset = fun_high(operand);
      const Word frame_size = fun_low(operand);
      // With sp 100, header_offset 2 and frame_size 4, the old fp is saved at 102, fp and sp both
      // become 102 for the body, and sp is 98 afterwards.
      const Word saved = wrap_add(sp, header_offset);
      if (saved >= MEMORY_WORDS) fatal(MSG_STACK_OVERFLOW);
      memory_at(saved) = fp;
      fp = saved;
      sp = fp;
      const Word r = reference_eval(first_arg(a));
      // sp is computed from this frame's fp, so it has to come before fp is loaded with the
      // caller's.
      sp = wrap_sub(fp, frame_size);
      fp = memory_at(fp);
      return r;
    }
    case OP_SYS: {
      const Word v = reference_eval(first_arg(a));
      return system_call(operand, v);
    }
    case OP_LD:
      return memory_at(operand);
    case OP_ST: {
      const Word v = reference_eval(first_arg(a));
      memory_at(operand) = v;
      return v;
    }
    case OP_LDY: {
      const Word i = reference_eval(first_arg(a));
      const Word base = memory_at(operand);
      return memory_at(wrap_add(base, i));
    }
    case OP_STY: {
      const Word i = reference_eval(first_arg(a));
      const Word v = reference_eval(second_arg(a));
      const Word base = memory_at(operand);
      memory_at(wrap_add(base, i)) = v;
      return v;
    }
    default:
      // The opcode number and a space are printed ahead of the fatal message.
      out_int(opcode);
      out_char(' ');
      fatal(MSG_UNKNOWN_OP);
  }
}

namespace {

// Carries the news out of reference_vm_main, whose run ends through end_program and so has no
// result to return.
bool reference_too_deep = false;

// The recursion runs on a thread of its own with a native stack large enough for the depth
// limit; whatever ends it there (ProgramExit, ReferenceTooDeep) is thrown again here.
constexpr std::size_t REFERENCE_STACK_BYTES = std::size_t{1} << 30;

// Lives in the frame of eval_on_large_stack, which joins the thread before it returns.
struct ReferenceRun {
  Word root;
  Word value;
  std::exception_ptr ended;
};

void* reference_thread(void* arg) {
  auto* run = static_cast<ReferenceRun*>(arg);
  try {
    depth = 0;
    run->value = reference_eval(run->root);
  } catch (...) {
    // An exception that left a thread's start function would terminate the process, so it is
    // stored for the joining thread to rethrow.
    run->ended = std::current_exception();
  }
  return nullptr;
}

Word eval_on_large_stack(Word root) {
  ReferenceRun run{root, 0, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, REFERENCE_STACK_BYTES);
  pthread_t thread;
  const int failed = pthread_create(&thread, &attr, reference_thread, &run);
  pthread_attr_destroy(&attr);
  if (failed != 0) throw std::runtime_error("cannot start the reference evaluator's thread");
  // The caller waits here, so the two threads take turns on the global memory and registers and
  // need no lock.
  pthread_join(thread, nullptr);
  if (run.ended) std::rethrow_exception(run.ended);
  return run.value;
}

Word memory_word(const std::string& bytes, std::size_t index) {
  Word w = 0;
  // Copied bytewise, since the string's data need not be aligned as a Word is.
  std::memcpy(&w, bytes.data() + index * sizeof(Word), sizeof(Word));
  return w;
}

Word start_step_count = 0;  // where run_vm_outcome's evaluation starts counting

// The vm driver with eval, starting from start_step_count.
void fast_vm_main() {
  vm_run([](Word root) {
    step_count = start_step_count;
    return eval(root);
  });
}

}  // namespace

Word reference_eval_deep(Word w) { return eval_on_large_stack(w); }

void reference_vm_main() {
  reference_too_deep = false;
  vm_run([](Word root) -> Word {
    step_count = start_step_count;
    try {
      eval_on_large_stack(root);
    } catch (const ReferenceTooDeep&) {
      // Caught on the calling thread and turned into an ordinary program end, so that capture_run
      // returns and the flag tells the two cases apart.
      reference_too_deep = true;
      end_program();
    }
    return 0;
  });
}

VmOutcome run_vm_outcome(const std::string& input, bool reference, Word start_steps) {
  reference_too_deep = false;
  start_step_count = start_steps;
  const std::string output = capture_run(reference ? reference_vm_main : fast_vm_main, input);
  // Set back to 0 so that a later direct call of reference_vm_main counts from the start.
  start_step_count = 0;
  VmOutcome o = outcome_now(output);
  o.too_deep = reference && reference_too_deep;
  return o;
}

VmOutcome outcome_now(const std::string& output) {
  VmOutcome o;
  o.output = output;
  o.sp = sp;
  o.fp = fp;
  o.heap_top = heap_top;
  o.step_count = step_count;
  o.token_area = token_area;
  // The length is passed along, so zero bytes in memory are kept and the comparison covers the
  // whole array.
  o.memory.assign(reinterpret_cast<const char*>(memory), sizeof memory);
  o.too_deep = false;
  return o;
}

std::string outcome_difference(const VmOutcome& fast, const VmOutcome& slow) {
  if (fast.output != slow.output) {
    return "output differs:\n  fast: \"" + fast.output + "\"\n  reference: \"" + slow.output + "\"";
  }
  const struct {
    const char* name;
    Word fast, slow;
  } registers[] = {{"sp", fast.sp, slow.sp},
                   {"fp", fast.fp, slow.fp},
                   {"heap_top", fast.heap_top, slow.heap_top},
                   {"step_count", fast.step_count, slow.step_count},
                   {"token_area", fast.token_area, slow.token_area}};
  for (const auto& r : registers) {
    if (r.fast != r.slow) {
      return std::string(r.name) + " differs: fast " + std::to_string(r.fast) + ", reference " +
             std::to_string(r.slow);
    }
  }
  if (fast.memory != slow.memory) {
    std::size_t i = 0;
    while (i < fast.memory.size() && fast.memory[i] == slow.memory[i]) ++i;
    // Turns the first differing byte into its Word: with Words of 4 bytes, byte 10 lies in Word 2.
    const std::size_t word = i / sizeof(Word);
    return "memory differs first at index " + std::to_string(word) + ": fast " +
           std::to_string(memory_word(fast.memory, word)) + ", reference " +
           std::to_string(memory_word(slow.memory, word));
  }
  return "";
}
