// The object file is written to a temporary file beside it and put in place once complete,
// so that no error ever leaves a half-written or emptied "a.obj" behind.
#include "compiler/object_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/expr_compiler.h"
#include "compiler/hooks.h"
#include "compiler/symbol_table.h"
#include "core/io.h"
#include "core/object_file.h"

COMPILER_NAMESPACE_BEGIN

namespace {

bool listed(const SymbolEntry& e) { return e.kind == SYM_FUNCTION || e.kind == SYM_GLOBAL; }

// Puts the complete file temp_name in the place of file_name in one step. Over an existing
// plain file the two names are exchanged and the old file, now under temp_name, removed:
// ext4 answers a rename over an existing file by starting the new file's write-back at once,
// which costs more than the rest of the compiler's system calls together, and the exchange
// does not. Elsewhere (no file yet, a directory, a file system without the exchange) a plain
// rename, which fails where it failed before; a C library without the exchange (the web
// build's) always renames. False when file_name was not replaced.
bool put_in_place(const char* temp_name, const char* file_name) {
#ifdef RENAME_EXCHANGE
  struct stat old {};
  if (::lstat(file_name, &old) == 0 && S_ISREG(old.st_mode) &&
      ::renameat2(AT_FDCWD, temp_name, AT_FDCWD, file_name, RENAME_EXCHANGE) == 0) {
    ::unlink(temp_name);
    return true;
  }
#endif
  return std::rename(temp_name, file_name) == 0;
}

[[noreturn]] void cannot_write(const char* file_name) {
  char message[96] = "cannot write ";
  std::strncat(message, file_name, sizeof message - std::strlen(message) - 1);
  compile_error(message);
}

// Everything the file holds, through core/io's output.
void write_contents(int main_symbol) {
  write_header(symbol_table[main_symbol].value, node_top - 2);
  for (Word i = FIRST_CELL; i < node_top; i += 2) {
    write_cell_record(cell_record(i, node_heap[i], node_heap[i + 1]));
  }
  write_data_section(data_area, data_top);
  write_symbol_section();
}

}  // namespace

void write_object(const char* file_name) {
  // Interned before the file is touched: a full table stops here with the old file intact.
  const int m = intern("main");

  char temp_name[4096];
  if (std::strlen(file_name) + 8 > sizeof temp_name) cannot_write(file_name);
  std::strcpy(temp_name, file_name);
  std::strcat(temp_name, ".XXXXXX");
  const int fd = ::mkstemp(temp_name);
  if (fd < 0) cannot_write(file_name);
  // mkstemp creates the file private; give it the mode a plain fopen would have given.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);

  out_begin_file(fd);
  write_contents(m);
  const bool written = out_end_file();

  const bool closed = ::close(fd) == 0;
  if (!written || !closed || !put_in_place(temp_name, file_name)) {
    ::unlink(temp_name);
    cannot_write(file_name);
  }
}

#if defined(TREEVM_COMPILER_HOOKS)
void write_object_contents() { write_contents(intern("main")); }
#endif

void write_symbol_section() {
  int count = 0;
  for (int i = SYMBOL_SCAN_START; i < symbol_count; ++i) count += listed(symbol_table[i]);
  write_symbol_count(count);
  for (int i = SYMBOL_SCAN_START; i < symbol_count; ++i) {
    const SymbolEntry& e = symbol_table[i];
    if (listed(e)) write_symbol_line(i, e.name, e.kind, e.value, e.param_count, e.slot_count);
  }
}

COMPILER_NAMESPACE_END
