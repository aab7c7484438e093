// Byte-exact tokenizer over one block of standard input (at most 49998 bytes), followed by
// END_MARK and a zero byte. Scans stop at the end of the input by position, so 0x7F bytes
// inside the input are ordinary bytes until a token starts with one.
#include "core/tokenizer.h"

#include <cstring>

#include "core/io.h"

unsigned char input_buffer[INPUT_BUFFER_SIZE];
int cursor = 0;
Word line_number = 0;
char token[VM_TOKEN_SIZE];
int token_start = 0;

namespace {

int input_end = -1;  // position of END_MARK; -1 before the first load_input
int token_capacity = VM_TOKEN_SIZE;
void (*token_too_long)() = nullptr;

// Byte classes, one table lookup each. BLANK: skipped before a token (space, tab, line feed,
// ';'). ENDS_WORD: ends an ordinary token (the delimiters "() \t\n" and the zero byte).
constexpr unsigned char BLANK = 1;
constexpr unsigned char ENDS_WORD = 2;
constexpr struct ByteClasses {
  unsigned char of[256]{};
  constexpr ByteClasses() {
    for (const char* c = " \t\n;"; *c != '\0'; ++c) of[static_cast<unsigned char>(*c)] |= BLANK;
    for (const char* c = "() \t\n"; *c != '\0'; ++c) {
      of[static_cast<unsigned char>(*c)] |= ENDS_WORD;
    }
    of[0] |= ENDS_WORD;
  }
} byte_class;

// token = the bytes [from, from + len), zero-terminated, within the token's capacity.
void set_token(int from, int len) {
  if (len > token_capacity - 1) {
    if (token_too_long != nullptr) token_too_long();
    len = token_capacity - 1;
  }
  std::memcpy(token, input_buffer + from, static_cast<std::size_t>(len));
  token[len] = '\0';
}

}  // namespace

void tokenizer_setup(int token_size, void (*too_long)()) {
  token_capacity = token_size < 1 ? 1 : (token_size > VM_TOKEN_SIZE ? VM_TOKEN_SIZE : token_size);
  token_too_long = too_long;
}

void tokenizer_reset() {
  std::memset(input_buffer, 0, sizeof input_buffer);
  input_end = -1;
  cursor = 0;
  line_number = 0;
  token[0] = '\0';
  token_start = 0;
}

void load_input() {
  const auto n = static_cast<int>(read_input_block(input_buffer, INPUT_LIMIT));
  input_buffer[n] = END_MARK;
  input_buffer[n + 1] = 0;
  input_end = n;
  cursor = 0;
  line_number = 1;
}

void next_token() {
  // The blank skipper works on a local position, stored back once; it stops at the end of
  // the input by position, since END_MARK and zero bytes may occur inside it.
  int at = cursor;
  // Skip blanks and comments. A comment ends at its line feed or at the end of the input.
  while (at < input_end && (byte_class.of[input_buffer[at]] & BLANK) != 0) {
    if (input_buffer[at] == ';') {
      while (at < input_end && input_buffer[at] != '\n') ++at;
      if (at == input_end) break;
    }
    if (input_buffer[at] == '\n') ++line_number;
    ++at;
  }
  cursor = at;

  // One store per token; a tool that reports columns finds the line start from here.
  token_start = cursor;

  // Behind END_MARK only the zero byte remains: every call delivers an empty token there.
  if (cursor > input_end) {
    token[0] = '\0';
    return;
  }

  const unsigned char c = input_buffer[cursor];
  if (c == '(' || c == ')' || c == 0xFF) {
    set_token(cursor, 1);
    ++cursor;
    return;
  }

  int end = cursor + 1;
  if (c == '"') {
    // A string keeps its opening quote and drops the closing one (or the zero byte that
    // stands for it). Line feeds inside it are text, not lines.
    while (end < input_end && input_buffer[end] != '"' && input_buffer[end] != 0) ++end;
    set_token(cursor, end - cursor);
    cursor = end < input_end ? end + 1 : end;
    return;
  }

  // An ordinary token runs to the next delimiter, zero byte or the end of the input; the
  // delimiter stays for the next call. A token that starts on a zero byte has empty text.
  // END_MARK itself is delivered this way, after which the cursor rests on the zero byte.
  while (end < input_end && (byte_class.of[input_buffer[end]] & ENDS_WORD) == 0) ++end;
  set_token(cursor, c == 0 ? 0 : end - cursor);
  cursor = end;
}

bool input_exhausted() { return cursor > input_end; }

int input_size() { return input_end < 0 ? 0 : input_end; }
