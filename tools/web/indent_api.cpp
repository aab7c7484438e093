// The editor's indentation for the page, linked into the compiler module: the column of a line
// of the source in the input buffer by the formatter's rule (lib/analysis/line_indent.h).
#include <emscripten/emscripten.h>

#include "lib/analysis/line_indent.h"
#include "tools/web/memory_run.h"

extern "C" {

// The column, in bytes, of the line that starts at byte line_start of the first size bytes of
// the input buffer.
EMSCRIPTEN_KEEPALIVE int web_indent(int size, int line_start) {
  return line_indent(web_input_buffer(), size, line_start);
}

}  // extern "C"
