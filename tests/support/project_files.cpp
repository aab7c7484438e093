/*
 * Turns the colon-separated case roots into a list and gathers source paths below them, followed
 * by the fuzz corpus.
 */
#include "tests/support/project_files.h"

#include <sstream>

std::vector<std::string> case_roots() {
  std::vector<std::string> roots;
  std::stringstream all(TREEVM_CASE_ROOTS);  // colon-separated
  for (std::string root; std::getline(all, root, ':');) {
    // Empty pieces are skipped: "a::b" gives a and b.
    if (!root.empty()) roots.push_back(root);
  }
  return roots;
}

std::vector<std::filesystem::path> project_sources(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> found;
  for (const std::string& dir : case_roots()) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / dir)) {
      if (entry.path().extension() == ".src") found.push_back(entry.path());
    }
  }
  // Corpus entries are taken whatever their extension, and without going into subdirectories.
  for (const auto& entry :
       std::filesystem::directory_iterator(root / "fuzz/corpus/fuzz_compiler")) {
    found.push_back(entry.path());
  }
  return found;
}
