// The editor files of tools/editors/ know every built-in name of the compiler: the Vim syntax as a
// keyword, the TextMate grammar of the VS Code extension as an alternative of one of its
// patterns; and the extension carries the project's version and names its license.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "compiler/symbol_table.h"
#include "tests/support/harness.h"

namespace {

const std::filesystem::path editors = std::filesystem::path(TREEVM_SOURCE_DIR) / "tools/editors";

// Every word of the "syntax keyword GROUP word..." lines.
std::set<std::string> vim_keywords() {
  std::set<std::string> words;
  std::istringstream in(read_file((editors / "vim/syntax/treevm.vim").string()));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string syntax, keyword, group;
    fields >> syntax >> keyword >> group;
    if (syntax != "syntax" || keyword != "keyword") continue;
    for (std::string w; fields >> w;) words.insert(w);
  }
  return words;
}

// name as an alternative of a regex group in the grammar's JSON text: escaped for the regex,
// then for JSON, between "(?:" or "|" and "|" or ")".
bool grammar_alternative(const std::string& grammar, const std::string& name) {
  std::string escaped;
  for (const char c : name) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped += "\\\\";
    escaped += c;
  }
  for (const char* before : {"(?:", "|"}) {
    for (const char* after : {"|", ")"}) {
      if (grammar.find(before + escaped + after) != std::string::npos) return true;
    }
  }
  return false;
}

TEST(Editors, KnowEveryBuiltInName) {
  const std::set<std::string> vim = vim_keywords();
  const std::string grammar =
      read_file((editors / "vscode/treevm/syntaxes/treevm.tmLanguage.json").string());
  ASSERT_FALSE(vim.empty());
  ASSERT_FALSE(grammar.empty());
  int names = 0;
  for (const BuiltinEntry* row = builtin_table; row->name[0] != '\0'; ++row) {
    SCOPED_TRACE(row->name);
    EXPECT_EQ(vim.count(row->name), 1u);
    EXPECT_TRUE(grammar_alternative(grammar, row->name));
    ++names;
  }
  EXPECT_EQ(names, BUILTIN_COUNT);
  // A name that is not built in is not taken for one.
  EXPECT_EQ(vim.count("main"), 0u);
  EXPECT_FALSE(grammar_alternative(grammar, "main"));
}

TEST(Editors, ExtensionCarriesTheProjectVersion) {
  const std::string package = read_file((editors / "vscode/treevm/package.json").string());
  EXPECT_NE(package.find("\"version\": \"" TREEVM_VERSION "\""), std::string::npos);
}

// The .vsix takes its license file from the root LICENSE; the manifest names the same license.
TEST(Editors, ExtensionNamesTheProjectLicense) {
  const std::string license =
      read_file((std::filesystem::path(TREEVM_SOURCE_DIR) / "LICENSE").string());
  const std::string package = read_file((editors / "vscode/treevm/package.json").string());
  EXPECT_EQ(license.rfind("MIT License\n", 0), 0u);
  EXPECT_NE(package.find("\"license\": \"MIT\""), std::string::npos);
}

}  // namespace
