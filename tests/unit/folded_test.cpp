// vm-debug's folded stacks: one line per call path with steps, outermost function first, a
// recursion added to a path once, in the order the paths were first taken.
#include "tools/debug/folded.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/debug/functions.h"

namespace {

// What write_folded writes, read back from a temporary file.
std::string folded_text() {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_TRUE(write_folded(fileno(file)));
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

TEST(Folded, PathsFromTheOutermostInWithRecursionsOnce) {
  functions_reset();
  paths_reset();
  // Functions without names in the symbol section: "function at Node N".
  const int main_row = function_row(40);
  const int fib_row = function_row(60);
  const int add_row = function_row(80);
  count_path_step(TOP_PATH, 0);
  const int in_main = path_of_call(TOP_PATH, main_row);
  count_path_step(in_main, 5);
  const int in_fib = path_of_call(in_main, fib_row);
  EXPECT_EQ(path_of_call(in_fib, fib_row), in_fib) << "a recursion stays on its path";
  count_path_step(in_fib, 7);
  const int add_in_fib = path_of_call(in_fib, add_row);
  count_path_step(add_in_fib, 2);
  const int add_in_main = path_of_call(in_main, add_row);
  EXPECT_NE(add_in_main, add_in_fib) << "the same function from another caller";
  EXPECT_EQ(path_of_call(in_main, add_row), add_in_main) << "a path taken again is found";
  count_path_step(add_in_main, 3);
  count_path_step(add_in_main, 1);
  path_of_call(in_main, function_row(100));  // a path without steps is not written
  EXPECT_EQ(folded_text(),
            "function at Node 40 5\n"
            "function at Node 40;function at Node 60 7\n"
            "function at Node 40;function at Node 60;function at Node 80 2\n"
            "function at Node 40;function at Node 80 4\n");
}

TEST(Folded, StepsOutsideAnyFunctionAreTheTopLevel) {
  functions_reset();
  paths_reset();
  count_path_step(TOP_PATH, 1);
  EXPECT_EQ(folded_text(), "(top level) 1\n");
}

}  // namespace
