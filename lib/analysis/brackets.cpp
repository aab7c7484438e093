#include "lib/analysis/brackets.h"

#include "core/tokenizer.h"
#include "lib/analysis/source.h"

namespace {

// A "(" open in the scan: where it is and the column it stands at.
struct Open {
  int position;
  int column;
};
Open opens[INPUT_LIMIT];

// The tokenizer over the working copy, from position on; too long tokens are cut, not errors.
void start_tokens_at(int position) {
  tokenizer_reset();
  tokenizer_setup(COMPILER_TOKEN_SIZE, nullptr);
  serve_source();
  load_input();
  cursor = position;
}

bool at_line_start(int position) { return position == 0 || source_working[position - 1] == '\n'; }

}  // namespace

BracketScan scan_brackets(int from, int to) {
  BracketScan scan{-1, 0, -1, -1, -1, -1};
  start_tokens_at(from);
  int depth = 0;
  int line = -1;  // start of the line of the last token
  for (;;) {
    next_token();
    if (token_start >= to || token_start >= source_size) break;
    const int start = line_start_of(token_start);
    const int column = token_start - start + 1;
    // A ")" that starts a line may stand under its "(": only other tokens count.
    if (start != line && scan.suspect_line < 0 && !token_is(")")) {
      for (int k = depth - 1; k >= 0; --k) {
        if (opens[k].column >= column && line >= 0) {
          scan.suspect_line = start;
          scan.suspect_open = opens[k].position;
          break;
        }
      }
    }
    line = start;
    if (token_is("(")) {
      opens[depth++] = {token_start, column};
    } else if (token_is(")")) {
      if (depth == 0) {
        if (scan.stray_close < 0) scan.stray_close = token_start;
        continue;
      }
      --depth;
      if (depth == 0 && scan.first_closes < 0 && opens[0].position == from) {
        scan.first_closes = token_start;
      }
    }
  }
  scan.open_count = depth;
  if (depth > 0) scan.innermost_open = opens[depth - 1].position;
  return scan;
}

int next_form_line(int position) {
  start_tokens_at(position);
  bool after_open = false;  // the last token was a "(" at column 1
  for (;;) {
    next_token();
    if (token_start >= source_size) return -1;
    if (after_open && (token_is("def") || token_is("let") || token_is("enum"))) {
      return line_start_of(token_start);
    }
    after_open = token_start > position && token_is("(") && at_line_start(token_start);
  }
}
