// Each token of a source classed by what it means where it stands: a name by the declaration it
// means there (a function, a parameter, a local or global variable, a constant), a built-in by
// being a form (a keyword) or an operator, numbers, strings and comments by their text. The
// language server's semantic tokens and the playground's colours are both this classing.
#pragma once

#include <vector>

#include "lib/analysis/source_index.h"

// The classes, in the order of the language server's legend.
enum SemanticClass {
  SEMANTIC_KEYWORD,
  SEMANTIC_FUNCTION,
  SEMANTIC_PARAMETER,
  SEMANTIC_VARIABLE,
  SEMANTIC_NUMBER,
  SEMANTIC_STRING,
  SEMANTIC_COMMENT,
  SEMANTIC_OPERATOR,
  SEMANTIC_ENUM_MEMBER,
  SEMANTIC_CLASS_COUNT,
};
// Their names, as the legend and the page's style sheet spell them.
inline constexpr const char* SEMANTIC_NAMES[SEMANTIC_CLASS_COUNT] = {
    "keyword", "function", "parameter", "variable",  "number",
    "string",  "comment",  "operator",  "enumMember"};

struct ClassedSpan {
  SourceSpan span;  // bytes of the source; a comment or a string may hold line feeds
  SemanticClass semantic;
  bool declaration;  // the name's own declaration
};

// The tokens and comments of index that have a class, in source order. Parentheses and names
// with no meaning where they stand have none.
std::vector<ClassedSpan> classify_tokens(const SourceIndex& index);
