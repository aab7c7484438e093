// What the editors know about one source (the language server's and the playground's): its tokens
// and comments as the tokenizer reads them, and the meaning of its names as the compiler's hooked
// build reports them: each declaration (def, parameter and local lists, let, enum) and each use
// with the declaration it means there. A name keeps its meaning from its declaration to the end of
// the source or to the next declaration of the same name; a call means the last def of its name, as
// resolution makes it. Offsets are bytes of the source.
#pragma once

#include <string>
#include <vector>

#include "core/source_place.h"

enum NameKind {
  KIND_FUNCTION,
  KIND_PARAMETER,
  KIND_LOCAL,
  KIND_GLOBAL,
  KIND_CONSTANT,
  KIND_BUILTIN,    // a built-in form or operator
  KIND_UNDECLARED  // a name with no meaning where it stands
};

// "function", "parameter", "local", "global", "constant"; "name" for the others.
const char* kind_name(NameKind kind);

enum TokenClass {
  TOKEN_PUNCTUATION,  // ( and )
  TOKEN_NUMBER,
  TOKEN_STRING,
  TOKEN_NAME,
  TOKEN_KEYWORD,  // def, let or enum opening a top-level form
};

struct Token {
  SourceSpan span;
  TokenClass token_class;
  std::string text;
};

struct Declaration {
  std::string name;
  NameKind kind;
  int value;  // a slot for a parameter or local, a constant's value
  SourceSpan span;
  int function;  // the def it belongs to (a parameter or local, or the def's own name), or -1
};

struct Occurrence {
  SourceSpan span;
  std::string name;
  NameKind kind;
  int declaration;  // what it means there, or -1 (a built-in or an undeclared name)
  bool head;        // at the head of a list
};

struct FunctionInfo {
  int declaration;  // its name's
  int params;
  int slots;
  SourceSpan form;
  std::vector<int> variables;  // declarations of its parameters then its locals, in slot order
  std::string listing;         // the compiler's listing of it: name line and tree
};

struct TopForm {
  SourceSpan span;
  std::string keyword;            // def, let or enum
  std::vector<int> declarations;  // the names it declares
  int function;                   // for a def, or -1
};

struct SourceIndex {
  std::vector<Token> tokens;
  std::vector<SourceSpan> comments;
  std::vector<Declaration> declarations;
  std::vector<Occurrence> occurrences;  // declarations and uses, in source order
  std::vector<FunctionInfo> functions;
  std::vector<TopForm> forms;
  bool compiled = false;  // the compiler read the whole source without an error
};

// Lexes text (its first INPUT_LIMIT bytes) and compiles meaning, a copy of it of the same size
// where broken forms may be blanked out (the checker's working copy), for the names.
void build_index(SourceIndex& index, const unsigned char* text, int size,
                 const unsigned char* meaning);
// Only the tokens and comments of text (its first INPUT_LIMIT bytes), as the tokenizer reads
// them: nothing about names.
void lex_source(SourceIndex& index, const unsigned char* text, int size);
// The index of the source of the last check_source: tokens of the file as written, names from
// the checker's working copy, where its broken forms are blanked.
void index_checked_source(SourceIndex& index);

// The token whose span holds offset, or the one that ends just before it; -1 when none.
int token_at(const SourceIndex& index, int offset);
// The occurrence at the token that holds offset, or -1.
int occurrence_at(const SourceIndex& index, int offset);
// Every occurrence that means declaration, the declaration's own included.
std::vector<int> occurrences_of(const SourceIndex& index, int declaration);
