// The source behind every Cell of a program. The map is made by compiling the source bytes
// in-process with the compiler's hooked build: nothing is written to any file, and nothing
// of it is stored in "a.obj". A tool given a source and an "a.obj" builds the map, asks
// object_matches whether the file was compiled from that source, and goes on without the map
// when it was not.
//
// Spans: a list's from its "(" to its ")", a leaf's its token (with the name after set, setv,
// vec or the number after sys: two tokens), and the Cells a def makes around its body (an Atom
// body's wrapper, the body Cell, the fun Node) the def's form. The vm places every Cell at its
// node-heap index, so a vm Cell index is the map's index.
//
// The map stays valid until the next build_source_map.
#pragma once

#include <cstddef>

#include "compiler/hooks.h"
#include "core/io.h"
#include "core/limits.h"
#include "core/source_place.h"

inline constexpr int NO_FUNCTION = -1;

struct CellSource {
  SourceSpan span;      // what the Cell stands for
  SourceSpan car_span;  // what its car stands for: for a list's Node, the head
  int function;         // the def it belongs to: an index for function_source
};

struct VariableSource {
  const char* name;
  Word slot;          // 1 to S, as the listing numbers it
  Word frame_offset;  // as the resolved tree and the vm address it: S - slot + 1 below fp
  bool parameter;
  SourceSpan span;  // where it is declared
};

struct FunctionSource {
  const char* name;
  Word node;  // its fun Node
  Word params;
  Word slots;  // parameters and locals
  SourceSpan form;
  SourceSpan name_span;
  int first_variable;  // its slots, in slot order, are variable_source(first_variable + k)
};

// Compiles source into the map; false when it does not compile (the map is then empty). The
// listing goes to listing when it is given, else nowhere. Standard input and output are as
// before afterwards, and the tokenizer is reset.
bool build_source_map(const unsigned char* source, std::size_t size,
                      void (*listing)(const char*, std::size_t) = nullptr);

// True when object is byte for byte the "a.obj" the compiler writes for the mapped source.
bool object_matches(const unsigned char* object, std::size_t size);

// nullptr for an index that holds no Cell of the program.
const CellSource* cell_source(Word index);

int function_count();  // defs, in source order
const FunctionSource& function_source(int function);
// The def whose fun Node is node, or nullptr.
const FunctionSource* function_at_node(Word node);
int variable_count();  // parameters and locals of every def
const VariableSource& variable_source(int variable);
// The parameter or local of function in slot (1 to S), or nullptr when the map names none
// there (a def whose variables were not all declared, as in a source that stops compiling).
const VariableSource* slot_variable(const FunctionSource& function, Word slot);

// Places and lines of the mapped source.
SourcePlace source_place(int position);
struct SourceLine {
  const unsigned char* text;  // the line, without its line feed
  int length;
};
SourceLine source_line(int line);
int source_line_count();
