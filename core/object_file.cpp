// Writing and reading of "a.obj" fields. The writer goes through the buffered decimal
// writer of core/io, which the caller points at the file.
#include "core/object_file.h"

#include <cctype>
#include <cstdint>

#include "core/io.h"

void write_header(Word root, Word last_cell) {
  out_int(root);
  out_char(' ');
  out_int(last_cell);
  out_char('\n');
}

// Five numbers, each followed by a space or the line end.
void write_cell_record(const CellRecord& r) {
  char* p = out_reserve(5 * (INT_TEXT_SIZE + 1));
  const Word fields[] = {r.address, r.flag, r.opcode, r.operand, r.cdr};
  for (Word w : fields) {
    p = put_int(p, w);
    *p++ = ' ';
  }
  p[-1] = '\n';
  out_commit(p);
}

void write_data_section(const Word* words, int count) {
  out_int(count);
  out_char('\n');
  for (int k = 0; k < count; ++k) {
    char* p = put_int(out_reserve(INT_TEXT_SIZE + 2), words[k]);
    *p++ = ' ';
    if (k % DATA_WORDS_PER_LINE == 0) *p++ = '\n';
    out_commit(p);
  }
  out_char('\n');
}

void write_symbol_count(int count) {
  out_int(count);
  out_char('\n');
}

void write_symbol_line(int index, const char* name, Word kind, Word value, Word param_count,
                       Word slot_count) {
  out_int(index);
  out_char(' ');
  out_text(name);
  const Word fields[] = {kind, value, param_count, slot_count};
  for (Word w : fields) {
    out_char(' ');
    out_int(w);
  }
  out_char('\n');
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
