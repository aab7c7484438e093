// The translation of a Shape's micro-ops into x86-64 code, each micro-op by a fixed template
// of the project's own: the program's Words reach the code only as immediates and
// displacements of those templates, never as instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/decode.h"
#include "vm/jit.h"

// The most bytes that the code of s's loop entered at the micro-op first (vm/jit.h's
// jit_compile), or of the whole body s when first is 0, can take, or 0 when it cannot be
// compiled: one of its micro-ops, deliveries or operand kinds has no template (in a loop a call,
// a system call, a new; in a body a while), so it stays interpreted.
std::size_t jit_code_bound(const Shape& s, Word first);

// Writes that code at start, which has room for jit_code_bound(s, first) bytes, inside the code
// buffer; used is set to the bytes written, inner_jumps to the jumps of ifs and inner whiles in
// the code. Returns the code's entry for the runner, or nullptr when the translation was refused
// after all (the bytes written must then not be run). A body's entry for compiled callers is set
// in inner; calls says the code is a body's loop with calls, run as a compiled body is.
JitCode jit_emit(const Shape& s, Word first, std::uint8_t* start, std::size_t room,
                 std::size_t& used, std::uint64_t& inner_jumps, const void*& inner, bool& calls);
