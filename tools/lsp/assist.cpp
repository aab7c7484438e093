/*
 * Answers two editor requests from a document's tokens and declarations: what can be typed at an
 * offset, and which operand of the surrounding call is being typed. Names come from two readings,
 * d.index and d.typed, and where both know a name d.index wins. check_document fills d.typed only
 * when the compile failed, so after a good one it adds nothing. The pointers passed between the
 * helpers point into these readings, which must stay unchanged during a request.
 */
#include "tools/lsp/assist.h"

#include <cctype>
#include <map>

#include "lib/analysis/language.h"

namespace {

// The protocol's CompletionItemKind numbers.
constexpr int ITEM_FUNCTION = 3;
constexpr int ITEM_VARIABLE = 6;
constexpr int ITEM_VALUE = 12;
constexpr int ITEM_KEYWORD = 14;
constexpr int ITEM_CONSTANT = 21;
constexpr int ITEM_OPERATOR = 24;

// Kinds other than functions and constants are shown as variables.
int item_kind(NameKind kind) {
  switch (kind) {
    case KIND_FUNCTION:
      return ITEM_FUNCTION;
    case KIND_CONSTANT:
      return ITEM_CONSTANT;
    default:
      return ITEM_VARIABLE;
  }
}

// The last token that ends before offset and is not the word being typed there.
int token_before(const SourceIndex& index, int offset) {
  // When token_at finds nothing, the loop walks back to the last token that starts before offset,
  // ending at -1 if there is none.
  int t = token_at(index, offset);
  if (t < 0) {
    for (t = static_cast<int>(index.tokens.size()) - 1;
         t >= 0 && index.tokens[static_cast<std::size_t>(t)].span.first >= offset; --t) {
    }
    return t;
  }
  const SourceSpan s = index.tokens[static_cast<std::size_t>(t)].span;
  // If token_at gives a sys spanning 1 to 3, offset 4 touches its end, so the word is still being
  // typed and the token before it is returned; offset 5 is past a blank and gives sys itself.
  return offset <= s.last + 1 && offset > s.first ? t - 1 : t;
}

// isalpha is undefined for negative char values, hence the cast.
bool alphabetic(const char* name) { return std::isalpha(static_cast<unsigned char>(name[0])); }

// The names declared before offset, the latest meaning of each, from both readings.
void add_declared(std::map<std::string, const Declaration*>& names, const SourceIndex& index,
                  int offset) {
  // Later declarations overwrite earlier ones of the same name. One whose span reaches offset is
  // left out, so it is not offered while it is being written.
  for (const Declaration& decl : index.declarations) {
    if (decl.span.last < offset) names[decl.name] = &decl;
  }
}

struct OpenList {
  int open;       // the token of its "("
  int elements;   // elements after the head that started before the place
  bool touching;  // the place is at the end of the last of them
};

// The innermost list still open at offset, by the tokens; -1 in open when none.
OpenList open_list_at(const SourceIndex& index, int offset) {
  // For "(+ a (f b) c" with offset 12 at its end, a, the nested list and c count as 3 elements of
  // the outer list, and touching is true because c ends at 11. One blank further on, touching is
  // false.
  std::vector<OpenList> stack;
  for (std::size_t t = 0; t < index.tokens.size(); ++t) {
    const Token& token = index.tokens[t];
    if (token.span.first >= offset) break;
    // An element of the innermost list: one token, or a nested list counted at its "(".
    if (!stack.empty() && static_cast<int>(t) > stack.back().open + 1 && token.text != ")") {
      ++stack.back().elements;
      stack.back().touching = offset <= token.span.last + 1;
    }
    if (token.token_class == TOKEN_PUNCTUATION && token.text == "(") {
      stack.push_back({static_cast<int>(t), 0, false});
    } else if (token.token_class == TOKEN_PUNCTUATION && !stack.empty()) {
      stack.pop_back();
      // The ")" just read ends an element of the outer list, so whether the place touches that
      // element is decided again here.
      if (!stack.empty()) stack.back().touching = offset <= token.span.last + 1;
    }
  }
  return stack.empty() ? OpenList{-1, 0, false} : stack.back();
}

// The function declared as name latest in either reading, or nullptr.
const FunctionInfo* function_named(const SourceIndex& index, const std::string& name,
                                   const Declaration** decl) {
  // Searched from the back so that the latest declaration wins. decl is set only on a match.
  for (auto f = index.functions.rbegin(); f != index.functions.rend(); ++f) {
    const Declaration& d = index.declarations[static_cast<std::size_t>(f->declaration)];
    if (d.name == name) {
      *decl = &d;
      return &*f;
    }
  }
  return nullptr;
}

nlohmann::json signature(const std::string& name, const std::vector<std::string>& operands,
                         const std::string& doc) {
  // For f with operands a and b the label is "(f a b)". Each parameter label is a piece of that
  // text, which lets the editor highlight it.
  std::string label = "(" + name;
  nlohmann::json parameters = nlohmann::json::array();
  for (const std::string& operand : operands) {
    label += " " + operand;
    parameters.push_back({{"label", operand}});
  }
  return {{"label", label + ")"}, {"documentation", doc}, {"parameters", parameters}};
}

}  // namespace

nlohmann::json completion(const Document& d, int offset) {
  nlohmann::json items = nlohmann::json::array();
  const int before = token_before(d.index, offset);
  // After sys only its numbers make sense, so the built-ins and names are not offered.
  if (before >= 0 && d.index.tokens[static_cast<std::size_t>(before)].text == "sys") {
    for (const SystemCallDoc& s : system_call_docs()) {
      items.push_back({{"label", std::to_string(s.number)},
                       {"kind", ITEM_VALUE},
                       {"detail", std::string("yields ") + s.yields},
                       {"documentation", s.does}});
    }
    return {{"isIncomplete", false}, {"items", items}};
  }
  for (const BuiltinDoc& b : builtin_docs()) {
    items.push_back({{"label", b.name},
                     {"kind", alphabetic(b.name) ? ITEM_KEYWORD : ITEM_OPERATOR},
                     {"documentation", b.doc}});
  }
  std::map<std::string, const Declaration*> names;
  add_declared(names, d.typed, offset);
  // Added second so that its declarations replace those of d.typed with the same name; the map
  // also sorts the names and keeps one of each.
  add_declared(names, d.index, offset);
  for (const auto& [name, decl] : names) {
    items.push_back(
        {{"label", name}, {"kind", item_kind(decl->kind)}, {"detail", kind_name(decl->kind)}});
  }
  return {{"isIncomplete", false}, {"items", items}};
}

nlohmann::json signature_help(const Document& d, int offset) {
  const OpenList list = open_list_at(d.index, offset);
  const auto head = static_cast<std::size_t>(list.open) + 1;
  // With no list open, open is -1 and head wraps to 0, so open has to be tested too. A head that
  // starts at or after offset is not typed yet; the result is then JSON null, meaning no help.
  if (list.open < 0 || head >= d.index.tokens.size() || d.index.tokens[head].span.first >= offset) {
    return nullptr;
  }
  const std::string& name = d.index.tokens[head].text;
  nlohmann::json help;
  const Declaration* decl = nullptr;
  const FunctionInfo* f = function_named(d.index, name, &decl);
  const SourceIndex* in = &d.index;
  if (f == nullptr) {
    f = function_named(d.typed, name, &decl);
    in = &d.typed;
  }
  if (f != nullptr) {
    std::vector<std::string> operands;
    // The parameters come first in variables; the second bound guards against a list shorter than
    // params.
    for (int p = 0; p < f->params && p < static_cast<int>(f->variables.size()); ++p) {
      operands.push_back(
          in->declarations[static_cast<std::size_t>(f->variables[static_cast<std::size_t>(p)])]
              .name);
    }
    help = signature(name, operands, "function `" + decl->name + "`");
  } else if (const BuiltinDoc* b = builtin_doc(name.c_str())) {
    help =
        signature(name, std::vector<std::string>(b->operands.begin(), b->operands.end()), b->doc);
  } else {
    return nullptr;
  }
  // Zero-based. In "(f a b" with the place right after b, 2 elements less the one being typed give
  // 1, the second operand; after a further blank the result is 2, the operand about to start.
  const int active = list.elements - (list.touching ? 1 : 0);
  return {{"signatures", {help}}, {"activeSignature", 0}, {"activeParameter", active}};
}
