// The language server's descriptions of the language cover all of it: every built-in name of
// the compiler has one (completion, hover and signature help read them), and every system call
// the vm defines has one, with nothing for a number the vm stops at.
#include <gtest/gtest.h>

#include "compiler/symbol_table.h"
#include "lib/analysis/language.h"
#include "vm/messages.h"

TEST(LspLanguage, DescribesEveryBuiltInName) {
  for (const BuiltinEntry* row = builtin_table; row->name[0] != '\0'; ++row) {
    SCOPED_TRACE(row->name);
    const BuiltinDoc* doc = builtin_doc(row->name);
    ASSERT_NE(doc, nullptr);
    EXPECT_FALSE(doc->operands.empty());
  }
  EXPECT_EQ(builtin_doc("main"), nullptr);
}

TEST(LspLanguage, DescribesExactlyTheDefinedSystemCalls) {
  for (const SystemCall call : {SYS_PRINT_NUMBER, SYS_PRINT_CHAR, SYS_READ_TOKEN, SYS_HEAP_TOP,
                                SYS_PRINT_TREE, SYS_LOAD_INPUT, SYS_PRINT_LINE, SYS_EXIT}) {
    EXPECT_NE(system_call_doc(call), nullptr) << call;
  }
  EXPECT_EQ(system_call_docs().size(), 8u);
  for (const int undefined : {0, 4, 8, 14}) EXPECT_EQ(system_call_doc(undefined), nullptr);
}
