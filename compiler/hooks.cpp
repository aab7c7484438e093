// The hooked build's events. Spans of what is still being compiled are kept on stacks that
// follow the expression compiler's: one per open list (its "(" and its head) and one per
// element compiled but not yet consed, so that each Cell is reported with its span when it
// is made. Only compiler_hooked_lib holds this file.
#include "compiler/hooks.h"

#include "compiler/symbol_table.h"
#include "core/atom.h"
#include "core/tokenizer.h"

COMPILER_NAMESPACE_BEGIN

namespace {

const CompilerHooks* hooks = nullptr;

LineTable lines;     // of the input
int scanned = 0;     // where the last token ended: comments are looked for from here
SourceSpan last{};   // the token read last
int form_open = 0;   // the "(" of the top-level form being read
int names_open = 0;  // the "(" of the name list being read
int leaf_first = 0;  // the first token of the leaf or head being read
NameRole leaf_role = NAME_ELEMENT;

// As deep as the compiler's stacks go, and one more: an element's span is pushed before the
// compiler finds that its own stack is full.
constexpr int STACK_LIMIT = INPUT_LIMIT + 3;

struct OpenList {
  int open;
  SourceSpan head;
};
OpenList open_lists[STACK_LIMIT];
int open_top = 0;
SourceSpan elements[STACK_LIMIT];
int element_top = 0;

SourceSpan form_span() { return {form_open, last.last}; }

void push_element(SourceSpan span) {
  if (element_top < STACK_LIMIT) elements[element_top++] = span;
}

SourceSpan pop_element() { return element_top > 0 ? elements[--element_top] : last; }

void report_cell(Word node, SourceSpan span, SourceSpan car_span) {
  if (hooks != nullptr && hooks->cell != nullptr) hooks->cell(node, span, car_span);
}

void report_comments(int from, int to) {
  if (hooks == nullptr || hooks->comment == nullptr) return;
  const int end = input_size();
  for (int i = from; i < to; ++i) {
    if (input_buffer[i] != ';') continue;
    int j = i;
    while (j + 1 < end && input_buffer[j + 1] != '\n') ++j;
    hooks->comment({i, j}, place_at(lines, i), place_at(lines, j));
    i = j;
  }
}

}  // namespace

void set_compiler_hooks(const CompilerHooks* h) { hooks = h; }

void hook_input_loaded() {
  build_line_table(lines, input_buffer, input_size());
  scanned = 0;
  last = {0, 0};
  open_top = 0;
  element_top = 0;
}

void hook_token() {
  const int end = input_size();
  const int first = token_start < end ? token_start : end;
  report_comments(scanned, first);
  scanned = cursor;
  last = {first, cursor - 1};
  if (hooks != nullptr && hooks->token != nullptr) {
    hooks->token(last, place_at(lines, last.first), place_at(lines, last.last), token);
  }
}

void hook_form_begin() {
  form_open = last.first;
  if (hooks != nullptr && hooks->form_begin != nullptr) hooks->form_begin(form_open);
}

void hook_form_end() {
  if (hooks != nullptr && hooks->form_end != nullptr) hooks->form_end(form_span());
}

void hook_names_open() {
  names_open = last.first;
  if (hooks != nullptr && hooks->list_open != nullptr) hooks->list_open(names_open, LIST_NAMES);
}

void hook_names_close() {
  if (hooks != nullptr && hooks->list_close != nullptr) {
    hooks->list_close({names_open, last.last}, LIST_NAMES, NIL);
  }
}

void hook_name_declared(int symbol) {
  const SymbolEntry& e = symbol_table[symbol];
  if (hooks != nullptr && hooks->name_declared != nullptr) {
    hooks->name_declared(symbol, e.kind, e.value, last);
  }
}

void hook_name_used(int symbol, bool variable) {
  const SymbolEntry& e = symbol_table[symbol];
  if (hooks != nullptr && hooks->name_used != nullptr) {
    hooks->name_used(symbol, e.kind, e.value, variable ? NAME_VARIABLE : leaf_role, last);
  }
}

void hook_leaf_begin(NameRole role) {
  leaf_first = last.first;
  leaf_role = role;
}

void hook_leaf_end() { push_element({leaf_first, last.last}); }

void hook_head_end() {
  if (open_top > 0) open_lists[open_top - 1].head = {leaf_first, last.last};
}

void hook_list_open() {
  if (open_top < STACK_LIMIT) open_lists[open_top++] = {last.first, last};
  if (hooks != nullptr && hooks->list_open != nullptr)
    hooks->list_open(last.first, LIST_EXPRESSION);
}

void hook_list_close(Word node) {
  const OpenList list = open_top > 0 ? open_lists[--open_top] : OpenList{last.first, last};
  const SourceSpan span{list.open, last.last};
  report_cell(node, span, list.head);
  if (hooks != nullptr && hooks->list_close != nullptr) {
    hooks->list_close(span, LIST_EXPRESSION, node);
  }
  push_element(span);
}

void hook_element_cell(Word node) {
  const SourceSpan element = pop_element();
  report_cell(node, element, element);
}

void hook_form_cell(Word node) {
  report_cell(node, form_span(), pop_element());
  push_element(form_span());
}

void hook_function(int symbol) {
  pop_element();
  const SymbolEntry& e = symbol_table[symbol];
  report_cell(e.value, form_span(), form_span());
  if (hooks != nullptr && hooks->function != nullptr) {
    hooks->function(symbol, e.value, e.param_count, e.slot_count, form_span());
  }
}

COMPILER_NAMESPACE_END
