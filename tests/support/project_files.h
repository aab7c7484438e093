// The project's own inputs as the tests find them: the roots of the case folders (the lines
// of tests/case-roots, which the build hands over as TREEVM_CASE_ROOTS) and every source below
// them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Relative to the source tree, in the file's order.
std::vector<std::string> case_roots();

// Every source of the project below root: the *.src of the case folders, and the compiler fuzz
// target's corpus.
std::vector<std::filesystem::path> project_sources(const std::filesystem::path& root);
