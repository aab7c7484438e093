// The expression compiler: the tree of each construct with its exact Cell indices, the odd
// heads, system-call numbers, string literals, the errors with their line numbers, and input
// far too deep or too long for native recursion.
#include "compiler/expr_compiler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "compiler/symbol_table.h"
#include "core/atom.h"
#include "core/tokenizer.h"
#include "tests/support/compiler_fixture.h"

namespace {

struct Compiled {
  std::string out;    // an error line, if any
  Word result = -1;   // what compile_expr returned
  std::string last;   // the current token when it returned
  std::string next;   // the token after that
  std::string cells;  // heap_cells() afterwards
};

// Compiles the first expression of source after declare has entered names.
Compiled compile_text(const std::string& source, const std::function<void()>& declare_names = {}) {
  Compiled c;
  c.out = run_compiler_steps(source, [&] {
    if (declare_names) declare_names();
    next_token();
    c.result = compile_expr();
    c.last = token;
    next_token();
    c.next = token;
  });
  c.cells = heap_cells();
  return c;
}

// Names the table below uses: a and b locals in slots 1 and 2, g a global at data index 3,
// e an enum constant 7, m one of -2, f a function at index 18.
void standard_names() {
  EXPECT_EQ(declare("f", SYM_FUNCTION, 40, 1, 1), 18);
  declare("a", SYM_LOCAL, 1);
  declare("b", SYM_LOCAL, 2);
  declare("g", SYM_GLOBAL, 3);
  declare("e", SYM_ENUM, 7);
  declare("m", SYM_ENUM, -2);
}

TEST(ExprCompiler, ConstructTrees) {
  struct Case {
    std::string source;
    std::string result;
    std::string cells;
  };
  // clang-format off
  const Case cases[] = {
      // Expressions that are not lists allocate nothing.
      {"42", "lit:42", ""},
      {"-5", "lit:16777211", ""},
      {"007", "lit:7", ""},
      {"-", "lit:0", ""},
      {"4294967297", "lit:1", ""},       // numerals wrap modulo 2^32
      {"-4294967295", "lit:1", ""},
      {"2147483648", "lit:0", ""},       // 2^31: low 24 bits are 0
      {"16777217", "lit:1", ""},
      {"a", "get:1", ""},
      {"b", "get:2", ""},
      {"g", "ld:3", ""},
      {"e", "lit:7", ""},
      {"m", "lit:16777214", ""},
      {"f", "call:18", ""},
      {"+", "+:0", ""},
      {"<<", "<<:0", ""},
      {"u", "0", ""},                    // undefined
      {"+5", "0", ""},                   // not numbers: undefined names
      {"1a", "0", ""},
      {"--1", "0", ""},
      {")", "0", ""},
      // Lists: elements first, then the list's Cells from the last element back, head last.
      {"(+ 1 2)", "@6", "2:[lit:2|0] 4:[lit:1|2] 6:[+:0|4]"},
      {"(f a b)", "@6", "2:[get:2|0] 4:[get:1|2] 6:[call:18|4]"},
      {"(f)", "@2", "2:[call:18|0]"},
      {"(if a 1 2)", "@8", "2:[lit:2|0] 4:[lit:1|2] 6:[get:1|4] 8:[if:0|6]"},
      {"(while a (do))", "@8", "2:[do:0|0] 4:[@2|0] 6:[get:1|4] 8:[while:0|6]"},
      {"(set a 5)", "@4", "2:[lit:5|0] 4:[put:1|2]"},
      {"(set g 5)", "@4", "2:[lit:5|0] 4:[st:3|2]"},
      {"(set u 5)", "@4", "2:[lit:5|0] 4:[st:0|2]"},        // an undefined name: data Word 0
      {"(set e 5)", "@4", "2:[lit:5|0] 4:[st:7|2]"},        // an enum: its number as index
      {"(set f 5)", "@4", "2:[lit:5|0] 4:[st:40|2]"},       // a function: its Node
      {"(setv b 1 2)", "@6", "2:[lit:2|0] 4:[lit:1|2] 6:[stx:2|4]"},
      {"(setv g 1 2)", "@6", "2:[lit:2|0] 4:[lit:1|2] 6:[sty:3|4]"},
      {"(vec a 1)", "@4", "2:[lit:1|0] 4:[ldx:1|2]"},
      {"(vec g 1)", "@4", "2:[lit:1|0] 4:[ldy:3|2]"},
      {"(vec + 1)", "@4", "2:[lit:1|0] 4:[ldy:6|2]"},       // an operator: its opcode
      {"(u 1 2)", "@6", "2:[lit:2|0] 4:[lit:1|2] 6:[0|4]"},
      {"(- - 1)", "@6", "2:[lit:1|0] 4:[lit:0|2] 6:[-:0|4]"},
      {"(do set a 1)", "@6", "2:[lit:1|0] 4:[put:1|2] 6:[do:0|4]"},  // access form as element
      {"(+ (f 1) (f 2))", "@14",
       "2:[lit:1|0] 4:[call:18|2] 6:[lit:2|0] 8:[call:18|6] 10:[@8|0] 12:[@4|10] 14:[+:0|12]"},
      // System calls: the number is read from the token's start and never interned.
      {"(sys 1 a)", "@4", "2:[get:1|0] 4:[sys:1|2]"},
      {"(sys abc)", "@2", "2:[sys:0|0]"},
      {"(sys 12abc 1)", "@4", "2:[lit:1|0] 4:[sys:12|2]"},
      {"(sys -3)", "@2", "2:[sys:16777213|0]"},
      {"(sys +7)", "@2", "2:[sys:7|0]"},
      {"(sys ( 1)", "@4", "2:[lit:1|0] 4:[sys:0|2]"},       // "(" consumed as 0
      {"(do sys 2 1)", "@6", "2:[lit:1|0] 4:[sys:2|2] 6:[do:0|4]"},
      // Odd heads: always compiled as a name.
      {"(5 1)", "@4", "2:[lit:1|0] 4:[0|2]"},
      {"(\"s\" 1)", "@4", "2:[lit:1|0] 4:[0|2]"},
      {"() 1 2)", "@6", "2:[lit:2|0] 4:[lit:1|2] 6:[0|4]"},  // ")" is the head
      {"(- 1)", "@4", "2:[lit:1|0] 4:[-:0|2]"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Compiled r = compile_text(c.source, standard_names);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(word_text(r.result), c.result);
    EXPECT_EQ(r.cells, c.cells);
  }
}

TEST(ExprCompiler, SetGlobalToItselfPlusOne) {
  Word top = 0;
  std::string out = run_compiler_steps("(set x (+ x 1))", [&top] {
    declare("x", SYM_GLOBAL, 0);
    next_token();
    EXPECT_EQ(compile_expr(), 10);
    EXPECT_STREQ(token, ")");
    top = node_top;
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(top, 12);
  EXPECT_EQ(heap_cells(), "2:[lit:1|0] 4:[ld:0|2] 6:[+:0|4] 8:[@6|0] 10:[st:0|8]");
  EXPECT_EQ(heap_tree_text(10), "(st.0 (+ ld.0 lit.1 ))");
}

// Names met in head or element position are interned, undefined ones as SYM_UNDEFINED; the
// number after sys is not.
TEST(ExprCompiler, HeadsAreInterned) {
  std::string names;
  run_compiler_steps("(5 1) (\"s\" 1) (u 1) (sys abc) () ) (set w 1)", [&names] {
    for (int k = 0; k < 6; ++k) {
      next_token();
      compile_expr();
    }
    for (int i = 18; i < symbol_count; ++i) {
      names += std::string("[") + symbol_table[i].name + "]" + std::to_string(symbol_table[i].kind);
    }
  });
  EXPECT_EQ(names, "[5]7[\"s]7[u]7[)]7[w]7");
}

// ((f) 1): "(" is the head, f and the inner ")" finish the outer list; "1" is left over.
TEST(ExprCompiler, OpenParenthesisAsHead) {
  const Compiled r = compile_text("((f) 1)", standard_names);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(word_text(r.result), "@4");
  EXPECT_EQ(r.cells, "2:[call:18|0] 4:[0|2]");
  EXPECT_EQ(r.last, ")");
  EXPECT_EQ(r.next, "1");
}

TEST(ExprCompiler, StringsAreUnsignedBytesInTheDataArea) {
  Word first = -1, second = -1, third = -1, top = -1;
  Word words[16] = {};
  const std::string out = run_compiler_steps("\"\xE9\x01\xFF\" \"\" \"a\\n\"", [&] {
    next_token();
    first = compile_expr();
    next_token();
    second = compile_expr();
    next_token();
    third = compile_expr();
    top = data_top;
    for (int k = 0; k < 16; ++k) words[k] = data_area[k];
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(word_text(first), "str:0");
  EXPECT_EQ(word_text(second), "str:4");
  EXPECT_EQ(word_text(third), "str:5");
  EXPECT_EQ(top, 9);
  const Word expected[16] = {233, 1, 255, 0, 0, 'a', '\\', 'n', 0};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(words[k], expected[k]) << k;
  EXPECT_EQ(heap_cells(), "");
}

TEST(ExprCompiler, OutOfHeapMemory) {
  // Room for two Cells: the third stops the compiler on the line of the current token.
  const std::string out = run_compiler_steps("(+ 1\n2\n)", [] {
    node_top = 99992;
    next_token();
    compile_expr();
  });
  EXPECT_EQ(out, "error: out of heap memory at line 3\n");
  EXPECT_EQ(node_top, 99996);
  EXPECT_EQ(word_text(node_heap[99994]), "lit:1");

  // The very last Cell, 99994, can still be handed out.
  const std::string fits = run_compiler_steps("(do)", [] {
    node_top = 99994;
    next_token();
    EXPECT_EQ(compile_expr(), 99994);
  });
  EXPECT_EQ(fits, "");
}

TEST(ExprCompiler, OutOfMemoryPartWayThroughAString) {
  const std::string out = run_compiler_steps("\n\"ab\"", [] {
    data_top = 9998;
    next_token();
    compile_expr();
  });
  EXPECT_EQ(out, "error: out of memory at line 2\n");
  EXPECT_EQ(data_area[9998], 'a');
  EXPECT_EQ(data_area[9999], 'b');
  EXPECT_EQ(data_top, 10000);

  // 126 strings of 78 bytes take 9954 Words; the 127th runs out on its own line.
  std::string source = "(do\n";
  for (int k = 1; k <= 130; ++k) source += "\"" + std::string(78, 'x') + "\"\n";
  source += ")";
  const std::string strings = run_compiler_steps(source, [] {
    next_token();
    compile_expr();
  });
  EXPECT_EQ(strings, "error: out of memory at line 128\n");
}

// Input that ends inside a list: END_MARK compiles as nil, every empty token after it as
// lit 0, until the heap is full.
TEST(ExprCompiler, InputEndingInsideAList) {
  EXPECT_EQ(compile_text("(+ 1\n\n").out, "error: out of heap memory at line 3\n");
  EXPECT_EQ(compile_text("(").out, "error: out of heap memory at line 1\n");
  // 24,999 lists still open when the input ends: no crash, the same error.
  std::string open;
  for (int k = 0; k < 24999; ++k) open += "(a";
  EXPECT_EQ(compile_text(open).out, "error: out of heap memory at line 1\n");
}

// As deep as a source can nest lists (three bytes a level): the exact Cells, no crash.
TEST(ExprCompiler, DeepNesting) {
  constexpr int depth = 16665;
  std::string source;
  for (int k = 0; k < depth; ++k) source += "(a";
  source += " 1" + std::string(depth, ')');
  ASSERT_LE(source.size(), 49998u);
  const Compiled r = compile_text(source);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(r.result, 4 * depth);
  EXPECT_EQ(node_top, 4 * depth + 2);
  // Level L (1 innermost) is the Cell (nil, 4L - 2) at 4L; 4L - 2 holds its one element.
  for (Word level = 1; level <= depth; ++level) {
    const Word head = 4 * level;
    ASSERT_EQ(node_heap[head], NIL) << level;
    ASSERT_EQ(node_heap[head + 1], head - 2) << level;
    ASSERT_EQ(node_heap[head - 2], level == 1 ? make_atom(OP_LIT, 1) : head - 4) << level;
    ASSERT_EQ(node_heap[head - 1], NIL) << level;
  }
  EXPECT_EQ(r.last, ")");
  EXPECT_EQ(static_cast<unsigned char>(r.next[0]), END_MARK);
}

// A list of 24,997 elements, as many as 49998 bytes hold.
TEST(ExprCompiler, LongList) {
  constexpr int count = 24997;
  std::string source = "(do";
  for (int k = 0; k < count; ++k) source += k % 2 ? " 1" : " 2";
  source += ")";
  ASSERT_EQ(source.size(), 49998u);
  const Compiled r = compile_text(source);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(r.result, 2 * count + 2);
  EXPECT_EQ(node_heap[2 * count + 2], make_atom(OP_DO, 0));
  EXPECT_EQ(node_heap[2 * count + 3], 2 * count);
  // Element k (0-based) is in the Cell 2 * (count - k); the last one's cdr is nil.
  for (int k = 0; k < count; ++k) {
    const Word cell = 2 * (count - k);
    ASSERT_EQ(node_heap[cell], make_atom(OP_LIT, k % 2 ? 1 : 2)) << k;
    ASSERT_EQ(node_heap[cell + 1], cell - 2) << k;
  }
}

TEST(ExprCompiler, IsNumberAndIsString) {
  // clang-format off
  const struct {
    const char* text;
    int number, string;
  } cases[] = {{"0", 1, 0},   {"-", 1, 0},   {"", 1, 0},    {"-12", 1, 0}, {"007", 1, 0},
               {"+5", 0, 0},  {"1a", 0, 0},  {"--1", 0, 0}, {"1-", 0, 0},  {"\"1", 0, 1},
               {"\"", 0, 1},  {"a\"", 0, 0}, {" 1", 0, 0}};
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(is_number(c.text), c.number) << c.text;
    EXPECT_EQ(is_string(c.text), c.string) << c.text;
  }
  EXPECT_EQ(number_value("-"), 0);
  EXPECT_EQ(number_value(""), 0);
  EXPECT_EQ(number_value("-2147483648"), INT32_MIN);
  EXPECT_EQ(number_value("4294967295"), -1);
  EXPECT_EQ(number_value("99999999999"),
            static_cast<Word>(static_cast<std::uint32_t>(99999999999ull % 4294967296ull)));
}

}  // namespace
