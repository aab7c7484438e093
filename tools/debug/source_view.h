// vm-debug --source FILE: the source map of FILE (lib/sourcemap/) when "a.obj" is what FILE
// compiles to, and where in FILE each evaluation of the run stands.
//
// A Cell of the program stands for the span the map gives it. A leaf (an Atom, nil) has no
// Cell of its own: it stands for the operand of the evaluation around it that holds it, found
// in that list from the operand after the one found last (so that (+ x x) names both x), and
// from its first operand again when none follows (a loop's next pass). What the map does not
// place (a Cell the program built) stands for the place of the evaluation around it.
#pragma once

#include "core/limits.h"
#include "core/source_place.h"

inline constexpr SourceSpan NO_SPAN = {-1, -1};

enum SourceOpen {
  SOURCE_MAPPED,      // a.obj was compiled from FILE: the reports name its lines
  SOURCE_UNREADABLE,  // FILE cannot be read
  SOURCE_OTHER,       // a.obj is not what FILE compiles to (or is missing): listing form
};

// Reads FILE and "a.obj" and builds the map. shown is the file's name in the reports ("-"
// shows as <stdin>, as the checker names standard input). On SOURCE_OTHER, when "a.obj" can be
// read, one line on standard error says that it was not compiled from FILE.
SourceOpen open_source(const char* path, const char* shown);
// The map is built already (build_source_map) from the source of the "a.obj" being run, as a
// tool that compiles in process has it: the reports name shown.
void use_source_map(const char* shown);
bool source_mapped();
const char* source_name();

// Follows the run: the span of w, whose evaluation begins at depth, kept while it is in
// progress. source_span_at(d) is that of the evaluation in progress at depth d.
SourceSpan follow_begin(Word w, int depth);
// The span of the Word the step limit refused at depth; nothing is kept.
SourceSpan refused_span(Word w, int depth);
SourceSpan source_span_at(int depth);

int line_of(SourceSpan span);  // 0 for NO_SPAN

// "FILE:LINE:COL" of the span's first byte, through core/io's output.
void out_place(SourceSpan span);
// "(n=3, m=4) with t=1": the function's parameters and then its locals, each by the name the
// map gives it or as the listing numbers it ("slot.3"), with the Word it holds in the frame
// frame (fp) as cells hold memory ("?" when frame is 0: it was never built).
struct FunctionSource;
void out_frame_values(const FunctionSource& function, Word frame, const Word* cells);

// The span's first line with the span underlined (core/snippet.h), to the line's end when the
// span goes on below it.
void print_span_line(SourceSpan span);
