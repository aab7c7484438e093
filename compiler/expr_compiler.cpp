// Expression compilation with an explicit stack of open lists, so that deep nesting and long
// lists need no native recursion. A list's Cells are built when its ")" is read, from the
// last element back to the first and then the head, which fixes every Cell index.
#include "compiler/expr_compiler.h"

#include <cstdint>
#include <cstring>

#include "compiler/hooks.h"
#include "compiler/symbol_table.h"
#include "core/atom.h"
#include "core/tokenizer.h"

COMPILER_NAMESPACE_BEGIN

Word node_heap[NODE_HEAP_WORDS];
Word node_top = FIRST_CELL;
Word data_area[DATA_WORDS];
Word data_top = 0;
Word frame_slots = MAX_SLOTS;

namespace {

// Elements compiled but not yet consed, for every list still open. Each element takes at
// least one token, so a source can fill at most INPUT_LIMIT + 1 of them (END_MARK included).
// Only a list still open past the end of the input, taking empty token after empty token,
// gets further; its Cells could never fit the node heap, so it ends as the heap would.
constexpr int PENDING_LIMIT = INPUT_LIMIT + 2;
static_assert(PENDING_LIMIT > (NODE_LIMIT - FIRST_CELL) / 2 + 1, "more than the heap holds");

Word pending[PENDING_LIMIT];
int pending_top = 0;

struct OpenList {
  Word head;
  int first_element;  // index into pending
};
OpenList open_lists[PENDING_LIMIT];

// Adds up decimal digits modulo 2^32; the caller has checked that they are digits.
Word digits_value(const char* p, bool negative) {
  std::uint32_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = v * 10u + static_cast<std::uint32_t>(*p - '0');
  return static_cast<Word>(negative ? 0u - v : v);
}

Word local_atom(Word opcode, Word slot) {
  if (slot > frame_slots) compile_error("local not in frame");
  return make_atom(opcode, slot);
}

// After set, setv or vec: the next token names the variable, a slot or a data Word.
Word compile_access(Word access) {
  read_token();
  const int j = intern(token);
  COMPILER_HOOK(hook_name_used(j, true));
  const SymbolEntry& e = symbol_table[j];
  const bool local = e.kind == SYM_LOCAL;
  switch (access) {
    case ACCESS_SET:
      return local ? local_atom(OP_PUT, e.value) : make_atom(OP_ST, e.value);
    case ACCESS_SETV:
      return local ? local_atom(OP_STX, e.value) : make_atom(OP_STY, e.value);
    default:
      return local ? local_atom(OP_LDX, e.value) : make_atom(OP_LDY, e.value);
  }
}

// An expression that is not a list: a number, a string or a name.
Word compile_element() {
  if (is_number(token)) return make_atom(OP_LIT, number_value(token));
  if (is_string(token)) return make_atom(OP_STR, store_string(token + 1));
  return compile_symbol();
}

// compile_element and compile_symbol for an element and a head, with their spans reported.
Word compile_leaf() {
  COMPILER_HOOK(hook_leaf_begin(NAME_ELEMENT));
  const Word w = compile_element();
  COMPILER_HOOK(hook_leaf_end());
  return w;
}

Word compile_head() {
  COMPILER_HOOK(hook_leaf_begin(NAME_HEAD));
  const Word w = compile_symbol();
  COMPILER_HOOK(hook_head_end());
  return w;
}

void add_pending(Word element) {
  if (pending_top == PENDING_LIMIT) compile_error("out of heap memory");
  pending[pending_top++] = element;
}

// Conses the pending elements from first on into a list, last element first.
Word build_list(int first) {
  Word list = NIL;
  while (pending_top > first) {
    list = cons(pending[--pending_top], list);
    COMPILER_HOOK(hook_element_cell(list));
  }
  return list;
}

}  // namespace

Word cons(Word head, Word tail) {
  if (node_top >= NODE_LIMIT) compile_error("out of heap memory");
  const Word n = node_top;
  node_top = n + 2;
  node_heap[n] = head;
  node_heap[n + 1] = tail;
  return n;
}

Word data_alloc() {
  if (data_top >= DATA_WORDS) compile_error("out of memory");
  return data_top++;
}

Word store_string(const char* text) {
  const Word start = data_top;
  for (const char* p = text; *p != '\0'; ++p) {
    data_area[data_alloc()] = static_cast<unsigned char>(*p);
  }
  data_area[data_alloc()] = 0;
  return start;
}

int is_number(const char* text) {
  int i = text[0] == '-' ? 1 : 0;
  while (text[i] >= '0' && text[i] <= '9') ++i;
  return text[i] == '\0' ? 1 : 0;
}

int is_string(const char* text) { return text[0] == '"' ? 1 : 0; }

Word leading_number(const char* text) {
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  return digits_value(text, negative);
}

Word number_value(const char* text) {
  return text[0] == '-' ? digits_value(text + 1, true) : digits_value(text, false);
}

void expect(const char* text) {
  if (token_is(text)) return;
  char message[16] = "expect ";
  std::strncat(message, text, sizeof message - std::strlen(message) - 1);
  compile_error(message);
}

Word compile_symbol() {
  const int i = intern(token);
  COMPILER_HOOK(hook_name_used(i, false));
  const SymbolEntry& e = symbol_table[i];
  switch (e.kind) {
    case SYM_LOCAL:
      return local_atom(OP_GET, e.value);
    case SYM_FUNCTION:
      return make_atom(OP_CALL, i);
    case SYM_OPERATOR:
      return make_atom(e.value, 0);
    case SYM_ACCESS:
      return compile_access(e.value);
    case SYM_SYSCALL:
      read_token();  // the call number, consumed whatever it is and never interned
      return make_atom(OP_SYS, leading_number(token));
    case SYM_GLOBAL:
      return make_atom(OP_LD, e.value);
    case SYM_ENUM:
      return make_atom(OP_LIT, e.value);
    default:  // SYM_UNDEFINED
      return NIL;
  }
}

Word compile_expr() {
  if (!token_is("(")) return compile_leaf();
  COMPILER_HOOK(hook_list_open());
  read_token();
  const Word head = compile_head();
  const Word rest = compile_rest();
  const Word node = cons(head, rest);
  COMPILER_HOOK(hook_list_close(node));
  return node;
}

// Reads the elements of the list whose head was just compiled, up to and including its ")".
// Nested lists open and close on the explicit stack; only the outermost returns.
Word compile_rest() {
  const int base = pending_top;
  int depth = 0;  // open nested lists above the one this call reads
  for (;;) {
    read_token();
    if (token_is(")")) {
      if (depth == 0) return build_list(base);
      const OpenList list = open_lists[--depth];
      const Word rest = build_list(list.first_element);
      const Word node = cons(list.head, rest);
      COMPILER_HOOK(hook_list_close(node));
      add_pending(node);
    } else if (token_is("(")) {
      COMPILER_HOOK(hook_list_open());
      read_token();
      const Word head = compile_head();
      open_lists[depth++] = {head, pending_top};
    } else {
      add_pending(compile_leaf());
    }
  }
}

void expr_compiler_reset() {
  std::memset(node_heap, 0, sizeof node_heap);
  node_top = FIRST_CELL;
  std::memset(data_area, 0, sizeof data_area);
  data_top = 0;
  frame_slots = MAX_SLOTS;
  pending_top = 0;
}

COMPILER_NAMESPACE_END
