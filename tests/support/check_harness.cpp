#include "tests/support/check_harness.h"

#include <climits>
#include <cstring>

#include "compiler/driver.h"
#include "compiler/expr_compiler.h"
#include "compiler/symbol_table.h"
#include "core/io.h"
#include "lib/analysis/findings.h"
#include "lib/analysis/source.h"
#include "lib/analysis/walker.h"
#include "tests/support/harness.h"

namespace {

std::string printed;

void keep_printed(const char* bytes, std::size_t n) { printed.append(bytes, n); }

SymbolEntry compiled_table[SYMBOL_LIMIT];

}  // namespace

std::string check_text(const std::string& source, CheckResult* result) {
  set_source(reinterpret_cast<const unsigned char*>(source.data()), source.size(),
             static_cast<long>(source.size()));
  const CheckResult r = check_source();
  if (result != nullptr) *result = r;
  printed.clear();
  set_output_sink(keep_printed);
  print_findings("prog.src", r.first_error);
  set_output_sink(nullptr);
  return printed;
}

CompilerError compiler_error_of(const std::string& listing) {
  CompilerError e;
  const std::size_t at = listing.rfind("error: ");
  const std::size_t marker = listing.rfind(" at line ");
  if (at == std::string::npos || marker == std::string::npos || marker < at) return e;
  if (at != 0 && listing[at - 1] != '\n') return e;
  e.message = listing.substr(at + 7, marker - at - 7);
  e.line = std::strtol(listing.c_str() + marker + 9, nullptr, 10);
  return e;
}

std::string walk_difference(const std::string& source) {
  const std::string listing = capture_run(compile_forms, source);
  if (!compiler_error_of(listing).message.empty()) return "";
  const int count = symbol_count;
  const Word cells = node_top;
  const Word data = data_top;
  std::memcpy(compiled_table, symbol_table, sizeof compiled_table);

  set_source(reinterpret_cast<const unsigned char*>(source.data()), source.size(),
             static_cast<long>(source.size()));
  walk_source(INT_MAX);
  set_input_source(nullptr);
  std::string d;
  if (symbol_count != count) {
    d += "symbol_count " + std::to_string(count) + " walked " + std::to_string(symbol_count) + "\n";
  }
  for (int i = 0; i < count && i < symbol_count; ++i) {
    const SymbolEntry& a = compiled_table[i];
    const SymbolEntry& b = symbol_table[i];
    if (std::strcmp(a.name, b.name) != 0 || a.kind != b.kind || a.value != b.value ||
        a.param_count != b.param_count || a.slot_count != b.slot_count) {
      d += "symbol " + std::to_string(i) + " `" + a.name + "` kind " + std::to_string(a.kind) +
           " value " + std::to_string(a.value) + " P " + std::to_string(a.param_count) + " S " +
           std::to_string(a.slot_count) + "; walked `" + b.name + "` kind " +
           std::to_string(b.kind) + " value " + std::to_string(b.value) + " P " +
           std::to_string(b.param_count) + " S " + std::to_string(b.slot_count) + "\n";
    }
  }
  if (walked_node_top != cells) {
    d += "node_top " + std::to_string(cells) + " walked " + std::to_string(walked_node_top) + "\n";
  }
  if (walked_data_top != data) {
    d += "data_top " + std::to_string(data) + " walked " + std::to_string(walked_data_top) + "\n";
  }
  return d;
}
