/*
 * Maps byte offsets to line and character pairs and back, with a table of line starts that must be
 * rebuilt whenever the text changes. UTF-8 characters are plain byte differences; for UTF-16 the
 * line is walked sequence by sequence, adding up units. Input out of range is clamped, not
 * refused.
 */
#include "tools/lsp/positions.h"

#include <algorithm>

namespace {

// The bytes of the UTF-8 sequence led by c, and the UTF-16 units it stands for.
struct Sequence {
  int bytes;
  int units;
};

Sequence sequence_at(const std::string& text, int at, int end) {
  const auto c = static_cast<unsigned char>(text[static_cast<std::size_t>(at)]);
  int n = 1;
  if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
  } else if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  }
  // A sequence cut off by end counts as a single byte, so the walk never steps past end.
  if (at + n > end) return {1, 1};
  for (int k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[static_cast<std::size_t>(at + k)]) & 0xC0) != 0x80) {
      return {1, 1};
    }
  }
  // Four-byte sequences encode code points above U+FFFF, which UTF-16 writes as a surrogate pair.
  return {n, n == 4 ? 2 : 1};
}

}  // namespace

int utf8_sequence_bytes(const std::string& text, int at, int end) {
  return sequence_at(text, at, end).bytes;
}

bool valid_utf8(const std::string& bytes) {
  const int end = static_cast<int>(bytes.size());
  for (int at = 0; at < end;) {
    const int n = utf8_sequence_bytes(bytes, at, end);
    // A length of 1 is good for ASCII only; from 0x80 up it means that no sequence starts here.
    if (n == 1 && static_cast<unsigned char>(bytes[static_cast<std::size_t>(at)]) >= 0x80) {
      return false;
    }
    at += n;
  }
  return true;
}

namespace {

int line_end(const LineStarts& lines, const std::string& text, int line) {
  const auto next = static_cast<std::size_t>(line) + 1;
  return next < lines.starts.size() ? lines.starts[next] - 1 : static_cast<int>(text.size());
}

}  // namespace

void build_line_starts(LineStarts& lines, const std::string& text) {
  lines.starts.assign(1, 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') lines.starts.push_back(static_cast<int>(i) + 1);
  }
}

Position position_of(const LineStarts& lines, const std::string& text, int offset,
                     PositionEncoding encoding) {
  offset = std::clamp(offset, 0, static_cast<int>(text.size()));
  const auto after = std::upper_bound(lines.starts.begin(), lines.starts.end(), offset);
  const int line = static_cast<int>(after - lines.starts.begin()) - 1;
  const int start = lines.starts[static_cast<std::size_t>(line)];
  if (encoding == ENCODING_UTF8) return {line, offset - start};
  int units = 0;
  for (int at = start; at < offset;) {
    const Sequence s = sequence_at(text, at, offset);
    units += s.units;
    at += s.bytes;
  }
  return {line, units};
}

int offset_of(const LineStarts& lines, const std::string& text, Position p,
              PositionEncoding encoding) {
  if (p.line < 0) return 0;
  if (p.line >= static_cast<int>(lines.starts.size())) return static_cast<int>(text.size());
  const int start = lines.starts[static_cast<std::size_t>(p.line)];
  const int end = line_end(lines, text, p.line);
  if (encoding == ENCODING_UTF8) return start + std::clamp(p.character, 0, end - start);
  int at = start;
  // A character that falls inside a surrogate pair moves on to the end of its sequence.
  for (int units = 0; at < end && units < p.character;) {
    const Sequence s = sequence_at(text, at, end);
    units += s.units;
    at += s.bytes;
  }
  return at;
}
