// The indentation of a line of a source as it is typed, by the formatter's rule
// (lib/format/indent.h): an editor indents a new line, or one it reindents, with it, so that
// what is typed is already laid out as fmt lays it out. The text need not compile: the lists
// open before the line are those the tokenizer reads.
#pragma once

// The column, in bytes from 0, of the line that starts at byte line_start of text (size bytes);
// line_start may also be where a line is about to be broken in two (Enter): what stands before
// it and the tokens after it count. A line that holds only a comment goes in as the token after
// it; an empty line as a token that is not the "(" of an if; a line inside a string, whose
// blanks would be part of it, 0.
int line_indent(const unsigned char* text, int size, int line_start);
