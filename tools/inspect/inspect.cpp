// The report, section by section, from object_info and object_image.
#include "tools/inspect/inspect.h"

#include <cstring>

#include "compiler/symbol_table.h"
#include "core/atom.h"
#include "core/io.h"
#include "lib/objview/object_reader.h"
#include "lib/objview/text_format.h"
#include "lib/objview/tree_view.h"
#include "vm/machine.h"

namespace {

// Limits lines of numbers only; a run of text takes one line whatever its length.
constexpr int DATA_ITEMS_PER_LINE = 8;
constexpr int DATA_INDEX_WIDTH = 6;

// A function's tree is printed up to this budget. A compiled function prints well within it;
// a hand-made file can share Cells so that a few of them print 2^40 Atoms.
constexpr PrintBudget TREE_BUDGET = {1 << 20, PRINT_CELL_LIMIT};

// "function fib" or "function at Node 34".
void out_function(Word node) {
  const char* name = function_name(node);
  if (name != nullptr) {
    out_text("function ");
    out_text(name);
  } else {
    out_text("function at Node ");
    out_int(node);
  }
}

void print_header(const char* path) {
  const ObjectInfo& o = object_info;
  out_text(path);
  out_text(": ");
  out_count(o.lines, "line");
  out_text(o.has_problem ? "\n" : ", loads and reads well\n");

  out_text("header\n  root ");
  out_int(o.root);
  out_text(": ");
  if (o.root == NIL) {
    out_text("no main; the vm evaluates nil and ends");
  } else if (is_function_node(o.root)) {
    out_function(o.root);
  } else {
    out_text("not a function Node; the vm evaluates it as an expression");
  }
  out_text("\n  last_cell ");
  out_int(o.last_cell);
  out_text(": ");
  if (o.cell_records == 0) {
    out_text("no Cell records");
  } else {
    out_count(o.cell_records, "Cell record");
    out_text(", the first at ");
    out_int(o.first_cell);
  }
  out_text("\n  data: ");
  out_count(o.data_count, "Word");
  out_text(" from memory index ");
  out_int(o.data_base);
  out_text("; heap_top ");
  out_int(o.loaded_heap_top);
  out_text(" when evaluation starts\n");
}

void print_functions() {
  view_source(FILE_IMAGE, object_info.data_base);
  // Walks the memory indexes rather than the symbols, so functions without a name are listed too,
  // in Node order.
  for (Word node = 0; node < MEMORY_WORDS; ++node) {
    if (!is_function_node(node)) continue;
    // One operand packs both counts: the parameters in its high part, the slots in its low part.
    const Word operand = split_atom(object_image[node]).operand;
    out_char('\n');
    out_function(node);
    // out_function has already printed the Node of a nameless function, so the number is added
    // only after a name.
    if (function_name(node) != nullptr) {
      out_text(" at Node ");
      out_int(node);
    }
    out_text(": ");
    out_count(fun_high(operand), "parameter");
    out_text(", ");
    out_count(fun_low(operand), "slot");
    out_text("\n  ");
    view_function(node);
    switch (print_view_tree(node, TREE_BUDGET)) {
      case PRINTED_WHOLE:
        break;
      case PRINT_CYCLE:
        out_text(" ... (the tree runs into a cycle)");
        break;
      case PRINT_OVER_BUDGET:
        out_text(" ... (cut: the tree prints more than ");
        out_int(static_cast<Word>(TREE_BUDGET.bytes));
        out_text(" bytes or visits more than ");
        out_int(TREE_BUDGET.cells);
        out_text(" Cells)");
        break;
    }
    out_char('\n');
  }
}

// Codes 32 to 126. Control characters, 0 and Words too large for a char all fail, so print_data
// can cast the Words of a run to char without loss.
bool printable(Word w) { return w >= ' ' && w <= '~'; }

// The length of the run of printable characters from data Word k on.
Word text_run(Word k) {
  // The bound is tested before the image is read, so a run stops at the end of the data area, and
  // k at that end gives 0.
  Word n = 0;
  while (k + n < object_info.data_count && printable(object_image[object_info.data_base + k + n])) {
    ++n;
  }
  return n;
}

// Data Words from k, several a line: numbers, and runs of two or more printable characters as
// quoted text, each with the 0 that ends it, on a line of its own.
void print_data() {
  // The Words 5, 72, 105, 0, 7 print as three lines: index 0 with 5, index 1 with "Hi" 0, and
  // index 4 with 7. Each pass of the outer loop consumes at least one Word, since text met after a
  // number ends the line and is taken by the next pass at items 0.
  const ObjectInfo& o = object_info;
  out_text("\ndata area: ");
  out_count(o.data_count, "Word");
  out_char('\n');
  Word k = 0;
  while (k < o.data_count) {
    out_padded(k, DATA_INDEX_WIDTH);
    out_text(" ");
    for (int items = 0; items < DATA_ITEMS_PER_LINE && k < o.data_count; ++items) {
      const Word run = text_run(k);
      // A single printable Word stays a number: 65 followed by 0 prints as 65 and 0, not as text.
      if (run >= 2) {
        if (items > 0) break;  // text starts a line
        out_text(" \"");
        for (Word i = 0; i < run; ++i) {
          const char c = static_cast<char>(object_image[o.data_base + k + i]);
          // Quotes and backslashes inside the text are escaped, so the closing quote can be told
          // from one in the data.
          if (c == '"' || c == '\\') out_char('\\');
          out_char(c);
        }
        out_char('"');
        k += run;
        // The ending 0 is consumed with its text, or it would start the next line as a number.
        // Text that runs to the end of the data has none to read.
        if (k < o.data_count && object_image[o.data_base + k] == 0) {
          out_text(" 0");
          ++k;
        }
        break;
      }
      out_char(' ');
      out_int(object_image[o.data_base + k]);
      ++k;
    }
    out_char('\n');
  }
}

void print_symbols() {
  const ObjectInfo& o = object_info;
  out_text("\nsymbol section: ");
  out_count(o.symbol_count, "entry", "entries");
  out_char('\n');
  // The longest name sets the column width, which is why the symbols are walked twice.
  int width = 0;
  for (int i = 0; i < o.symbol_count; ++i) {
    const int n = static_cast<int>(std::strlen(o.symbols[i].entry.name));
    if (n > width) width = n;
  }
  for (int i = 0; i < o.symbol_count; ++i) {
    const ListedSymbol& s = o.symbols[i];
    out_padded(s.index, DATA_INDEX_WIDTH);
    out_char(' ');
    out_left(s.entry.name, width);
    if (s.entry.kind == SYM_FUNCTION) {
      out_text("  function, Node ");
      out_int(s.entry.value);
      out_text(", ");
      out_count(s.entry.param_count, "parameter");
      out_text(", ");
      out_count(s.entry.slot_count, "slot");
    } else {
      out_text("  global, data index ");
      out_int(s.entry.value);
      out_text(" (memory index ");
      // The index comes from the file and may be any Word; wrap_add lets an extreme value wrap
      // instead of overflowing.
      out_int(wrap_add(o.data_base, s.entry.value));
      out_char(')');
    }
    out_char('\n');
  }
}

}  // namespace

// Reads object_info and object_image, so read_object must have run first. It is also called when
// only the symbol section has a problem, and then prints the symbols that were read.
void print_report(const char* path) {
  print_header(path);
  print_functions();
  print_data();
  print_symbols();
}
