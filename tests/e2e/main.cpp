// The end-to-end runner: one test per case folder, run against the built compiler and vm.
//
//   e2e_tests               every case below the case roots
//   e2e_tests --case=DIR    only the case in DIR (how CTest runs them, one test each)
//   e2e_tests --gtest_filter=RunnerSelfTest.*    the runner's own checks
//
// Cases are found when the runner starts, so a new folder needs no rebuild of the runner.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/case_files.h"
#include "tests/support/project_files.h"

namespace {

class CaseTest : public testing::Test {
 public:
  explicit CaseTest(std::string dir) : dir_(std::move(dir)) {}
  void TestBody() override {
    SCOPED_TRACE("case folder " + dir_);
    for (const std::string& failure :
         run_case(dir_, TREEVM_COMPILER_PATH, TREEVM_VM_PATH, TREEVM_CHECK_PATH,
                  TREEVM_VM_DEBUG_PATH, TREEVM_INSPECT_PATH)) {
      ADD_FAILURE() << failure;
    }
  }

 private:
  std::string dir_;
};

void register_case(const CaseFolder& c) {
  const std::string dir = c.dir;
  testing::RegisterTest(c.suite.c_str(), c.name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                        [dir]() -> testing::Test* { return new CaseTest(dir); });
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::vector<std::string> roots = case_roots();
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--case=", 7) == 0) only = argv[i] + 7;
  }
  if (!only.empty()) {
    CaseFolder c;
    if (!name_case(TREEVM_SOURCE_DIR, roots, only, c)) {
      std::fprintf(stderr, "%s lies under none of the case roots\n", only.c_str());
      return 2;
    }
    register_case(c);
    GTEST_FLAG_SET(filter, c.suite + ".*");  // that case alone, not the runner's own tests
  } else {
    const std::vector<CaseFolder> cases = discover_cases(TREEVM_SOURCE_DIR, roots);
    // A runner that finds nothing at all is pointing at the wrong tree.
    if (cases.empty()) {
      std::fprintf(stderr, "no case folder below %s\n", TREEVM_SOURCE_DIR);
      return 2;
    }
    for (const CaseFolder& c : cases) register_case(c);
  }
  return RUN_ALL_TESTS();
}
