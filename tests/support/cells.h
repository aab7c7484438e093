// Helpers for tests of the vm's parts: expression trees written the way the listing prints
// them, placed straight into vm memory, and runs of eval on them with the output captured.
//
// Tree text:
//   (e1 e2 ...)      a list; its spine Cells are placed one after another at the next free
//                    index, then the nested lists in order behind them. () is one Cell whose
//                    car and cdr are both nil.
//   lit.5 fun.1.2    an Atom by mnemonic, with its operand (fun: header_offset, frame_size);
//   #4 #21.7         an Atom by opcode number, for values that are not opcodes;
//   -1 100000 nil    a raw Word in the car (a Node, any Word; nil is 0);
//   f:(...)          labels the list's Node as f;   x=e  labels the spine Cell holding e;
//   ^f ^x+1          a raw Word: the labelled index (plus k); call.^f, st.^x+1 as operands.
// Labels may be used before they are defined, so a tree can refer to itself.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/limits.h"
#include "tests/support/reference_eval.h"

struct Tree {
  Word root = 0;  // the Node (or Word) of the text's first element
  Word end = 0;   // first index behind the last Cell placed
  std::map<std::string, Word> labels;
  Word operator[](const std::string& label) const;  // throws on an unknown label
};

// Places text into memory from index at; nothing else in memory is touched.
Tree place_tree(const std::string& text, Word at = FIRST_CELL);

// One element of tree text as a Word, for Atoms and raw Words (no lists, no labels).
Word word_of(const std::string& text);

// Runs eval(root) inside capture_run with the given standard input; returns the output.
// Registers and memory are left as the run left them.
std::string eval_run(Word root, const std::string& input = "");
// The same with another evaluator (the reference, the hooked walk).
std::string eval_run_with(Word (*evaluate)(Word), Word root, const std::string& input = "");
extern Word eval_value;     // what the evaluator returned
extern bool eval_returned;  // false when the run ended through fatal or system call 13

// The state a run starts from: memory, the registers and the token area, so that several
// evaluators can each start from the same one.
struct MachineImage {
  std::vector<Word> memory;
  Word sp, fp, heap_top, step_count, token_area;
};
MachineImage machine_image();                   // the state as it is now
void restore_image(const MachineImage& image);  // vm_reset, then the image

// One evaluator's run of root from an image: what it left behind and what it returned.
struct ImageRun {
  VmOutcome outcome;
  Word value;
  bool returned;
};
ImageRun run_image(const MachineImage& image, Word (*evaluate)(Word), Word root,
                   const std::string& input = "");
// "" when two runs agree on everything, value and return included; else the first difference.
std::string run_difference(const ImageRun& a, const ImageRun& b);

// vm_reset, then heap_top at FRESH_HEAP and the token area reserved there, so that trees
// placed low in memory and the heap never meet.
inline constexpr Word FRESH_HEAP = 60000;
void vm_fresh();
