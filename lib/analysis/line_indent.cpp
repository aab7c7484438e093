/*
 * Works out a line's column by lexing the whole text, replaying the tokens before the line into
 * the formatter's indent state, and then asking for the column of the line's first token.
 * indent_start must come before the notes, and the notes must go in source order.
 */
#include "lib/analysis/line_indent.h"

#include "lib/analysis/source_index.h"
#include "lib/format/indent.h"

namespace {

SourceIndex lexed;

// The word points into text and is not a copy; span.last is inclusive, hence the + 1.
IndentWord word_of(const unsigned char* text, std::size_t t) {
  if (t >= lexed.tokens.size()) return NO_WORD;
  const SourceSpan span = lexed.tokens[t].span;
  return {text + span.first, span.last - span.first + 1};
}

}  // namespace

int line_indent(const unsigned char* text, int size, int line_start) {
  lex_source(lexed, text, size);
  indent_start();
  int line = 0;
  int line_begin = 0;
  int scanned = 0;
  std::size_t t = 0;
  for (; t < lexed.tokens.size() && lexed.tokens[t].span.first < line_start; ++t) {
    const SourceSpan span = lexed.tokens[t].span;
    // Breaks inside a multi-line string are counted here too, at the next token, because scanned
    // stops at a token's first byte.
    for (; scanned < span.first; ++scanned) {
      if (text[scanned] == '\n') {
        ++line;
        line_begin = scanned + 1;
      }
    }
    if (span.last >= line_start) {            // the token goes on over the line's start
      if (text[span.first] == '"') return 0;  // a string
      // A word that the break at line_start cuts in two.
      indent_note({text + span.first, line_start - span.first}, span.first - line_begin, line);
      // For a word at bytes 10 to 15 and line_start 13, bytes 10 to 12 were noted as one word and
      // 13 to 15 are placed as the next.
      return indent_column({text + line_start, span.last + 1 - line_start}, word_of(text, t + 1));
    }
    indent_note(word_of(text, t), span.first - line_begin, line);
  }
  int at = line_start;
  while (at < size && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at >= size || text[at] == '\n') return indent_column(NO_WORD, NO_WORD);
  return indent_column(word_of(text, t), word_of(text, t + 1));
}
