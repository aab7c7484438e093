// Writing and reading of "a.obj" fields. The writer goes through the buffered decimal
// writer of core/io, which the caller points at the file; the reader reads the file in blocks
// and converts the numbers itself, following positions only for the tools.
#include "core/object_file.h"

#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>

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

namespace {

// The file is read a block at a time into a fixed buffer, so that a file of any length
// loads without allocating. A zero byte is kept behind the bytes of the block, so the scans
// below stop there without a test of their own; a stop there is told from a zero byte in the
// file by its position.
constexpr std::size_t OBJECT_BLOCK_SIZE = 1 << 16;
unsigned char object_block[OBJECT_BLOCK_SIZE + 8];  // the zero byte and room for an 8-byte load
const unsigned char* block_at = object_block;       // the next byte to read
const unsigned char* block_end = object_block;      // behind the last byte read
int object_fd = -1;

// Byte classes: white space as "%d" skips it in the C locale (space, \t, \n, \v, \f, \r),
// and the decimal digits.
constexpr unsigned char SPACE = 1;
constexpr unsigned char DIGIT = 2;
constexpr struct ByteClasses {
  unsigned char of[256]{};
  constexpr ByteClasses() {
    const char spaces[] = " \t\n\v\f\r";
    for (int k = 0; spaces[k] != '\0'; ++k) of[static_cast<unsigned char>(spaces[k])] = SPACE;
    for (int c = '0'; c <= '9'; ++c) of[c] = DIGIT;
  }
} byte_class;

// The next block; false at the end of the file.
bool next_block() {
  const std::size_t n = read_file_block(object_fd, object_block, OBJECT_BLOCK_SIZE);
  block_at = object_block;
  block_end = object_block + n;
  object_block[n] = 0;
  return n > 0;
}

}  // namespace

void close_object_file() {
  if (object_fd >= 0) close_input_file(object_fd);
  object_fd = -1;
}

bool open_object_file(const char* name) {
  close_object_file();  // one left open by a run that ended early in the same process
  object_fd = open_input_file(name);
  block_at = block_end = object_block;
  object_block[0] = 0;
  return object_fd >= 0;
}

namespace {

// The eight-digit reader below takes the first byte of a load as its lowest byte.
static_assert(std::endian::native == std::endian::little);

// The number that the first length bytes of values spell, each a digit 0 to 9 in its byte,
// the most significant first (in the low byte). Shifted up, the digits end in the top byte
// and zero bytes lead; then pairs, quadruples and octets of digits are combined in place.
std::uint64_t packed_digits_value(std::uint64_t values, int length) {
  std::uint64_t v = values << (8 * (8 - length));
  v = (v * (10 * 256 + 1)) >> 8 & 0x00FF00FF00FF00FFu;
  v = (v * (100 * 65536 + 1)) >> 16 & 0x0000FFFF0000FFFFu;
  return (v * (10000 * 4294967296u + 1)) >> 32;
}

// One integer from p on, refilling the block with Refill where it runs out; p then rests
// behind it.
template <bool (*Refill)()>
inline bool scan_word(const unsigned char*& p, Word& value) {
  for (;;) {
    while (byte_class.of[*p] == SPACE) ++p;
    if (p < block_end) break;
    if (!Refill()) return false;
    p = block_at;
  }
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    if (++p == block_end) {
      if (!Refill()) return false;
      p = block_at;
    }
  }
  if (byte_class.of[*p] != DIGIT || p == block_end) return false;
  std::uint64_t magnitude = 0;
  // Most numbers have fewer than eight digits: they are found and converted from one 8-byte
  // load, without a branch per digit. The load may reach past the block's bytes, into the
  // zero byte behind them and the padding; a run that reaches the zero byte may go on in the
  // next block and is left to the loop below.
  std::uint64_t chunk = 0;
  std::memcpy(&chunk, p, sizeof chunk);                      // the first byte in the low bits
  const std::uint64_t values = chunk ^ 0x3030303030303030u;  // a digit byte becomes 0 to 9
  // Bit 7 of each byte that is not a digit (above 9, or with bit 7 set already). A carry out
  // of a byte can only spoil bytes after the first such byte.
  const std::uint64_t others = ((values + 0x7676767676767676u) | values) & 0x8080808080808080u;
  if (others != 0) {
    const int length = std::countr_zero(others) / 8;  // 1 to 7: the first byte is a digit
    if (p + length < block_end) {
      p += length;
      const std::uint64_t v = packed_digits_value(values, length);
      value = static_cast<Word>(negative ? 0 - v : v);
      return true;
    }
  }
  for (;;) {
    while (byte_class.of[*p] == DIGIT) {
      magnitude = magnitude * 10 + static_cast<unsigned>(*p++ - '0');
      if (magnitude > std::uint64_t{1} << 31) return false;
    }
    // A number ends at the first other byte, or at the end of the file.
    if (p < block_end || !Refill()) break;
    p = block_at;
  }
  if (!negative && magnitude > INT32_MAX) return false;
  value = static_cast<Word>(negative ? 0 - magnitude : magnitude);
  return true;
}

}  // namespace

bool read_words(Word* into, int count) {
  // The position is kept in a local while the numbers are read, so the loops need not store
  // it at every byte.
  const unsigned char* p = block_at;
  bool read = true;
  for (int k = 0; k < count && read; ++k) read = scan_word<next_block>(p, into[k]);
  block_at = p;
  return read;
}

namespace {

// What the tools' reading follows; read_words keeps none of it up to date.
long block_offset = 0;  // the file offset of object_block[0]
Word line = 1;
Word column = 1;

bool next_block_followed() {
  block_offset += block_end - object_block;
  return next_block();
}

}  // namespace

void adopt_object_file(int fd) {
  close_object_file();
  object_fd = fd;
  block_at = block_end = object_block;
  object_block[0] = 0;
  block_offset = 0;
  line = 1;
  column = 1;
}

ObjectPosition object_position() {
  return {line, column, block_offset + (block_at - object_block)};
}

int peek_object_byte() {
  if (block_at == block_end && !next_block_followed()) return -1;
  return *block_at;
}

void take_object_byte() {
  const int c = peek_object_byte();
  if (c < 0) return;
  ++block_at;
  if (c == '\n') {
    ++line;
    column = 1;
  } else {
    ++column;
  }
}

void skip_object_space() {
  for (int c = peek_object_byte(); c >= 0 && byte_class.of[c] == SPACE; c = peek_object_byte()) {
    take_object_byte();
  }
}

bool read_word_at(Word& value, ObjectPosition& at) {
  skip_object_space();
  at = object_position();
  const unsigned char* p = block_at;
  const bool read = scan_word<next_block_followed>(p, value);
  block_at = p > block_end ? block_end : p;  // a number that ends the file leaves p behind
  if (read) column += static_cast<Word>(object_position().offset - at.offset);  // no line feed
  return read;
}

bool seek_object(const ObjectPosition& at) {
  if (::lseek(object_fd, at.offset, SEEK_SET) != at.offset) return false;
  block_offset = at.offset;
  block_at = block_end = object_block;
  object_block[0] = 0;
  line = at.line;
  column = at.column;
  return true;
}
