// The classifier's entry points for the page, linked into the compiler module beside the
// checker: after web_check, each token of the checked source classed by what it means where it
// stands, as the language server's semantic tokens class it, for the editor's colours.
#include <emscripten/emscripten.h>

#include <vector>

#include "lib/analysis/token_classes.h"

namespace {

constexpr int WORDS_PER_SPAN = 4;  // first byte, last byte, class, declaration

SourceIndex checked;
std::vector<int> classes;

}  // namespace

extern "C" {

// Classes the source of the last web_check; returns the number of classed spans, each
// WORDS_PER_SPAN ints at web_classes(): its first and last byte, its SemanticClass and 1 when
// it is the name's own declaration. Comments are among them; parentheses are not.
EMSCRIPTEN_KEEPALIVE int web_classify() {
  index_checked_source(checked);
  classes.clear();
  for (const ClassedSpan& c : classify_tokens(checked)) {
    classes.insert(classes.end(), {c.span.first, c.span.last, c.semantic, c.declaration ? 1 : 0});
  }
  return static_cast<int>(classes.size()) / WORDS_PER_SPAN;
}

EMSCRIPTEN_KEEPALIVE const int* web_classes() { return classes.data(); }

// The name of class k as the legend spells it, "" past the last.
EMSCRIPTEN_KEEPALIVE const char* web_class_name(int k) {
  return k >= 0 && k < SEMANTIC_CLASS_COUNT ? SEMANTIC_NAMES[k] : "";
}

}  // extern "C"
