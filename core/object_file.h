// The "a.obj" format, owned here so that its one writer (compiler) and its one reader (vm)
// cannot disagree. Four sections of decimal integers: the header (root, last_cell), one
// record per Cell (address, atom flag, opcode, operand, cdr), the data section (count, then
// the Words: Word 0 alone on a line, then five a line), and the symbol section (count, then
// index, name, kind, value, param_count, slot_count). The loader takes it as one stream of
// integers and never reads the symbol section; the tools read it all through the same reader.
#pragma once

#include "core/atom.h"

inline constexpr const char* OBJECT_FILE_NAME = "a.obj";
inline constexpr int DATA_WORDS_PER_LINE = 5;

struct CellRecord {
  Word address;
  Word flag;
  Word opcode;
  Word operand;
  Word cdr;
};

// The car is split whatever it holds, so the three fields rebuild every Word exactly.
constexpr CellRecord cell_record(Word address, Word car, Word cdr) {
  const SplitAtom s = split_atom(car);
  return {address, is_atom(car), s.opcode, s.operand, cdr};
}

constexpr Word record_car(const CellRecord& r) { return make_atom(r.flag, r.opcode, r.operand); }

// Writer side: through out_* (core/io), so the caller directs them into the file with
// out_begin_file and learns from out_end_file whether every write succeeded.
void write_header(Word root, Word last_cell);
void write_cell_record(const CellRecord& r);
void write_data_section(const Word* words, int count);
void write_symbol_count(int count);
void write_symbol_line(int index, const char* name, Word kind, Word value, Word param_count,
                       Word slot_count);

// Reader side: the file as one stream of integers. open_object_file is false when the file
// cannot be opened (open_input_file, core/io). read_words reads count integers, each as "%d"
// reads it: white space, an optional sign, digits. It is false when one of them is missing
// (the end of the file), is anything else, or lies outside a Word.
bool open_object_file(const char* name);
bool read_words(Word* into, int count);
void close_object_file();

// The same reader for a tool that shows where each field lies (the inspector), with the line,
// column and byte offset of every byte followed. A file is read either with read_words (the
// loader, which follows nothing) or with the calls below, never with both.
struct ObjectPosition {
  Word line;    // 1-based
  Word column;  // 1-based byte column
  long offset;  // bytes before it in the file
};
void adopt_object_file(int fd);    // reads fd, open at its first byte, and closes it at the end
ObjectPosition object_position();  // where the next byte lies
int peek_object_byte();            // the next byte, or -1 at the end of the file
void take_object_byte();           // moves past it
void skip_object_space();          // the white space that read_words skips before a number
// One number as read_words reads it; at is where it starts, behind the white space.
bool read_word_at(Word& value, ObjectPosition& at);
// Reads on from at, a position reported before; false when the file cannot seek.
bool seek_object(const ObjectPosition& at);
