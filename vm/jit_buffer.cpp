// The code buffer: one anonymous mapping without access, whose pages are opened for writing
// one Shape's code at a time and then sealed as read-and-execute.
#include "vm/jit_buffer.h"

#include <sys/mman.h>

namespace {

std::uint8_t* base = nullptr;  // the mapping, once made
std::size_t top = 0;           // the first page not yet holding code
std::size_t open_bytes = 0;    // the writable pages from top, while a Shape is written

constexpr std::size_t whole_pages(std::size_t bytes) {
  return (bytes + JIT_PAGE_BYTES - 1) / JIT_PAGE_BYTES * JIT_PAGE_BYTES;
}

}  // namespace

std::uint8_t* jit_buffer_base() { return base; }

std::uint8_t* jit_buffer_open(std::size_t bytes) {
  if (base == nullptr) {
    void* p = mmap(nullptr, JIT_BUFFER_BYTES, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    base = static_cast<std::uint8_t*>(p);
  }
  const std::size_t pages = whole_pages(bytes);
  if (pages > JIT_BUFFER_BYTES - top) return nullptr;
  if (mprotect(base + top, pages, PROT_READ | PROT_WRITE) != 0) return nullptr;
  open_bytes = pages;
  return base + top;
}

bool jit_buffer_seal(std::size_t used) {
  const std::size_t pages = whole_pages(used);
  // The pages not needed are closed first, so that a failure leaves nothing writable behind.
  bool sealed = pages <= open_bytes;
  if (sealed && pages < open_bytes) {
    sealed = mprotect(base + top + pages, open_bytes - pages, PROT_NONE) == 0;
  }
  if (sealed) sealed = mprotect(base + top, pages, PROT_READ | PROT_EXEC) == 0;
  if (sealed) {
    top += pages;
  } else {  // the pages stay closed and unused until the buffer is released
    mprotect(base + top, open_bytes, PROT_NONE);
    top += open_bytes;
  }
  open_bytes = 0;
  return sealed;
}

void jit_buffer_release() {
  if (base != nullptr && top > 0) mprotect(base, top, PROT_NONE);
  top = 0;
}
