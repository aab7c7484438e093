// Every case folder as the parameters of an in-process GoogleTest suite: the folders below the
// project's case roots, a test name made of the suite and the folder, and how a failure names
// one.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/case_files.h"
#include "tests/support/project_files.h"

inline std::vector<CaseFolder> all_case_folders() {
  return discover_cases(TREEVM_SOURCE_DIR, case_roots());
}

// "tests_cases_errors_unknown_keyword": letters and digits of suite/name, '_' for the rest.
inline std::string case_test_name(const testing::TestParamInfo<CaseFolder>& param) {
  std::string name = param.param.suite + "_" + param.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

inline void PrintTo(const CaseFolder& c, std::ostream* os) { *os << c.suite << "/" << c.name; }
