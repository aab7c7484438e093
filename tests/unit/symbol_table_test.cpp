// The compiler's symbol table: the built-in names in their order, intern, the 1000-entry
// limit, and names held whole.
#include "compiler/symbol_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compiler/driver.h"
#include "core/tokenizer.h"
#include "tests/support/compiler_fixture.h"
#include "tests/support/harness.h"

namespace {

TEST(SymbolTable, BuiltinsInOrder) {
  const struct {
    const char* name;
    Word kind, value;
  } expected[] = {
      {"if", SYM_OPERATOR, 1},  {"while", SYM_OPERATOR, 2}, {"set", SYM_ACCESS, 21},
      {"setv", SYM_ACCESS, 22}, {"do", SYM_OPERATOR, 3},    {"new", SYM_OPERATOR, 5},
      {"+", SYM_OPERATOR, 6},   {"-", SYM_OPERATOR, 7},     {"=", SYM_OPERATOR, 10},
      {"*", SYM_OPERATOR, 8},   {"/", SYM_OPERATOR, 9},     {"<", SYM_OPERATOR, 11},
      {">", SYM_OPERATOR, 12},  {"vec", SYM_ACCESS, 23},    {"sys", SYM_SYSCALL, 20},
      {"&", SYM_OPERATOR, 33},  {">>", SYM_OPERATOR, 34},   {"<<", SYM_OPERATOR, 35},
  };
  compiler_reset();
  EXPECT_EQ(symbol_count, 0);
  load_builtins();
  ASSERT_EQ(symbol_count, 18);
  for (int i = 0; i < 18; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(symbol_table[i].name, expected[i].name);
    EXPECT_EQ(symbol_table[i].kind, expected[i].kind);
    EXPECT_EQ(symbol_table[i].value, expected[i].value);
    EXPECT_EQ(symbol_table[i].param_count, 0);
    EXPECT_EQ(symbol_table[i].slot_count, 0);
  }
  EXPECT_STREQ(builtin_table[18].name, "");
  // The numbers the kinds are written with in "a.obj".
  EXPECT_EQ(SYM_LOCAL, 2);
  EXPECT_EQ(SYM_FUNCTION, 3);
  EXPECT_EQ(SYM_UNDEFINED, 7);
  EXPECT_EQ(SYM_GLOBAL, 8);
  EXPECT_EQ(SYM_ENUM, 10);
}

TEST(SymbolTable, InternAppendsOnceAndIsExact) {
  compiler_reset();
  load_builtins();
  EXPECT_EQ(intern("x"), 18);
  EXPECT_EQ(symbol_table[18].kind, SYM_UNDEFINED);
  EXPECT_EQ(symbol_table[18].value, 0);
  symbol_table[18].kind = SYM_GLOBAL;
  symbol_table[18].value = 7;
  EXPECT_EQ(intern("x"), 18);  // present: same index, fields unchanged
  EXPECT_EQ(symbol_table[18].kind, SYM_GLOBAL);
  EXPECT_EQ(symbol_table[18].value, 7);
  EXPECT_EQ(intern("if"), 0);
  EXPECT_EQ(intern("<<"), 17);
  EXPECT_EQ(intern("If"), 19);  // case matters
  EXPECT_EQ(symbol_table[19].kind, SYM_UNDEFINED);
  EXPECT_EQ(intern("x "), 20);  // no trimming
  EXPECT_EQ(intern(""), 21);    // the empty name is a name too
  EXPECT_EQ(intern("\x7F"), 22);
  EXPECT_EQ(symbol_count, 23);
}

// Names of 19 bytes and more are held whole: names that share their first 19 bytes differ.
TEST(SymbolTable, LongNamesHeldWhole) {
  compiler_reset();
  load_builtins();
  const std::string n19(19, 'a');
  const std::string n20 = n19 + "b";
  const std::string n20c = n19 + "c";
  const std::string n79 = std::string(78, 'z') + "!";
  EXPECT_EQ(intern(n19.c_str()), 18);
  EXPECT_EQ(intern(n20.c_str()), 19);
  EXPECT_EQ(intern(n20c.c_str()), 20);
  EXPECT_EQ(intern(n79.c_str()), 21);
  EXPECT_EQ(intern((std::string(78, 'z') + "?").c_str()), 22);
  EXPECT_EQ(intern(n20.c_str()), 19);
  EXPECT_EQ(intern(n79.c_str()), 21);
  EXPECT_EQ(symbol_table[21].name, n79);
  EXPECT_EQ(symbol_table[19].name, n20);
}

// With 1000 entries in use present names are still found; a new one stops the compiler
// with the current line number.
TEST(SymbolTable, OverflowAtThousandEntries) {
  std::string found;
  const std::string out = run_compiler_steps("\n\nx", [&found] {
    for (int k = 18; k < 1000; ++k)
      EXPECT_EQ(intern(std::string("s").append(std::to_string(k)).c_str()), k);
    EXPECT_EQ(symbol_count, 1000);
    for (const char* present : {"s999", "if", "s18"}) {
      found.append(std::to_string(intern(present))).append(" ");
    }
    next_token();  // "x", on line 3
    intern("s1000");
    found.append("not reached");
  });
  EXPECT_EQ(found, "999 0 18 ");
  EXPECT_EQ(out, "error: symtab overflow at line 3\n");
  EXPECT_EQ(symbol_count, 1000);
}

// The first entry whose name equals name byte for byte, as a scan of the table in index order
// finds it; -1 when there is none.
int scanned_index(const char* name) {
  for (int i = 0; i < symbol_count; ++i) {
    if (std::strcmp(symbol_table[i].name, name) == 0) return i;
  }
  return -1;
}

// A pool of names to draw sequences from: many that are prefixes of others or differ in one
// byte only, built-in names, bytes above 127, names around 19 and 79 bytes, and names of 80
// bytes and more, which are kept cut to 79 bytes and so never found again as given.
std::vector<std::string> name_pool(std::mt19937& random, int size) {
  std::vector<std::string> pool = {"",     "if",   "<<", ">>", "set", "sys", "main",
                                   "\x7F", "\xFF", "If", "a",  "ab",  "b",   "ba"};
  const char alphabet[] = "ab_\xE9";
  const std::string long19(19, 'n');
  const std::string long79(79, 'q');
  while (static_cast<int>(pool.size()) < size) {
    std::string name;
    switch (random() % 5) {
      case 0:  // short names over a small alphabet: duplicates and shared prefixes
      case 1:
        for (unsigned n = random() % 7; n > 0; --n) name += alphabet[random() % 4];
        break;
      case 2:  // the same 19 bytes, then up to three more
        name = long19.substr(0, 17 + random() % 3);
        for (unsigned n = random() % 4; n > 0; --n) name += alphabet[random() % 4];
        break;
      case 3:  // up to 79 bytes, and past that
        name = long79.substr(0, 76 + random() % 4);
        if (random() % 2) name += std::string(1 + random() % 12, 'q');
        break;
      default:  // plain distinct names, so that pools can outgrow the table
        name = std::string("v").append(std::to_string(pool.size()));
    }
    pool.push_back(name);
  }
  return pool;
}

// One intern call checked against a plain scan of the table as it was before the call: the
// same index, an append exactly when the scan finds nothing, and in the same order.
void intern_as_scanned(const std::string& name, std::vector<std::string>& entries) {
  int expected = scanned_index(name.c_str());
  if (expected < 0) {
    expected = symbol_count;
    entries.push_back(name.substr(0, NAME_SIZE - 1));
  }
  ASSERT_EQ(intern(name.c_str()), expected) << ::testing::PrintToString(name);
  ASSERT_EQ(symbol_count, static_cast<int>(entries.size()));
}

// intern against a plain scan over many generated sequences of names, from pools of a
// handful of names to pools of hundreds (too few to fill the table by themselves, cut names
// included). Every fourth sequence then fills the table to its
// last entry, looks up names that are in it, and ends with a name that is not:
// "symtab overflow" then, with the table unchanged.
TEST(SymbolTable, InternFindsWhatAScanOfTheTableFinds) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const std::vector<std::string> pool = name_pool(random, 5 + static_cast<int>(random() % 500));
    const bool fill = round % 4 == 3;
    std::vector<std::string> entries;  // what the table must hold, in index order
    const std::string out = run_compiler_steps("", [&] {
      const auto failed = [] { return ::testing::Test::HasFatalFailure(); };
      for (int i = 0; i < symbol_count; ++i) entries.emplace_back(symbol_table[i].name);
      for (int k = 0; k < 2500 && !failed(); ++k) {
        intern_as_scanned(pool[random() % pool.size()], entries);
      }
      if (!fill) return;
      for (int k = 0; symbol_count < SYMBOL_LIMIT && !failed(); ++k) {
        intern_as_scanned(std::string("fill").append(std::to_string(k)), entries);
      }
      for (int k = 0; k < 2000 && !failed(); ++k) {
        intern_as_scanned(entries[random() % entries.size()], entries);
      }
      if (!failed()) intern("not in the table");
    });
    ASSERT_EQ(symbol_count, static_cast<int>(entries.size()));
    for (int i = 0; i < symbol_count; ++i) ASSERT_EQ(symbol_table[i].name, entries[i]);
    EXPECT_EQ(out, fill ? "error: symtab overflow at line 1\n" : "");
  }
}

}  // namespace
