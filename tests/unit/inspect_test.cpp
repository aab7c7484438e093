// The inspector's report. Its trees must read like the compiler's listing of the same source
// (the listing is printed before resolution, so its calls name symbol-table indices where the
// report names the functions), on every program of the project; and the whole report of a
// small program is checked byte for byte.
#include "tools/inspect/inspect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lib/objview/object_reader.h"
#include "tests/support/harness.h"

namespace {

namespace fs = std::filesystem;

void report_a_obj() { print_report("a.obj"); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The listing's tree lines with "call.INDEX " turned into "call.NAME " by the symbol section;
// a tree calling an index the section does not list is left out (with its report tree).
std::vector<std::string> expected_trees(const std::string& listing, std::vector<bool>& keep) {
  std::map<Word, std::string> names;
  for (int i = 0; i < object_info.symbol_count; ++i) {
    names[object_info.symbols[i].index] = object_info.symbols[i].entry.name;
  }
  static const std::regex call(R"(call\.(\d+) )");
  std::vector<std::string> trees;
  for (const std::string& line : lines_of(listing)) {
    if (line.empty() || line[0] != '(') continue;
    std::string mapped;
    bool known = true;
    auto from = line.cbegin();
    for (std::sregex_iterator m(line.begin(), line.end(), call), end; m != end; ++m) {
      mapped.append(from, line.cbegin() + m->position());
      const auto name = names.find(std::stoi((*m)[1]));
      known = known && name != names.end();
      mapped += "call." + (known ? name->second : "") + " ";
      from = line.cbegin() + m->position() + m->length();
    }
    mapped.append(from, line.cend());
    trees.push_back(mapped);
    keep.push_back(known);
  }
  return trees;
}

// The report's trees; a function the symbol section does not name is marked in unnamed. Such
// a def may have been shadowed by a later def of its name, and the compiler resolves only the
// last def of each name, so its operands are still the listing's and mean something else.
std::vector<std::string> report_trees(const std::string& report, std::vector<bool>& unnamed) {
  std::vector<std::string> trees;
  const std::vector<std::string> lines = lines_of(report);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i - 1].rfind("function ", 0) == 0 && lines[i].rfind("  (", 0) == 0) {
      trees.push_back(lines[i].substr(2));
      unnamed.push_back(lines[i - 1].rfind("function at Node ", 0) == 0);
    }
  }
  return trees;
}

TEST(Inspect, TreesReadLikeTheCompilersListingOnEveryProgram) {
  const fs::path source_dir = TREEVM_SOURCE_DIR;
  int programs = 0;
  int compared = 0;
  for (const char* root : {"tests/cases", "examples", "docs/samples"}) {
    for (const auto& entry : fs::recursive_directory_iterator(source_dir / root)) {
      if (entry.path().extension() != ".src") continue;
      SCOPED_TRACE(entry.path().string());
      TempDir dir;
      const std::string listing = compile_source(read_file(entry.path().string()));
      if (listing.find("error: ") != std::string::npos) continue;
      ++programs;
      // Whatever the compiler writes reads well, its symbol section included.
      ASSERT_TRUE(read_object("a.obj")) << object_info.problem.text;
      std::vector<bool> keep;
      const std::vector<std::string> want = expected_trees(listing, keep);
      std::vector<bool> unnamed;
      const std::vector<std::string> got = report_trees(capture_run(report_a_obj, ""), unnamed);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        if (!keep[i] || unnamed[i]) continue;
        EXPECT_EQ(got[i], want[i]);
        ++compared;
      }
    }
  }
  EXPECT_GT(programs, 40);
  EXPECT_GT(compared, 100);
}

TEST(Inspect, ReportsEverySection) {
  TempDir dir;
  // A global, a string with a backslash, a function under a built-in name (not in the symbol
  // section) and the calls to it, and locals shown as slot numbers.
  compile_source(
      "(let g)\n"
      "(def + (a b) () (- a b))\n"
      "(def show (s) (i) (do (set i 0) (while (vec s i) (do (sys 2 (vec s i)) (set i (+ i 1))))))\n"
      "(def main () () (do (show \"a\\b c\") (set g (+ 5 3)) (sys 1 g)))\n");
  ASSERT_TRUE(read_object("a.obj")) << object_info.problem.text;
  EXPECT_EQ(capture_run(report_a_obj, ""),
            "a.obj: 53 lines, loads and reads well\n"
            "header\n"
            "  root 88: function main\n"
            "  last_cell 88: 44 Cell records, the first at 2\n"
            "  data: 7 Words from memory index 90; heap_top 178 when evaluation starts\n"
            "\n"
            "function at Node 10: 2 parameters, 2 slots\n"
            "  (fun.2.2 (- get.1 get.2 ))\n"
            "\n"
            "function show at Node 58: 1 parameter, 2 slots\n"
            "  (fun.1.2 (do (put.2 lit.0 )(while (ldx.1 get.2 )(do (sys.2 (ldx.1 get.2 ))(put.2 "
            "(call.@10 get.2 lit.1 ))))))\n"
            "\n"
            "function main at Node 88: 0 parameters, 0 slots\n"
            "  (fun.0.0 (do (call.show str.1 )(st.0 (call.@10 lit.5 lit.3 ))(sys.1 ld.0 )))\n"
            "\n"
            "data area: 7 Words\n"
            "     0  0\n"
            "     1  \"a\\\\b c\" 0\n"
            "\n"
            "symbol section: 3 entries\n"
            "    18 g     global, data index 0 (memory index 90)\n"
            "    21 show  function, Node 58, 1 parameter, 2 slots\n"
            "    24 main  function, Node 88, 0 parameters, 0 slots\n");
}

// A hand-made file: the function at Node 2 is fun.0.0 followed by the tree of tail (records
// "address flag opcode operand tail" from Node 4 on).
std::string function_file(const std::vector<std::string>& records, Word last_cell) {
  std::string file = "2 " + std::to_string(last_cell) + "\n2 1 19 0 4\n";
  for (const std::string& r : records) file += r + "\n";
  return file + "0\n\n0\n";
}

std::string tree_line(const std::string& report) {
  const std::vector<std::string> lines = lines_of(report);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i - 1].rfind("function at Node 2: ", 0) == 0) return lines[i];
  }
  return "";
}

TEST(Inspect, ATreeStopsAtACycleOrAtTheBudget) {
  TempDir dir;
  // A list whose tail leads back to itself.
  write_file("a.obj", function_file({"4 1 16 1 4"}, 4));
  ASSERT_TRUE(read_object("a.obj")) << object_info.problem.text;
  EXPECT_EQ(tree_line(capture_run(report_a_obj, "")),
            "  (fun.0.0 lit.1  ... (the tree runs into a cycle)");

  // 40 levels of a list of two Cells whose elements are both the level below: 2^40 copies of
  // (lit.1 lit.2 ) within 84 Cells.
  std::vector<std::string> records = {"6 1 16 1 8", "8 1 16 2 0"};
  Word below = 6;
  Word at = 10;
  for (int level = 1; level <= 40; ++level, at += 4) {
    const std::string b = std::to_string(below);
    records.push_back(std::to_string(at) + " 0 0 " + b + " " + std::to_string(at + 2));
    records.push_back(std::to_string(at + 2) + " 0 0 " + b + " 0");
    below = at;
  }
  records.insert(records.begin(), "4 0 0 " + std::to_string(below) + " 0");
  write_file("a.obj", function_file(records, at - 2));
  ASSERT_TRUE(read_object("a.obj")) << object_info.problem.text;
  const std::string line = tree_line(capture_run(report_a_obj, ""));
  const std::string cut =
      " ... (cut: the tree prints more than 1048576 bytes or visits more than 99999 Cells)";
  const std::string start = "  (fun.0.0 " + std::string(41, '(') + "lit.1 lit.2 )";
  EXPECT_EQ(line.substr(0, start.size()), start);
  ASSERT_GT(line.size(), cut.size());
  EXPECT_EQ(line.substr(line.size() - cut.size()), cut);
  EXPECT_LT(line.size(), std::size_t{1} << 21);
}

}  // namespace
