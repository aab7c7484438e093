// Writes the vm's messages, one a line, for scripts that tell a failed run from a normal one:
// the number of empty lines the error line leaves after it (0 or 1), a blank, the message.
#include <cstdio>
#include <cstring>

#include "vm/messages.h"

int main() {
#define VM_MESSAGE_LINE(name, text)                                                         \
  {                                                                                         \
    const std::size_t n = std::strlen(text);                                                \
    const bool newline = n > 0 && text[n - 1] == '\n';                                      \
    std::printf("%d %.*s\n", newline ? 1 : 0, static_cast<int>(newline ? n - 1 : n), text); \
  }
  VM_MESSAGES(VM_MESSAGE_LINE)
#undef VM_MESSAGE_LINE
  return 0;
}
