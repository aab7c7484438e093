// The compiler's symbol table: the built-in names in their order, intern, the 1000-entry
// limit, and names held whole.
#include "compiler/symbol_table.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
