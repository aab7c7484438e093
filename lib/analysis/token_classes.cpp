/*
 * Turns an index into the classed spans that editors colour. Numbers, strings, keywords and
 * parentheses are settled by their token class alone; a name takes its class from the occurrence
 * at its first byte, or failing that from its text and the token before it. Comments are held
 * apart from the tokens, so they are added last and a sort puts everything in source order.
 */
#include "lib/analysis/token_classes.h"

#include <algorithm>
#include <cctype>

#include "lib/analysis/language.h"

namespace {

// Lies outside SemanticClass, whose values start at 0, so a class is held as int until this value
// is ruled out.
constexpr int NO_CLASS = -1;

// The first character decides: `while` is a keyword, `<<` an operator. The cast keeps bytes above
// 127 from reaching isalpha as negative values.
int builtin_class(const std::string& name) {
  return std::isalpha(static_cast<unsigned char>(name[0])) ? SEMANTIC_KEYWORD : SEMANTIC_OPERATOR;
}

int name_class(NameKind kind, const std::string& name) {
  switch (kind) {
    case KIND_FUNCTION:
      return SEMANTIC_FUNCTION;
    case KIND_PARAMETER:
      return SEMANTIC_PARAMETER;
    case KIND_LOCAL:
    case KIND_GLOBAL:
      return SEMANTIC_VARIABLE;
    case KIND_CONSTANT:
      return SEMANTIC_ENUM_MEMBER;
    case KIND_BUILTIN:
      return builtin_class(name);
    default:
      return NO_CLASS;
  }
}

bool declared_anywhere(const SourceIndex& index, const std::string& name) {
  return std::any_of(index.declarations.begin(), index.declarations.end(),
                     [&](const Declaration& d) { return d.name == name; });
}

struct Class {
  int semantic;  // a SemanticClass or NO_CLASS
  bool declaration;
};

// What token t means. Where the compiler did not read it (a form it could not), a built-in's
// name counts as the built-in unless the source declares that name.
Class class_of(const SourceIndex& index, std::size_t t) {
  const Token& token = index.tokens[t];
  switch (token.token_class) {
    case TOKEN_PUNCTUATION:
      return {NO_CLASS, false};
    case TOKEN_NUMBER:
      return {SEMANTIC_NUMBER, false};
    case TOKEN_STRING:
      return {SEMANTIC_STRING, false};
    case TOKEN_KEYWORD:
      return {SEMANTIC_KEYWORD, false};
    case TOKEN_NAME:
      break;
  }
  const int o = occurrence_at(index, token.span.first);
  if (o >= 0) {
    const Occurrence& occurrence = index.occurrences[static_cast<std::size_t>(o)];
    // A use shares its declaration's index, so only the start offset tells them apart. The test
    // for -1 must come first, since built-ins have no declaration to look up.
    const bool declares =
        occurrence.declaration >= 0 &&
        index.declarations[static_cast<std::size_t>(occurrence.declaration)].span.first ==
            token.span.first;
    return {name_class(occurrence.kind, occurrence.name), declares};
  }
  // The test of t guards the look at the token before.
  if (t > 0 && index.tokens[t - 1].text == "(" && builtin_doc(token.text.c_str()) != nullptr &&
      !declared_anywhere(index, token.text)) {
    return {builtin_class(token.text), false};
  }
  return {NO_CLASS, false};
}

}  // namespace

std::vector<ClassedSpan> classify_tokens(const SourceIndex& index) {
  std::vector<ClassedSpan> classed;
  for (std::size_t t = 0; t < index.tokens.size(); ++t) {
    const Class c = class_of(index, t);
    if (c.semantic != NO_CLASS) {
      classed.push_back(
          {index.tokens[t].span, static_cast<SemanticClass>(c.semantic), c.declaration});
    }
  }
  for (const SourceSpan comment : index.comments)
    classed.push_back({comment, SEMANTIC_COMMENT, false});
  std::sort(classed.begin(), classed.end(),
            [](const ClassedSpan& a, const ClassedSpan& b) { return a.span.first < b.span.first; });
  return classed;
}
