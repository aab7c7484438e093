// "a.obj" from the compiler's writer back through the vm's loader: Words of every digit count
// and at both ends of the 32-bit range in every field the writer writes, byte for byte in the
// file and Word for Word in memory.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "compiler/driver.h"
#include "compiler/expr_compiler.h"
#include "compiler/object_writer.h"
#include "compiler/symbol_table.h"
#include "core/object_file.h"
#include "tests/support/compiler_fixture.h"
#include "tests/support/harness.h"
#include "vm/driver.h"
#include "vm/loader.h"
#include "vm/machine.h"

namespace {

// 0, then for every digit count the smallest and largest magnitudes, with either sign, and
// the two ends of a Word.
std::vector<Word> edge_words() {
  std::vector<Word> words = {0, INT_MIN, INT_MIN + 1, INT_MAX - 1, INT_MAX, 16777215, 16777216};
  long long power = 1;
  for (int digits = 1; digits <= 10; ++digits, power *= 10) {
    for (long long m : {power, power * 10 - 1}) {
      if (m > INT_MAX) continue;
      words.push_back(static_cast<Word>(m));
      words.push_back(static_cast<Word>(-m));
    }
  }
  return words;
}

std::string num(Word w) { return std::to_string(w); }

Word loaded_root = 0;
void load_only() {
  vm_reset();
  loaded_root = load_object(OBJECT_FILE_NAME);
}

class ObjectRoundTrip : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(ObjectRoundTrip, EdgeWordsInEveryField) {
  const std::vector<Word> words = edge_words();
  std::string expected_cells;
  std::string expected_data = num(static_cast<Word>(words.size())) + "\n";
  std::string expected_symbols;
  // Cells, data Words and symbol entries are made straight in the compiler's tables, with
  // the Words as cars, cdrs, data, and the value, P and S of entries; main's value is the root.
  const std::string listing = run_compiler_steps("", [&] {
    Word address = FIRST_CELL;
    for (Word w : words) {
      const CellRecord r = cell_record(address, w, w);
      expected_cells += num(r.address) + " " + num(r.flag) + " " + num(r.opcode) + " " +
                        num(r.operand) + " " + num(r.cdr) + "\n";
      EXPECT_EQ(cons(w, w), address);
      address += 2;
    }
    for (std::size_t k = 0; k < words.size(); ++k) {
      data_area[data_alloc()] = words[k];
      expected_data += num(words[k]) + " " + (k % 5 == 0 ? "\n" : "");
    }
    expected_data += "\n";
    for (std::size_t k = 0; k + 2 < words.size(); k += 3) {
      const std::string name = std::string("s").append(std::to_string(k));
      const Word kind = k % 2 == 0 ? SYM_FUNCTION : SYM_GLOBAL;
      const int i = declare(name.c_str(), kind, words[k], words[k + 1], words[k + 2]);
      expected_symbols += num(i) + " " + name + " " + num(kind) + " " + num(words[k]) + " " +
                          num(words[k + 1]) + " " + num(words[k + 2]) + "\n";
    }
    declare("main", SYM_GLOBAL, INT_MIN);
    write_object(OBJECT_FILE_NAME);
  });
  ASSERT_EQ(listing, "");
  const auto symbol_lines = static_cast<int>(words.size() / 3);
  const std::string main_line = num(18 + symbol_lines) + " main 8 " + num(INT_MIN) + " 0 0\n";
  const Word last_cell = FIRST_CELL + 2 * static_cast<Word>(words.size() - 1);
  EXPECT_EQ(read_file("a.obj"), num(INT_MIN) + " " + num(last_cell) + "\n" + expected_cells +
                                    expected_data + num(symbol_lines + 1) + "\n" +
                                    expected_symbols + main_line);

  EXPECT_EQ(capture_run(load_only, ""), "");
  EXPECT_EQ(loaded_root, INT_MIN);
  EXPECT_EQ(data_base, last_cell + 2);
  for (std::size_t k = 0; k < words.size(); ++k) {
    SCOPED_TRACE(words[k]);
    const Word address = FIRST_CELL + 2 * static_cast<Word>(k);
    // None of these cars has an opcode that the link pass converts, so each comes back whole.
    const Word opcode = split_atom(words[k]).opcode;
    ASSERT_TRUE(opcode != OP_FUN && (opcode < OP_LD || opcode > OP_STY) && opcode != OP_STR);
    EXPECT_EQ(memory[address], words[k]);
    EXPECT_EQ(memory[address + 1], words[k]);
    EXPECT_EQ(memory[data_base + static_cast<Word>(k)], words[k]);
  }
}

}  // namespace
