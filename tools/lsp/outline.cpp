#include "tools/lsp/outline.h"

#include <algorithm>
#include <cctype>

#include "tools/lsp/json_places.h"
#include "tools/lsp/language.h"

namespace {

// The protocol's SymbolKind numbers.
constexpr int SYMBOL_FUNCTION = 12;
constexpr int SYMBOL_VARIABLE = 13;
constexpr int SYMBOL_CONSTANT = 14;

// Semantic token types, in the legend's order.
enum SemanticType {
  SEMANTIC_KEYWORD,
  SEMANTIC_FUNCTION,
  SEMANTIC_PARAMETER,
  SEMANTIC_VARIABLE,
  SEMANTIC_NUMBER,
  SEMANTIC_STRING,
  SEMANTIC_COMMENT,
  SEMANTIC_OPERATOR,
  SEMANTIC_ENUM_MEMBER,
  SEMANTIC_NONE,
};
constexpr const char* SEMANTIC_NAMES[] = {"keyword", "function", "parameter", "variable",  "number",
                                          "string",  "comment",  "operator",  "enumMember"};
constexpr int MODIFIER_DECLARATION = 1;  // bit 0 of the modifiers: "declaration"

nlohmann::json symbol(const Document& d, const Declaration& decl, SourceSpan range, int kind,
                      const char* detail, PositionEncoding encoding) {
  return {{"name", decl.name},
          {"detail", detail},
          {"kind", kind},
          {"range", range_json(d, range, encoding)},
          {"selectionRange", range_json(d, decl.span, encoding)}};
}

SemanticType builtin_type(const std::string& name) {
  return std::isalpha(static_cast<unsigned char>(name[0])) ? SEMANTIC_KEYWORD : SEMANTIC_OPERATOR;
}

SemanticType name_type(NameKind kind, const std::string& name) {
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
      return builtin_type(name);
    default:
      return SEMANTIC_NONE;
  }
}

bool declared_anywhere(const SourceIndex& index, const std::string& name) {
  return std::any_of(index.declarations.begin(), index.declarations.end(),
                     [&](const Declaration& d) { return d.name == name; });
}

struct Classed {
  SourceSpan span;
  SemanticType type;
  int modifiers;
};

// What token t means. Where the compiler did not read it (a form it could not), a built-in's
// name counts as the built-in unless the source declares that name.
Classed class_of(const SourceIndex& index, std::size_t t) {
  const Token& token = index.tokens[t];
  switch (token.token_class) {
    case TOKEN_PUNCTUATION:
      return {token.span, SEMANTIC_NONE, 0};
    case TOKEN_NUMBER:
      return {token.span, SEMANTIC_NUMBER, 0};
    case TOKEN_STRING:
      return {token.span, SEMANTIC_STRING, 0};
    case TOKEN_KEYWORD:
      return {token.span, SEMANTIC_KEYWORD, 0};
    case TOKEN_NAME:
      break;
  }
  const int o = occurrence_at(index, token.span.first);
  if (o >= 0) {
    const Occurrence& occurrence = index.occurrences[static_cast<std::size_t>(o)];
    const bool declares =
        occurrence.declaration >= 0 &&
        index.declarations[static_cast<std::size_t>(occurrence.declaration)].span.first ==
            token.span.first;
    return {token.span, name_type(occurrence.kind, occurrence.name),
            declares ? MODIFIER_DECLARATION : 0};
  }
  if (t > 0 && index.tokens[t - 1].text == "(" && builtin_doc(token.text.c_str()) != nullptr &&
      !declared_anywhere(index, token.text)) {
    return {token.span, builtin_type(token.text), 0};
  }
  return {token.span, SEMANTIC_NONE, 0};
}

// Appends one token per line of span: a string or comment may hold line feeds.
void add_token(std::vector<int>& data, Position& previous, const Document& d, const Classed& c,
               PositionEncoding encoding) {
  int from = c.span.first;
  while (from <= c.span.last) {
    int to = from;
    while (to < c.span.last && d.text[static_cast<std::size_t>(to)] != '\n') ++to;
    const int end = d.text[static_cast<std::size_t>(to)] == '\n' ? to : to + 1;
    const Position start = position_of(d.lines, d.text, from, encoding);
    const Position stop = position_of(d.lines, d.text, end, encoding);
    if (stop.character > start.character) {
      const int line_delta = start.line - previous.line;
      data.insert(
          data.end(),
          {line_delta, line_delta == 0 ? start.character - previous.character : start.character,
           stop.character - start.character, c.type, c.modifiers});
      previous = start;
    }
    from = to + 1;
  }
}

}  // namespace

nlohmann::json document_symbols(const Document& d, PositionEncoding encoding) {
  nlohmann::json list = nlohmann::json::array();
  const SourceIndex& index = d.index;
  for (const TopForm& form : index.forms) {
    for (const int k : form.declarations) {
      const Declaration& decl = index.declarations[static_cast<std::size_t>(k)];
      if (decl.kind == KIND_FUNCTION) {
        nlohmann::json f = symbol(d, decl, form.span, SYMBOL_FUNCTION, "function", encoding);
        nlohmann::json children = nlohmann::json::array();
        for (const int v : index.functions[static_cast<std::size_t>(decl.function)].variables) {
          const Declaration& var = index.declarations[static_cast<std::size_t>(v)];
          children.push_back(symbol(d, var, var.span, SYMBOL_VARIABLE,
                                    var.kind == KIND_PARAMETER ? "parameter" : "local", encoding));
        }
        f["children"] = children;
        list.push_back(f);
      } else if (decl.kind == KIND_GLOBAL) {
        list.push_back(symbol(d, decl, form.span, SYMBOL_VARIABLE, "global", encoding));
      } else if (decl.kind == KIND_CONSTANT) {
        list.push_back(symbol(d, decl, form.span, SYMBOL_CONSTANT,
                              ("= " + std::to_string(decl.value)).c_str(), encoding));
      }
    }
  }
  return list;
}

nlohmann::json semantic_tokens_legend() {
  return {{"tokenTypes", SEMANTIC_NAMES}, {"tokenModifiers", {"declaration"}}};
}

nlohmann::json semantic_tokens(const Document& d, PositionEncoding encoding) {
  const SourceIndex& index = d.index;
  std::vector<Classed> classed;
  for (std::size_t t = 0; t < index.tokens.size(); ++t) {
    const Classed c = class_of(index, t);
    if (c.type != SEMANTIC_NONE) classed.push_back(c);
  }
  for (const SourceSpan comment : index.comments) classed.push_back({comment, SEMANTIC_COMMENT, 0});
  std::sort(classed.begin(), classed.end(),
            [](const Classed& a, const Classed& b) { return a.span.first < b.span.first; });
  std::vector<int> data;
  Position previous{0, 0};
  for (const Classed& c : classed) add_token(data, previous, d, c, encoding);
  return {{"data", data}};
}
