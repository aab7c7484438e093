// The compiler driver in its fixed order.
#include "compiler/driver.h"

#include "compiler/expr_compiler.h"
#include "compiler/hooks.h"
#include "compiler/object_writer.h"
#include "compiler/resolve.h"
#include "compiler/symbol_table.h"
#include "compiler/toplevel.h"
#include "core/object_file.h"
#include "core/tokenizer.h"

COMPILER_NAMESPACE_BEGIN

namespace {

[[noreturn]] void token_too_long() { compile_error("token too long"); }

}  // namespace

void compiler_reset() {
  tokenizer_reset();
  tokenizer_setup(COMPILER_TOKEN_SIZE, token_too_long);
  symbol_table_reset();
  expr_compiler_reset();
  slot_counter = 0;
  current_slots = 0;
}

namespace {

// Everything but writing the object file, on tables as compiler_reset leaves them.
void compile_forms_on_clean_tables() {
  load_builtins();
  load_input();
  COMPILER_HOOK(hook_input_loaded());
  compile_program();
  resolve_program();
}

}  // namespace

void compile_forms() {
  compiler_reset();
  compile_forms_on_clean_tables();
}

void compile_main() {
  compile_forms();
  write_object(OBJECT_FILE_NAME);
}

// A fresh process's tables start as compiler_reset leaves them (static storage is zero, the
// counters have their initial values): only the token size is set, and the half megabyte of
// tables is not cleared again, so pages a small source never uses are never touched.
void compile_process_main() {
  tokenizer_setup(COMPILER_TOKEN_SIZE, token_too_long);
  compile_forms_on_clean_tables();
  write_object(OBJECT_FILE_NAME);
}

COMPILER_NAMESPACE_END
