/*
 * Pads table columns by counting characters: out_padded divides the value down without negating
 * it, so -42 takes 3 columns, and whatever is wider than its column is written whole.
 */
#include "lib/objview/text_format.h"

#include <cstring>

#include "core/io.h"

void out_padded(Word value, int width) {
  Word digits = value < 0 ? 2 : 1;
  for (Word v = value; v >= 10 || v <= -10; v /= 10) ++digits;
  for (; digits < width; ++digits) out_char(' ');
  out_int(value);
}

void out_left(const char* text, int width) {
  out_text(text);
  for (auto n = static_cast<int>(std::strlen(text)); n < width; ++n) out_char(' ');
}

void out_count(Word n, const char* noun, const char* plural) {
  out_int(n);
  out_char(' ');
  if (n != 1 && plural != nullptr) {
    out_text(plural);
    return;
  }
  out_text(noun);
  if (n != 1) out_char('s');
}
