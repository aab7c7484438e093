// The resolution pass, run once after the last form: each call operand becomes the callee's
// function Node, and each slot number a frame offset below the frame pointer.
#pragma once

#include "compiler/hooks.h"
#include "core/limits.h"

COMPILER_NAMESPACE_BEGIN

extern Word current_slots;  // S of the function being walked, from its header Atom

void resolve_program();
void resolve_tree(Word n);
void resolve_atom(Word c);

COMPILER_NAMESPACE_END
