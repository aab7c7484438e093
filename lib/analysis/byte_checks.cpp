/*
 * Scans the source's original bytes and adds findings on encoding, line ends and length, in that
 * order; check_source looks at the first finding when no error has a cause.
 */
#include "lib/analysis/byte_checks.h"

#include "lib/analysis/findings.h"
#include "lib/analysis/source.h"

void check_bytes() {
  if (source_size >= 3 && source_original[0] == 0xEF && source_original[1] == 0xBB &&
      source_original[2] == 0xBF) {
    add_finding(F_BYTE_ORDER_MARK, 0);
  }

  // UTF-16: a byte-order mark FF FE or FE FF, or a 0 beside most of the first characters.
  int zeros = 0;
  int first_zero = -1;
  for (int i = 0; i < source_size; ++i) {
    if (source_original[i] != 0) continue;
    if (first_zero < 0) first_zero = i;
    ++zeros;
  }
  const bool utf16_mark =
      source_size >= 2 && ((source_original[0] == 0xFF && source_original[1] == 0xFE) ||
                           (source_original[0] == 0xFE && source_original[1] == 0xFF));
  // A third of the bytes being zero is enough: 2 zeros in 4 bytes give 6 >= 4, while 1 in 8 gives
  // 3 < 8 and becomes F_NUL_BYTE.
  if (utf16_mark || (source_size >= 4 && zeros * 3 >= source_size)) {
    add_finding(F_UTF16, 0);
  } else if (zeros > 0) {
    add_finding(F_NUL_BYTE, first_zero, zeros);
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
    // A single CR LF pair decides the kind; lone carriage returns are then left out of the count.
    if (crlf > 0) {
      add_finding(F_CRLF, first, crlf);
    } else {
      add_finding(F_CARRIAGE_RETURN, first, lone);
    }
  }

  if (source_length > source_size)
    add_finding(F_INPUT_CUT, source_size, source_length, source_size);
}
