// Names from the symbol section of "a.obj" and trees through the tools' tree view.
#include "tools/stepper/where.h"

#include <cstring>

#include "core/atom.h"
#include "core/io.h"
#include "lib/objview/object_reader.h"
#include "lib/objview/tree_view.h"

namespace {

std::string collected;
void collect(const char* bytes, std::size_t n) { collected.append(bytes, n); }

}  // namespace

bool where_load() { return read_object("a.obj") || object_info.problem.vm_message == nullptr; }

std::string function_label(Word node) {
  const char* name = function_name(node);
  return name != nullptr ? name : "function at Node " + std::to_string(node);
}

Word function_node(const std::string& name) {
  for (int k = 0; k < object_info.symbol_count; ++k) {
    const SymbolEntry& e = object_info.symbols[k].entry;
    if (e.kind == SYM_FUNCTION && name == e.name) return e.value;
  }
  return NIL;
}

bool global_address(const std::string& name, Word& address) {
  for (int k = 0; k < object_info.symbol_count; ++k) {
    const SymbolEntry& e = object_info.symbols[k].entry;
    if (e.kind == SYM_GLOBAL && name == e.name) {
      address = object_info.data_base + e.value;
      return true;
    }
  }
  return false;
}

void each_global(void (*visit)(const char* name, Word address)) {
  for (int k = 0; k < object_info.symbol_count; ++k) {
    const SymbolEntry& e = object_info.symbols[k].entry;
    if (e.kind == SYM_GLOBAL) visit(e.name, object_info.data_base + e.value);
  }
}

std::string slot_name(Word, Word) { return ""; }

std::string cell_place(Word) { return ""; }

std::string tree_text(const Word* words, Word w, Word node, std::size_t limit) {
  if (w == NIL) return "nil";
  out_flush();
  const OutputSink before = current_output_sink();
  collected.clear();
  set_output_sink(collect);
  view_source(VM_MEMORY, object_info.data_base);
  view_words(words);
  view_function(node);
  print_view_tree(w, {limit, PRINT_CELL_LIMIT});  // stops just past limit: cut below
  out_flush();
  set_output_sink(before);
  while (!collected.empty() && collected.back() == ' ') collected.pop_back();
  if (collected.size() > limit) collected = collected.substr(0, limit) + "...";
  return collected;
}
