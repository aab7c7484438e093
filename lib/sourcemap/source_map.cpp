// The map is filled from the hooked compiler's events: each Cell as it is made, each def's
// parameters and locals as they are declared, each def's fun Node once it is made.
#include "lib/sourcemap/source_map.h"

#include <cstring>

#include "compiler/expr_compiler.h"
#include "compiler/hooks.h"
#include "compiler/symbol_table.h"
#include "lib/sourcemap/hooked_run.h"

namespace {

constexpr int CELL_SLOTS = NODE_HEAP_WORDS / 2;
// Each def makes at least two Cells; each declared name takes at least two bytes.
constexpr int FUNCTION_LIMIT = (NODE_LIMIT - FIRST_CELL) / 4 + 1;
constexpr int VARIABLE_LIMIT = INPUT_LIMIT / 2 + 1;

unsigned char source_copy[INPUT_LIMIT];
int source_bytes = 0;
LineTable lines;

CellSource cells[CELL_SLOTS];
bool cell_made[CELL_SLOTS];
Word cells_end = FIRST_CELL;  // node_top after the compile: no Cell at or above

FunctionSource functions[FUNCTION_LIMIT];
int functions_made = 0;
VariableSource variables[VARIABLE_LIMIT];
int variables_made = 0;

// The names of functions and variables, copied: each is a token of the source, so they hold
// at most its bytes and a zero byte each.
char names[2 * INPUT_BUFFER_SIZE];
int names_used = 0;

const char* kept_name(int symbol) {
  const char* name = symbol_table[symbol].name;
  const int n = static_cast<int>(std::strlen(name)) + 1;
  if (names_used + n > static_cast<int>(sizeof names)) return "";
  char* into = names + names_used;
  std::memcpy(into, name, static_cast<std::size_t>(n));
  names_used += n;
  return into;
}

// The def being read: its variables start here, its name was declared there.
int def_variables = 0;
SourceSpan def_name{};
bool in_def = false;

void on_form_begin(int) {
  in_def = false;
  def_variables = variables_made;
}

void on_name_declared(int symbol, Word kind, Word value, SourceSpan span) {
  if (kind == SYM_FUNCTION) {
    in_def = true;
    def_name = span;
  } else if (kind == SYM_LOCAL && in_def && variables_made < VARIABLE_LIMIT) {
    variables[variables_made++] = {kept_name(symbol), value, 0, false, span};
  }
}

void on_cell(Word node, SourceSpan span, SourceSpan car_span) {
  const int k = node / 2;
  if (node < FIRST_CELL || k >= CELL_SLOTS) return;
  cells[k] = {span, car_span, functions_made};
  cell_made[k] = true;
}

void on_function(int symbol, Word node, Word params, Word slots, SourceSpan form) {
  if (functions_made == FUNCTION_LIMIT) return;
  for (int v = def_variables; v < variables_made; ++v) {
    variables[v].parameter = variables[v].slot <= params;
    variables[v].frame_offset = slots - variables[v].slot + 1;
  }
  functions[functions_made++] = {kept_name(symbol), node,         params, slots, form,
                                 def_name,          def_variables};
  in_def = false;
}

constexpr CompilerHooks map_hooks = {
    .token = nullptr,
    .comment = nullptr,
    .list_open = nullptr,
    .list_close = nullptr,
    .form_begin = on_form_begin,
    .form_end = nullptr,
    .name_declared = on_name_declared,
    .name_used = nullptr,
    .cell = on_cell,
    .function = on_function,
};

void map_reset() {
  std::memset(cell_made, 0, sizeof cell_made);
  cells_end = FIRST_CELL;
  functions_made = 0;
  variables_made = 0;
  names_used = 0;
  def_variables = 0;
  in_def = false;
}

// The comparison of object_matches, fed by the object writer's output.
const unsigned char* expected = nullptr;
std::size_t expected_size = 0;
std::size_t compared = 0;
bool same = true;

void compare_bytes(const char* bytes, std::size_t n) {
  if (!same || compared + n > expected_size || std::memcmp(expected + compared, bytes, n) != 0) {
    same = false;
    return;
  }
  compared += n;
}

bool mapped = false;

}  // namespace

bool build_source_map(const unsigned char* source, std::size_t size,
                      void (*listing)(const char*, std::size_t)) {
  map_reset();
  source_bytes = static_cast<int>(size < INPUT_LIMIT ? size : INPUT_LIMIT);
  std::memcpy(source_copy, source, static_cast<std::size_t>(source_bytes));
  build_line_table(lines, source_copy, source_bytes);

  mapped =
      run_hooked_compiler(source_copy, static_cast<std::size_t>(source_bytes), &map_hooks, listing);
  cells_end = node_top;
  if (!mapped) map_reset();
  return mapped;
}

bool object_matches(const unsigned char* object, std::size_t size) {
  if (!mapped) return false;
  expected = object;
  expected_size = size;
  compared = 0;
  same = true;
  write_compiled_object(compare_bytes);
  return same && compared == size;
}

const CellSource* cell_source(Word index) {
  if (index < FIRST_CELL || index >= cells_end || index % 2 != 0) return nullptr;
  return cell_made[index / 2] ? &cells[index / 2] : nullptr;
}

int function_count() { return functions_made; }

const FunctionSource& function_source(int function) { return functions[function]; }

const FunctionSource* function_at_node(Word node) {
  const CellSource* c = cell_source(node);
  if (c == nullptr || c->function < 0 || c->function >= functions_made) return nullptr;
  const FunctionSource& f = functions[c->function];
  return f.node == node ? &f : nullptr;
}

int variable_count() { return variables_made; }

const VariableSource& variable_source(int variable) { return variables[variable]; }

const VariableSource* slot_variable(const FunctionSource& function, Word slot) {
  const int v = function.first_variable + slot - 1;
  if (slot < 1 || slot > function.slots || v >= variables_made) return nullptr;
  const VariableSource& variable = variables[v];
  const bool inside =
      variable.span.first >= function.form.first && variable.span.last <= function.form.last;
  return variable.slot == slot && inside ? &variable : nullptr;
}

SourcePlace source_place(int position) { return place_at(lines, position); }

SourceLine source_line(int line) {
  const int start = line_start(lines, line);
  return {source_copy + start, line_end(lines, line) - start};
}

int source_line_count() { return lines.count; }
