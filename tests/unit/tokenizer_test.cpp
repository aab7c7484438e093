// The source tokenizer as the compiler sets it up: token sequences with their line numbers,
// the end of the input, the cut at 49998 bytes, reloading, and the 79-byte token limit.
#include "core/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/driver.h"
#include "tests/support/harness.h"

using namespace std::string_literals;

namespace {

struct Tok {
  std::string text;
  Word line;
  bool operator==(const Tok&) const = default;
};

void PrintTo(const Tok& t, std::ostream* os) {
  *os << "{\"";
  for (unsigned char c : t.text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      *os << c;
    } else {
      static const char hex[] = "0123456789ABCDEF";
      *os << "\\x" << hex[c >> 4] << hex[c & 15];
    }
  }
  *os << "\"," << t.line << "}";
}

std::vector<Tok> collected;
int loads = 1;  // how many times the body calls load_input

void take(int count) {
  for (int i = 0; i < count; ++i) {
    next_token();
    collected.push_back({token, line_number});
  }
}

// Every token up to END_MARK, then the two empty tokens behind it; after a reload the same
// again for the next block.
void tokens_body() {
  compiler_reset();
  for (int load = 0; load < loads; ++load) {
    load_input();
    int after_end = -1;
    for (int guard = 0; guard < 100000 && after_end < 2; ++guard) {
      next_token();
      collected.push_back({token, line_number});
      if (after_end >= 0) {
        ++after_end;
      } else if (input_exhausted()) {  // END_MARK at the end, not a 0x7F token inside
        after_end = 0;
      }
    }
  }
}

std::vector<Tok> tokens_of(const std::string& input, int load_count = 1) {
  collected.clear();
  loads = load_count;
  const std::string out = capture_run(tokens_body, input);
  EXPECT_EQ(out, "");
  return collected;
}

const std::string END = "\x7F";

TEST(Tokenizer, TableOfInputs) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<Tok> tokens;  // up to and including END_MARK; two empty tokens follow
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"empty input", "", {{END, 1}}},
      {"blanks only", " \t \n\t\n", {{END, 3}}},
      {"list", "(f 12)", {{"(", 1}, {"f", 1}, {"12", 1}, {")", 1}, {END, 1}}},
      {"no final line feed", "abc", {{"abc", 1}, {END, 1}}},
      {"semicolon inside a token", "x;y z", {{"x;y", 1}, {"z", 1}, {END, 1}}},
      {"comment to line end", "x ;note\ny", {{"x", 1}, {"y", 2}, {END, 2}}},
      {"comment right after a token end", "(a);c\n)", {{"(", 1}, {"a", 1}, {")", 1}, {")", 2}, {END, 2}}},
      {"comment on the last line", "x\n;only a comment", {{"x", 1}, {END, 2}}},
      {"comment holding a quote", "a ; \"b\n c", {{"a", 1}, {"c", 2}, {END, 2}}},
      {"line feeds counted before the token", "\n\n\na\n\nb\n", {{"a", 4}, {"b", 6}, {END, 7}}},
      {"string", "\"a b\"c", {{"\"a b", 1}, {"c", 1}, {END, 1}}},
      {"quote inside an ordinary token", "ab\"c d\"", {{"ab\"c", 1}, {"d\"", 1}, {END, 1}}},
      {"empty string", "\"\" x", {{"\"", 1}, {"x", 1}, {END, 1}}},
      {"string keeps delimiters and ';'", "\"(a;\tb)\"", {{"\"(a;\tb)", 1}, {END, 1}}},
      {"string over two lines", "\"a\nb\" c\nd", {{"\"a\nb", 1}, {"c", 1}, {"d", 2}, {END, 2}}},
      {"unclosed string", "x \"abc\ndef", {{"x", 1}, {"\"abc\ndef", 1}, {END, 1}}},
      {"quote alone at the end", "a \"", {{"a", 1}, {"\"", 1}, {END, 1}}},
      {"carriage return is ordinary", "a\r\nb", {{"a\r", 1}, {"b", 2}, {END, 2}}},
      {"carriage return alone", "\r", {{"\r", 1}, {END, 1}}},
      {"0xFF starting a token", "\xFF" "ab \xFF(", {{"\xFF", 1}, {"ab", 1}, {"\xFF", 1}, {"(", 1}, {END, 1}}},
      {"0xFF inside a token", "a\xFF" "b", {{"a\xFF" "b", 1}, {END, 1}}},
      {"parenthesis ends a token", "a(b", {{"a", 1}, {"(", 1}, {"b", 1}, {END, 1}}},
      {"close parenthesis ends a token", "a)b", {{"a", 1}, {")", 1}, {"b", 1}, {END, 1}}},
      {"tab ends a token", "a\tb", {{"a", 1}, {"b", 1}, {END, 1}}},
      {"parentheses stand alone", "(()))", {{"(", 1}, {"(", 1}, {")", 1}, {")", 1}, {")", 1}, {END, 1}}},
      {"0x7F inside a token", "a\x7F" "b c", {{"a\x7F" "b", 1}, {"c", 1}, {END, 1}}},
      {"0x7F starting a token mid-input", "\x7F" "xy z", {{"\x7F" "xy", 1}, {"z", 1}, {END, 1}}},
      {"zero byte ends an ordinary token", "a\0b c"s, {{"a", 1}, {"", 1}, {"c", 1}, {END, 1}}},
      {"zero byte ends a string", "\"ab\0cd e"s, {{"\"ab", 1}, {"cd", 1}, {"e", 1}, {END, 1}}},
      {"token starting on a zero byte", "\0ab\0cd(e"s, {{"", 1}, {"", 1}, {"(", 1}, {"e", 1}, {END, 1}}},
      {"zero byte at the end", "x\0"s, {{"x", 1}, {"", 1}, {END, 1}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Tok> expected = c.tokens;
    const Word last_line = expected.back().line;
    expected.push_back({"", last_line});  // behind END_MARK: empty tokens, cursor stays
    expected.push_back({"", last_line});
    EXPECT_EQ(tokens_of(c.input), expected);
  }
}

// The input is cut at 49998 bytes: a token split by the cut ends at the end of the input, and
// the rest stays unread for the next load_input, which starts over at line 1.
TEST(Tokenizer, CutAt49998BytesAndReload) {
  const std::string input = std::string(49990, ' ') + "\n\nabcdef" + "gh i\n(j";
  ASSERT_EQ(input.substr(0, 49998).substr(49992), "abcdef");
  const std::vector<Tok> expected = {
      {"abcdef", 3}, {END, 3}, {"", 3},  {"", 3},                               // first block
      {"gh", 1},     {"i", 1}, {"(", 2}, {"j", 2}, {END, 2}, {"", 2}, {"", 2},  // second block
      {END, 1},      {"", 1},  {"", 1},  // third: nothing left
  };
  EXPECT_EQ(tokens_of(input, 3), expected);
}

TEST(Tokenizer, InputOfExactly49998BytesIsReadWhole) {
  // 49998 bytes: one comment and its line feed; the next block holds "zz".
  const std::string input = std::string(49997, ';') + "\n" + "zz";
  const std::vector<Tok> expected = {{END, 2}, {"", 2}, {"", 2}, {"zz", 1},
                                     {END, 1}, {"", 1}, {"", 1}};
  EXPECT_EQ(tokens_of(input, 2), expected);
}

void no_input_body() {
  compiler_reset();
  take(2);
}

// Before any load_input there is no input: only empty tokens, and line_number is 0.
TEST(Tokenizer, BeforeAnyLoadOnlyEmptyTokens) {
  collected.clear();
  EXPECT_EQ(capture_run(no_input_body, "abc"), "");
  const std::vector<Tok> expected = {{"", 0}, {"", 0}};
  EXPECT_EQ(collected, expected);
}

// The compiler's token holds 79 bytes of text; the opening quote of a string counts.
TEST(Tokenizer, CompilerTokensOf79BytesWholeAnd80Refused) {
  const std::string name79(79, 'n');
  const std::string string79 = "\"" + std::string(78, 's');
  const std::vector<Tok> expected = {{name79, 1}, {string79, 2}, {END, 2}, {"", 2}, {"", 2}};
  EXPECT_EQ(tokens_of(name79 + "\n" + string79 + "\""), expected);

  collected.clear();
  loads = 1;
  EXPECT_EQ(capture_run(tokens_body, "a\n\n" + std::string(80, 'n') + " b"),
            "error: token too long at line 3\n");
  EXPECT_EQ(capture_run(tokens_body, "a\n\"" + std::string(79, 's') + "\" b"),
            "error: token too long at line 2\n");
}

}  // namespace
