// The editor's indentation of a line, by the formatter's rule: on every source of the project
// that the formatter lays out, each line goes in as the formatted text has it, and on a table
// of sources as they are typed (that need not compile), each line where the rule puts it.
#include "lib/analysis/line_indent.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/format/format.h"
#include "tests/support/harness.h"
#include "tests/support/project_files.h"

namespace {

const unsigned char* bytes_of(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// line_start is the byte offset where the line begins. It may equal text.size(), which asks about
// an empty line after the last line feed.
int indent_of(const std::string& text, std::size_t line_start) {
  return line_indent(bytes_of(text), static_cast<int>(text.size()), static_cast<int>(line_start));
}

// Lines that start inside a string: their blanks are the string's.
std::vector<bool> inside_string(const std::string& text) {
  // One entry for each line that has at least one byte, its line feed included. A final line feed
  // adds no entry, which matches the walk over the lines in the test below.
  std::vector<bool> inside;
  bool open = false;
  bool at_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The state is stored before this byte is looked at, so a quote in column 0 does not mark its
    // own line. For "a \"b\nc\" d\n" the result is false, true.
    if (at_start) inside.push_back(open);
    at_start = text[i] == '\n';
    if (text[i] == '"') open = !open;
    // Quotes in a comment must not open a string. The skip stops before the line feed, so the next
    // pass still sees it and starts a new line.
    if (text[i] == ';' && !open) {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    }
  }
  return inside;
}

TEST(LineIndent, IsTheFormattersOnEveryFormattedProjectSource) {
  TempDir dir;
  int lines = 0;
  for (const auto& path : project_sources(TREEVM_SOURCE_DIR)) {
    const std::string source = read_file(path.string());
    const FormatResult r = format_source(bytes_of(source), source.size());
    if (!r.formatted) continue;
    const std::string text(reinterpret_cast<const char*>(r.text), static_cast<std::size_t>(r.size));
    const std::vector<bool> in_string = inside_string(text);
    std::size_t start = 0;
    for (std::size_t line = 0; start < text.size(); ++line) {
      // Text that ends inside an open string has no final line feed; find then gives npos and the
      // line ends at the text's size.
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::size_t first = text.find_first_not_of(' ', start);
      // On an empty or blank line the search runs on into a later line or to npos, so first is not
      // below end and the line is skipped.
      if (first < end && !in_string[line]) {
        ASSERT_EQ(indent_of(text, start), static_cast<int>(first - start))
            << path << ":" << line + 1 << ": " << text.substr(start, end - start);
        ++lines;
      }
      start = end + 1;
    }
  }
  // Keeps the test from passing with hardly any line compared.
  EXPECT_GT(lines, 1000);
}

struct TypedCase {
  const char* name;
  const char* before;  // the text before the line
  const char* line;    // the line and what follows it
  // The expected indentation in blanks, so 0 is the left edge.
  int column;
};

// The columns follow from the text before the line: in "  (do (sys 1 1)" the first argument of do
// stands in column 6, so the next line goes to 6; "  (g" has no argument, so its ( in column 2
// gives 3.
const TypedCase kTyped[] = {
    {"outside every list", "(let a)\n", "", 0},
    {"a def's body, two in", "(def f (x) ()\n", "", 2},
    {"the next line of a def's body, two in", "(def f (x) ()\n  (do 1)\n", "", 2},
    {"under the first argument on the list's line", "(def f () ()\n  (do (sys 1 1)\n", "", 6},
    {"under the head's ( plus one without an argument on its line", "(def f () ()\n  (g\n", "", 3},
    {"a first argument on a later line than the ( sets no column", "(def f () ()\n  (g\n     5\n",
     "", 3},
    {"a while's body, two in", "(def f (n) ()\n  (while (> n 0)\n", "", 4},
    {"a line that starts with ) goes in as the list's lines", "(def f () ()\n  (do 1\n", "))", 6},
    {"an if in the else place under that if", "(def f (c) ()\n  (if (= c 1) 10\n", "(if", 2},
    {"an empty line in the else place under the condition", "(def f (c) ()\n  (if (= c 1) 10\n", "",
     6},
    {"an if in the then place is a branch", "(def f (c) ()\n  (if (= c 1)\n", "(if", 6},
    {"a comment line goes in as the token after it", "(def f (c) ()\n  (if (= c 1) 10\n",
     "; else\n(if (= c 2) 20 30)))", 2},
    {"parentheses in strings and comments do not count",
     "(def f () ()\n  (do (sys 1 \"(((\") ; ((\n", "", 6},
    {"a break inside a word cuts it in two", "(def f () ()\n  (do fo", "o)", 6},
    {"a line inside a string is not indented", "(def f () ()\n  (g \"two\n", "lines\"))", 0},
    {"a list still open at the end of a source that does not compile",
     "(def f () ()\n  (do (g 1)\n      (h\n", "", 7},
};

void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

class Typed : public ::testing::TestWithParam<TypedCase> {};

TEST_P(Typed, GoesWhereTheRulePutsIt) {
  const TypedCase& c = GetParam();
  // The line's own text counts too: after the same unfinished if, "(if" goes to 2 and an empty
  // line to 6.
  const std::string text = std::string(c.before) + c.line;
  EXPECT_EQ(indent_of(text, std::string(c.before).size()), c.column);
}

INSTANTIATE_TEST_SUITE_P(Table, Typed, ::testing::ValuesIn(kTyped));

}  // namespace
