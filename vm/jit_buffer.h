// The memory that compiled code lives in: one mapping of JIT_BUFFER_BYTES, made at the first
// compile, whose pages are never writable and executable at once. Each Shape's code goes on
// pages of its own: they are made writable (and nothing else) while it is written, then
// read-and-execute; no page of code is written again until the whole buffer is released.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t JIT_PAGE_BYTES = 4096;
inline constexpr std::size_t JIT_BUFFER_BYTES = std::size_t{8} << 20;

// The start of the mapping, once the first open has made it.
std::uint8_t* jit_buffer_base();

// Pages for up to bytes of code, writable: their start, or nullptr when the mapping cannot
// be made or the rest of the buffer is too small (the caller then releases the buffer or
// gives up).
std::uint8_t* jit_buffer_open(std::size_t bytes);
// The code written from the start that open gave, used bytes of it, becomes executable; the
// pages past it are given back to the rest of the buffer. False when the protection cannot be
// changed (the code must then not be run).
bool jit_buffer_seal(std::size_t used);
// Every page written so far is made inaccessible and free again: all code in the buffer is
// gone, so nothing may keep a pointer into it.
void jit_buffer_release();
