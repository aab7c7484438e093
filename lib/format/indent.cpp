#include "lib/format/indent.h"

#include <cstring>

#include "core/limits.h"

namespace {

constexpr int BODY_INDENT = 2;            // a def, while, let or enum: its lines two columns in
constexpr int DEPTH_LIMIT = INPUT_LIMIT;  // every "(" a byte

enum Head {
  HEAD_NONE,   // no element yet
  HEAD_BODY,   // def, while, let, enum: the lines after the first two columns in
  HEAD_IF,     // if: as any other, and an if in its else place stays in its column
  HEAD_OTHER,  // anything else, a list among them
};

struct OpenList {
  int open_column;  // of its "("
  int open_line;    // of its "("
  int elements;     // read so far, the head included
  Head head;
  int argument_column;  // of its first argument when that is on the "("'s line, else -1
};

OpenList open_lists[DEPTH_LIMIT];
int depth = 0;

Head head_of(IndentWord word) {
  if (word_is(word, "def") || word_is(word, "while") || word_is(word, "let") ||
      word_is(word, "enum")) {
    return HEAD_BODY;
  }
  return word_is(word, "if") ? HEAD_IF : HEAD_OTHER;
}

}  // namespace

bool word_is(IndentWord word, const char* text) {
  const auto n = static_cast<int>(std::strlen(text));
  return word.size == n && std::memcmp(word.bytes, text, static_cast<std::size_t>(n)) == 0;
}

void indent_start() { depth = 0; }

void indent_note(IndentWord word, int at, int at_line) {
  if (word_is(word, ")")) {
    if (depth > 0) --depth;
    return;
  }
  if (depth > 0) {
    OpenList& list = open_lists[depth - 1];
    ++list.elements;
    if (list.elements == 1) list.head = head_of(word);
    if (list.elements == 2 && at_line == list.open_line) list.argument_column = at;
  }
  if (word_is(word, "(") && depth < DEPTH_LIMIT) {
    open_lists[depth++] = {at, at_line, 0, HEAD_NONE, -1};
  }
}

int indent_column(IndentWord first, IndentWord second) {
  if (depth == 0) return 0;
  const OpenList& list = open_lists[depth - 1];
  const bool else_if =
      list.head == HEAD_IF && list.elements == 3 && word_is(first, "(") && word_is(second, "if");
  if (else_if) return list.open_column;
  if (list.head == HEAD_BODY) return list.open_column + BODY_INDENT;
  if (list.argument_column >= 0) return list.argument_column;
  return list.open_column + 1;
}
