// The compiler's hook events, from the hooked build: every event of a small def in order, and
// the Cells and names of an expression with access forms, sys and nested lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "compiler/driver.h"
#include "compiler/hooks.h"
#include "compiler/symbol_table.h"
#include "tests/support/harness.h"

namespace {

// Records what the compiler reports through its hooks as text, one line per event, and compares it
// with exact lists. The hooks in every_event format their arguments and append to the shared
// string events; events_of empties it, compiles a source with the hooks installed, removes them
// and returns the lines of the wanted kinds. The expected lists pin byte offsets, places, Node
// numbers and order, so a change in when the compiler allocates Cells or reads tokens shows up
// here.
std::string events;

std::string span_text(SourceSpan s) {
  return std::to_string(s.first) + "-" + std::to_string(s.last);
}

std::string place_text(SourcePlace p) {
  return std::to_string(p.line) + ":" + std::to_string(p.column);
}

// Keeps a token on one log line: a line feed inside a string becomes \x0A, so events_of cannot
// split the event there. Without the cast, a byte such as EF would be negative where char is
// signed and print with extra digits.
std::string shown(const char* text) {
  std::string s;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
    s += c >= 0x20 && c < 0x7F ? std::string(1, *p) : std::string(escaped);
  }
  return s;
}

void log(const std::string& line) { events += line + "\n"; }

const char* list_kind(ListKind k) { return k == LIST_NAMES ? "names" : "expression"; }

// The lambdas capture nothing and reach the log through the namespace-scope string. Designated
// initializers must stay in the order of the struct's fields.
const CompilerHooks every_event = {
    .token =
        [](SourceSpan s, SourcePlace a, SourcePlace b, const char* text) {
          log("token " + shown(text) + " " + span_text(s) + " " + place_text(a) + "-" +
              place_text(b));
        },
    .comment =
        [](SourceSpan s, SourcePlace a, SourcePlace b) {
          log("comment " + span_text(s) + " " + place_text(a) + "-" + place_text(b));
        },
    .list_open =
        [](int position, ListKind k) {
          log(std::string("open ") + list_kind(k) + " " + std::to_string(position));
        },
    .list_close =
        [](SourceSpan s, ListKind k, Word node) {
          log(std::string("close ") + list_kind(k) + " " + span_text(s) + " " +
              std::to_string(node));
        },
    .form_begin = [](int position) { log("form " + std::to_string(position)); },
    .form_end = [](SourceSpan s) { log("form-end " + span_text(s)); },
    .name_declared =
        [](int symbol, Word kind, Word value, SourceSpan s) {
          log(std::string("declared ") + symbol_table[symbol].name + " " + std::to_string(kind) +
              " " + std::to_string(value) + " " + span_text(s));
        },
    .name_used =
        [](int symbol, Word kind, Word value, NameRole role, SourceSpan s) {
          // Indexed by the NameRole value, so the words must stand in that enum's order.
          const char* roles[] = {"head", "element", "variable"};
          log(std::string("used ") + symbol_table[symbol].name + " " + std::to_string(kind) + " " +
              std::to_string(value) + " " + roles[role] + " " + span_text(s));
        },
    .cell =
        [](Word node, SourceSpan s, SourceSpan car) {
          log("cell " + std::to_string(node) + " " + span_text(s) + " " + span_text(car));
        },
    .function =
        [](int symbol, Word node, Word p, Word slots, SourceSpan form) {
          log(std::string("function ") + symbol_table[symbol].name + " " + std::to_string(node) +
              " " + std::to_string(p) + " " + std::to_string(slots) + " " + span_text(form));
        },
};

// The events of compiling source with the hooks above, keeping only lines that start with one
// of the given words.
std::string events_of(const std::string& source, const std::string& kinds) {
  events.clear();
  set_compiler_hooks(&every_event);
  capture_run(compile_forms, source);
  // Removed right after the run, so that later compilations in this program do not add to events.
  set_compiler_hooks(nullptr);
  std::string kept;
  std::size_t at = 0;
  while (at < events.size()) {
    const std::size_t end = events.find('\n', at);
    const std::string line = events.substr(at, end - at);
    const std::string word = line.substr(0, line.find(' '));
    // The added spaces make only whole words match: a filter of form alone does not let form-end
    // through.
    if ((" " + kinds + " ").find(" " + word + " ") != std::string::npos) kept += line + "\n";
    at = end + 1;
  }
  return kept;
}

TEST(CompilerHooks, ReportEveryEventOfADefInOrder) {
  // A string across lines as the body: it is an Atom, so the def wraps it.
  const std::string all = "token comment open close form form-end declared used cell function";
  // The string's text lacks its closing quote, but the span 14-18 includes it. f is declared with
  // value 0 before any Cell exists; its Node, 6, comes with the function event. The comment ends
  // at byte 23, before the line feed, and the end mark \x7F sits at 25, one past the last byte.
  EXPECT_EQ(events_of("(def f (a) () \"x\ny\") ; c\n", all),
            "token ( 0-0 1:1-1:1\n"
            "form 0\n"
            "token def 1-3 1:2-1:4\n"
            "token f 5-5 1:6-1:6\n"
            "declared f 3 0 5-5\n"
            "token ( 7-7 1:8-1:8\n"
            "open names 7\n"
            "token a 8-8 1:9-1:9\n"
            "declared a 2 1 8-8\n"
            "token ) 9-9 1:10-1:10\n"
            "close names 7-9 0\n"
            "token ( 11-11 1:12-1:12\n"
            "open names 11\n"
            "token ) 12-12 1:13-1:13\n"
            "close names 11-12 0\n"
            "token \"x\\x0Ay 14-18 1:15-2:2\n"
            "token ) 19-19 2:3-2:3\n"
            "cell 2 0-19 14-18\n"
            "cell 4 0-19 0-19\n"
            "cell 6 0-19 0-19\n"
            "function f 6 1 1 0-19\n"
            "form-end 0-19\n"
            "comment 21-23 2:5-2:7\n"
            "token \\x7F 25-25 3:1-3:1\n");
}

TEST(CompilerHooks, ReportCellsAndNamesOfNestedLists) {
  const std::string source = "(let g)(def main () () (do (set g (+ g 1)) (sys 1 g)))";
  // A list's Cells come from its last element back: 1 at Cell 2, g at 4, the head + at 6. Cell 8
  // then holds that list as an element, so both its spans are 34-40. For set and sys the car's
  // span also takes in the next token: 28-32 is "set g", 44-48 is "sys 1".
  EXPECT_EQ(events_of(source, "declared used cell"),
            "declared g 8 0 5-5\n"
            "declared main 3 0 12-15\n"
            "used do 4 3 head 24-25\n"
            "used set 5 21 head 28-30\n"
            "used g 8 0 variable 32-32\n"
            "used + 4 6 head 35-35\n"
            "used g 8 0 element 37-37\n"
            "cell 2 39-39 39-39\n"
            "cell 4 37-37 37-37\n"
            "cell 6 34-40 35-35\n"
            "cell 8 34-40 34-40\n"
            "cell 10 27-41 28-32\n"
            "used sys 6 20 head 44-46\n"
            "used g 8 0 element 50-50\n"
            "cell 12 50-50 50-50\n"
            "cell 14 43-51 44-48\n"
            "cell 16 43-51 43-51\n"
            "cell 18 27-41 27-41\n"
            "cell 20 23-52 24-25\n"
            "cell 22 7-53 23-52\n"
            "cell 24 7-53 7-53\n");
}

// Where the tokenizer's edge cases put a token's last byte, up to the compiler's error.
TEST(CompilerHooks, SpanTheTokensAtTheEdgesOfTheInput) {
  // An unclosed string runs to the end of the input; a comment at the end has no line feed.
  EXPECT_EQ(events_of("(def f () () \"ab\ncd", "token"),
            "token ( 0-0 1:1-1:1\ntoken def 1-3 1:2-1:4\ntoken f 5-5 1:6-1:6\n"
            "token ( 7-7 1:8-1:8\ntoken ) 8-8 1:9-1:9\ntoken ( 10-10 1:11-1:11\n"
            "token ) 11-11 1:12-1:12\ntoken \"ab\\x0Acd 13-18 1:14-2:2\n"
            "token \\x7F 19-19 2:3-2:3\ntoken  19-19 2:3-2:3\n");
  EXPECT_EQ(events_of("\r\n;x\r", "token comment"),
            "token \\x0D 0-0 1:1-1:1\n");  // "expect (" stops at the first token
  // The comment takes in the carriage return at byte 4, and the tab counts as one column, which
  // puts the semicolon at 2:2.
  EXPECT_EQ(events_of("\n\t;x\r", "token comment"),
            "comment 2-4 2:2-2:4\ntoken \\x7F 5-5 2:5-2:5\n");
  // Columns count bytes, so this three-byte token spans 1:1 to 1:3.
  EXPECT_EQ(events_of("\xEF\xBB\xBF(def", "token"), "token \\xEF\\xBB\\xBF 0-2 1:1-1:3\n");
}

}  // namespace
