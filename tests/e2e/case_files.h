// End-to-end cases stored as folders: one *.src file (the compiler's standard input) and the
// optional files input, listing, a.obj, output, check and a.obj.before.
#pragma once

#include <string>
#include <vector>

struct CaseFolder {
  std::string suite;  // the root it was found under, e.g. "tests_cases"
  std::string name;   // its path relative to that root, e.g. "errors/unknown_keyword"
  std::string dir;    // its absolute path
};

// Every folder that holds at least one *.src file, below each of the roots (given relative to
// source_dir; a missing root holds no case), sorted by path within each root.
std::vector<CaseFolder> discover_cases(const std::string& source_dir,
                                       const std::vector<std::string>& roots);

// The suite and name for one case folder, found by the root that contains it. False when dir
// lies under none of the roots.
bool name_case(const std::string& source_dir, const std::vector<std::string>& roots,
               const std::string& dir, CaseFolder& into);

// Compiles the case's source, runs the vm when the case expects output and the checker when
// it expects check, and compares every expected file byte for byte. Returns one message per
// failure, empty when the case passes.
std::vector<std::string> run_case(const std::string& dir, const std::string& compiler,
                                  const std::string& vm, const std::string& check);
