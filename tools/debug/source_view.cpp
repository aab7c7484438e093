#include "tools/debug/source_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "core/io.h"
#include "core/object_file.h"
#include "core/snippet.h"
#include "lib/sourcemap/source_map.h"
#include "tools/debug/watch.h"
#include "vm/machine.h"

namespace {

// "a.obj" is compared whole; a file the compiler can write is far smaller.
constexpr std::size_t OBJECT_READ_LIMIT = 1 << 22;
// Operands looked at to place a leaf: a list longer than this places it at its evaluation.
constexpr int OPERAND_SEARCH_LIMIT = 1024;

unsigned char source_bytes[INPUT_LIMIT];
unsigned char object_bytes[OBJECT_READ_LIMIT + 1];
bool mapped = false;
const char* name = "";

// Per evaluation in progress, by depth: its Word, its span, and the operand of its list from
// which the next leaf begun under it is looked for.
Word words[MAX_NESTED_EVALUATIONS];
SourceSpan spans[MAX_NESTED_EVALUATIONS];
Word next_operand[MAX_NESTED_EVALUATIONS];

// Reads a whole file, at most limit bytes; -1 when it cannot be opened or holds more.
long read_whole(const char* path, unsigned char* into, std::size_t limit) {
  const int fd = open_input_file(path);
  if (fd < 0) return -1;
  std::size_t size = 0;
  for (std::size_t n = 1; n > 0 && size <= limit; size += n) {
    n = read_file_block(fd, into + size, limit + 1 - size);
  }
  close_input_file(fd);
  return size > limit ? -1 : static_cast<long>(size);
}

// The list Cell among the operands of the evaluation at depth - 1 whose car is w, from its
// next operand on and then from its first; 0 when none.
Word operand_cell(Word w, int depth) {
  const Word around = words[depth - 1];
  if (!is_cell(around)) return 0;
  const Word starts[] = {next_operand[depth], memory[around + 1]};
  for (const Word start : starts) {
    int seen = 0;
    for (Word c = start; is_cell(c) && seen < OPERAND_SEARCH_LIMIT; c = memory[c + 1], ++seen) {
      if (memory[c] == w) return c;
    }
  }
  return 0;
}

SourceSpan span_of(Word w, int depth) {
  const CellSource* own = is_cell(w) ? cell_source(w) : nullptr;
  if (own != nullptr) return own->span;
  if (depth == 0) return NO_SPAN;
  const Word c = operand_cell(w, depth);
  const CellSource* holder = c != 0 ? cell_source(c) : nullptr;
  if (holder == nullptr) return spans[depth - 1];
  next_operand[depth] = memory[c + 1];
  return holder->car_span;
}

}  // namespace

void use_source_map(const char* shown) {
  mapped = true;
  name = std::strcmp(shown, "-") == 0 ? "<stdin>" : shown;
}

SourceOpen open_source(const char* path, const char* shown) {
  use_source_map(shown);
  mapped = false;
  const long size = read_whole(path, source_bytes, INPUT_LIMIT);
  if (size < 0) return SOURCE_UNREADABLE;
  const long object_size = read_whole(OBJECT_FILE_NAME, object_bytes, OBJECT_READ_LIMIT);
  if (object_size < 0) return SOURCE_OTHER;  // the vm's own error says why
  mapped = build_source_map(source_bytes, static_cast<std::size_t>(size)) &&
           object_matches(object_bytes, static_cast<std::size_t>(object_size));
  if (mapped) return SOURCE_MAPPED;
  out_flush();
  const OutputSink before = current_output_sink();
  set_output_sink(write_stderr);
  out_text("vm-debug: ");
  out_text(OBJECT_FILE_NAME);
  out_text(" was not compiled from ");
  out_text(name);
  out_text("; the reports are in listing form\n");
  out_flush();
  set_output_sink(before);
  return SOURCE_OTHER;
}

bool source_mapped() { return mapped; }

const char* source_name() { return name; }

SourceSpan follow_begin(Word w, int depth) {
  const SourceSpan span = span_of(w, depth);
  words[depth] = w;
  spans[depth] = span;
  next_operand[depth + 1] = is_cell(w) ? memory[w + 1] : 0;
  return span;
}

SourceSpan refused_span(Word w, int depth) { return span_of(w, depth); }

SourceSpan source_span_at(int depth) { return spans[depth]; }

int line_of(SourceSpan span) { return span.first < 0 ? 0 : source_place(span.first).line; }

void out_place(SourceSpan span) {
  const SourcePlace p = source_place(span.first);
  out_text(name);
  out_char(':');
  out_int(p.line);
  out_char(':');
  out_int(p.column);
}

void out_frame_values(const FunctionSource& function, Word frame, const Word* cells) {
  out_char('(');
  for (Word slot = 1; slot <= function.slots; ++slot) {
    if (slot == function.params + 1) {
      out_text(") with ");
    } else if (slot > 1) {
      out_text(", ");
    }
    const VariableSource* variable = slot_variable(function, slot);
    if (variable != nullptr) {
      out_text(variable->name);
    } else {
      out_text("slot.");
      out_int(slot);
    }
    out_char('=');
    const Word at = wrap_sub(frame, function.slots - slot + 1);
    if (frame != 0 && in_memory(at)) {
      out_int(cells[at]);
    } else {
      out_char('?');
    }
  }
  if (function.params == function.slots) out_char(')');
}

void print_span_line(SourceSpan span) {
  const int line = line_of(span);
  const SourceLine text = source_line(line);
  const unsigned char* base = source_line(1).text;
  const int start = static_cast<int>(text.text - base);
  const int end = start + text.length;
  const int to = span.last + 1 < end ? span.last + 1 : end;
  print_snippet(base, start, end, line, span.first, to);
}
