// The object writer: "a.obj" byte for byte for whole programs, the data section's line
// layout, negative Words, the symbol section's scan from index 16, and the cases in which
// an existing "a.obj" must stay as it was.
#include "compiler/object_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "compiler/driver.h"
#include "compiler/expr_compiler.h"
#include "compiler/symbol_table.h"
#include "core/atom.h"
#include "tests/support/harness.h"

namespace {

class ObjectWriter : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(ObjectWriter, GlobalAndMainPrinting42) {
  EXPECT_EQ(compile_source("(let g)\n(def main () () (sys 1 42))\n"),
            "g\nmain\n(fun.0.0 (sys.1 lit.42 ))\n");
  EXPECT_EQ(read_file("a.obj"),
            "8 8\n"
            "2 1 16 42 0\n"
            "4 1 20 1 2\n"
            "6 0 0 4 0\n"
            "8 1 19 0 6\n"
            "1\n"
            "0 \n"
            "\n"
            "2\n"
            "18 g 8 0 0 0\n"
            "19 main 3 8 0 0\n");
  EXPECT_EQ(intern("main"), 19);  // found where def put it
}

// An empty source: "main" is appended at 18, undefined, so root is 0 and nothing is listed.
// Any older, longer file is replaced whole.
TEST_F(ObjectWriter, EmptySource) {
  write_file("a.obj", std::string(5000, '7') + "\n");
  EXPECT_EQ(compile_source(""), "");
  EXPECT_EQ(read_file("a.obj"), "0 0\n0\n\n0\n");
  EXPECT_EQ(symbol_count, 19);
  EXPECT_STREQ(symbol_table[18].name, "main");
  EXPECT_EQ(symbol_table[18].kind, SYM_UNDEFINED);
}

// Word 0 alone on a line, then five a line, each followed by a space; one more line end.
TEST_F(ObjectWriter, DataSectionLayouts) {
  const struct {
    int count;
    const char* section;
  } cases[] = {
      {0, "0\n\n"},
      {1, "1\n100 \n\n"},
      {2, "2\n100 \n101 \n"},
      {5, "5\n100 \n101 102 103 104 \n"},
      {6, "6\n100 \n101 102 103 104 105 \n\n"},
      {7, "7\n100 \n101 102 103 104 105 \n106 \n"},
      {11, "11\n100 \n101 102 103 104 105 \n106 107 108 109 110 \n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    compiler_reset();
    load_builtins();
    for (int k = 0; k < c.count; ++k) data_area[data_alloc()] = 100 + k;
    write_object("a.obj");
    EXPECT_EQ(read_file("a.obj"), std::string("0 0\n") + c.section + "0\n");
  }
}

// Strings and globals share the data area, in the order the compiler meets them.
TEST_F(ObjectWriter, DataFromStringsAndGlobals) {
  EXPECT_EQ(compile_source("(let a)(def main () () \"\xE9z\")(let b c)"),
            "a\nmain\n(fun.0.0 (str.1 ))\nb\nc\n");
  EXPECT_EQ(read_file("a.obj"),
            "6 6\n2 1 32 1 0\n4 0 0 2 0\n6 1 19 0 4\n"
            "6\n0 \n233 122 0 0 0 \n\n"
            "4\n18 a 8 0 0 0\n19 main 3 6 0 0\n20 b 8 4 0 0\n21 c 8 5 0 0\n");
}

// Cars that are Nodes or plain Words get flag 0; negative Words keep their minus sign.
TEST_F(ObjectWriter, NegativeWordsAndNodeCars) {
  compiler_reset();
  load_builtins();
  cons(make_atom(OP_LIT, -1), -5);
  cons(2, INT_MIN);
  cons(0x7F000005, 0);
  cons(-1, -1);
  for (Word w : {-7, INT_MIN, INT_MAX, -1, 0, -100}) data_area[data_alloc()] = w;
  write_object("a.obj");
  EXPECT_EQ(read_file("a.obj"),
            "0 8\n"
            "2 1 16 16777215 -5\n"
            "4 0 0 2 -2147483648\n"
            "6 0 127 5 0\n"
            "8 1 127 16777215 -1\n"
            "6\n-7 \n-2147483648 2147483647 -1 0 -100 \n\n"
            "0\n");
}

// The scan starts at 16: a def of ">>" is listed, a def of "+" (index 6) is not, though it
// is resolved like every function.
TEST_F(ObjectWriter, SymbolSectionScansFrom16) {
  EXPECT_EQ(compile_source("(def >> (a) () a) (def + (a b) () a) (let g) (def main () () 1)"),
            ">>\n(fun.1.1 (get.1 ))\n+\n(fun.2.2 (get.1 ))\ng\nmain\n(fun.0.0 (lit.1 ))\n");
  EXPECT_EQ(read_file("a.obj"),
            "18 18\n"
            "2 1 14 1 0\n"
            "4 0 0 2 0\n"
            "6 1 19 257 4\n"
            "8 1 14 2 0\n"
            "10 0 0 8 0\n"
            "12 1 19 514 10\n"
            "14 1 16 1 0\n"
            "16 0 0 14 0\n"
            "18 1 19 0 16\n"
            "1\n0 \n\n"
            "3\n"
            "16 >> 3 6 1 1\n"
            "20 g 8 0 0 0\n"
            "21 main 3 18 0 0\n");
}

// Entries are listed in table order, not in the order of their definitions; locals, enum
// names and undefined names are not listed.
TEST_F(ObjectWriter, SymbolsInTableOrder) {
  EXPECT_EQ(compile_source("(def main () () (do (set y 1) z)) (enum 3 e) (let z) (let y)"),
            "main\n(fun.0.0 (do (st.0 lit.1 )))\nz\ny\n");
  EXPECT_EQ(read_file("a.obj"),
            "14 14\n"
            "2 1 16 1 0\n"
            "4 1 26 0 2\n"
            "6 0 0 0 0\n"
            "8 0 0 4 6\n"
            "10 1 3 0 8\n"
            "12 0 0 10 0\n"
            "14 1 19 0 12\n"
            "2\n0 \n0 \n"
            "3\n"
            "18 main 3 14 0 0\n"
            "19 y 8 1 0 0\n"
            "20 z 8 0 0 0\n");
}

// Two defs of one name: listed once, with the second Node, P and S; both trees are written,
// the first one unresolved. No main: root 0.
TEST_F(ObjectWriter, TwoDefsOfOneName) {
  compile_source("(def f (a b) () a) (def f (a) (c) 1)");
  EXPECT_EQ(read_file("a.obj"),
            "0 12\n"
            "2 1 14 1 0\n"
            "4 0 0 2 0\n"
            "6 1 19 514 4\n"
            "8 1 16 1 0\n"
            "10 0 0 8 0\n"
            "12 1 19 258 10\n"
            "0\n\n"
            "1\n"
            "18 f 3 12 1 2\n");
}

TEST_F(ObjectWriter, LongNamesWrittenWhole) {
  const std::string name = std::string(40, 'q') + "_name";
  compile_source("(let " + name + ")");
  EXPECT_EQ(read_file("a.obj"), "0 0\n1\n0 \n\n1\n18 " + name + " 8 0 0 0\n");
}

std::string names_source(int last_line_count) {
  std::string source = "(let\n";
  for (int k = 18; k < 1000; ++k) source.append("n").append(std::to_string(k)).append("\n");
  source.append(")\n(def n18 () () (+ n19 1))\n");
  source.append(static_cast<std::size_t>(last_line_count), '\n');
  return source;
}

// A full table without "main": interning it stops the compiler before "a.obj" is touched.
TEST_F(ObjectWriter, FullTableWithoutMainLeavesTheFileAlone) {
  write_file("a.obj", "older\n");
  std::string expected;
  for (int k = 18; k < 1000; ++k) expected.append("n").append(std::to_string(k)).append("\n");
  // The def still finds every name it uses in the full table.
  expected.append("n18\n(fun.0.0 (+ ld.1 lit.1 ))\n");
  // 982 names on lines 2 to 983, ")" on 984, the def on 985, then two empty lines.
  expected.append("error: symtab overflow at line 988\n");
  EXPECT_EQ(compile_source(names_source(2)), expected);
  EXPECT_EQ(read_file("a.obj"), "older\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);
}

// With "main" among the 1000 entries, the same full table is written out.
TEST_F(ObjectWriter, FullTableWithMain) {
  std::string source = "(let";
  for (int k = 18; k < 999; ++k) source.append(" n").append(std::to_string(k));
  source.append(")(def main () () 1)");
  compile_source(source);
  const std::string obj = read_file("a.obj");
  const std::string head = "6 6\n2 1 16 1 0\n4 0 0 2 0\n6 1 19 0 4\n981\n0 \n0 0 0 0 0 \n";
  std::string symbols = "982\n";
  for (int k = 18; k < 999; ++k) {
    symbols.append(std::to_string(k)).append(" n").append(std::to_string(k)).append(" 8 ");
    symbols.append(std::to_string(k - 18)).append(" 0 0\n");
  }
  symbols.append("999 main 3 6 0 0\n");
  ASSERT_GT(obj.size(), head.size() + symbols.size());
  EXPECT_EQ(obj.substr(0, head.size()), head);
  EXPECT_EQ(obj.substr(obj.size() - symbols.size()), symbols);
  EXPECT_EQ(symbol_count, 1000);
}

// Whatever stands at "a.obj" is replaced by the name alone: a plain file, a symbolic link
// (its target stays as it was), a second hard link of the old file (which keeps the old
// bytes). Nothing else is left in the directory.
TEST_F(ObjectWriter, ReplacesTheNameOnly) {
  const std::string expected = "6 6\n2 1 16 1 0\n4 0 0 2 0\n6 1 19 0 4\n0\n\n1\n18 main 3 6 0 0\n";
  const struct {
    const char* name;
    void (*before)();
    std::vector<std::string> entries;  // the directory afterwards, besides a.obj
  } cases[] = {
      {"nothing there", [] {}, {}},
      {"a plain file", [] { write_file("a.obj", "older\n"); }, {}},
      {"a symbolic link",
       [] {
         write_file("target", "older\n");
         std::filesystem::create_symlink("target", "a.obj");
       },
       {"target"}},
      {"a hard link",
       [] {
         write_file("a.obj", "older\n");
         std::filesystem::create_hard_link("a.obj", "other");
       },
       {"other"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove(e);
    c.before();
    EXPECT_EQ(compile_source("(def main () () 1)"), "main\n(fun.0.0 (lit.1 ))\n");
    EXPECT_FALSE(std::filesystem::is_symlink("a.obj"));
    EXPECT_EQ(read_file("a.obj"), expected);
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      if (e.path().filename() != "a.obj") entries.push_back(e.path().filename().string());
    }
    EXPECT_EQ(entries, c.entries);
    for (const std::string& kept : c.entries) EXPECT_EQ(read_file(kept), "older\n");
  }
}

// An "a.obj" that cannot be replaced (here a directory) stops with an error line and
// leaves no temporary file behind.
TEST_F(ObjectWriter, CannotWrite) {
  std::filesystem::create_directory("a.obj");
  EXPECT_EQ(compile_source("(def main () () 1)\n"),
            "main\n(fun.0.0 (lit.1 ))\nerror: cannot write a.obj at line 2\n");
  EXPECT_TRUE(std::filesystem::is_directory("a.obj"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);
}

// (def main () () (do 1 1 ... 1)) with 20000 elements: a listing and an "a.obj" many times
// larger than the output buffer, both built here line by line.
TEST_F(ObjectWriter, ListingAndFileLargerThanTheOutputBuffer) {
  const int n = 20000;
  std::string source = "(def main () () (do";
  std::string listing = "main\n(fun.0.0 (do ";
  for (int k = 0; k < n; ++k) {
    source += " 1";
    listing += "lit.1 ";
  }
  source += "))";
  listing += "))\n";
  // The elements' Cells come first, the last element's at 2; then the head, the body Cell
  // and the function Node.
  const Word head = 2 * n + 2;
  const Word main_node = head + 4;
  std::string obj = std::to_string(main_node) + " " + std::to_string(main_node) + "\n";
  obj += "2 1 16 1 0\n";
  for (Word c = 4; c < head; c += 2) {
    obj += std::to_string(c) + " 1 16 1 " + std::to_string(c - 2) + "\n";
  }
  obj += std::to_string(head) + " 1 3 0 " + std::to_string(head - 2) + "\n";
  obj += std::to_string(head + 2) + " 0 0 " + std::to_string(head) + " 0\n";
  obj += std::to_string(main_node) + " 1 19 0 " + std::to_string(head + 2) + "\n";
  obj += "0\n\n1\n18 main 3 " + std::to_string(main_node) + " 0 0\n";
  ASSERT_GT(listing.size(), 100000u);
  EXPECT_EQ(compile_source(source), listing);
  EXPECT_EQ(read_file("a.obj"), obj);
}

// Restores the file size limit and the signal it raises when the test ends.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    const rlimit limit = {bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // a write past it fails instead
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*saved_handler_)(int) = SIG_DFL;
};

// A write that fails part of the way, early in a large file or at the last bytes of a small
// one: the error line, the old "a.obj" as it was, and no temporary file left behind.
TEST_F(ObjectWriter, AFailedWriteKeepsTheOldFile) {
  std::string large = "(def main () () (do";
  for (int k = 0; k < 20000; ++k) large += " 7";
  large += "))\n";
  const struct {
    const char* name;
    std::string source;
    rlim_t limit;
  } cases[] = {
      {"large file, early", large, 1000},
      {"large file, late", large, 300000},
      {"small file, last bytes", "(def main () () 1)\n", 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("a.obj", "older\n");
    std::string out;
    {
      FileSizeLimit limit(c.limit);
      out = compile_source(c.source);
    }
    EXPECT_EQ(out.substr(out.find("error")), "error: cannot write a.obj at line 2\n");
    EXPECT_EQ(read_file("a.obj"), "older\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);
  }
}

}  // namespace
