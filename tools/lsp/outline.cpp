/*
 * Turns the document's index into two whole-document answers: a symbol outline and a list of
 * semantic tokens. The outline walks the top-level forms and nests each function's variables under
 * it. The tokens are the classed spans cut into pieces of one line, each stored as five numbers
 * relative to the piece before, so their order matters and one wrong entry shifts those after it.
 */
#include "tools/lsp/outline.h"

#include "lib/analysis/token_classes.h"
#include "tools/lsp/json_places.h"

namespace {

// The protocol's SymbolKind numbers.
constexpr int SYMBOL_FUNCTION = 12;
constexpr int SYMBOL_VARIABLE = 13;
constexpr int SYMBOL_CONSTANT = 14;

// The bit number is the modifier's place in the legend's tokenModifiers, so the two must change
// together.
constexpr int MODIFIER_DECLARATION = 1;  // bit 0 of the modifiers: "declaration"

nlohmann::json symbol(const Document& d, const Declaration& decl, SourceSpan range, int kind,
                      const char* detail, PositionEncoding encoding) {
  // range is the stretch the symbol covers, and selectionRange only its name; for a parameter or
  // local the two are equal.
  return {{"name", decl.name},
          {"detail", detail},
          {"kind", kind},
          {"range", range_json(d, range, encoding)},
          {"selectionRange", range_json(d, decl.span, encoding)}};
}

// Appends one token per line of span: a string or comment may hold line feeds.
void add_token(std::vector<int>& data, Position& previous, const Document& d, const ClassedSpan& c,
               PositionEncoding encoding) {
  int from = c.span.first;
  while (from <= c.span.last) {
    int to = from;
    while (to < c.span.last && d.text[static_cast<std::size_t>(to)] != '\n') ++to;
    // The line feed is left out of the piece; a span that ends without one includes its last byte.
    const int end = d.text[static_cast<std::size_t>(to)] == '\n' ? to : to + 1;
    const Position start = position_of(d.lines, d.text, from, encoding);
    const Position stop = position_of(d.lines, d.text, end, encoding);
    // An empty line inside a string or comment yields no token, and previous then stays at the
    // last one written.
    if (stop.character > start.character) {
      const int line_delta = start.line - previous.line;
      data.insert(
          data.end(),
          {line_delta, line_delta == 0 ? start.character - previous.character : start.character,
           stop.character - start.character, c.semantic, c.declaration ? MODIFIER_DECLARATION : 0});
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
        // The temporary string lives until symbol has returned, and by then its text has been
        // copied into the JSON.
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
  std::vector<int> data;
  // Starting from 0, 0 makes the first token's deltas its absolute position.
  Position previous{0, 0};
  for (const ClassedSpan& c : classify_tokens(d.index)) add_token(data, previous, d, c, encoding);
  return {{"data", data}};
}
