// The tools' tree printer over vm memory stops at its budget: a structure that shares its way
// to 2^40 Atoms within a few Cells must cost a tool no more than the budget, and a tree within
// the budget prints whole. vm-debug's reports cut a tree after 100 bytes by that budget.
#include "lib/objview/tree_view.h"

#include <gtest/gtest.h>

#include <string>

#include "core/atom.h"
#include "core/io.h"
#include "tests/support/cells.h"
#include "tools/debug/functions.h"
#include "tools/debug/report_text.h"
#include "vm/machine.h"

namespace {

constexpr int LEVELS = 40;

std::string printed;
void keep(const char* bytes, std::size_t n) { printed.append(bytes, n); }

// Level 0 is the list at base; level k is a list of two Cells whose elements are both level
// k - 1, at base + 4k, so that level LEVELS stands for 2^LEVELS copies of level 0.
Word doubling(const std::string& base_list) {
  constexpr Word BASE = 1000;
  Word below = place_tree(base_list, BASE).root;
  Word at = 20000;
  for (int k = 1; k <= LEVELS; ++k, at += 4) {
    memory[at] = below;
    memory[at + 1] = at + 2;
    memory[at + 2] = below;
    memory[at + 3] = NIL;
    below = at;
  }
  return below;
}

// The first bytes of the text of level k over a level 0 that prints as base.
void level_text(int k, const std::string& base, std::string& into, std::size_t limit) {
  if (into.size() >= limit) return;
  if (k == 0) {
    into += base;
    return;
  }
  into += '(';
  level_text(k - 1, base, into, limit);
  level_text(k - 1, base, into, limit);
  into += ')';
}

PrintEnd view(Word w, PrintBudget budget) {
  printed.clear();
  set_output_sink(keep);
  view_source(VM_MEMORY, 0);
  view_function(NIL);
  const PrintEnd end = print_view_tree(w, budget);
  set_output_sink(nullptr);
  return end;
}

class TreeView : public ::testing::Test {
 protected:
  void SetUp() override { vm_fresh(); }
};

TEST_F(TreeView, ABudgetStopsAStructureThatSharesItsWayTo2To40Atoms) {
  const Word root = doubling("(lit.1 lit.2)");
  for (const std::size_t bytes : {std::size_t{100}, std::size_t{1} << 16}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(view(root, {bytes, PRINT_CELL_LIMIT}), PRINT_OVER_BUDGET);
    EXPECT_GT(printed.size(), bytes);
    EXPECT_LE(printed.size(), bytes + PRINT_ATOM_ROOM);
    std::string expected;
    level_text(LEVELS, "(lit.1 lit.2 )", expected, printed.size());
    EXPECT_TRUE(printed == expected.substr(0, printed.size()));  // the text is too long to show
  }
}

TEST_F(TreeView, ABudgetOfCellsStopsAStructureThatPrintsLittle) {
  // Level 0: 1000 Atoms without a print form, so that a copy of it prints "()" and visits 1000
  // Cells; about 100 copies and the lists around them fit the budget of Cells.
  std::string silent = "(";
  for (int i = 0; i < 1000; ++i) silent += " #4";
  const Word root = doubling(silent + ")");
  EXPECT_EQ(view(root, {std::size_t{1} << 20, PRINT_CELL_LIMIT}), PRINT_OVER_BUDGET);
  EXPECT_LT(printed.size(), 1000u);
}

TEST_F(TreeView, WithinTheBudgetATreePrintsWhole) {
  // Four Cells visited, 9 bytes written by the time the fourth is: "((lit.1 )(".
  place_tree("(s:(lit.1) ^s)", 1000);
  for (const PrintBudget budget : {PrintBudget{9, 4}, PrintBudget{100, PRINT_CELL_LIMIT}}) {
    EXPECT_EQ(view(1000, budget), PRINTED_WHOLE);
    EXPECT_EQ(printed, "((lit.1 )(lit.1 ))");
  }
  for (const PrintBudget budget : {PrintBudget{8, 4}, PrintBudget{9, 3}}) {
    EXPECT_EQ(view(1000, budget), PRINT_OVER_BUDGET);
    EXPECT_EQ(printed, "((lit.1 )(");
  }

  const Tree cycle = place_tree("(lit.1 z=lit.2)", 2000);
  memory[cycle["z"] + 1] = cycle.root;
  EXPECT_EQ(view(cycle.root, {100, PRINT_CELL_LIMIT}), PRINT_CYCLE);
  EXPECT_EQ(printed, "(lit.1 lit.2 ");
}

TEST_F(TreeView, AReportCutsATreeAfter100BytesWithoutPrintingTheRest) {
  const Word root = doubling("(lit.1 lit.2)");
  printed.clear();
  set_report_sink(keep);
  report_to_stderr();
  report_tree(root, TOP_LEVEL);  // would not end if the whole tree were printed first
  report_to_stdout();
  set_report_sink(nullptr);
  std::string expected;
  level_text(LEVELS, "(lit.1 lit.2 )", expected, TREE_TEXT_LIMIT);
  EXPECT_EQ(printed, expected.substr(0, TREE_TEXT_LIMIT) + "...");
}

}  // namespace
