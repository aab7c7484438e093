/*
 * Answers requests about the name at a byte offset from the document's index, without changing the
 * document. An offset leads to an occurrence, the occurrence to its declaration, and the
 * declaration to its other occurrences; -1 marks a missing link at each step. Hover also looks at
 * the raw token, for system call numbers and builtins, which need no declaration. Rename goes
 * through a series of refusals before it builds any edit, because it changes the client's source.
 */
#include "tools/lsp/navigation.h"

#include <cstdlib>
#include <cstring>

#include "core/limits.h"
#include "lib/analysis/language.h"
#include "tools/lsp/json_places.h"

namespace {

// k must be a real index: callers rule out -1 first.
const Declaration& declaration(const Document& d, int k) {
  return d.index.declarations[static_cast<std::size_t>(k)];
}

// The names of a function's slots from first to last (parameters or locals), "none" for none.
std::string slot_names(const Document& d, const FunctionInfo& f, int first, int last) {
  std::string names;
  // The second bound stops the walk when the function lists fewer variables than its slot count.
  for (int s = first; s < last && s < static_cast<int>(f.variables.size()); ++s) {
    if (!names.empty()) names += ", ";
    names += "`" + declaration(d, f.variables[static_cast<std::size_t>(s)]).name + "`";
  }
  return names.empty() ? "none" : names;
}

std::string declaration_text(const Document& d, int k) {
  const Declaration& decl = declaration(d, k);
  std::string text = std::string(kind_name(decl.kind)) + " `" + decl.name + "`";
  const std::string at = place_text(d, decl.span.first);
  if (decl.kind == KIND_FUNCTION && decl.function >= 0) {
    const FunctionInfo& f = d.index.functions[static_cast<std::size_t>(decl.function)];
    // Parameters take the first slots and locals the rest: with params 2 and slots 5, slots 0 and
    // 1 are parameters and 2 to 4 locals.
    text += " (defined at " + at + ")\n\nparameters: " + slot_names(d, f, 0, f.params) +
            "\n\nlocals: " + slot_names(d, f, f.params, f.slots) + "\n\n```\n" + f.listing + "```";
  } else if (decl.kind == KIND_PARAMETER || decl.kind == KIND_LOCAL) {
    // The owner is found by way of the function's own declaration; "?" stands in when the variable
    // is tied to no function.
    const std::string owner =
        decl.function >= 0
            ? declaration(d, d.index.functions[static_cast<std::size_t>(decl.function)].declaration)
                  .name
            : "?";
    text += ", slot " + std::to_string(decl.value) + " of `" + owner + "` (declared at " + at + ")";
  } else if (decl.kind == KIND_CONSTANT) {
    text += " = " + std::to_string(decl.value) + " (declared at " + at + ")";
  } else {
    text += " (declared at " + at + ")";
  }
  return text;
}

std::string builtin_text(const BuiltinDoc& b) {
  std::string signature = std::string("(") + b.name;
  // Operands follow the name, each after a blank, so the signature reads like a call in the
  // source.
  for (const char* operand : b.operands) signature += std::string(" ") + operand;
  return "```\n" + signature + ")\n```\n" + b.doc;
}

std::string system_call_text(const SystemCallDoc& s) {
  return "system call " + std::to_string(s.number) + ": " + s.does + "; yields " + s.yields;
}

nlohmann::json markdown(const std::string& text, const Document& d, SourceSpan span,
                        PositionEncoding encoding) {
  return {{"contents", {{"kind", "markdown"}, {"value", text}}},
          {"range", range_json(d, span, encoding)}};
}

// The number after sys at token t, or nullptr.
const SystemCallDoc* system_call_at(const Document& d, int t) {
  // The first token has none before it, so the check on t comes before the look at t - 1.
  if (t < 1 || d.index.tokens[static_cast<std::size_t>(t - 1)].text != "sys") return nullptr;
  const Token& number = d.index.tokens[static_cast<std::size_t>(t)];
  if (number.token_class != TOKEN_NUMBER) return nullptr;
  return system_call_doc(std::atoi(number.text.c_str()));
}

// The declaration the name at offset means, or -1.
int meaning_at(const Document& d, int offset) {
  // -1 covers both a place without a name and a name without a declaration, so callers treat the
  // two alike.
  const int o = occurrence_at(d.index, offset);
  return o < 0 ? -1 : d.index.occurrences[static_cast<std::size_t>(o)].declaration;
}

// Occurrences alone are not enough: the tokens add words that the index gave no occurrence, and
// the last check adds builtins the source never mentions.
bool name_in_use(const Document& d, const std::string& name) {
  for (const Occurrence& o : d.index.occurrences) {
    if (o.name == name) return true;
  }
  for (const Token& t : d.index.tokens) {
    if (t.text == name) return true;
  }
  return builtin_doc(name.c_str()) != nullptr;
}

// Why new_name cannot be a name, or "" when it can.
std::string name_fault(const std::string& name) {
  if (name.empty()) return "a name cannot be empty";
  // The limit itself is already too long: if COMPILER_TOKEN_SIZE were 64, 63 bytes would pass and
  // 64 would not.
  if (static_cast<int>(name.size()) >= COMPILER_TOKEN_SIZE) {
    return "a name holds at most " + std::to_string(COMPILER_TOKEN_SIZE - 1) + " bytes";
  }
  for (const char c : name) {
    if (c == '\0' || std::strchr(" \t\n\r;()\"", c) != nullptr) {
      return "a name cannot hold blanks, parentheses, quotes or ';'";
    }
  }
  // A sign is skipped before the digit test, so "-1" and "+7x" are refused while "-" and "-a"
  // pass.
  const std::size_t digit = name[0] == '-' || name[0] == '+' ? 1 : 0;
  if (digit < name.size() && name[digit] >= '0' && name[digit] <= '9') {
    return "a name cannot start like a number";
  }
  return "";
}

}  // namespace

nlohmann::json hover(const Document& d, int offset, PositionEncoding encoding) {
  const int t = token_at(d.index, offset);
  if (t < 0) return nullptr;
  const Token& token = d.index.tokens[static_cast<std::size_t>(t)];
  // Comes first because it depends on the token before this one; an ordinary number falls through
  // to the checks below.
  if (const SystemCallDoc* s = system_call_at(d, t)) {
    return markdown(system_call_text(*s), d, token.span, encoding);
  }
  const int o = occurrence_at(d.index, offset);
  if (o >= 0) {
    const Occurrence& occurrence = d.index.occurrences[static_cast<std::size_t>(o)];
    // A declared name shows its declaration even if a builtin has the same name, since builtins
    // are looked up last.
    if (occurrence.declaration >= 0) {
      return markdown(declaration_text(d, occurrence.declaration), d, token.span, encoding);
    }
    if (occurrence.kind == KIND_UNDECLARED) {
      return markdown("`" + occurrence.name + "` has no meaning here: it compiles to nothing", d,
                      token.span, encoding);
    }
  }
  // Reached by names and keywords that the index ties to no declaration and does not mark as
  // undeclared.
  if (token.token_class == TOKEN_NAME || token.token_class == TOKEN_KEYWORD) {
    if (const BuiltinDoc* b = builtin_doc(token.text.c_str())) {
      return markdown(builtin_text(*b), d, token.span, encoding);
    }
  }
  return nullptr;
}

nlohmann::json definition(const Document& d, int offset, PositionEncoding encoding) {
  const int k = meaning_at(d, offset);
  if (k < 0) return nullptr;
  return location_json(d, declaration(d, k).span, encoding);
}

nlohmann::json references(const Document& d, int offset, bool with_declaration,
                          PositionEncoding encoding) {
  nlohmann::json list = nlohmann::json::array();
  const int k = meaning_at(d, offset);
  if (k < 0) return list;
  for (const int o : occurrences_of(d.index, k)) {
    const SourceSpan span = d.index.occurrences[static_cast<std::size_t>(o)].span;
    // The occurrence that starts where the declaration's span starts is the declaration itself,
    // which the client may ask to leave out.
    const bool is_declaration = span.first == declaration(d, k).span.first;
    if (!is_declaration || with_declaration) list.push_back(location_json(d, span, encoding));
  }
  return list;
}

nlohmann::json prepare_rename(const Document& d, int offset, PositionEncoding encoding) {
  const int o = occurrence_at(d.index, offset);
  // Refuses the same places as rename's first check, so the client can learn of it before asking
  // for a new name.
  if (o < 0 || d.index.occurrences[static_cast<std::size_t>(o)].declaration < 0) return nullptr;
  return range_json(d, d.index.occurrences[static_cast<std::size_t>(o)].span, encoding);
}

nlohmann::json rename(const Document& d, int offset, const std::string& new_name,
                      PositionEncoding encoding) {
  const int k = meaning_at(d, offset);
  if (k < 0) throw RenameRefused{"no declared name stands here"};
  // Names in a form the compiler cannot read have no known meaning: they would keep the old name.
  if (d.compile_error) throw RenameRefused{"the source has a compile error: fix it first"};
  const std::string fault = name_fault(new_name);
  if (!fault.empty()) throw RenameRefused{"`" + new_name + "`: " + fault};
  // The old name is in use too, so renaming a name to itself is also refused.
  if (name_in_use(d, new_name)) {
    throw RenameRefused{"`" + new_name + "` is already a name of this source: renaming to it " +
                        "would change what other names mean"};
  }
  nlohmann::json edits = nlohmann::json::array();
  // The declaration is one of these occurrences, so it is renamed along with the uses. Each range
  // refers to the text before any of the edits.
  for (const int o : occurrences_of(d.index, k)) {
    edits.push_back(
        {{"range", range_json(d, d.index.occurrences[static_cast<std::size_t>(o)].span, encoding)},
         {"newText", new_name}});
  }
  return {{"changes", {{d.uri, edits}}}};
}
