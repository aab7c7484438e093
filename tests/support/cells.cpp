/*
 * Builds small trees in the vm's memory from a text notation and runs an evaluator on them, so
 * that tests can compare results. Text is first parsed into Elements without addresses, then
 * placed as Cells of two Words, and references are filled in last, once each label has its
 * address. A run hands its root and evaluator over through file-level variables and leaves its
 * result in eval_value and eval_returned. A machine image restores one starting state before each
 * run, so that two evaluators can be given the same tree.
 */
#include "tests/support/cells.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/atom.h"
#include "tests/support/harness.h"
#include "vm/driver.h"
#include "vm/eval.h"
#include "vm/machine.h"
#include "vm/system_call.h"

// Meaningful only while eval_returned is true: each run first sets it to 0.
Word eval_value = 0;
bool eval_returned = false;

namespace {

// One parsed element, before it has an address.
struct Element {
  bool is_list = false;
  std::vector<Element> items;  // of a list
  Word word = 0;               // of a raw Word or an Atom (the operand part, for a reference)
  std::string ref;             // label whose value is added to word
  Word ref_opcode = -1;        // -1: the reference is the whole Word; else an Atom's operand
  std::string list_label;      // f:(...)
  std::string cell_label;      // x=e
};

// Being noreturn lets opcode_of end in this call without a return value.
[[noreturn]] void bad_text(const std::string& why, const std::string& text) {
  throw std::invalid_argument("tree text: " + why + " in \"" + text + "\"");
}

// The cast matters: isspace is undefined for a negative char other than EOF.
bool is_delimiter(char c) {
  return c == '(' || c == ')' || std::isspace(static_cast<unsigned char>(c));
}

bool is_label_name(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// An empty string and a lone "-" both give false, since i then equals the size; reading s[0] of an
// empty string is defined and yields the null character.
bool is_integer(const std::string& s) {
  std::size_t i = (s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

Word to_word(const std::string& s, const std::string& text) {
  if (!is_integer(s)) bad_text("not a number: " + s, text);
  // Keeps the low 32 bits, so a Word may also be written unsigned, as 4294967295. Digits beyond
  // long long make stoll throw std::out_of_range instead of bad_text's exception.
  return static_cast<Word>(static_cast<std::uint32_t>(std::stoll(s)));
}

Word opcode_of(const std::string& mnemonic, const std::string& text) {
  // "#12" names opcode 12 by number, without consulting the table or checking the range.
  if (mnemonic[0] == '#') return to_word(mnemonic.substr(1), text);
  for (Word op = 0; op < OPCODE_COUNT; ++op) {
    if (std::strcmp(opcode_table[op].mnemonic, "") != 0 && mnemonic == opcode_table[op].mnemonic) {
      return op;
    }
  }
  bad_text("unknown mnemonic " + mnemonic, text);
}

// "^name" or "^name+k" into the element's reference.
void parse_ref(const std::string& s, Element& e, const std::string& text) {
  const std::size_t plus = s.find('+');
  // The name lies between '^' and '+': for "^ab+2", plus is 3, so two characters from index 1 give
  // "ab", and word becomes 2.
  e.ref = s.substr(1, plus == std::string::npos ? std::string::npos : plus - 1);
  if (!is_label_name(e.ref)) bad_text("bad reference " + s, text);
  e.word = plus == std::string::npos ? 0 : to_word(s.substr(plus + 1), text);
}

Element parse_word(const std::string& s, const std::string& text) {
  Element e;
  if (s == "nil") return e;
  if (is_integer(s)) {
    e.word = to_word(s, text);
    return e;
  }
  if (s[0] == '^') {
    parse_ref(s, e, text);
    return e;
  }
  // An Atom: mnemonic, then up to two operand fields after points. The mnemonics contain no
  // point, so the first point ends the mnemonic.
  const std::size_t dot = s.find('.');
  const Word opcode = opcode_of(s.substr(0, dot), text);
  if (dot == std::string::npos) {
    // A mnemonic alone has operand 0.
    e.word = make_atom(opcode, 0);
    return e;
  }
  const std::string rest = s.substr(dot + 1);
  if (rest[0] == '^') {
    parse_ref(rest, e, text);
    // The operand is an address not known yet, so word keeps only the offset and place_tree builds
    // the Atom.
    e.ref_opcode = opcode;
    return e;
  }
  // Two fields share one operand, the second in its low 8 bits: "2.5" gives 2 * 256 + 5 = 517. The
  // mask keeps a negative second field from overwriting the first.
  const std::size_t dot2 = rest.find('.');
  Word operand = to_word(rest.substr(0, dot2), text);
  if (dot2 != std::string::npos)
    operand = (operand << 8) | (to_word(rest.substr(dot2 + 1), text) & 0xFF);
  e.word = make_atom(opcode, operand);
  return e;
}

struct Parser {
  // A reference, so the text must outlive the parser.
  const std::string& text;
  std::size_t pos = 0;

  void skip_blanks() {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  }

  std::string word() {
    const std::size_t start = pos;
    while (pos < text.size() && !is_delimiter(text[pos])) ++pos;
    return text.substr(start, pos - start);
  }

  Element element() {
    skip_blanks();
    if (pos >= text.size()) bad_text("unexpected end", text);
    if (text[pos] == ')') bad_text("unexpected )", text);
    if (text[pos] == '(') return list("");
    std::string w = word();
    // x=e labels the Cell; f:( labels the list.
    const std::size_t eq = w.find('=');
    if (eq != std::string::npos && eq > 0 && is_label_name(w.substr(0, eq))) {
      const std::string label = w.substr(0, eq);
      // With "x=12", w has 4 characters and eq is 1, so pos moves back 2, onto the '1'. With "x=("
      // the word ended at the parenthesis and pos stays there, which lets a label precede a list
      // too.
      pos -= w.size() - eq - 1;  // re-read what follows the '='
      Element e = element();
      e.cell_label = label;
      return e;
    }
    if (w.size() > 1 && w.back() == ':' && pos < text.size() && text[pos] == '(') {
      const std::string label = w.substr(0, w.size() - 1);
      if (!is_label_name(label)) bad_text("bad label " + label, text);
      return list(label);
    }
    return parse_word(w, text);
  }

  Element list(const std::string& label) {
    // The caller has already checked that pos is at the parenthesis.
    ++pos;  // '('
    Element e;
    e.is_list = true;
    e.list_label = label;
    for (;;) {
      skip_blanks();
      if (pos >= text.size()) bad_text("missing )", text);
      if (text[pos] == ')') {
        ++pos;
        return e;
      }
      e.items.push_back(element());
    }
  }
};

struct Fixup {
  Word index;
  Word base;  // the Word before the label is added (an Atom, or the offset k)
  std::string label;
  Word opcode;  // -1: raw Word
};

struct Placer {
  Word next;
  Tree tree;
  std::vector<Fixup> fixups;

  // Gives the Word to store at index. A reference yields just its offset for now and is noted for
  // place_tree to complete.
  Word value_of(const Element& e, Word index) {
    if (e.is_list) return place_list(e);
    if (!e.ref.empty()) fixups.push_back({index, e.word, e.ref, e.ref_opcode});
    return e.word;
  }

  Word place_list(const Element& e) {
    const Word node = next;
    const auto cells = static_cast<Word>(e.items.empty() ? 1 : e.items.size());
    // Reserves the whole list before any nested one is placed, so its Cells stay adjacent. "(1 (2)
    // 3)" at 100 takes Cells 100, 102 and 104; the inner list goes to 106 and next ends at 108. An
    // empty list still takes one Cell, left as two zeros.
    next += 2 * cells;
    // Checked before this list is written; next may equal STACK_BASE, as the last Word used is
    // next - 1.
    if (next > STACK_BASE) throw std::invalid_argument("tree text: tree reaches the stack");
    if (!e.list_label.empty()) tree.labels[e.list_label] = node;
    memory[node] = 0;
    memory[node + 1] = 0;
    for (Word i = 0; i < static_cast<Word>(e.items.size()); ++i) {
      const Word cell = node + 2 * i;
      const Element& item = e.items[static_cast<std::size_t>(i)];
      if (!item.cell_label.empty()) tree.labels[item.cell_label] = cell;
      memory[cell + 1] = (i + 1 < cells) ? cell + 2 : 0;
      memory[cell] = value_of(item, cell);
    }
    return node;
  }
};

// Passed through variables because the lambda given to capture_run captures nothing.
Word pending_root = 0;
Word (*pending_evaluator)(Word) = nullptr;

}  // namespace

Word Tree::operator[](const std::string& label) const {
  const auto it = labels.find(label);
  if (it == labels.end()) throw std::out_of_range("no label " + label);
  return it->second;
}

Tree place_tree(const std::string& text, Word at) {
  Parser parser{text};
  const Element top = parser.element();
  parser.skip_blanks();
  if (parser.pos != text.size()) bad_text("text after the tree", text);

  Placer placer{at, {}, {}};
  Word root = 0;
  if (top.is_list) {
    root = placer.place_list(top);
  } else {
    if (!top.ref.empty()) bad_text("a lone reference", text);
    // A lone Word is the root itself: no memory is written and end stays equal to at.
    root = top.word;
  }
  // Waits until the whole tree is placed, so a reference may point forwards or to a list that
  // encloses it.
  for (const Fixup& f : placer.fixups) {
    const auto it = placer.tree.labels.find(f.label);
    if (it == placer.tree.labels.end()) bad_text("no label " + f.label, text);
    // base is the offset in both cases: with f at 100, "^f+2" stores 102, and an Atom gets 102 as
    // its operand.
    memory[f.index] = f.opcode < 0 ? wrap_add(f.base, it->second)
                                   : make_atom(f.opcode, wrap_add(it->second, f.base));
  }
  placer.tree.root = root;
  placer.tree.end = placer.next;
  return placer.tree;
}

Word word_of(const std::string& text) {
  const Element e = parse_word(text, text);
  if (!e.ref.empty()) bad_text("a reference", text);
  return e.word;
}

std::string eval_run(Word root, const std::string& input) {
  return eval_run_with(eval, root, input);
}

std::string eval_run_with(Word (*evaluate)(Word), Word root, const std::string& input) {
  pending_root = root;
  pending_evaluator = evaluate;
  eval_value = 0;
  // Stays false if the evaluator leaves by an exception, since the lambda sets it only after the
  // call.
  eval_returned = false;
  return capture_run(
      [] {
        eval_value = pending_evaluator(pending_root);
        eval_returned = true;
      },
      input);
}

MachineImage machine_image() {
  return {
      std::vector<Word>(memory, memory + MEMORY_WORDS), sp, fp, heap_top, step_count, token_area};
}

ImageRun run_image(const MachineImage& image, Word (*evaluate)(Word), Word root,
                   const std::string& input) {
  restore_image(image);
  const std::string output = eval_run_with(evaluate, root, input);
  return {outcome_now(output), eval_value, eval_returned};
}

// Names the first difference found, or gives an empty string for equal runs. Values are compared
// only if both returned; otherwise one of them is just the initial 0.
std::string run_difference(const ImageRun& a, const ImageRun& b) {
  const std::string outcome = outcome_difference(a.outcome, b.outcome);
  if (!outcome.empty()) return outcome;
  if (a.returned != b.returned)
    return a.returned ? "only the first returned" : "only the second returned";
  if (a.returned && a.value != b.value) {
    return "value differs: " + std::to_string(a.value) + ", " + std::to_string(b.value);
  }
  return "";
}

void restore_image(const MachineImage& image) {
  // Comes first, so that the image's values are the ones that remain. The copy below has no bound
  // of its own: an image must hold no more than MEMORY_WORDS Words.
  vm_reset();
  std::copy(image.memory.begin(), image.memory.end(), memory);
  sp = image.sp;
  fp = image.fp;
  heap_top = image.heap_top;
  step_count = image.step_count;
  token_area = image.token_area;
}

void vm_fresh() {
  vm_reset();
  // Set before heap_alloc, so that the token area is allocated from this heap top.
  heap_top = FRESH_HEAP;
  token_area = heap_alloc(TOKEN_AREA_WORDS);
}
