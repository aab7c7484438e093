// The compiler's hook interface for tools that need to know where each part of a compiled
// program came from (a source map, the checker, an editor). The compiler's code is built
// twice: plain (compiler_lib, the compiler program's), where every hook call compiles to
// nothing, and hooked (compiler_hooked_lib, TREEVM_COMPILER_HOOKS defined), where each event
// reaches the hooks set here. Each build keeps its names in an inline namespace of its own,
// so that one program may link both: a file sees the build it is compiled for.
//
// Spans are byte offsets into the source. Places are the file's own lines and columns
// (core/source_place.h), not the compiler's line_number. The end of the input and the empty
// tokens behind it have the span of one byte at the input's size.
#pragma once

#include "core/limits.h"
#include "core/source_place.h"
#include "core/tokenizer.h"

#if defined(TREEVM_COMPILER_HOOKS)
#define COMPILER_NAMESPACE_BEGIN inline namespace hooked {
#define COMPILER_HOOK(call) call
#else
#define COMPILER_NAMESPACE_BEGIN inline namespace plain {
#define COMPILER_HOOK(call) static_cast<void>(0)
#endif
#define COMPILER_NAMESPACE_END }

enum ListKind {
  LIST_EXPRESSION,  // a list of an expression: it becomes Cells
  LIST_NAMES,       // a def's parameter or local list
};

enum NameRole {
  NAME_HEAD,      // at the head of a list
  NAME_ELEMENT,   // anywhere else in an expression
  NAME_VARIABLE,  // the name after set, setv or vec
};

// Every member may be null. Symbols are indices of the compiler's symbol table; kinds and
// values are its entry's at the moment of the event.
struct CompilerHooks {
  // Each token read, with its first and last byte: a string's span holds its quotes (an
  // unclosed string runs to the end of the input). text is the token as the compiler took it.
  void (*token)(SourceSpan span, SourcePlace first, SourcePlace last, const char* text);
  // Each comment the tokenizer skipped before the token that follows it: ';' to the end of
  // its line, the line feed not included.
  void (*comment)(SourceSpan span, SourcePlace first, SourcePlace last);
  void (*list_open)(int position, ListKind kind);  // at its "("
  // At its ")"; node is the list's Node (nil for a name list).
  void (*list_close)(SourceSpan span, ListKind kind, Word node);
  void (*form_begin)(int position);  // a top-level form at its "("
  // The form ends at the token that closed it (for a def, the one after its body).
  void (*form_end)(SourceSpan span);
  // A name given a meaning by def (SYM_FUNCTION; its Node follows with function), by a
  // parameter or local list (SYM_LOCAL, value its slot), by let or by enum.
  void (*name_declared)(int symbol, Word kind, Word value, SourceSpan span);
  // A name compiled in an expression, with what it meant there.
  void (*name_used)(int symbol, Word kind, Word value, NameRole role, SourceSpan span);
  // A Cell made, with the span it stands for: a list's Node its list, a Cell holding an
  // element that element (a leaf's token or tokens, or a nested list); the Cells a def makes
  // around its body (an Atom body's wrapper, the body Cell, the fun Node) its form. car_span
  // is the span of the car: the head's token(s) for a list's Node.
  void (*cell)(Word node, SourceSpan span, SourceSpan car_span);
  // A def's fun Node, once made: P parameters, S slots in all.
  void (*function)(int symbol, Word node, Word params, Word slots, SourceSpan form);
};

COMPILER_NAMESPACE_BEGIN

#if defined(TREEVM_COMPILER_HOOKS)
// nullptr removes the hooks.
void set_compiler_hooks(const CompilerHooks* hooks);

// The events as the compiler's code raises them; the hooks' own state follows the
// compiler's stacks of open lists and pending elements.
void hook_input_loaded();
void hook_token();
void hook_form_begin();
void hook_form_end();
void hook_names_open();
void hook_names_close();
void hook_name_declared(int symbol);
void hook_name_used(int symbol, bool variable);
void hook_leaf_begin(NameRole role);  // a leaf or a head starts at the current token
void hook_leaf_end();                 // an element leaf ends at the current token
void hook_head_end();                 // the head of the list opened last ends there
void hook_list_open();
void hook_list_close(Word node);    // its Node, made at the current ")"
void hook_element_cell(Word node);  // a Cell holding the pending element read last
void hook_form_cell(Word node);     // a def's Cell around the body made last
void hook_function(int symbol);     // its fun Node was just stored in the symbol table
#endif

// The compiler's one way to read a token: next_token, then the token event.
inline void read_token() {
  next_token();
  COMPILER_HOOK(hook_token());
}

COMPILER_NAMESPACE_END
