// The language guide and its sample programs stay in step: every program in docs/guide.md is
// marked with a line "<!-- sample: NAME -->" right before its fenced block, and that block must
// be byte-identical to docs/samples/NAME/NAME.src. Blocks marked "output", "input", "listing",
// "check" (what the checker says), "stderr" (what vm-debug writes, with the folder's options) or
// "inspect" (the inspector's report), "session" (debugger commands) or "transcript" (what vm-step
// writes for them, which tests/stepper/run_session.sh checks) must equal the files of those names
// in the same folder. Every folder under docs/samples must be shown by the guide with what it
// prints or what the checker says of it, and no program block may go unmarked.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

namespace fs = std::filesystem;

const fs::path source_dir = TREEVM_SOURCE_DIR;
const fs::path guide_path = source_dir / "docs" / "guide.md";
const fs::path samples_dir = source_dir / "docs" / "samples";

struct Block {
  // sample, output, input, listing, check, stderr (what vm-debug writes on standard error) or
  // inspect (what the inspector shows of the compiled a.obj); empty for an unmarked block
  std::string kind;
  std::string name;
  std::string info;  // the info string after the opening fence, "src" for programs
  std::string text;  // the lines between the fences, each with its line feed
  int line = 0;      // line of the opening fence, counted from 1
};

struct ParsedGuide {
  std::vector<Block> blocks;
  std::vector<std::string> problems;  // markers that do not stand before a fence, open fences
};

// Splits markdown into its fenced blocks and the marker in front of each.
ParsedGuide parse_guide(const std::string& markdown) {
  static const std::regex marker(
      R"(^<!-- (sample|output|input|listing|check|stderr|inspect|session|transcript): ([A-Za-z0-9_-]+) -->$)");
  ParsedGuide parsed;
  std::istringstream in(markdown);
  std::string line;
  int number = 0;
  std::string pending_kind;
  std::string pending_name;
  int pending_line = 0;
  while (std::getline(in, line)) {
    ++number;
    std::smatch m;
    if (std::regex_match(line, m, marker)) {
      if (!pending_kind.empty()) {
        parsed.problems.push_back("marker at line " + std::to_string(pending_line) +
                                  " is not followed by a fenced block");
      }
      pending_kind = m[1];
      pending_name = m[2];
      pending_line = number;
      continue;
    }
    if (line.rfind("```", 0) != 0) {
      if (!pending_kind.empty()) {
        parsed.problems.push_back("marker at line " + std::to_string(pending_line) +
                                  " is not followed by a fenced block");
        pending_kind.clear();
      }
      continue;
    }
    Block block;
    block.kind = pending_kind;
    block.name = pending_name;
    block.info = line.substr(3);
    block.line = number;
    pending_kind.clear();
    bool closed = false;
    while (std::getline(in, line)) {
      ++number;
      if (line == "```") {
        closed = true;
        break;
      }
      block.text += line + "\n";
    }
    if (!closed) {
      parsed.problems.push_back("fenced block at line " + std::to_string(block.line) +
                                " is never closed");
    }
    parsed.blocks.push_back(block);
  }
  if (!pending_kind.empty()) {
    parsed.problems.push_back("marker at line " + std::to_string(pending_line) +
                              " is not followed by a fenced block");
  }
  return parsed;
}

fs::path file_for(const Block& b) {
  const fs::path folder = samples_dir / b.name;
  if (b.kind == "sample") return folder / (b.name + ".src");
  return folder / b.kind;
}

ParsedGuide read_guide() {
  EXPECT_TRUE(file_exists(guide_path.string())) << guide_path;
  return parse_guide(read_file(guide_path.string()));
}

TEST(GuideParser, FindsMarkedBlocksAndReportsStrayMarkers) {
  const ParsedGuide parsed = parse_guide(
      "text\n"
      "<!-- sample: one -->\n"
      "```src\n"
      "(def main () ())\n"
      "\n"
      "```\n"
      "```\n"
      "plain\n"
      "```\n"
      "<!-- output: one -->\n"
      "words between marker and fence\n"
      "```\n"
      "x\n"
      "```\n"
      "<!-- listing: two -->\n");
  ASSERT_EQ(parsed.blocks.size(), 3u);
  EXPECT_EQ(parsed.blocks[0].kind, "sample");
  EXPECT_EQ(parsed.blocks[0].name, "one");
  EXPECT_EQ(parsed.blocks[0].info, "src");
  EXPECT_EQ(parsed.blocks[0].text, "(def main () ())\n\n");
  EXPECT_EQ(parsed.blocks[0].line, 3);
  EXPECT_EQ(parsed.blocks[1].kind, "");
  EXPECT_EQ(parsed.blocks[1].text, "plain\n");
  EXPECT_EQ(parsed.blocks[2].kind, "");  // the marker was cut off by a line of text
  EXPECT_EQ(parsed.problems,
            (std::vector<std::string>{"marker at line 10 is not followed by a fenced block",
                                      "marker at line 15 is not followed by a fenced block"}));

  EXPECT_EQ(parse_guide("```src\n(x)\n").problems,
            std::vector<std::string>{"fenced block at line 1 is never closed"});
}

TEST(Guide, EveryMarkedBlockEqualsItsSampleFile) {
  const ParsedGuide parsed = read_guide();
  for (const std::string& problem : parsed.problems) ADD_FAILURE() << "docs/guide.md: " << problem;
  int samples = 0;
  for (const Block& b : parsed.blocks) {
    if (b.kind.empty()) continue;
    if (b.kind == "sample") ++samples;
    const fs::path file = file_for(b);
    if (!fs::is_regular_file(file)) {
      ADD_FAILURE() << "guide line " << b.line << " shows " << b.kind << " " << b.name << ", but "
                    << file << " does not exist";
      continue;
    }
    EXPECT_EQ(b.text, read_file(file.string()))
        << "guide line " << b.line << " differs from " << file;
  }
  EXPECT_GT(samples, 0) << "no sample marker found in " << guide_path;
}

TEST(Guide, ProgramBlocksAreMarkedAsSamples) {
  const ParsedGuide parsed = read_guide();
  std::map<std::string, int> shown;
  for (const Block& b : parsed.blocks) {
    if (b.kind == "sample") {
      EXPECT_EQ(b.info, "src") << "sample " << b.name << " at guide line " << b.line
                               << " is not a program block";
      EXPECT_EQ(++shown[b.name], 1) << "sample " << b.name << " is shown twice";
    } else {
      EXPECT_NE(b.info, "src") << "the program at guide line " << b.line
                               << " has no <!-- sample: NAME --> marker";
    }
  }
}

TEST(Guide, EverySamplesFolderIsShownWithItsOutput) {
  const ParsedGuide parsed = read_guide();
  std::set<std::string> samples;
  std::set<std::string> outputs;
  for (const Block& b : parsed.blocks) {
    if (b.kind == "sample") samples.insert(b.name);
    if (b.kind == "output" || b.kind == "check") outputs.insert(b.name);
  }
  ASSERT_TRUE(fs::is_directory(samples_dir)) << samples_dir;
  for (const fs::directory_entry& entry : fs::directory_iterator(samples_dir)) {
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(samples.count(name)) << "docs/samples/" << name << " is not used by the guide";
    EXPECT_TRUE(outputs.count(name))
        << "the guide shows neither the output of " << name << " nor what the checker says";
    // The case runner expects one program per folder, and its expected output beside it.
    int sources = 0;
    for (const fs::directory_entry& file : fs::directory_iterator(entry.path())) {
      if (file.path().extension() == ".src") ++sources;
    }
    EXPECT_EQ(sources, 1) << "docs/samples/" << name << " must hold exactly one .src file";
    EXPECT_TRUE(fs::is_regular_file(entry.path() / "output") ||
                fs::is_regular_file(entry.path() / "check"))
        << "docs/samples/" << name << " has neither an output nor a check file";
  }
}

}  // namespace
