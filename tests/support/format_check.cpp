/*
 * Formats a source and tests the result in steps, returning at the first one that fails. The flag
 * for a change is compared with the actual text, then the bytes other than blanks, then what the
 * compiler makes of both texts, and last a second formatting. The cheap comparisons come before
 * the two compiler runs, which write into the current directory.
 */
#include "tests/support/format_check.h"

#include <unistd.h>

#include "core/object_file.h"
#include "lib/format/format.h"
#include "tests/support/harness.h"

namespace {

FormatResult format(const std::string& source) {
  return format_source(reinterpret_cast<const unsigned char*>(source.data()), source.size());
}

// The listing and the "a.obj" of the plain compiler.
std::string compiled(const std::string& source) {
  ::unlink(OBJECT_FILE_NAME);
  const std::string listing = compile_source(source);
  // The object file was removed before compiling, so a source that fails to compile contributes an
  // empty text here and not the bytes of an earlier run.
  return listing + "\n-- a.obj --\n" + read_file(OBJECT_FILE_NAME);
}

std::string without_blanks(const std::string& text) {
  std::string kept;
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n') kept += c;
  }
  return kept;
}

}  // namespace

std::string format_fault(const std::string& source) {
  const FormatResult first = format(source);
  if (!first.formatted) {
    // Only REFUSED_NOT_SAME counts as a fault; a source refused for another reason passes with "".
    return first.refusal == REFUSED_NOT_SAME ? std::string("refused: ") + first.reason : "";
  }
  const std::string formatted(reinterpret_cast<const char*>(first.text),
                              static_cast<std::size_t>(first.size));
  if (first.changed != (formatted != source)) return "changed does not tell whether it changed";
  if (without_blanks(formatted) != without_blanks(source)) {
    return "the bytes other than blanks differ:\n" + formatted;
  }
  if (compiled(formatted) != compiled(source)) {
    return "the listing or a.obj differ:\n" + formatted;
  }
  const FormatResult second = format(formatted);
  if (!second.formatted) return std::string("the formatted source is refused: ") + second.reason;
  if (second.changed) {
    return "not idempotent:\n" + formatted + "-- then --\n" +
           std::string(reinterpret_cast<const char*>(second.text),
                       static_cast<std::size_t>(second.size));
  }
  return "";
}
