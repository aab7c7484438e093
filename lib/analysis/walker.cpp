// The checker's reading of the source: it listens to the compiler's events (compiler/hooks.h)
// while the hooked compiler compiles the working copy, so the language is parsed in one place,
// and keeps what the compiler does not: where each form, list and name stands and what each
// name meant there. From that it warns about what compiles but misbehaves, and it tells what an
// error interrupted.
#include "lib/analysis/walker.h"

#include <cstdio>
#include <cstring>

#include "compiler/expr_compiler.h"
#include "compiler/hooks.h"
#include "compiler/symbol_table.h"
#include "core/atom.h"
#include "core/tokenizer.h"
#include "lib/analysis/findings.h"
#include "lib/analysis/names.h"
#include "lib/analysis/source.h"
#include "vm/messages.h"

WalkContext walk_context;

namespace {

enum UseRole : unsigned char { USE_HEAD, USE_ELEMENT, USE_VARIABLE };

// The first use of a name while it was undeclared, and how many there were.
struct UndeclaredUse {
  int position;
  UseRole role;
  int count;
};
UndeclaredUse undeclared_use[SYMBOL_LIMIT];

// A call of a function, checked against its last def once the whole source is read.
struct Call {
  int position;
  int symbol;
  int arguments;
  bool bare;  // the function's name alone, a call without arguments
};
constexpr int CALL_LIMIT = INPUT_LIMIT + 2;  // each call takes at least one token
Call calls[CALL_LIMIT];
int call_count = 0;

// A list being read: where it opened and what its head made of it.
struct ListWalk {
  int position;
  int head;        // symbol of the head, -1 until it is read
  Word head_kind;  // its kind when the head was read
  int elements;
  int running;       // elements read so far
  bool conditional;  // evaluated only on some paths: in a branch of if, in the body of a while
  Word sys_number;   // for sys, the call's number
};
constexpr int LIST_LIMIT = INPUT_LIMIT + 2;
ListWalk lists[LIST_LIMIT];
int list_depth = 0;

// Where a def stands in its reading: its name lists, then the first token of its body.
enum DefPhase { OUTSIDE_DEF, DEF_NAMES, DEF_BODY_NEXT, DEF_BODY };

// What the next token is, as the events before it tell.
enum Expected { EXPECT_ANY, EXPECT_HEAD, EXPECT_SYS_NUMBER, EXPECT_VARIABLE };

DefPhase def_phase = OUTSIDE_DEF;
int name_lists_read = 0;  // of the def being read
bool in_name_list = false;
Word slots_declared = 0;
Expected expected = EXPECT_ANY;
bool after_form = true;     // between top-level forms
int cells_since_token = 0;  // Cells made since the last token: a list's, at its ")"
int def_serial = 0;         // counts the defs; a slot belongs to the def that declared it
int slot_serial[SYMBOL_LIMIT];
int slot_symbol[MAX_SLOTS + 1];  // the names of the current def's slots
int leftover_warned[SYMBOL_LIMIT];
bool constant_warned[SYMBOL_LIMIT];
bool takeover_warned[SYMBOL_LIMIT];
Word known_kind[SYMBOL_LIMIT];  // each name's kind as the events last told it
bool kinds_known = false;       // known_kind holds the built-ins

// The while loops open, innermost last, and what their bodies do to their conditions.
struct WhileWalk {
  int list;       // its index in lists
  int condition;  // the symbol of a condition that is one name, or -1
  bool constant;  // a condition that is a number other than 0
  int shown;      // where the condition stands
  bool changes;   // the loop may change the condition: a set of its name, a setv, a call
  bool exits;     // (sys 13) in the loop
};
constexpr int WHILE_LIMIT = 64;  // deeper loops are not judged
WhileWalk whiles[WHILE_LIMIT];
int while_depth = 0;

int first_read_token = -1;  // the first (sys 3)
bool loads_input = false;   // a (sys 11) anywhere
int recursion_warned = -1;  // the def whose self-call was warned about
int let_previous = -1;      // the name the current let declared last

// The spans of the Cells made since the last token: at a list's ")", its elements, last first.
SourceSpan cell_spans[LIST_LIMIT];

// The token read last, as the compiler took it.
SourceSpan last_span{};
char last_text[COMPILER_TOKEN_SIZE];

bool last_is(const char* text) { return std::strcmp(last_text, text) == 0; }

bool is_system_call(Word n) {
  switch (n) {
    case SYS_PRINT_NUMBER:
    case SYS_PRINT_CHAR:
    case SYS_READ_TOKEN:
    case SYS_HEAP_TOP:
    case SYS_PRINT_TREE:
    case SYS_LOAD_INPUT:
    case SYS_PRINT_LINE:
    case SYS_EXIT:
      return true;
    default:
      return false;
  }
}

bool outside_operand(Word v) { return v < 0 || v > OPERAND_MASK; }

void warn_literal(int position, const char* text, Word v) {
  const int w = add_finding(F_LITERAL_BITS, position, text, v & OPERAND_MASK);
  if (v < 0) {
    add_hint(w, "write a negative number as a subtraction: (- 0 %u)",
             0u - static_cast<unsigned>(v));
  } else {
    add_hint(w, "build a larger constant by arithmetic, e.g. (* 1000 1000000) or (<< 1 30)");
  }
}

void check_leftover(int symbol, int position) {
  if (walk_context.current_def < 0 || slot_serial[symbol] == def_serial) return;
  if (leftover_warned[symbol] == def_serial) return;
  leftover_warned[symbol] = def_serial;
  const Word slot = symbol_table[symbol].value;
  const int w = add_finding(F_LEFTOVER_SLOT, position, name_of(symbol),
                            name_of(walk_context.current_def), slot_text(symbol));
  if (slot <= walk_context.current_slots && slot_symbol[slot] >= 0) {
    add_hint(w,
             "here it reads slot %d of `%s`, which is `%s`: a parameter or local keeps its "
             "meaning after its def; declare the name in this def",
             slot, name_of(walk_context.current_def), name_of(slot_symbol[slot]));
  }
}

void record_undeclared(int symbol, int position, UseRole role) {
  UndeclaredUse& u = undeclared_use[symbol];
  if (u.count++ == 0) {
    u.position = position;
    u.role = role;
  }
}

void record_call(int symbol, int position, int arguments, bool bare) {
  if (call_count < CALL_LIMIT) calls[call_count++] = {position, symbol, arguments, bare};
}

// Records that a name, which meant old, now has a new meaning; warns when a parameter, local or def
// takes a name over.
void declare(int symbol, Word old, Word kind, int position) {
  replaced_kind[symbol] = old;
  replaced_at[symbol] = declared_at[symbol];
  const bool meant_something = old != SYM_UNDEFINED && old != SYM_LOCAL;
  if (meant_something && !(kind == SYM_FUNCTION && old == SYM_FUNCTION) &&
      !takeover_warned[symbol]) {
    takeover_warned[symbol] = true;
    const char* what = kind == SYM_FUNCTION ? "this def" : "this parameter or local";
    const int w = add_finding(F_NAME_TAKEOVER, position, what, name_of(symbol),
                              meaning_text(symbol, old, declared_at[symbol]));
    if (old == SYM_FUNCTION) {
      add_hint(w, "every call of `%s`, the earlier ones too, now breaks: give the %s another name",
               name_of(symbol), kind == SYM_FUNCTION ? "def" : "parameter or local");
    } else {
      add_hint(w, "give the %s another name",
               kind == SYM_FUNCTION ? "function" : "parameter or local");
    }
  }
  declared_at[symbol] = position;
}

// An undeclared name at the head of a list, by what its token is.
void warn_undeclared_head(int symbol, const UndeclaredUse& u) {
  const char* name = symbol_table[symbol].name;
  if (std::strcmp(name, "(") == 0) {
    add_finding(F_LIST_AT_HEAD, u.position);
    return;
  }
  if (std::strcmp(name, ")") == 0) {
    add_finding(F_EMPTY_LIST, u.position);
    return;
  }
  if (is_number(name) || is_string(name)) {
    add_finding(F_LITERAL_HEAD, u.position, shown_token(name));
    return;
  }
  const int w = add_finding(F_UNDECLARED_HEAD, u.position, name_of(symbol));
  const int near = closest_name(
      name, 1u << SYM_FUNCTION | 1u << SYM_OPERATOR | 1u << SYM_ACCESS | 1u << SYM_SYSCALL);
  if (near >= 0) add_hint(w, "did you mean %s?", meaning_text(near));
}

// Elements past the ones a built-in evaluates, and the one-operand minus.
void check_operands(const ListWalk& l) {
  const SymbolEntry& e = symbol_table[l.head];
  int evaluated = l.elements;
  if (l.head_kind == SYM_OPERATOR) {
    switch (e.value) {
      case OP_DO:
        return;
      case OP_IF:
        evaluated = 3;
        break;
      case OP_NEW:
        evaluated = 1;
        break;
      default:
        evaluated = 2;
        break;
    }
    if (e.value == OP_SUB && l.elements == 1) {
      add_finding(F_MINUS_ONE_OPERAND, l.position);
    }
  } else if (l.head_kind == SYM_ACCESS) {
    evaluated = e.value == ACCESS_SETV ? 2 : 1;
  } else if (l.head_kind == SYM_SYSCALL) {
    evaluated = 1;
  } else {
    return;
  }
  if (l.elements > evaluated) {
    const int extra = l.elements - evaluated;
    char first[32] = "only its first operand";
    if (evaluated > 1) std::snprintf(first, sizeof first, "only its first %d operands", evaluated);
    const char* them = evaluated > 1 ? "them" : "it";
    char rest[48];
    if (extra > 1) {
      std::snprintf(rest, sizeof rest, "the %d operands after %s are", extra, them);
    } else {
      std::snprintf(rest, sizeof rest, "the operand after %s is", them);
    }
    add_finding(F_UNEVALUATED, l.position, name_of(l.head), first, rest);
  }
}

void close_list(const ListWalk& l) {
  switch (l.head_kind) {
    case SYM_FUNCTION:
      record_call(l.head, l.position, l.elements, false);
      break;
    case SYM_LOCAL:
    case SYM_GLOBAL:
    case SYM_ENUM:
      if (l.elements > 0) {
        add_finding(F_VALUE_HEAD, l.position,
                    meaning_text(l.head, l.head_kind, declared_at[l.head]), l.elements,
                    l.elements == 1 ? "" : "s", l.elements == 1 ? "is" : "are");
      }
      break;
    default:
      check_operands(l);
      break;
  }
}

const char* span_text(SourceSpan span);

// The variable after set, setv or vec: the token is taken as a name, whatever it is.
void walk_variable(int symbol, Word kind, Word value, int position) {
  const char* form = symbol_table[lists[list_depth > 0 ? list_depth - 1 : 0].head].name;
  if (kind == SYM_LOCAL) {
    if (value > walk_context.current_slots) return;  // "local not in frame" follows
    check_leftover(symbol, position);
    return;
  }
  if (kind == SYM_GLOBAL) return;
  const char* text = symbol_table[symbol].name;
  const bool not_a_name = std::strcmp(text, "(") == 0 || std::strcmp(text, ")") == 0 ||
                          is_string(text) || is_number(text);
  if (not_a_name) {
    const int w = add_finding(F_VARIABLE_NOT_A_NAME, position, form, shown_token(text));
    // (set (vec X I) V) means (setv X I V): the hint writes the user's own names.
    int at = position + 1;
    char word[4][48];
    for (auto& k : word) {
      while (at < source_size && std::strchr(" \t\n)", source_original[at]) != nullptr) ++at;
      const int length = std::strcmp(text, "(") == 0 ? token_length_at(at) : 0;
      std::snprintf(k, sizeof k, "%s", span_text({at, at + length - 1}));
      at += length;
    }
    if (std::strcmp(form, "set") == 0 && std::strcmp(word[0], "vec") == 0) {
      add_hint(w, "to store into the Word at %s + %s, write (setv %s %s %s)", word[1], word[2],
               word[1], word[2], word[3]);
    } else if (std::strcmp(text, ")") == 0) {
      add_hint(w, "so this list does not end here but at the next `)`");
    } else {
      add_hint(w,
               "a name comes right after %s: keep the value in a variable first, (set v ...), "
               "then (%s v ...)",
               form, form);
    }
  } else if (kind == SYM_UNDEFINED) {
    record_undeclared(symbol, position, USE_VARIABLE);
  } else {
    add_finding(F_VARIABLE_NOT_A_VARIABLE, position, form, meaning_text(symbol), value);
  }
}

// The number after sys, read from the token's start as the compiler reads it.
void walk_sys_number(int position, const char* text) {
  const Word n = leading_number(text);
  if (list_depth > 0) lists[list_depth - 1].sys_number = n;
  if (n == SYS_READ_TOKEN && first_read_token < 0) first_read_token = position;
  if (n == SYS_LOAD_INPUT) loads_input = true;
  for (int k = 0; k < while_depth; ++k) whiles[k].exits |= n == SYS_EXIT;
  const char* p = text + (text[0] == '-' || text[0] == '+');
  if (*p < '0' || *p > '9') {
    const int w = add_finding(F_SYS_WITHOUT_NUMBER, position, shown_token(text));
    add_hint(w, std::strcmp(text, ")") == 0
                    ? "the `)` is taken as the number, so this list does not end here but at "
                      "the next `)`"
                    : "write the number itself: (sys 1 x) prints x");
    return;
  }
  if (!is_number(text)) add_finding(F_SYS_NUMBER_READ_AS, position, shown_token(text), n);
  if (!is_system_call(n)) add_finding(F_UNDEFINED_SYS, position, n);
}

// A number or a string as an element of an expression (or a def's body).
void walk_literal(int position, const char* text) {
  if (is_number(text)) {
    const Word v = number_value(text);
    if (outside_operand(v)) warn_literal(position, text, v);
  }
}

// A string token, wherever it stands: one that runs to the end of the input.
void check_string(SourceSpan span) {
  const bool closed = span.last > span.first && source_working[span.last] == '"';
  if (span.last + 1 >= source_size && !closed && walk_context.open_string < 0) {
    walk_context.open_string = span.first;
    add_finding(F_UNCLOSED_STRING, span.first);
  }
}

// A def whose name lists are read: the body comes next.
void name_list_read() {
  if (++name_lists_read == 2) {
    walk_context.current_slots = slots_declared;
    def_phase = DEF_BODY_NEXT;
  }
}

// The source's bytes of a span as a word for a hint: at most 40 of them.
const char* span_text(SourceSpan span) {
  static char texts[4][48];
  static int next = 0;
  char* t = texts[next];
  next = (next + 1) % 4;
  int n = 0;
  for (int i = span.first; i <= span.last && i < source_size && n < 40; ++i) {
    const unsigned char c = source_original[i];
    t[n++] = c == '\n' || c == '\t' ? ' ' : static_cast<char>(c);
  }
  t[n] = '\0';
  return t;
}

// Element k of the list whose ")" was read last (its Cells are made last element first).
SourceSpan element_span(const ListWalk& l, int k) { return cell_spans[l.elements - 1 - k]; }

bool is_string_at(SourceSpan span) { return source_working[span.first] == '"'; }

// The operators people expect, by what they are written as in this language: A and B stand
// for the operands.
struct Rewrite {
  const char* name;
  const char* pattern;
};
constexpr Rewrite rewrites[] = {
    {"%", "(- A (* (/ A B) B))"}, {">=", "(= (< A B) 0)"}, {"<=", "(= (> A B) 0)"},
    {"!=", "(= (= A B) 0)"},      {"==", "(= A B)"},       {"and", "(if A B)"},
    {"or", "(if A 1 B)"},         {"not", "(= A 0)"},      {"mod", "(- A (* (/ A B) B))"}};

const Rewrite* rewrite_of(const char* name) {
  for (const Rewrite& r : rewrites) {
    if (std::strcmp(r.name, name) == 0) return &r;
  }
  return nullptr;
}

// A list whose head is an operator the language lacks: the hint writes the user's own list.
void warn_no_such_operator(const ListWalk& l, const Rewrite& r) {
  const int w = add_finding(F_NO_SUCH_OPERATOR, l.position, r.name);
  const char* a = l.elements > 0 ? span_text(element_span(l, 0)) : "a";
  const char* b = l.elements > 1 ? span_text(element_span(l, 1)) : "b";
  char written[FINDING_TEXT / 2];
  int n = 0;
  for (const char* p = r.pattern; *p != '\0' && n < static_cast<int>(sizeof written) - 48; ++p) {
    const char* part = *p == 'A' ? a : *p == 'B' ? b : nullptr;
    if (part == nullptr) {
      written[n++] = *p;
    } else {
      n += std::snprintf(written + n, sizeof written - static_cast<std::size_t>(n), "%s", part);
    }
  }
  written[n] = '\0';
  add_hint(w, "write it as %s", written);
}

// The operators besides the forms if, while, do and new all work on two numbers.
bool is_arithmetic(Word op) { return op != OP_IF && op != OP_WHILE && op != OP_DO && op != OP_NEW; }

// A string literal where a number is meant: printed by sys 1, 2 or 10, or an operand.
void check_string_operands(const ListWalk& l) {
  const Word op = symbol_table[l.head].value;
  const bool printed = l.head_kind == SYM_SYSCALL &&
                       (l.sys_number == SYS_PRINT_NUMBER || l.sys_number == SYS_PRINT_CHAR ||
                        l.sys_number == SYS_PRINT_TREE);
  const bool operand = l.head_kind == SYM_OPERATOR && is_arithmetic(op);
  if (!printed && !operand) return;
  const int count = printed ? (l.elements > 0 ? 1 : 0) : (l.elements < 2 ? l.elements : 2);
  for (int k = 0; k < count; ++k) {
    const SourceSpan e = element_span(l, k);
    if (!is_string_at(e)) continue;
    const char* text = span_text(e);
    char detail[FINDING_TEXT / 2];
    if (printed) {
      std::snprintf(detail, sizeof detail, "(sys %d %s) prints that index, not the text",
                    l.sys_number, text);
    } else {
      std::snprintf(detail, sizeof detail, "`%s` works on that index of %s", name_of(l.head), text);
    }
    const int w = add_finding(F_STRING_AS_NUMBER, e.first, detail);
    if (printed) {
      add_hint(w,
               "print a string byte by byte with (sys 2 (vec s i)) until the byte 0, as the "
               "guide's puts does");
    } else if (text[1] != '"' && text[1] != '\0') {
      add_hint(w, "a character is its code: write %d for %c, or read a byte with (vec s i)",
               static_cast<unsigned char>(text[1]), text[1]);
    }
    return;
  }
}

void on_token(SourceSpan span, SourcePlace, SourcePlace, const char* text) {
  if (!kinds_known) {
    for (int i = 0; i < symbol_count; ++i) known_kind[i] = symbol_table[i].kind;
    kinds_known = true;
  }
  const bool was_after_form = after_form;
  after_form = false;
  const Expected what = expected;
  expected = EXPECT_ANY;
  last_span = span;
  std::snprintf(last_text, sizeof last_text, "%s", text);
  cells_since_token = 0;
  if (is_string(text)) check_string(span);
  if (was_after_form) {
    const WalkContext& c = walk_context;
    if (c.def_start >= 0 && c.def_start == c.last_form_start && !c.def_end_is_close &&
        last_is("(")) {
      add_finding(F_DEF_END, c.def_end, name_of(c.def_symbol));
    }
    if (static_cast<unsigned char>(text[0]) == END_MARK && span.first < source_size) {
      add_finding(F_END_MARK, span.first);
    }
    return;
  }
  if (what == EXPECT_SYS_NUMBER) {
    walk_sys_number(span.first, text);
    return;
  }
  if (def_phase == DEF_BODY_NEXT) {
    def_phase = DEF_BODY;
    walk_context.def_body = span.first;
    walk_context.def_body_is_list = last_is("(");
    walk_context.def_body_missing = last_is(")");
    walk_literal(span.first, text);
    return;
  }
  if (what != EXPECT_ANY || list_depth == 0 || last_is("(") || last_is(")")) return;
  walk_literal(span.first, text);
  ListWalk& l = lists[list_depth - 1];
  if (while_depth > 0 && whiles[while_depth - 1].list == list_depth - 1 && l.running == 0 &&
      is_number(text) && number_value(text) != 0) {
    whiles[while_depth - 1].constant = true;
    whiles[while_depth - 1].shown = span.first;
  }
  ++l.running;
}

void on_form_begin(int position) {
  walk_context.form_start = position;
  let_previous = -1;
}

void on_form_end(SourceSpan) {
  walk_context.last_form_start = walk_context.form_start;
  walk_context.form_start = -1;
  after_form = true;
}

// Whether the head of l evaluates element k only on some paths: the branches of if, the body
// of while.
bool evaluates_on_some_paths(const ListWalk& l, int k) {
  if (l.head_kind != SYM_OPERATOR || l.head < 0) return false;
  const Word op = symbol_table[l.head].value;
  return (op == OP_IF || op == OP_WHILE) && k >= 1;
}

void on_list_open(int position, ListKind kind) {
  if (kind == LIST_NAMES) {
    in_name_list = true;
    return;
  }
  bool conditional = false;
  if (list_depth > 0) {
    const ListWalk& parent = lists[list_depth - 1];
    conditional = parent.conditional || evaluates_on_some_paths(parent, parent.running);
  }
  if (list_depth < LIST_LIMIT) {
    lists[list_depth++] = {position, -1, SYM_UNDEFINED, 0, 0, conditional, -1};
  }
  expected = EXPECT_HEAD;
}

// The end of a while: its condition, unless something in it may change it.
void close_while(int list) {
  if (while_depth == 0 || whiles[while_depth - 1].list != list) return;
  const WhileWalk& w = whiles[--while_depth];
  if (w.changes || w.exits || (w.condition < 0 && !w.constant)) return;
  const int end = w.shown + token_length_at(w.shown) - 1;
  add_finding(F_WHILE_UNCHANGED, w.shown, shown_token(span_text({w.shown, end})));
}

void on_list_close(SourceSpan, ListKind kind, Word) {
  if (kind == LIST_NAMES) {
    in_name_list = false;
    name_list_read();
    return;
  }
  if (list_depth == 0) return;
  ListWalk& l = lists[--list_depth];
  l.elements = cells_since_token - 1;  // the element Cells, then the list's Node
  close_while(list_depth);
  if (l.head >= 0 && l.head_kind == SYM_UNDEFINED) {
    const Rewrite* r = rewrite_of(symbol_table[l.head].name);
    if (r != nullptr) warn_no_such_operator(l, *r);
  }
  if (l.head >= 0) check_string_operands(l);
  close_list(l);
  if (list_depth > 0) ++lists[list_depth - 1].running;
  cells_since_token = 0;
}

void on_cell(Word, SourceSpan span, SourceSpan) {
  if (cells_since_token < LIST_LIMIT) cell_spans[cells_since_token] = span;
  ++cells_since_token;
}

void on_name_declared(int symbol, Word kind, Word value, SourceSpan span) {
  declare(symbol, known_kind[symbol], kind, span.first);
  known_kind[symbol] = kind;
  if (kind == SYM_FUNCTION) {
    ++def_serial;
    walk_context.current_def = symbol;
    walk_context.current_slots = MAX_SLOTS;  // the compiler's frame_slots while names are read
    for (int k = 0; k <= MAX_SLOTS; ++k) slot_symbol[k] = -1;
    def_phase = DEF_NAMES;
    name_lists_read = 0;
    slots_declared = 0;
  } else if (kind == SYM_LOCAL) {
    slots_declared = value;
    slot_serial[symbol] = def_serial;
    slot_owner[symbol] = walk_context.current_def;
    if (value >= 0 && value <= MAX_SLOTS) slot_symbol[value] = symbol;
    if (!in_name_list) {
      // One bare name stands for a whole list.
      const int w =
          add_finding(F_BARE_NAMES, span.first, name_lists_read == 0 ? "parameters" : "locals",
                      name_of(walk_context.current_def), name_of(symbol));
      add_hint(w, "write each list in parentheses, even for one name: (def %s (%s) () ...)",
               name_of(walk_context.current_def), name_of(symbol));
      name_list_read();
    }
  } else if (kind == SYM_GLOBAL) {
    if (is_number(symbol_table[symbol].name) && let_previous >= 0) {
      const int w = add_finding(F_LET_NUMBER, span.first, name_of(symbol), name_of(let_previous));
      add_hint(w, "(let %s) declares it; give it its value in main: (set %s %s)",
               name_of(let_previous), name_of(let_previous), name_of(symbol));
    }
    let_previous = symbol;
  }
}

// A use of a name inside open while loops: what it may change of their conditions.
void note_in_whiles(int symbol, Word kind, NameRole role) {
  for (int k = 0; k < while_depth; ++k) {
    WhileWalk& w = whiles[k];
    const ListWalk& l = lists[w.list];
    // The condition's own token was counted just before its name comes.
    if (list_depth - 1 == w.list && l.running == 1 && role == NAME_ELEMENT && w.condition < 0 &&
        !w.constant) {
      w.condition = symbol;
      w.shown = last_span.first;
      w.changes |= kind != SYM_LOCAL && kind != SYM_GLOBAL;  // a constant name: not judged
      continue;
    }
    if (l.running == 0) {
      w.changes = true;  // a condition more than one name: not judged
      continue;
    }
    const bool call = kind == SYM_FUNCTION;
    const bool global = w.condition >= 0 && symbol_table[w.condition].kind == SYM_GLOBAL;
    if (call && global) w.changes = true;
    if (role == NAME_VARIABLE && list_depth > 0) {
      const ListWalk& access = lists[list_depth - 1];
      const Word how = access.head >= 0 ? symbol_table[access.head].value : ACCESS_VEC;
      if (how == ACCESS_SETV || (how == ACCESS_SET && symbol == w.condition)) w.changes = true;
    }
  }
}

void on_name_used(int symbol, Word kind, Word value, NameRole role, SourceSpan span) {
  known_kind[symbol] = kind;
  const int position = span.first;
  note_in_whiles(symbol, kind, role);
  if (role == NAME_VARIABLE) {
    walk_variable(symbol, kind, value, position);
    return;
  }
  const bool head = role == NAME_HEAD;
  if (head && list_depth > 0) {
    lists[list_depth - 1].head = symbol;
    lists[list_depth - 1].head_kind = kind;
    if (kind == SYM_OPERATOR && value == OP_WHILE && while_depth < WHILE_LIMIT) {
      whiles[while_depth++] = {list_depth - 1, -1, false, position, false, false};
    }
  }
  const char* text = symbol_table[symbol].name;
  switch (kind) {
    case SYM_LOCAL:
      if (value <= walk_context.current_slots) check_leftover(symbol, position);
      return;
    case SYM_FUNCTION: {
      if (!head) record_call(symbol, position, 0, true);
      // A call of the def being read that every path of its body reaches.
      const ListWalk* around = list_depth > 0 ? &lists[list_depth - 1] : nullptr;
      const bool always =
          around == nullptr || !(around->conditional ||
                                 (!head && evaluates_on_some_paths(*around, around->running - 1)));
      if (symbol == walk_context.current_def && def_phase == DEF_BODY && always &&
          recursion_warned != def_serial) {
        recursion_warned = def_serial;
        const int w = add_finding(F_ALWAYS_RECURSES, position, name_of(symbol));
        add_hint(w, "call `%s` only in a branch of an if whose other branch ends the recursion",
                 name_of(symbol));
      }
      return;
    }
    case SYM_ACCESS:
      expected = EXPECT_VARIABLE;
      return;
    case SYM_SYSCALL:
      expected = EXPECT_SYS_NUMBER;
      return;
    case SYM_UNDEFINED: {
      // A parenthesis, a number or a string at the head is wrong wherever it stands.
      const bool close = std::strcmp(text, ")") == 0;
      if (head && (close || std::strcmp(text, "(") == 0 || is_number(text) || is_string(text))) {
        warn_undeclared_head(
            symbol,
            {close && list_depth > 0 ? lists[list_depth - 1].position : position, USE_HEAD, 1});
      } else if (!(head && rewrite_of(text) != nullptr)) {  // that has a warning at the ")"
        record_undeclared(symbol, position, head ? USE_HEAD : USE_ELEMENT);
      }
      return;
    }
    case SYM_ENUM:
      if (outside_operand(value) && !constant_warned[symbol]) {
        constant_warned[symbol] = true;
        add_finding(F_CONSTANT_BITS, position, name_of(symbol), value, value & OPERAND_MASK);
      }
      return;
    default:
      return;
  }
}

void on_function(int symbol, Word, Word, Word, SourceSpan form) {
  walk_context.def_start = form.first;
  walk_context.def_symbol = symbol;
  walk_context.def_end = last_span.first;
  walk_context.def_end_is_close = last_is(")");
  walk_context.current_def = -1;
  walk_context.current_slots = MAX_SLOTS;
  def_phase = OUTSIDE_DEF;
}

const CompilerHooks walker_events = {.token = on_token,
                                     .comment = nullptr,
                                     .list_open = on_list_open,
                                     .list_close = on_list_close,
                                     .form_begin = on_form_begin,
                                     .form_end = on_form_end,
                                     .name_declared = on_name_declared,
                                     .name_used = on_name_used,
                                     .cell = on_cell,
                                     .function = on_function};

void warn_undeclared(int symbol) {
  const UndeclaredUse& u = undeclared_use[symbol];
  const SymbolEntry& e = symbol_table[symbol];
  // A body ")" has a warning of its own; the end of the input is only read by broken forms.
  const auto first = static_cast<unsigned char>(e.name[0]);
  if ((u.role != USE_HEAD && first == ')') || first == END_MARK || first == '\0') return;
  const int declared = declared_at[symbol];
  int w = -1;
  if (e.kind == SYM_FUNCTION && declared > u.position) {
    w = add_finding(F_CALL_BEFORE_DEF, u.position, name_of(symbol), at_text(declared),
                    u.role == USE_HEAD ? "the call compiles to a list without a head, and the "
                                         "run stops here with `unknown op`"
                                       : "here the name is undeclared and reads as 0");
    add_hint(w,
             "move the def of `%s` above its first use, or put a first, dummy def of it "
             "above (the last def is the one every call reaches)",
             name_of(symbol));
  } else if (e.kind != SYM_UNDEFINED && declared > u.position) {
    w = add_finding(F_USED_BEFORE_DECLARED, u.position, name_of(symbol), at_text(declared),
                    u.role == USE_VARIABLE ? "uses the data Word 0" : "reads as 0");
  } else if (u.role == USE_HEAD) {
    warn_undeclared_head(symbol, u);
  } else {
    w = add_finding(
        F_UNDECLARED, u.position, name_of(symbol),
        u.role == USE_VARIABLE ? "as a variable it uses the data Word 0" : "it reads as 0");
    const int near = closest_name(
        e.name, 1u << SYM_LOCAL | 1u << SYM_GLOBAL | 1u << SYM_ENUM | 1u << SYM_FUNCTION);
    if (near >= 0) add_hint(w, "did you mean %s?", meaning_text(near));
  }
  if (w >= 0 && std::strchr(e.name, '\r') != nullptr) {
    add_hint(w,
             "the carriage return (\\x0D) is part of the name: the source has CRLF line ends; "
             "save it with plain line feeds");
  }
  if (w >= 0 && u.count > 1) {
    const std::size_t n = std::strlen(findings[w].text);
    std::snprintf(findings[w].text + n, sizeof findings[w].text - n, " (and %d more uses)",
                  u.count - 1);
  }
}

void warn_call(const Call& c) {
  const SymbolEntry& e = symbol_table[c.symbol];
  if (e.kind != SYM_FUNCTION) return;  // taken over later: that declaration has its warning
  if (c.arguments == e.param_count || (c.bare && e.param_count == 0)) return;
  const int w = c.bare ? add_finding(F_BARE_CALL, c.position, name_of(c.symbol), e.param_count)
                       : add_finding(F_ARGUMENT_COUNT, c.position, name_of(c.symbol), e.param_count,
                                     e.param_count == 1 ? "" : "s", c.arguments);
  if (c.arguments > e.param_count) {
    add_hint(w, "every argument is evaluated, and the parameters take the last %d of them",
             e.param_count);
  } else {
    add_hint(w,
             "the parameters take the arguments from the last one back; the first %d "
             "parameter%s then read%s stack Words that belong to the caller",
             e.param_count - c.arguments, e.param_count - c.arguments == 1 ? "" : "s",
             e.param_count - c.arguments == 1 ? "s" : "");
  }
}

}  // namespace

const CompilerHooks* walk_begin() {
  names_reset();
  walk_context = {-1, -1, -1, -1, -1, false, -1, false, false, -1, MAX_SLOTS, -1};
  def_phase = OUTSIDE_DEF;
  name_lists_read = 0;
  in_name_list = false;
  slots_declared = 0;
  expected = EXPECT_ANY;
  after_form = true;
  cells_since_token = 0;
  def_serial = 0;
  call_count = 0;
  list_depth = 0;
  while_depth = 0;
  first_read_token = -1;
  loads_input = false;
  recursion_warned = -1;
  let_previous = -1;
  kinds_known = false;
  last_span = {};
  last_text[0] = '\0';
  for (int i = 0; i < SYMBOL_LIMIT; ++i) {
    undeclared_use[i] = {-1, USE_ELEMENT, 0};
    slot_serial[i] = -1;
    leftover_warned[i] = -1;
    constant_warned[i] = false;
    takeover_warned[i] = false;
    known_kind[i] = SYM_UNDEFINED;
  }
  return &walker_events;
}

void report_whole_source_warnings() {
  for (int i = 0; i < symbol_count; ++i) {
    if (undeclared_use[i].count > 0) warn_undeclared(i);
  }
  for (int k = 0; k < call_count; ++k) warn_call(calls[k]);
  if (first_read_token >= 0 && !loads_input) add_finding(F_READ_WITHOUT_LOAD, first_read_token);
  const int m = intern("main");
  if (symbol_table[m].kind != SYM_FUNCTION) {
    const int near = closest_name("main", 1u << SYM_FUNCTION);
    if (near >= 0) {
      add_finding(F_MISSPELT_MAIN, declared_at[near], name_of(near));
    } else {
      add_finding(F_NO_MAIN, NO_POSITION);
    }
  }
}
