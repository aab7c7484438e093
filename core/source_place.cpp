/*
 * Turns byte offsets into lines and columns and back, over a table that build_line_table must fill
 * first.
 */
#include "core/source_place.h"

namespace {

int clamped(int value, int low, int high) {
  if (value < low) return low;
  return value > high ? high : value;
}

}  // namespace

void build_line_table(LineTable& table, const unsigned char* text, int size) {
  table.text = text;
  table.size = size;
  table.count = 1;
  table.starts[0] = 0;
  for (int i = 0; i < size; ++i) {
    // A final line feed opens an empty last line: "a\n" gives the starts 0 and 2.
    if (text[i] == '\n') table.starts[table.count++] = i + 1;
  }
}

SourcePlace place_at(const LineTable& table, int position) {
  const int at = clamped(position, 0, table.size);
  // The last line whose start is at or before the position.
  int low = 0;
  int high = table.count - 1;
  while (low < high) {
    // Rounded up so that low = middle advances: with 3 and 4, rounding down could pick 3 for ever.
    const int middle = (low + high + 1) / 2;
    if (table.starts[middle] <= at) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return {low + 1, at - table.starts[low] + 1};
}

int line_start(const LineTable& table, int line) {
  return table.starts[clamped(line, 1, table.count) - 1];
}

int line_end(const LineTable& table, int line) {
  const int l = clamped(line, 1, table.count);
  // As lines count from 1, starts[l] begins the following line.
  return l < table.count ? table.starts[l] - 1 : table.size;
}
