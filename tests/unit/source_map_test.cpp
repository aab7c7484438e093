// The source map on every source of the project, and the places it names for the bytes that
// editors and the compiler count differently.
#include "lib/sourcemap/source_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/check_harness.h"
#include "tests/support/harness.h"
#include "tests/support/source_map_check.h"

namespace {

namespace fs = std::filesystem;

// The pointer goes into the string's own buffer, so the string must outlive every use of it and
// stay unchanged.
const unsigned char* bytes_of(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(SourceMap, HoldsOnEverySourceOfTheProject) {
  TempDir scratch;
  int mapped = 0;
  for (const fs::path& path : project_sources(TREEVM_SOURCE_DIR)) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(source_map_fault(read_file(path.string())), "");
    // Adds 1 or 0. A source that leaves no a.obj must still pass the check above, but does not
    // count towards the minimum below.
    mapped += file_exists("a.obj");
  }
  EXPECT_GT(mapped, 50);  // most of them compile, or the property says little
}

// The leaf that starts at marker's first byte: its Cell's span, place and line.
struct PlaceCase {
  const char* name;
  std::string source;
  std::string marker;  // a leaf's token, found once in source
  // Lines and columns count from 1, and a column counts bytes: a tab is one column, while the
  // three bytes of a byte order mark take three, which puts the 5 behind that string at column 27.
  int line;
  int column;
  // Without the line feed that ends the line, but with a carriage return before it.
  std::string line_text;
};

// clang-format off
const PlaceCase place_cases[] = {
    {"string_across_lines", "(def main () ()\n  (do (sys 1 \"a\nb\")\n      x))\n", "x", 4, 7,
     "      x))"},
    {"carriage_returns_and_tabs", "(def main () () ; note\r\n\t(sys 1\r\n\t\t7)) ;\r\n", "7", 3, 3,
     "\t\t7)) ;\r"},
    {"byte_order_mark_in_a_string", "(def main () () (do \"\xEF\xBB\xBF\" 5))\n", "5", 1, 27,
     "(def main () () (do \"\xEF\xBB\xBF\" 5))"},
    {"bytes_that_are_not_utf8", "(def main () ()\n  (do \xE9t\xE9 \xFF 42))\n", "42", 2, 13,
     "  (do \xE9t\xE9 \xFF 42))"},
    {"carriage_return_inside_a_string", "(def main () (s)\n(do \"\r\n\r\n\" s))", "s))", 4, 3,
     "\" s))"},
};
// clang-format on

TEST(SourceMap, NamesTheFilesOwnLineAndColumn) {
  for (const PlaceCase& c : place_cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(build_source_map(bytes_of(c.source), c.source.size()));
    const auto at = static_cast<int>(c.source.find(c.marker));
    // A second occurrence would leave it open which token the expected line and column mean.
    ASSERT_EQ(c.source.find(c.marker, static_cast<std::size_t>(at) + 1), std::string::npos);
    bool found = false;
    // A Cell takes two indices, hence the step of 2; the first index without a source entry ends
    // the walk.
    for (Word i = FIRST_CELL; cell_source(i) != nullptr; i += 2) {
      found = found || cell_source(i)->span.first == at;
    }
    EXPECT_TRUE(found) << "no Cell starts at the marker";
    const SourcePlace p = source_place(at);
    EXPECT_EQ(p.line, c.line);
    EXPECT_EQ(p.column, c.column);
    const SourceLine l = source_line(c.line);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(l.text), static_cast<std::size_t>(l.length)),
        c.line_text);
  }
}

TEST(SourceMap, KnowsEachFunctionAndItsVariables) {
  const std::string source =
      "(def average (total count) (mean) (set mean (/ total count)))\n"
      "(def main () () (sys 1 (average 10 2)))\n";
  ASSERT_TRUE(build_source_map(bytes_of(source), source.size()));
  ASSERT_EQ(function_count(), 2);
  const FunctionSource& f = function_source(0);
  EXPECT_STREQ(f.name, "average");
  EXPECT_EQ(f.params, 2);
  EXPECT_EQ(f.slots, 3);
  EXPECT_EQ(f.form.first, 0);
  // A span's last offset is inclusive: here it is the closing parenthesis just before the line
  // feed.
  EXPECT_EQ(f.form.last, static_cast<int>(source.find('\n')) - 1);
  EXPECT_EQ(f.name_span.first, 5);
  EXPECT_EQ(function_at_node(f.node), &f);
  EXPECT_EQ(function_at_node(function_source(1).node), &function_source(1));
  const char* names[] = {"total", "count", "mean"};
  for (int v = 0; v < 3; ++v) {
    const VariableSource& var = variable_source(f.first_variable + v);
    EXPECT_STREQ(var.name, names[v]);
    EXPECT_EQ(var.slot, v + 1);
    // The offset is slots - slot + 1: with three slots, total gets 3, count 2 and mean 1.
    EXPECT_EQ(var.frame_offset, 3 - v);  // slot 1 lies deepest below the frame pointer
    EXPECT_EQ(var.parameter, v < 2);
    // The first occurrence of each name is its declaration in the parameter or local list, not a
    // use in the body.
    EXPECT_EQ(var.span.first, static_cast<int>(source.find(names[v])));
  }
  // Each Cell of the body belongs to its def; the one of main's call to main.
  const CellSource* call = nullptr;
  for (Word i = FIRST_CELL; cell_source(i) != nullptr; i += 2) {
    if (cell_source(i)->span.first == static_cast<int>(source.find("(average 10"))) {
      call = cell_source(i);
    }
  }
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->function, 1);
  // Only a function's own Node finds it; a Cell inside a body gives nullptr.
  EXPECT_EQ(function_at_node(FIRST_CELL), nullptr);
}

TEST(SourceMap, IsEmptyForASourceThatDoesNotCompile) {
  const std::string good = "(def main () () 1)";
  // Fills the map first, so that the checks below show a failed build clearing it, not merely
  // leaving it empty.
  ASSERT_TRUE(build_source_map(bytes_of(good), good.size()));
  const std::string bad = "(def main () () 1) oops";
  EXPECT_FALSE(build_source_map(bytes_of(bad), bad.size()));
  EXPECT_EQ(cell_source(FIRST_CELL), nullptr);
  EXPECT_EQ(function_count(), 0);
  // Even the source that built before no longer matches once a later build has failed.
  EXPECT_FALSE(object_matches(bytes_of(good), good.size()));
}

}  // namespace
