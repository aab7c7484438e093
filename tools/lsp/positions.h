// Positions as the protocol counts them: a line counts every line feed before it (as the tools
// count lines), a character counts bytes from the line's start in UTF-8 or, for a client that
// does not take UTF-8, UTF-16 code units of those bytes read as UTF-8 (a byte that starts no
// valid sequence counts one unit). Offsets are bytes of the text.
#pragma once

#include <string>
#include <vector>

enum PositionEncoding { ENCODING_UTF8, ENCODING_UTF16 };

struct Position {
  int line;       // from 0
  int character;  // from 0, in units of the encoding
};

struct LineStarts {
  std::vector<int> starts;  // the first byte of each line
};

// The bytes of the valid UTF-8 sequence at text[at], within end; 1 for a byte that starts none.
int utf8_sequence_bytes(const std::string& text, int at, int end);
bool valid_utf8(const std::string& bytes);

void build_line_starts(LineStarts& lines, const std::string& text);
Position position_of(const LineStarts& lines, const std::string& text, int offset,
                     PositionEncoding encoding);
// A position past its line's end is its line's end; a line past the last, the text's end.
int offset_of(const LineStarts& lines, const std::string& text, Position p,
              PositionEncoding encoding);
