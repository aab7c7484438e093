// Formatted writing and reading of "a.obj" fields.
#include "core/object_file.h"

#include <cctype>
#include <cstdint>

void write_header(std::FILE* f, Word root, Word last_cell) {
  std::fprintf(f, "%d %d\n", root, last_cell);
}

void write_cell_record(std::FILE* f, const CellRecord& r) {
  std::fprintf(f, "%d %d %d %d %d\n", r.address, r.flag, r.opcode, r.operand, r.cdr);
}

void write_data_section(std::FILE* f, const Word* words, int count) {
  std::fprintf(f, "%d\n", count);
  for (int k = 0; k < count; ++k) {
    std::fprintf(f, "%d ", words[k]);
    if (k % DATA_WORDS_PER_LINE == 0) std::fputc('\n', f);
  }
  std::fputc('\n', f);
}

void write_symbol_count(std::FILE* f, int count) { std::fprintf(f, "%d\n", count); }

void write_symbol_line(std::FILE* f, int index, const char* name, Word kind, Word value,
                       Word param_count, Word slot_count) {
  std::fprintf(f, "%d %s %d %d %d %d\n", index, name, kind, value, param_count, slot_count);
}

bool read_word(std::FILE* f, Word& value) {
  int c = std::getc(f);
  while (c != EOF && std::isspace(c)) c = std::getc(f);
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = std::getc(f);
  }
  if (c == EOF || !std::isdigit(c)) return false;
  std::int64_t magnitude = 0;
  for (; c != EOF && std::isdigit(c); c = std::getc(f)) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > std::int64_t{1} << 31) return false;
  }
  if (c != EOF) std::ungetc(c, f);
  const std::int64_t v = negative ? -magnitude : magnitude;
  if (v > INT32_MAX) return false;
  value = static_cast<Word>(v);
  return true;
}
