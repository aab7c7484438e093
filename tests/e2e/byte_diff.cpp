#include "tests/e2e/byte_diff.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::size_t kBefore = 24;  // bytes shown before the first difference
constexpr std::size_t kAfter = 40;   // bytes shown from the first difference on

// at is never beyond the end of s: the first difference lies within both texts or at the end
// of the shorter one.
std::string excerpt(const std::string& s, std::size_t at) {
  const std::size_t from = at > kBefore ? at - kBefore : 0;
  const std::size_t to = std::min(s.size(), at + kAfter);
  std::string text = from > 0 ? "..." : "";
  text += escape_bytes(s.substr(from, at - from));
  text += "[*]";  // marks the first differing byte
  if (at < s.size()) text += escape_bytes(s.substr(at, to - at));
  text += to < s.size() ? "..." : "<end>";
  return text;
}

}  // namespace

std::string escape_bytes(const std::string& bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == '\\') {
      out += "\\\\";
    } else if (b < 0x20 || b >= 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string describe_mismatch(const std::string& what, const std::string& expected,
                              const std::string& actual) {
  if (expected == actual) return "";
  const auto first = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  const auto at = static_cast<std::size_t>(first.first - expected.begin());
  const std::string before = expected.substr(0, at);
  const auto line = std::count(before.begin(), before.end(), '\n') + 1;
  const auto line_start = before.rfind('\n');
  const std::size_t column = line_start == std::string::npos ? at + 1 : at - line_start;
  return what + " differs at byte " + std::to_string(at) + " (line " + std::to_string(line) +
         ", column " + std::to_string(column) + "); expected " + std::to_string(expected.size()) +
         " bytes, got " + std::to_string(actual.size()) + "\n  expected: " + excerpt(expected, at) +
         "\n  actual:   " + excerpt(actual, at) + "\n";
}
