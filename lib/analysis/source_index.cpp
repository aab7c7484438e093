// The index from two readings: the tokenizer alone over the whole text, so that every token
// and comment is known even where the compiler stops, and the hooked compiler for the names.
// Built for the hooked build (TREEVM_COMPILER_HOOKS): the symbol table read here is its own.
#include "lib/analysis/source_index.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "compiler/hooks.h"
#include "compiler/symbol_table.h"
#include "core/io.h"
#include "core/tokenizer.h"
#include "lib/analysis/source.h"
#include "lib/sourcemap/hooked_run.h"
#include "lib/sourcemap/source_map.h"

namespace {

// The index being built and the compiler's progress through it.
SourceIndex* building = nullptr;
// Declarations are named by their index in the list, not by pointer, because the lists grow while
// the compiler runs.
std::vector<int> meaning_of;  // per symbol: its latest declaration, or -1
std::vector<int> last_def;    // per symbol: its last def, or -1
int current_function = -1;    // the def whose lists are being read
bool after_form_open = false;
std::string listing;  // the compiler's listing so far

// Only the first character after an optional sign is looked at, so "-5" and "12ab" count as
// numbers and a lone "-" does not.
bool is_number_text(const std::string& text) {
  std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// Reads all tokens and comments of text, without the compiler. It takes over the tokenizer's
// global state: the bytes are loaded first, standard input is then given back, and the tokenizer
// is reset at the end.
void lex(SourceIndex& index, const unsigned char* text, int size) {
  tokenizer_setup(COMPILER_TOKEN_SIZE, nullptr);
  set_input_bytes(text, static_cast<std::size_t>(size));
  load_input();
  set_input_source(nullptr);
  int scanned = 0;
  int depth = 0;
  bool open_form = false;
  for (;;) {
    next_token();
    // The gap before the token holds only blanks and comments: each ';' runs to its line end.
    for (int i = scanned; i < token_start && i < size; ++i) {
      if (text[i] != ';') continue;
      int j = i;
      while (j + 1 < size && text[j + 1] != '\n') ++j;
      // Both ends are inclusive and the line feed is left out. Moving i to j keeps a second ';' in
      // the same comment from starting another one.
      index.comments.push_back({i, j});
      i = j;
    }
    // The test comes after the gap scan, so that a comment behind the last token is still
    // recorded.
    if (token_start >= size) break;
    scanned = cursor;
    Token t{{token_start, cursor - 1}, TOKEN_NAME, token};
    const unsigned char c = text[token_start];
    if (c == '(' || c == ')') {
      t.token_class = TOKEN_PUNCTUATION;
    } else if (c == '"') {
      // def, let and enum are keywords only right behind a "(" at depth 0; anywhere else they are
      // ordinary names.
      t.token_class = TOKEN_STRING;
    } else if (open_form && (t.text == "def" || t.text == "let" || t.text == "enum")) {
      t.token_class = TOKEN_KEYWORD;
    } else if (is_number_text(t.text)) {
      t.token_class = TOKEN_NUMBER;
    }
    // Must be set before depth changes: for "(def", the "(" is seen at depth 0, which marks the
    // next token as a possible keyword.
    open_form = c == '(' && depth == 0;
    if (c == '(') ++depth;
    // A stray ")" does not take depth below 0, so the forms after it are still seen as top-level.
    if (c == ')' && depth > 0) --depth;
    index.tokens.push_back(std::move(t));
  }
  tokenizer_reset();
}

NameKind kind_of(Word kind) {
  switch (kind) {
    case SYM_FUNCTION:
      return KIND_FUNCTION;
    case SYM_LOCAL:  // a parameter once its def's fun Node tells the parameter count
      return KIND_LOCAL;
    case SYM_GLOBAL:
      return KIND_GLOBAL;
    case SYM_ENUM:
      return KIND_CONSTANT;
    case SYM_OPERATOR:
    case SYM_ACCESS:
    case SYM_SYSCALL:
      return KIND_BUILTIN;
    default:
      return KIND_UNDECLARED;
  }
}

// Must run before either table is indexed by symbol; new places start at -1, meaning not declared
// yet.
void grow_tables(int symbol) {
  if (symbol >= static_cast<int>(meaning_of.size())) {
    meaning_of.resize(static_cast<std::size_t>(symbol) + 1, -1);
    last_def.resize(static_cast<std::size_t>(symbol) + 1, -1);
  }
}

// The span starts as a single byte. on_form_end replaces it, and build_index takes a span still in
// this state as a form that was never finished.
void on_form_begin(int position) {
  building->forms.push_back({{position, position}, "", {}, -1});
  after_form_open = true;
}

// Only the first token reported after a form's start is used; it becomes the form's keyword.
void on_token(SourceSpan, SourcePlace, SourcePlace, const char* text) {
  if (!after_form_open) return;
  after_form_open = false;
  if (!building->forms.empty()) building->forms.back().keyword = text;
}

void on_form_end(SourceSpan span) {
  if (building->forms.empty()) return;
  TopForm& form = building->forms.back();
  form.span = span;
  // Pushes out what the output buffer still holds, so that keep_listing has the form's whole
  // listing before it is stored and cleared. Without it, the tail would land in the next form's
  // listing.
  out_flush();
  if (form.function >= 0) {
    building->functions[static_cast<std::size_t>(form.function)].listing = listing;
  }
  // Cleared after every form, also one without a function, so that its output is not credited to a
  // later def.
  listing.clear();
  current_function = -1;
}

// Records a declaration and an occurrence for the name itself, and makes it the meaning that later
// uses of the symbol bind to. A function also opens a FunctionInfo, which collects the locals
// declared until its form ends.
void on_name_declared(int symbol, Word kind, Word value, SourceSpan span) {
  grow_tables(symbol);
  SourceIndex& index = *building;
  // The index the declaration will have once it is appended below; the lists that refer to it
  // store it in advance.
  const int d = static_cast<int>(index.declarations.size());
  if (kind == SYM_FUNCTION) {
    current_function = static_cast<int>(index.functions.size());
    // The parameter and slot counts and the form's span are placeholders until on_function reports
    // them.
    index.functions.push_back({d, 0, 0, span, {}, ""});
    last_def[static_cast<std::size_t>(symbol)] = d;
    if (!index.forms.empty()) index.forms.back().function = current_function;
  }
  const NameKind k = kind_of(kind);
  if (kind == SYM_LOCAL) {
    if (current_function >= 0) {
      index.functions[static_cast<std::size_t>(current_function)].variables.push_back(d);
    }
  }
  index.declarations.push_back({symbol_table[symbol].name, k, value, span,
                                kind == SYM_LOCAL || kind == SYM_FUNCTION ? current_function : -1});
  index.occurrences.push_back({span, symbol_table[symbol].name, k, d, false});
  meaning_of[static_cast<std::size_t>(symbol)] = d;
  if (!index.forms.empty()) index.forms.back().declarations.push_back(d);
}

// Uses of functions are bound once the whole source is read; their symbol waits here.
std::vector<std::pair<int, int>> function_uses;  // occurrence, symbol

// Variables and constants bind at once to the declaration in force at this point, so a later
// redeclaration does not affect earlier uses. Functions wait in function_uses, and built-ins and
// undeclared names stay at -1.
void on_name_used(int symbol, Word kind, Word, NameRole role, SourceSpan span) {
  grow_tables(symbol);
  SourceIndex& index = *building;
  const int meaning = meaning_of[static_cast<std::size_t>(symbol)];
  NameKind k = kind_of(kind);
  int d = -1;
  if (k == KIND_PARAMETER || k == KIND_LOCAL || k == KIND_GLOBAL || k == KIND_CONSTANT) {
    d = meaning;
    if (d >= 0) k = index.declarations[static_cast<std::size_t>(d)].kind;
  }
  if (k == KIND_FUNCTION) {
    // The occurrence's index is taken before the push below, so it names the entry about to be
    // added.
    function_uses.emplace_back(static_cast<int>(index.occurrences.size()), symbol);
  }
  index.occurrences.push_back({span, symbol_table[symbol].name, k, d, role == NAME_HEAD});
}

// Completes the current def once its counts are known, and tells parameters from locals by slot:
// with params 2, variables with values 1 and 2 become parameters and 3 stays a local.
void on_function(int, Word, Word params, Word slots, SourceSpan form) {
  if (current_function < 0) return;
  SourceIndex& index = *building;
  FunctionInfo& f = index.functions[static_cast<std::size_t>(current_function)];
  f.params = params;
  f.slots = slots;
  f.form = form;
  for (const int v : f.variables) {
    Declaration& d = index.declarations[static_cast<std::size_t>(v)];
    if (d.value <= params) d.kind = KIND_PARAMETER;
  }
}

// Output arrives in pieces with a length, so they are appended until the form ends.
void keep_listing(const char* bytes, std::size_t n) { listing.append(bytes, n); }

constexpr CompilerHooks index_hooks = {
    .token = on_token,
    .comment = nullptr,
    .list_open = nullptr,
    .list_close = nullptr,
    .form_begin = on_form_begin,
    .form_end = on_form_end,
    .name_declared = on_name_declared,
    .name_used = on_name_used,
    .cell = nullptr,
    .function = on_function,
};

}  // namespace

// Fills index from two texts of the same size: text gives the tokens and comments, meaning is what
// the compiler reads. Their offsets must agree, because names found in one are looked up among the
// tokens of the other.
void build_index(SourceIndex& index, const unsigned char* text, int size,
                 const unsigned char* meaning) {
  // Has to come first, since it replaces the whole index and would wipe out what the hooks add.
  lex_source(index, text, size);
  size = std::min(size, INPUT_LIMIT);

  building = &index;
  // The hooks work on file-level state, so everything left by an earlier build is cleared before
  // the compiler runs.
  meaning_of.clear();
  last_def.clear();
  function_uses.clear();
  current_function = -1;
  after_form_open = false;
  listing.clear();
  index.compiled =
      run_hooked_compiler(meaning, static_cast<std::size_t>(size), &index_hooks, keep_listing);
  // Parameters were declared as locals; uses read before their def's end took that kind.
  for (Occurrence& o : index.occurrences) {
    // Uses of functions still have declaration -1 here, so they keep the kind they were given.
    if (o.declaration >= 0)
      o.kind = index.declarations[static_cast<std::size_t>(o.declaration)].kind;
  }
  for (const auto& [occurrence, symbol] : function_uses) {
    // With two defs of the same function, every use of it as a function binds to the later one.
    index.occurrences[static_cast<std::size_t>(occurrence)].declaration =
        last_def[static_cast<std::size_t>(symbol)];
  }
  // A form the compiler stopped in has no end: it runs to the last token read.
  if (!index.compiled && !index.forms.empty() &&
      index.forms.back().span.last == index.forms.back().span.first && !index.tokens.empty()) {
    index.forms.back().span.last = index.tokens.back().span.last;
  }
  // The index belongs to the caller, so no pointer to it is kept after the build.
  building = nullptr;
}

// Drops whatever index held and fills in tokens and comments only; forms, names and functions stay
// empty.
void lex_source(SourceIndex& index, const unsigned char* text, int size) {
  index = SourceIndex{};
  lex(index, text, std::min(size, INPUT_LIMIT));
}

// Tokens come from the source as written and names from the working copy, which may have blanked
// parts. Blanking keeps offsets, so the two readings fit together.
void index_checked_source(SourceIndex& index) {
  // The compiler run of the index reads its own copy: the working copy is the checker's.
  const std::string working(reinterpret_cast<const char*>(source_working),
                            static_cast<std::size_t>(source_size));
  build_index(index, source_original, source_size,
              reinterpret_cast<const unsigned char*>(working.data()));
}

// Built-ins and undeclared names share the plain word "name".
const char* kind_name(NameKind kind) {
  switch (kind) {
    case KIND_FUNCTION:
      return "function";
    case KIND_PARAMETER:
      return "parameter";
    case KIND_LOCAL:
      return "local";
    case KIND_GLOBAL:
      return "global";
    case KIND_CONSTANT:
      return "constant";
    default:
      return "name";
  }
}

// Finds the first token that starts after offset and steps back one. An offset just behind a token
// still counts as on it: with "(" at 0 and "def" at 1 to 3, offset 4 gives "def" if no token
// starts there, and offset 1 gives "def" rather than "(".
int token_at(const SourceIndex& index, int offset) {
  const auto after = std::upper_bound(index.tokens.begin(), index.tokens.end(), offset,
                                      [](int at, const Token& t) { return at < t.span.first; });
  if (after == index.tokens.begin()) return -1;
  const auto t = static_cast<int>(after - index.tokens.begin()) - 1;
  const SourceSpan s = index.tokens[static_cast<std::size_t>(t)].span;
  return offset <= s.last + 1 ? t : -1;
}

// Goes through the token, so that an offset in the middle of a name finds it by its first byte.
// The binary search needs the occurrences in source order; the result is -1 for a token that is
// not a recorded name.
int occurrence_at(const SourceIndex& index, int offset) {
  const int t = token_at(index, offset);
  if (t < 0) return -1;
  const int first = index.tokens[static_cast<std::size_t>(t)].span.first;
  const auto o =
      std::lower_bound(index.occurrences.begin(), index.occurrences.end(), first,
                       [](const Occurrence& occ, int at) { return occ.span.first < at; });
  if (o == index.occurrences.end() || o->span.first != first) return -1;
  return static_cast<int>(o - index.occurrences.begin());
}

// Returns indices in ascending order, the declaring occurrence included. Passing -1 would gather
// all names without a declaration.
std::vector<int> occurrences_of(const SourceIndex& index, int declaration) {
  std::vector<int> found;
  for (std::size_t i = 0; i < index.occurrences.size(); ++i) {
    if (index.occurrences[i].declaration == declaration) found.push_back(static_cast<int>(i));
  }
  return found;
}
