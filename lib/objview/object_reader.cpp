// The loader's reading of "a.obj", step for step (vm/loader.cpp, vm/driver.cpp), with the
// position of every field kept, then the symbol section. Every byte goes through the loader's
// own reader (core/object_file.h), which follows lines and columns for it: the numbers through
// read_word_at, the names of the symbol section byte by byte. A file that cannot be read from
// its start again (a pipe) is first copied to a temporary file, so that a field that does not
// read can be read again to name its text.
#include "lib/objview/object_reader.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/atom.h"
#include "core/object_file.h"
#include "vm/machine.h"
#include "vm/messages.h"

// Refilled as a whole by each read_object; one file is held at a time.
ObjectInfo object_info;
Word object_image[MEMORY_WORDS];
bool object_record_at[MEMORY_WORDS];

namespace {

enum Field {
  F_ROOT,
  F_LAST_CELL,
  F_ADDRESS,
  F_FLAG,
  F_OPCODE,
  F_OPERAND,
  F_CDR,
  F_DATA_COUNT,
  F_DATA_WORD,
  F_SYMBOL_COUNT,
  F_SYMBOL_INDEX,
  F_SYMBOL_NAME,
  F_SYMBOL_KIND,
  F_SYMBOL_VALUE,
  F_PARAM_COUNT,
  F_SLOT_COUNT,
  F_END,
};

// Indexed by Field, so the names must stand in the order of the enum: a field added there needs
// its name at the same place here.
const char* const field_names[] = {
    "root", "last_cell", "address",     "atom flag",  "opcode", "operand",
    "cdr",  "count",     "Word",        "count",      "index",  "name",
    "kind", "value",     "param_count", "slot_count", "end",
};

using Position = ObjectPosition;

// Where the field being read starts, and which record, data Word or entry it belongs to.
Position field_at{1, 1, 0};
// Counts from 1 for cell records and symbol entries but from 0 for data Words, so the first ones
// are named "cell record 1" and "data Word 0".
Word item = 0;

// Where the names of the accepted entries are found by Node.
Word name_entry_of[MEMORY_WORDS];  // entry number + 1, 0 for none

// What the field is called in a problem: "cell record 2, opcode".
void describe_field(Field f, char* into, int size) {
  const char* name = field_names[f];
  switch (f) {
    case F_ROOT:
    case F_LAST_CELL:
      std::snprintf(into, static_cast<std::size_t>(size), "header, %s", name);
      return;
    case F_ADDRESS:
    case F_FLAG:
    case F_OPCODE:
    case F_OPERAND:
    case F_CDR:
      std::snprintf(into, static_cast<std::size_t>(size), "cell record %d, %s", item, name);
      return;
    case F_DATA_COUNT:
      std::snprintf(into, static_cast<std::size_t>(size), "data section, count");
      return;
    case F_DATA_WORD:
      std::snprintf(into, static_cast<std::size_t>(size), "data Word %d", item);
      return;
    case F_SYMBOL_COUNT:
      std::snprintf(into, static_cast<std::size_t>(size), "symbol section, count");
      return;
    case F_SYMBOL_INDEX:
    case F_SYMBOL_NAME:
    case F_SYMBOL_KIND:
    case F_SYMBOL_VALUE:
    case F_PARAM_COUNT:
    case F_SLOT_COUNT:
      std::snprintf(into, static_cast<std::size_t>(size), "symbol entry %d, %s", item, name);
      return;
    case F_END:
      std::snprintf(into, static_cast<std::size_t>(size), "after the symbol section");
      return;
  }
}

// Fills in the problem and returns false, so that a reader can leave with "return problem(...)".
// Callers must leave at once, since a second call would overwrite the first problem. The attribute
// lets the compiler check the arguments from parameter 5 on against the format in parameter 4.
__attribute__((format(printf, 4, 5))) bool problem(Field f, Position at, const char* vm_message,
                                                   const char* format, ...) {
  ObjectProblem& p = object_info.problem;
  object_info.has_problem = true;
  p.line = at.line;
  p.column = at.column;
  p.vm_message = vm_message;
  char field[64];
  describe_field(f, field, sizeof field);
  // n is at most 65, the 63 characters field can hold and ": ", so it stays inside p.text. The
  // message gets the rest of the buffer and is cut there if it is longer.
  const int n = std::snprintf(p.text, sizeof p.text, "%s: ", field);
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(p.text + n, sizeof p.text - static_cast<std::size_t>(n), format, args);
  va_end(args);
  return false;
}

// Reads one number as the loader's "%d" does. vm_message is what the vm stops with when the
// field cannot be read (nullptr in the symbol section).
bool number(Field f, Word& value, const char* vm_message) {
  if (read_word_at(value, field_at)) return true;
  // Read the offending text again to name it.
  seek_object(field_at);
  char text[24];
  int n = 0;
  for (int c = peek_object_byte(); c >= 0 && !std::isspace(c); c = peek_object_byte()) {
    take_object_byte();
    // The whole text is consumed, but only its first 20 bytes are kept for the message, which
    // leaves room in text for the terminator.
    if (n < 20) text[n++] = static_cast<char>(c);
  }
  text[n] = '\0';
  if (n == 0) return problem(f, field_at, vm_message, "the file ends before it");
  int k = text[0] == '-' || text[0] == '+' ? 1 : 0;
  // An optional sign followed by digits alone is a well-formed number that is merely too large:
  // "99999999999" is outside a Word, while "-" or "x7" is not a number.
  const bool numeral = k < n && std::isdigit(static_cast<unsigned char>(text[k]));
  while (k < n && std::isdigit(static_cast<unsigned char>(text[k]))) ++k;
  if (numeral && k == n) return problem(f, field_at, vm_message, "%s is outside a Word", text);
  return problem(f, field_at, vm_message, "\"%s\" is not a number", text);
}

// A name as the compiler's tokenizer delimits it: up to a blank, a tab or a line feed.
bool name(char* into) {
  for (int c = peek_object_byte(); c == ' ' || c == '\t' || c == '\n'; c = peek_object_byte()) {
    take_object_byte();
  }
  // Taken after the blanks, so that a problem with the name points at its first byte.
  field_at = object_position();
  int n = 0;
  for (int c = peek_object_byte(); c >= 0 && c != ' ' && c != '\t' && c != '\n';
       c = peek_object_byte()) {
    take_object_byte();
    // Bytes that do not fit are dropped but still counted, so that the problem below can tell the
    // real length.
    if (n < NAME_SIZE - 1) into[n] = static_cast<char>(c);
    ++n;
  }
  if (n == 0) return problem(F_SYMBOL_NAME, field_at, nullptr, "the file ends before it");
  if (n > NAME_SIZE - 1) {
    return problem(F_SYMBOL_NAME, field_at, nullptr, "%d bytes, more than a name holds (%d)", n,
                   NAME_SIZE - 1);
  }
  into[n] = '\0';
  return true;
}

// Reads records until one has an address of last_cell or above; no count is stored for them. The
// test comes after the body, so any last_cell other than 0 asks for at least one record.
bool read_cells() {
  ObjectInfo& o = object_info;
  o.first_cell = 0;
  if (o.last_cell == 0) return true;  // no Cell record to read
  Word address = 0;
  do {
    ++item;
    Word flag = 0, opcode = 0, operand = 0, cdr_word = 0;
    if (!number(F_ADDRESS, address, MSG_BAD_OBJECT)) return false;
    // number moves field_at with every field, so the positions of fields judged later are set
    // aside here. The checks wait until all five fields are read: a record with a bad flag and an
    // unreadable cdr is reported for its cdr.
    const Position address_at = field_at;
    if (!number(F_FLAG, flag, MSG_BAD_OBJECT)) return false;
    const Position flag_at = field_at;
    if (!number(F_OPCODE, opcode, MSG_BAD_OBJECT)) return false;
    const Position opcode_at = field_at;
    if (!number(F_OPERAND, operand, MSG_BAD_OBJECT)) return false;
    if (!number(F_CDR, cdr_word, MSG_BAD_OBJECT)) return false;
    if (flag != 0 && flag != 1) {
      return problem(F_FLAG, flag_at, MSG_BAD_OBJECT, "%d is neither 0 nor 1", flag);
    }
    if (opcode < 0 || opcode >= OPCODE_COUNT) {
      return problem(F_OPCODE, opcode_at, MSG_BAD_OBJECT, "%d is outside 0 to %d", opcode,
                     OPCODE_COUNT - 1);
    }
    if (!in_memory(address)) {
      return problem(F_ADDRESS, address_at, MSG_OUT_OF_BOUND, "%d is outside memory (0 to %d)",
                     address, MEMORY_WORDS - 1);
    }
    // The car is stored before the address of the cdr is checked, so an address of MEMORY_WORDS -
    // 1 still changes the image, but never counts as a record.
    object_image[address] = make_atom(flag, opcode, operand);
    if (!in_memory(wrap_add(address, 1))) {
      return problem(F_ADDRESS, address_at, MSG_OUT_OF_BOUND,
                     "%d leaves no room for the cdr (memory ends at %d)", address,
                     MEMORY_WORDS - 1);
    }
    object_image[address + 1] = cdr_word;
    // Marks only the car's index. is_function_node relies on this to tell a Cell from a cdr or a
    // data Word that happens to look like an Atom.
    object_record_at[address] = true;
    ++o.cell_records;
    if (o.first_cell == 0) o.first_cell = address;
  } while (address < o.last_cell);
  return true;
}

bool read_data() {
  ObjectInfo& o = object_info;
  // The last Cell fills last_cell and last_cell + 1, so the data starts two Words on: with
  // last_cell 10, data Word 0 is at 12.
  o.data_base = wrap_add(o.last_cell, 2);
  item = 0;
  if (!number(F_DATA_COUNT, o.data_count, MSG_BAD_OBJECT)) return false;
  // Kept because the data Words move field_at on, while a lack of room found after them is blamed
  // on the count.
  const Position count_at = field_at;
  for (Word k = 0; k < o.data_count; ++k) {
    item = k;
    Word word = 0;
    if (!number(F_DATA_WORD, word, MSG_BAD_OBJECT)) return false;
    const Word at = wrap_add(o.data_base, k);
    if (!in_memory(at)) {
      return problem(F_DATA_WORD, field_at, MSG_OUT_OF_BOUND,
                     "lands at memory index %d, outside memory (0 to %d)", at, MEMORY_WORDS - 1);
    }
    object_image[at] = word;
  }
  // The driver then reserves the token area on the heap, and one Word more when it is odd.
  Word top = wrap_add(o.data_base, o.data_count);
  const Word data_end = top;
  bool fits = top < HEAP_LIMIT;
  if (fits) {
    const Word token_at = top;
    top = wrap_add(top, TOKEN_AREA_WORDS);
    // With data_base 12 and 3 data Words the token area starts at 15, which is odd, so one more
    // Word is taken behind it and room is tested again first.
    if (token_at % 2 != 0) {
      fits = top < HEAP_LIMIT;
      top = wrap_add(top, 1);
    }
  }
  if (!fits) {
    return problem(F_DATA_COUNT, count_at, MSG_OUT_OF_MEMORY,
                   "the data ends at memory index %d, leaving no room for the token area (the "
                   "heap ends at %d)",
                   data_end, HEAP_LIMIT);
  }
  o.loaded_heap_top = top;
  return true;
}

bool read_symbols() {
  ObjectInfo& o = object_info;
  item = 0;
  Word count = 0;
  if (!number(F_SYMBOL_COUNT, count, nullptr)) return false;
  // This limit also keeps the entries filled below within o.symbols.
  if (count < 0 || count > LISTED_SYMBOL_LIMIT) {
    return problem(F_SYMBOL_COUNT, field_at, nullptr, "%d is outside 0 to %d", count,
                   LISTED_SYMBOL_LIMIT);
  }
  // One below the lowest index allowed, so the first entry passes the test for rising order.
  Word previous_index = SYMBOL_SCAN_START - 1;
  for (item = 1; item <= count; ++item) {
    // The entry is filled in place but stays uncounted until every check has passed. After a
    // problem, symbol_count therefore covers accepted entries only, and the search for a double
    // name does not meet the entry itself.
    ListedSymbol& s = o.symbols[o.symbol_count];
    SymbolEntry& e = s.entry;
    if (!number(F_SYMBOL_INDEX, s.index, nullptr)) return false;
    s.line = field_at.line;
    if (s.index < SYMBOL_SCAN_START || s.index >= SYMBOL_LIMIT) {
      return problem(F_SYMBOL_INDEX, field_at, nullptr, "%d is outside %d to %d", s.index,
                     SYMBOL_SCAN_START, SYMBOL_LIMIT - 1);
    }
    if (s.index <= previous_index) {
      return problem(F_SYMBOL_INDEX, field_at, nullptr, "%d is not above the index before it, %d",
                     s.index, previous_index);
    }
    previous_index = s.index;
    if (!name(e.name)) return false;
    for (int k = 0; k < o.symbol_count; ++k) {
      if (std::strcmp(o.symbols[k].entry.name, e.name) == 0) {
        return problem(F_SYMBOL_NAME, field_at, nullptr, "%s is listed twice", e.name);
      }
    }
    if (!number(F_SYMBOL_KIND, e.kind, nullptr)) return false;
    if (e.kind != SYM_FUNCTION && e.kind != SYM_GLOBAL) {
      return problem(F_SYMBOL_KIND, field_at, nullptr,
                     "%d is neither %d (function) nor %d (global)", e.kind, SYM_FUNCTION,
                     SYM_GLOBAL);
    }
    if (!number(F_SYMBOL_VALUE, e.value, nullptr)) return false;
    const Position value_at = field_at;
    if (!number(F_PARAM_COUNT, e.param_count, nullptr)) return false;
    const Position params_at = field_at;
    if (!number(F_SLOT_COUNT, e.slot_count, nullptr)) return false;
    if (e.kind == SYM_FUNCTION) {
      // Must come before the image is indexed with e.value, as it also refuses a value outside
      // memory.
      if (!is_function_node(e.value)) {
        return problem(F_SYMBOL_VALUE, value_at, nullptr, "%d is not the Node of a function",
                       e.value);
      }
      const Word operand = split_atom(object_image[e.value]).operand;
      // The ranges are tested first, so compiled_fun_operand only gets 0 <= parameters <= slots <=
      // MAX_SLOTS. Parameters count among the slots: 2 parameters and 1 slot are refused. A wrong
      // slot_count is reported at the param_count field too.
      if (e.param_count < 0 || e.param_count > e.slot_count || e.slot_count > MAX_SLOTS ||
          compiled_fun_operand(e.param_count, e.slot_count) != operand) {
        return problem(F_PARAM_COUNT, params_at, nullptr,
                       "%d parameters and %d slots, but the function's fun says %d and %d",
                       e.param_count, e.slot_count, fun_high(operand), fun_low(operand));
      }
    } else {
      // A global's value counts from data Word 0, not from the start of memory: with 3 data Words,
      // 0 to 2 are accepted.
      if (e.value < 0 || e.value >= o.data_count) {
        return problem(F_SYMBOL_VALUE, value_at, nullptr,
                       "%d is not a data index below the data count, %d", e.value, o.data_count);
      }
      if (e.param_count != 0 || e.slot_count != 0) {
        return problem(F_PARAM_COUNT, params_at, nullptr,
                       "a global has 0 parameters and 0 slots, not %d and %d", e.param_count,
                       e.slot_count);
      }
    }
    ++o.symbol_count;
    // symbol_count has just been raised, so it is this entry's number + 1 as name_entry_of wants
    // it. If several entries name one Node, the first keeps it.
    if (e.kind == SYM_FUNCTION && name_entry_of[e.value] == 0) {
      name_entry_of[e.value] = o.symbol_count;
    }
  }
  skip_object_space();
  if (peek_object_byte() >= 0) {
    return problem(F_END, object_position(), nullptr, "more text follows the last entry");
  }
  return true;
}

// Copies a stream that cannot seek (a pipe) into a temporary file, which can.
std::FILE* seekable(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_SET) == 0) return f;
  std::FILE* copy = std::tmpfile();
  if (copy == nullptr) return f;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
    std::fwrite(buffer, 1, n, copy);
  }
  // The stream passed in is closed here, so the caller must go on with the returned one.
  std::fclose(f);
  std::rewind(copy);
  return copy;
}

// Clears what an earlier read_object left, so that no old record, name or problem shows through.
// The zeros carry meaning: no name for a Node, and no position for a problem.
void reset() {
  std::memset(&object_info, 0, sizeof object_info);
  std::memset(object_image, 0, sizeof object_image);
  std::memset(object_record_at, 0, sizeof object_record_at);
  std::memset(name_entry_of, 0, sizeof name_entry_of);
  item = 0;
}

}  // namespace

bool read_object(const char* path) {
  reset();
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    object_info.has_problem = true;
    object_info.problem.vm_message = MSG_CANNOT_OPEN;
    std::snprintf(object_info.problem.text, sizeof object_info.problem.text, "cannot be opened: %s",
                  std::strerror(errno));
    return false;
  }
  file = seekable(file);
  // The duplicate keeps the file open after fclose, and with it a temporary copy, which is deleted
  // only once its last descriptor is closed.
  adopt_object_file(::dup(::fileno(file)));  // at the file's first byte
  std::fclose(file);
  ObjectInfo& o = object_info;
  // The order matters: the cells need last_cell, the data is placed behind them, and the symbols
  // are checked against both. The first false ends the reading.
  const bool read = number(F_ROOT, o.root, MSG_BAD_OBJECT) &&
                    number(F_LAST_CELL, o.last_cell, MSG_BAD_OBJECT) && read_cells() &&
                    read_data() && read_symbols();
  const Position end = object_position();
  o.lines = end.line - (end.column == 1 ? 1 : 0);
  close_object_file();
  return read;
}

// The pointer leads into object_info, so it holds only until the next read_object.
const char* function_name(Word node) {
  if (!in_memory(node) || name_entry_of[node] == 0) return nullptr;
  return object_info.symbols[name_entry_of[node] - 1].entry.name;
}

bool is_function_node(Word w) {
  // The bounds test must stay first, as it guards the two array reads after it.
  return in_memory(w) && object_record_at[w] && is_atom(object_image[w]) &&
         split_atom(object_image[w]).opcode == OP_FUN;
}

void format_problem(const char* path, char* into, int size) {
  const ObjectProblem& p = object_info.problem;
  const auto room = static_cast<std::size_t>(size);
  int n = p.line == 0 ? std::snprintf(into, room, "%s: %s", path, p.text)
                      : std::snprintf(into, room, "%s:%d:%d: %s", path, p.line, p.column, p.text);
  // snprintf returns the length it wanted, not the length written. With size 10 and 40 characters
  // wanted, n becomes 9, which keeps the next write inside the buffer. size must be at least 1.
  if (n < 0 || static_cast<std::size_t>(n) >= room) n = static_cast<int>(std::strlen(into));
  if (p.vm_message != nullptr) {
    std::snprintf(into + n, room - static_cast<std::size_t>(n), " (vm: \"error: %s\")\n",
                  p.vm_message);
  } else {
    std::snprintf(into + n, room - static_cast<std::size_t>(n), "\n");
  }
}
