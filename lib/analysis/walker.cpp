// The walk mirrors compile_program, compile_def, read_name_list, compile_let, compile_enum and
// the expression compiler's compile_expr, compile_rest and compile_symbol: the same tokens are
// read in the same order, the same names are interned and given the same kinds and values.
#include "lib/analysis/walker.h"

#include <cstdio>
#include <cstring>

#include "compiler/driver.h"
#include "compiler/expr_compiler.h"
#include "compiler/symbol_table.h"
#include "core/atom.h"
#include "core/tokenizer.h"
#include "lib/analysis/findings.h"
#include "lib/analysis/names.h"
#include "lib/analysis/source.h"
#include "vm/messages.h"

WalkContext walk_context;
Word walked_node_top = FIRST_CELL;
Word walked_data_top = 0;

namespace {

// What an expression compiles to, as far as the def's body wrapping cares.
enum Compiled { COMPILED_NIL, COMPILED_ATOM, COMPILED_LIST };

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
  int head;        // symbol of the head
  Word head_kind;  // its kind when the head was read
  int elements;
};
constexpr int LIST_LIMIT = INPUT_LIMIT + 2;
ListWalk lists[LIST_LIMIT];
int list_depth = 0;

int stop_at = 0;
bool stopped = false;
int head_list = 0;   // the "(" of the list whose head is being read
int def_serial = 0;  // counts the defs; a slot belongs to the def that declared it
int slot_serial[SYMBOL_LIMIT];
int slot_symbol[MAX_SLOTS + 1];  // the names of the current def's slots
int leftover_warned[SYMBOL_LIMIT];
bool constant_warned[SYMBOL_LIMIT];
bool takeover_warned[SYMBOL_LIMIT];

// The next token, unless it is where the walk stops. The empty tokens behind the end of the
// input end every walk: only a form that an error cut off reads them.
bool advance() {
  if (stopped) return false;
  next_token();
  if (token_start >= stop_at || token_start > source_size) stopped = true;
  return !stopped;
}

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

// Gives name a new meaning; warns when a parameter, local or def takes a name over.
void declare(int symbol, Word kind, int position) {
  SymbolEntry& e = symbol_table[symbol];
  const Word old = e.kind;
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
  e.kind = kind;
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

// The variable after set, setv or vec: the token is taken as a name, whatever it is.
void walk_variable(const char* form) {
  const int position = token_start;
  const int j = intern(token);
  const SymbolEntry& e = symbol_table[j];
  if (e.kind == SYM_LOCAL) {
    if (e.value > walk_context.current_slots) stopped = true;  // "local not in frame"
    check_leftover(j, position);
    return;
  }
  if (e.kind == SYM_GLOBAL) return;
  const bool not_a_name = token_is("(") || token_is(")") || is_string(token) || is_number(token);
  if (not_a_name) {
    const int w = add_finding(F_VARIABLE_NOT_A_NAME, position, form, shown_token(token));
    add_hint(w,
             token_is(")") ? "so this list does not end here but at the next `)`"
                           : "keep the block's index in a variable: (set v ...) then (%s v ...)",
             form);
  } else if (e.kind == SYM_UNDEFINED) {
    record_undeclared(j, position, USE_VARIABLE);
  } else {
    add_finding(F_VARIABLE_NOT_A_VARIABLE, position, form, meaning_text(j), e.value);
  }
}

// The number after sys, read from the token's start as the compiler reads it.
void walk_sys_number() {
  const int position = token_start;
  const Word n = leading_number(token);
  const char* p = token + (token[0] == '-' || token[0] == '+');
  if (*p < '0' || *p > '9') {
    const int w = add_finding(F_SYS_WITHOUT_NUMBER, position, shown_token(token));
    add_hint(w, token_is(")") ? "the `)` is taken as the number, so this list does not end here "
                                "but at the next `)`"
                              : "write the number itself: (sys 1 x) prints x");
    return;
  }
  if (!is_number(token)) {
    add_finding(F_SYS_NUMBER_READ_AS, position, shown_token(token), n);
  }
  if (!is_system_call(n)) {
    add_finding(F_UNDEFINED_SYS, position, n);
  }
}

// compile_symbol: the token as a name. Access forms and sys read one more token.
Compiled walk_symbol(UseRole role) {
  const int position = token_start;
  const int i = intern(token);
  const SymbolEntry& e = symbol_table[i];
  switch (e.kind) {
    case SYM_LOCAL:
      if (e.value > walk_context.current_slots) {
        stopped = true;  // "local not in frame"
        return COMPILED_ATOM;
      }
      check_leftover(i, position);
      return COMPILED_ATOM;
    case SYM_FUNCTION:
      if (role == USE_ELEMENT) record_call(i, position, 0, true);
      return COMPILED_ATOM;
    case SYM_ACCESS:
      if (advance()) walk_variable(e.name);
      return COMPILED_ATOM;
    case SYM_SYSCALL:
      if (advance()) walk_sys_number();
      return COMPILED_ATOM;
    case SYM_UNDEFINED:
      // A parenthesis, a number or a string at the head is wrong wherever it stands.
      if (role == USE_HEAD &&
          (token_is("(") || token_is(")") || is_number(token) || is_string(token))) {
        warn_undeclared_head(i, {token_is(")") ? head_list : position, role, 1});
      } else {
        record_undeclared(i, position, role);
      }
      return COMPILED_NIL;
    case SYM_ENUM:
      if (outside_operand(e.value) && !constant_warned[i]) {
        constant_warned[i] = true;
        add_finding(F_CONSTANT_BITS, position, name_of(i), e.value, e.value & OPERAND_MASK);
      }
      return COMPILED_ATOM;
    default:
      return COMPILED_ATOM;
  }
}

// compile_element: a number, a string or a name.
Compiled walk_element() {
  if (is_number(token)) {
    const Word v = number_value(token);
    if (outside_operand(v)) warn_literal(token_start, token, v);
    return COMPILED_ATOM;
  }
  if (is_string(token)) {
    walked_data_top += static_cast<Word>(std::strlen(token));  // the bytes after the quote and a 0
    const bool closed = cursor - 1 > token_start && source_working[cursor - 1] == '"';
    if (cursor >= source_size && !closed && walk_context.open_string < 0) {
      walk_context.open_string = token_start;
      add_finding(F_UNCLOSED_STRING, token_start);
    }
    return COMPILED_ATOM;
  }
  return walk_symbol(USE_ELEMENT);
}

void open_list(int position) {
  head_list = position;
  ListWalk& l = lists[list_depth++];
  l.position = position;
  l.head = intern(token);
  l.head_kind = symbol_table[l.head].kind;
  l.elements = 0;
  walk_symbol(USE_HEAD);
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
    add_finding(F_UNEVALUATED, l.position, name_of(l.head), first, extra,
                extra == 1 ? "it is" : "them are");
  }
}

void close_list(const ListWalk& l) {
  walked_node_top += 2 * (l.elements + 1);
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

// compile_expr with compile_rest: the current token starts the expression.
Compiled walk_expr() {
  if (!token_is("(")) return walk_element();
  const int base = list_depth;
  const int position = token_start;
  if (!advance()) return COMPILED_LIST;
  open_list(position);
  for (;;) {
    if (!advance()) return COMPILED_LIST;
    if (token_is(")")) {
      close_list(lists[--list_depth]);
      if (list_depth == base) return COMPILED_LIST;
      ++lists[list_depth - 1].elements;
    } else if (token_is("(")) {
      const int inner = token_start;
      if (!advance()) return COMPILED_LIST;
      open_list(inner);
    } else {
      walk_element();
      ++lists[list_depth - 1].elements;
    }
    if (stopped) return COMPILED_LIST;
  }
}

void declare_slot_at(int position, Word& count) {
  if (count == MAX_SLOTS) {
    stopped = true;  // "too many slots"
    return;
  }
  ++count;
  const int i = intern(token);
  declare(i, SYM_LOCAL, position);
  symbol_table[i].value = count;
  slot_serial[i] = def_serial;
  slot_owner[i] = walk_context.current_def;
  slot_symbol[count] = i;
}

// read_name_list: "(" names ")" or one bare name.
void walk_names(Word& count) {
  if (!advance()) return;
  if (!token_is("(")) {
    declare_slot_at(token_start, count);
    return;
  }
  for (;;) {
    if (!advance() || token_is(")")) return;
    if (input_exhausted()) {
      stopped = true;  // "expect )"
      return;
    }
    declare_slot_at(token_start, count);
    if (stopped) return;
  }
}

void walk_def() {
  const int start = walk_context.form_start;
  if (!advance()) return;
  const int name = intern(token);
  declare(name, SYM_FUNCTION, token_start);
  ++def_serial;
  walk_context.current_def = name;
  walk_context.current_slots = MAX_SLOTS;  // the compiler's frame_slots while names are read
  for (int k = 0; k <= MAX_SLOTS; ++k) slot_symbol[k] = -1;
  Word count = 0;
  walk_names(count);
  const Word p = count;
  walk_names(count);
  if (stopped) return;
  walk_context.current_slots = count;
  if (!advance()) return;
  const bool body_missing = token_is(")");
  walk_context.def_body = token_start;
  walk_context.def_body_is_list = token_is("(");
  const Compiled body = walk_expr();
  if (!advance()) return;
  walked_node_top += 2 * (body == COMPILED_ATOM ? 3 : 2);
  SymbolEntry& e = symbol_table[name];
  e.param_count = p;
  e.slot_count = count;
  e.value = walked_node_top - 2;
  walk_context.def_start = start;
  walk_context.def_symbol = name;
  walk_context.def_end = token_start;
  walk_context.def_end_is_close = token_is(")");
  walk_context.def_body_missing = body_missing;
  walk_context.current_def = -1;
  walk_context.current_slots = MAX_SLOTS;
}

// A def that a token other than ")" ended, followed by a well-formed form.
void warn_def_end() {
  const WalkContext& c = walk_context;
  add_finding(F_DEF_END, c.def_end, name_of(c.def_symbol));
}

void walk_let() {
  if (!advance()) return;
  while (!token_is(")")) {
    const int i = intern(token);
    if (symbol_table[i].kind != SYM_UNDEFINED) {
      stopped = true;  // "redefine global var"
      return;
    }
    declare(i, SYM_GLOBAL, token_start);
    symbol_table[i].value = walked_data_top++;
    if (!advance()) return;
  }
}

void walk_enum() {
  if (!advance()) return;
  if (!is_number(token)) {
    stopped = true;  // "expect number"
    return;
  }
  Word v = number_value(token);
  if (!advance()) return;
  while (!token_is(")")) {
    const int i = intern(token);
    if (symbol_table[i].kind != SYM_UNDEFINED) {
      stopped = true;  // "redefine enum name"
      return;
    }
    declare(i, SYM_ENUM, token_start);
    symbol_table[i].value = v;
    if (!advance()) return;
    v = static_cast<Word>(static_cast<std::uint32_t>(v) + 1u);
  }
}

void walk_program() {
  if (!advance()) return;
  while (static_cast<unsigned char>(token[0]) != END_MARK) {
    if (!token_is("(")) return;  // "expect ("
    walk_context.form_start = token_start;
    if (!advance()) return;
    if (token_is("def")) {
      walk_def();
    } else if (token_is("let")) {
      walk_let();
    } else if (token_is("enum")) {
      walk_enum();
    } else {
      return;  // "unknown keyword"
    }
    if (stopped) return;
    walk_context.last_form_start = walk_context.form_start;
    walk_context.form_start = -1;
    if (!advance()) return;
    if (walk_context.def_start == walk_context.last_form_start && !walk_context.def_end_is_close &&
        token_is("(")) {
      warn_def_end();  // a token other than "(" here is the compiler's "expect (" instead
    }
  }
  if (token_start < source_size) {
    add_finding(F_END_MARK, token_start);
  }
}

void walk_reset(int stop) {
  compiler_reset();
  tokenizer_setup(COMPILER_TOKEN_SIZE, nullptr);
  load_builtins();
  names_reset();
  serve_source();
  load_input();
  walk_context = {-1, -1, -1, -1, -1, false, -1, false, false, -1, MAX_SLOTS, -1};
  walked_node_top = FIRST_CELL;
  walked_data_top = 0;
  stop_at = stop;
  stopped = false;
  def_serial = 0;
  call_count = 0;
  list_depth = 0;
  for (int i = 0; i < SYMBOL_LIMIT; ++i) {
    undeclared_use[i] = {-1, USE_ELEMENT, 0};
    slot_serial[i] = -1;
    leftover_warned[i] = -1;
    constant_warned[i] = false;
    takeover_warned[i] = false;
  }
}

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

void walk_source(int stop) {
  walk_reset(stop);
  walk_program();
}

void report_whole_source_warnings() {
  for (int i = 0; i < symbol_count; ++i) {
    if (undeclared_use[i].count > 0) warn_undeclared(i);
  }
  for (int k = 0; k < call_count; ++k) warn_call(calls[k]);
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
