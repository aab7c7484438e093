#include "lib/analysis/byte_checks.h"

#include "lib/analysis/findings.h"
#include "lib/analysis/source.h"

void check_bytes() {
  if (source_size >= 3 && source_original[0] == 0xEF && source_original[1] == 0xBB &&
      source_original[2] == 0xBF) {
    const int w = add_warning(0,
                              "the file starts with a UTF-8 byte-order mark (the bytes EF BB "
                              "BF), which the compiler reads as part of the first word");
    add_hint(w, "save the file as UTF-8 without a byte-order mark");
  }

  int first = -1;
  int crlf = 0;
  int lone = 0;
  for (int i = 0; i < source_size; ++i) {
    if (source_original[i] != '\r') continue;
    if (first < 0) first = i;
    if (i + 1 < source_size && source_original[i + 1] == '\n') {
      ++crlf;
    } else {
      ++lone;
    }
  }
  if (first >= 0) {
    const int w = crlf > 0 ? add_warning(first,
                                         "the source has CRLF line ends (%d lines): a "
                                         "carriage return is an ordinary byte to the compiler, "
                                         "so a word before one is another name",
                                         crlf)
                           : add_warning(first,
                                         "a carriage return (%d in the source): it is an "
                                         "ordinary byte to the compiler, part of a word",
                                         lone);
    add_hint(w, "save the file with plain line feeds (LF) as line ends");
  }

  if (source_length > source_size) {
    const int w = add_warning(source_size,
                              "the file has %ld bytes, but the compiler reads only "
                              "the first %d: it ignores everything from here on",
                              source_length, source_size);
    add_hint(w, "the checker, like the compiler, judges only those bytes; shorten the program");
  }
}
